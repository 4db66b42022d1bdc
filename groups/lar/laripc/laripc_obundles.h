#ifndef INCLUDED_LARIPC_OBUNDLES
#define INCLUDED_LARIPC_OBUNDLES

// Asks the host for a copy of a bundle ("local://obundles/getcopy") and
// answers with (success, the path of the copy or an error text).  Each
// `getCopy` opens a session and sends the bundle request (correlator 17;
// an empty sha is sent as it is).  The callback runs once, on a delivery
// thread of the network interface: with the reply's "success" and "file"
// (read also when success is false), (false, "parse error") for a reply
// that cannot be read, or (false, "session got closed abruptly") when the
// session ends first.  The service never closes a session itself.  Log
// category "laripc.obu".
//
// Thread safety: `connect` once, then `getCopy` from any thread.  The
// network interface and the blob buffer factory outlive the service.
//
//   laripc::OBundles copies(&factory);
//   copies.connect(interface);
//   copies.getCopy(bundle, [](bool ok, const std::string &path) { ... });

#include <ephb_simplehudeventhandler.h>
#include <lazp_obundles.h>

#include <kyrma_managedptr.h>

namespace hudp {
class Interface;
class Requester;
}
namespace hudt {
struct Event;
}
namespace kuwb {
class BlobBufferFactory;
}

namespace laripc {

class OBundles : public lazp::OBundles {
  public:
    explicit OBundles(kuwb::BlobBufferFactory *factory,
                      kyrma::Allocator        *basicAllocator = nullptr);

    // Destroys the requester: no callback starts afterwards.
    ~OBundles() override;

    // Creates the requester on `interface`.
    void connect(hudp::Interface *interface);

    // -1 for an empty callback, else 0 and the request is sent.
    int getCopy(const lazt::Bundle &bundle, const Callback &callback) override;

    // The state of one request: its callback and the lock that hands it
    // out once.
    struct ClientSession;

  private:
    void onResponse(const hudt::Event &event);
    void onSessionClosed(const hudt::Event &event);

    kyrma::Allocator                  *d_allocator_p;
    kuwb::BlobBufferFactory           *d_factory_p;
    ephb::SimpleHudEventHandler        d_handler;
    kyrma::ManagedPtr<hudp::Requester> d_requester;
};

}  // namespace laripc

#endif
