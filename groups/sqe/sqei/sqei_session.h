#ifndef INCLUDED_SQEI_SESSION
#define INCLUDED_SQEI_SESSION

// One message-bus session put together: a blob buffer factory (borrowed
// or its own of 1024-byte buffers), the connect negotiator, the persistent
// session pool that opens, negotiates and re-establishes the channel to
// the broker through a channel factory (borrowed, or owned by the pool),
// and the broker session that speaks the protocol over it.  The facade
// forwards start, stop and the asynchronous stop here and reaches every
// other operation through `brokerSession()`.
//
// A broker that refuses the connection (CONNECTION_REFUSED) stops the
// session.  The refusal arrives inside the negotiation's read callback on
// the refusing channel's I/O thread, whose pool, persistent session and
// factory threads the stop tears down, so the stop runs on a thread of
// this session's own, which the next `start`, `stop` or the destructor
// joins; the refusal event is queued before it starts.  That stop may run
// before `start` has returned: `start` sets the started flag before it
// connects (and clears it when a step fails), so the stop always leaves
// the session stopped.
//
// Thread safety: `start`, `stop` and `stopAsync` from any thread; the
// started flag is atomic and the parts lock for themselves, so
// overlapping calls leave the session started or stopped.
//
//   sqei::SessionConfig config;
//   config.brokerUris.push_back("tcp://localhost:30155");
//   sqei::Session session(&channelFactory, config, handler);
//   session.start();
//   ...
//   session.stop();

#include <sqei_brokersession.h>
#include <sqei_brokersessionnegotiator.h>

#include <sqep_brokermsgconnect.h>

#include <moxs_persistentsessionpool.h>
#include <moxs_persistentsessionpooloptions.h>

#include <kyrma_managedptr.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace moxs {
class PersistentAppSession;
}
namespace moxsc {
class ChannelFactory;
}

namespace sqei {

struct SessionConfig {
    // The broker addresses in the order to try.
    std::vector<std::string> brokerUris;

    // The pool's options (its name, reconnect interval, attempts).
    moxs::PersistentSessionPoolOptions poolOptions;

    // Identifies the client on every connection.
    sqep_brokermsg::ConnectRequest connectRequest;

    BrokerSessionConfig brokerSessionConfig;

    // Borrowed when not null; else the session makes its own.
    kuwb::BlobBufferFactory *blobBufferFactory = nullptr;
};

class Session {
  public:
    typedef BrokerSession::EventHandler EventHandler;

    // Uses `channelFactory` without owning it.
    Session(moxsc::ChannelFactory *channelFactory,
            const SessionConfig   &config,
            const EventHandler    &eventHandler,
            kyrma::Allocator      *basicAllocator = nullptr);

    // Hands `channelFactory` to the pool, which destroys it.
    Session(kyrma::ManagedPtr<moxsc::ChannelFactory> channelFactory,
            const SessionConfig                     &config,
            const EventHandler                      &eventHandler,
            kyrma::Allocator                        *basicAllocator = nullptr);

    Session(const Session &)            = delete;
    Session &operator=(const Session &) = delete;

    // `stop` first when started.
    ~Session();

    // 0 when started (a refusal may have stopped it again by the time this
    // returns); -1 when already started; else the failing step's result
    // (-3 for a configuration without a broker URI).
    int start();

    // Returns when the broker session has stopped.
    void stop();

    // Starts the disconnect and returns at once; a later `stop` finishes.
    void stopAsync();

    // The pool's state callback: logs the channel's peer going UP or DOWN.
    void onSessionState(moxs::PersistentAppSession                *session,
                        moxs::PersistentSessionPool::SessionState  state);

    BrokerSession           &brokerSession() { return d_brokerSession; }
    kuwb::BlobBufferFactory *blobBufferFactory() const
    {
        return d_blobBufferFactory_p;
    }
    bool isStarted() const { return d_isStarted.load(); }

  private:
    // The negotiator's refusal callback (on the refusing channel's
    // thread): the stop goes to a thread of the session's own.
    void onConnectionRefused();

    // Joins a finished or running refusal stop; never from itself.
    void joinRefusalStop();

    // The steps of `stop` after the record.
    void stopParts();

    kyrma::Allocator                        *d_allocator_p;
    std::unique_ptr<kuwb::BlobBufferFactory> d_ownedBlobBufferFactory;
    kuwb::BlobBufferFactory                 *d_blobBufferFactory_p;
    SessionConfig                            d_config;
    BrokerSessionNegotiator                  d_negotiator;
    // Before the pool: the pool's end destroys the sessions still up,
    // which report `channelDown` to the broker session.
    BrokerSession                            d_brokerSession;
    moxs::PersistentSessionPool              d_pool;
    std::atomic<bool>                        d_isStarted;
    std::mutex                               d_stopLock;     // serialises stops
    std::mutex                               d_refusalLock;
    std::thread                              d_refusalStop;
};

}  // namespace sqei

#endif
