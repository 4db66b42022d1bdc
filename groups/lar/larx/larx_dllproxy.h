#ifndef INCLUDED_LARX_DLLPROXY
#define INCLUDED_LARX_DLLPROXY

// The router's handler for one library loaded into this process that
// joined the router through the exported entry points (a DLL peer): it
// logs on under "larx-dllproxy-" + the library's identity, forwards the
// library's messages to the router stamped with the library's identity
// option (of the router commands only register and unregister pass), and
// delivers the router's messages to the library's receive function on the
// GUI thread, in order, never after `stop`.
//
// A delivery hands the library the message's own buffers (one scatter
// element per data buffer), valid only during the call.
//
// Thread safety: `start`, `stop` and `sendToRouter` from any thread;
// `handleMessage` on the router's threads.  The receive function runs only
// through the dispatcher.  `stop` waits for the sends in progress on other
// threads before it logs off, and the proxy sends nothing after it (a
// proxy is started once); it must not run inside a send of its own.
//
//   auto proxy = std::make_shared<larx::DllProxy>(router, &factory, &gui);
//   proxy->start(identity, &receive);
//   proxy->sendToRouter(&message);
//   proxy->stop();

#include <wybip_wybhandler.h>

#include <kuwb_blob.h>
#include <moxu_atomicvalidator.h>

#include <memory>
#include <mutex>
#include <string>

namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace lazt {
class XelvoId;
}
namespace mefp {
class EventDispatcher;
}

namespace larx {

// A library's receive function: (buffers, lengths, count), a scatter list
// of one routing message.  Its address also identifies the library.
typedef void (*DllReceiveFunction)(const char *const *buffers, const int *lengths, int count);

class DllProxy : public wybip::WybHandler {
  public:
    // None of the arguments is owned; all outlive the proxy.
    DllProxy(wybip::WybHandler       *router,
             kuwb::BlobBufferFactory *factory,
             mefp::EventDispatcher   *dispatcher,
             kyrma::Allocator        *basicAllocator = nullptr);
    ~DllProxy() override;

    // Names the proxy after `identity`'s executable, builds its identity
    // option, keeps `receive` and logs on to the router: the logon result
    // (0 success).
    virtual int start(const lazt::XelvoId &identity, DllReceiveFunction receive);

    // Stops the library's sends (waiting for those in progress), logs off
    // and forgets the receive function: deliveries not yet run are dropped.
    void stop();

    // Router to library: queued for the GUI thread.  Returns 0.
    int handleMessage(wybip::WybHandler *source, kuwb::Blob *message) override;
    using wybip::WybHandler::handleMessage;

    // Library to router (see above); nothing once stopped.
    void sendToRouter(kuwb::Blob *message);

    const char *name() const override { return d_name.c_str(); }

  private:
    // Runs on the GUI thread.
    static void deliver(const std::weak_ptr<DllReceiveFunction> &receive,
                        const kuwb::Blob                        &message);

    // Whether a message from the library may reach the router.
    bool mayPass(const kuwb::Blob &message) const;

    kyrma::Allocator                   *d_allocator_p;
    wybip::WybHandler                  *d_router_p;
    kuwb::BlobBufferFactory            *d_factory_p;
    std::string                         d_name;
    std::mutex                          d_lock;
    mefp::EventDispatcher              *d_dispatcher_p;
    std::shared_ptr<DllReceiveFunction> d_receive;
    kuwb::Blob                          d_identityOption;
    moxu::AtomicValidator               d_sending;   // the library's sends
    std::once_flag                      d_stopping;
};

}  // namespace larx

#endif
