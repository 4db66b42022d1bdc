#ifndef INCLUDED_LARIPC_CLOCK
#define INCLUDED_LARIPC_CLOCK

// The host's time.  The host pushes samples on a session to
// "local://clock/sync", each an epoch time in milliseconds with the
// machine's tick count (`GetTickCount`) at the same moment; between samples
// the clock extrapolates with its own reading of the same tick count, so a
// reading costs one tick-count call, a read lock and no message.  Until the
// first sample, and for good once the host closes the session, the clock
// is not synchronised and every reading fails with -1.
//
// Thread safety: readings from any thread; samples and the close arrive on
// the network interface's delivery threads.  The two bases are written
// under the write lock and read under the read lock, so a reading never
// sees half a sample.  `connect` and `start` once each, from one thread.
//
//   laripc::Clock clock(factory);
//   clock.connect(interface);
//   clock.start([] { clockStarted(); });
//   std::int64_t now;
//   if (clock.nowAsEpochMilliseconds(&now) == 0) { stamp(now); }

#include <lazp_clock.h>

#include <ephb_simplehudeventhandler.h>

#include <kyrma_managedptr.h>
#include <kyrmt_readerwriterlock.h>

#include <cstdint>
#include <functional>
#include <mutex>

namespace hudp {
class ClientSession;
class Interface;
class Requester;
}
namespace kuwb {
class BlobBufferFactory;
}

namespace laripc {

class Clock : public lazp::Clock {
  public:
    // The correlator of the clock's own request on its session.
    static constexpr std::int64_t k_CORRELATOR = 27;

    // `factory` (not owned) makes the request message.
    explicit Clock(kuwb::BlobBufferFactory *factory,
                   kyrma::Allocator        *basicAllocator = nullptr);

    // Closes the session and destroys the requester: no sample is handled
    // afterwards.
    ~Clock() override;

    // Creates the requester on `interface`.
    void connect(hudp::Interface *interface);

    // Opens the session to the host's clock and sends its one request;
    // `onStarted` is called once, at the first applied sample.  0; -1
    // before `connect`.
    int start(const std::function<void()> &onStarted);

    // 1 when outside the datetime range, -1 when not synchronised.
    int nowAsDatetime(kemt::Datetime *result) override;

    // -1 when not synchronised.
    int nowAsDatetimeInterval(kemt::DatetimeInterval *result) override;

    // -1 when not synchronised.
    int nowAsEpochMilliseconds(std::int64_t *result) override;

  private:
    void onSample(const hudt::Event &event);
    void onClosed(const hudt::Event &event);

    kyrma::Allocator                       *d_allocator_p;
    kuwb::BlobBufferFactory                *d_factory_p;
    ephb::SimpleHudEventHandler             d_handler;
    std::mutex                              d_startLock;  // the callback
    std::function<void()>                   d_onStarted;
    kyrmt::ReaderWriterLock                 d_lock;       // the two bases
    std::int64_t                            d_epochBase = 0;
    std::int64_t                            d_tickBase  = 0;
    kyrma::ManagedPtr<hudp::Requester>      d_requester;
    kyrma::ManagedPtr<hudp::ClientSession>  d_session;
};

}  // namespace laripc

#endif
