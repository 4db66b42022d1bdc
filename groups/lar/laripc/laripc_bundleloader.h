#ifndef INCLUDED_LARIPC_BUNDLELOADER
#define INCLUDED_LARIPC_BUNDLELOADER

// Loads script bundles from one of the host's bundle services
// ("local://bundleservice/a", "local://preloadedbundles/a").  Each
// `loadBundle` opens a session to the service and sends one bundle request
// (correlator 18); the reply says where the encrypted bytes are, and the
// stream factories are tried in list order (the file factory from the
// start; `addStreamFactory` puts another in front) until one opens a
// stream.  A factory that fails is logged at INFO and raised as alarm 44
// with its error text before the next is tried.
//
// The callback runs once, on a delivery thread of the network interface,
// with the stream and an empty text, or an empty stream and one of
// "Failed to load bundle from remote service." (the host said no), "Failed
// to open bundle stream." (no factory could open it), "session got closed
// abruptly" (the session ended before a usable reply).  A reply that cannot
// be read calls nothing ("parse error"); only a later close answers.  The
// session stays open while the caller holds the stream: releasing it
// closes the session (once, even against a close arriving at the same
// time).  Log category "laripc.blo".
//
// Thread safety: `connect` and `addStreamFactory` during start-up, before
// bundles are loaded; `loadBundle` from any thread after `connect`.  The
// network interface, the blob buffer factory and the alarm service outlive
// the loader; streams may outlive it (they then close nothing).
//
//   laripc::BundleLoader loader("local://bundleservice/a", &factory, &alarms);
//   loader.connect(interface);
//   loader.loadBundle(bundle, [](kyrma::ManagedPtr<std::istream> *s,
//                                const std::string &error) { ... });

#include <laripc_bundlestreamfactory.h>

#include <ephb_simplehudeventhandler.h>
#include <lazp_bundleloader.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
namespace lazp {
class AlarmService;
}

namespace laripc {

class BundleLoader : public lazp::BundleLoader {
  public:
    // The alarm code of a stream factory's failure.
    static constexpr int k_FACTORY_ALARM = 44;

    BundleLoader(std::string_view         url,
                 kuwb::BlobBufferFactory *factory,
                 lazp::AlarmService      *alarms,
                 kyrma::Allocator        *basicAllocator = nullptr);

    // Destroys the requester (no callback starts afterwards); streams still
    // held then close no session.
    ~BundleLoader() override;

    // Creates the requester on `interface`.
    void connect(hudp::Interface *interface);

    // Puts `factory` in front of the list, so that it is tried first.
    void addStreamFactory(const BundleStreamFactory &factory);

    // -1 for an empty callback, -2 for a bundle without a sha ("Will not
    // load a bundle without a sha"), else 0 and the request is sent.
    int loadBundle(const lazt::Bundle &bundle, const Callback &callback) override;

    // Not supported: -1.
    int reservedOperation(const void *, const void *, const void *) override;

    const std::string &url() const { return d_url; }

    // The state of one request, shared by the session, the loader and the
    // handed-out stream.
    struct ClientSession;
    // Whether the loader still exists, shared with the streams.
    struct Life;

  private:
    void onResponse(const hudt::Event &event);
    void onSessionClosed(const hudt::Event &event);

    std::string                        d_url;
    kuwb::BlobBufferFactory           *d_factory_p;
    kyrma::Allocator                  *d_allocator_p;
    lazp::AlarmService                *d_alarms_p;
    std::vector<BundleStreamFactory>   d_factories;
    std::shared_ptr<Life>              d_life;
    ephb::SimpleHudEventHandler        d_handler;
    kyrma::ManagedPtr<hudp::Requester> d_requester;
};

}  // namespace laripc

#endif
