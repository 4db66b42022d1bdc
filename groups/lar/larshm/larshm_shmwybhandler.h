#ifndef INCLUDED_LARSHM_SHMWYBHANDLER
#define INCLUDED_LARSHM_SHMWYBHANDLER

// Joins the in-process request router to the host over the shared-memory
// link: the router's fallback handler, it writes every message it is given
// to the socket, back to back, and cuts the bytes it reads into routing
// messages by their big-endian length words, handing each to the router
// as coming from itself.  No byte is copied on the way: incoming messages
// share the receive blob's buffers, outgoing ones are appended by sharing
// theirs, and the socket reads into and writes from those buffers.
//
// It logs on to the router at construction and off ("exiting") at the
// first failed or closed read or write (then it calls the closed callback,
// once) and again at destruction.  A length word below 4 or above the
// framing's cap is a corrupt stream: FATAL record, logoff, closed callback.
//
// Thread safety: `handleMessage` from the router's threads; completions and
// appends run on the socket's dispatcher thread; construction, `startRead`
// and destruction on the owner's thread.
//
//   larshm::ShmWybHandler handler(&router, socket, &factory, "m5000",
//                                 [&] { onClosed(); });
//   handler.startRead();

#include <wybip_wybhandler.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ephn { class Socket; }
namespace kuwb { class Blob; class BlobBufferFactory; }
namespace kyrma { class Allocator; }

namespace larshm {

class ShmWybHandler : public wybip::WybHandler {
  public:
    typedef std::function<void()> ClosedCallback;

    // Logs on to `router` under "ShmWybHandler: " + `name`; `onClosed` must
    // not be empty.  `router`, `socket` and `factory` outlive the handler.
    ShmWybHandler(wybip::WybHandler       *router,
                  ephn::Socket            *socket,
                  kuwb::BlobBufferFactory *factory,
                  std::string_view         name,
                  const ClosedCallback    &onClosed,
                  kyrma::Allocator        *basicAllocator = nullptr);
    ShmWybHandler(const ShmWybHandler&) = delete;
    ShmWybHandler& operator=(const ShmWybHandler&) = delete;

    // Logs off and makes every pending completion a no-op.
    ~ShmWybHandler() override;

    // Issues the first socket read (once).
    void startRead();

    // Router to host: -1 when the message's header cannot be read, else 0.
    int handleMessage(wybip::WybHandler *source, kuwb::Blob *message) override;

    const char *name() const override { return d_name.c_str(); }

  private:
    struct Shared {
        std::mutex lock;
        bool       closed = false;
    };
    struct State;

    // Under the lock.
    void startReadLocked();
    void onReadComplete(int status, int numBytes);
    void startWrite();
    void onWriteComplete(int status, int numBytes);
    void logOff();
    void fail();

    wybip::WybHandler       *d_router_p;
    ephn::Socket            *d_socket_p;
    kuwb::BlobBufferFactory *d_factory_p;
    std::unique_ptr<State>   d_state;
    std::string              d_name;
    ClosedCallback           d_onClosed;
    bool                     d_active         = false;
    bool                     d_writing        = false;
    bool                     d_closedReported = false;
    std::shared_ptr<Shared>  d_shared;
};

}  // namespace larshm

#endif
