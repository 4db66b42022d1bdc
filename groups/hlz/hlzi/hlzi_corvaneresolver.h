#ifndef INCLUDED_HLZI_CORVANERESOLVER
#define INCLUDED_HLZI_CORVANERESOLVER

// The resolver over the version-resolution service: every request asks for
// a fixed list of extra contents (given at construction as a map from
// content name to minimum version, sent in the map's key order) followed by
// the requested bundle, through a content resolver over a transport.  The
// callback receives an empty error and the resolution, or the error text
// and a default resolution; it runs once per event the network delivers
// for the request (the caller acts on the first).  A request that cannot be
// encoded (-1) or sent (-2) logs "Unable to resolve bundle '<name>' version
// '<version>' due to: <reason>" at ERROR under "HLZI.CORVANERESOLVER" and
// never calls back.
//
// Thread safety: `resolve` from any thread; callbacks run on the thread
// that delivers the transport's events and hold only the callback, so they
// may outlive the resolver.  The factory and the transport are borrowed and
// must outlive the resolver and its requests.
//
//   hlzi::CorvaneResolver resolver(&factory, &transport,
//       {{"sys-client-bootstrap", "1"}, {"sys-worker-bootstrap", "1"}});
//   resolver.resolve(onResolved, "app", "2.1", options);

#include <hlzi_contentresolver.h>

#include <hlzp_resolver.h>

#include <map>
#include <memory_resource>
#include <string>
#include <string_view>

namespace hlzi {

class CorvaneResolver : public hlzp::Resolver {
  public:
    typedef std::map<std::string, std::string> ExtraContents;

    // Resolves through `transport` with buffers of `factory` (both
    // borrowed), adding `extraContents` to every request.
    CorvaneResolver(kuwb::BlobBufferFactory *factory,
                    hlzp::Transport         *transport,
                    const ExtraContents     &extraContents,
                    kyrma::Allocator        *basicAllocator = nullptr);

    CorvaneResolver(const CorvaneResolver &) = delete;
    CorvaneResolver &operator=(const CorvaneResolver &) = delete;

    ~CorvaneResolver() override;

    int resolve(const ResolveCallback       &callback,
                std::string_view             name,
                std::string_view             version,
                const hlzt::ResolverOptions &options) override;

    // The extra contents, in the order sent.
    const ContentResolver::Contents &contents() const { return d_contents; }

  private:
    kyrma::Allocator          *d_allocator_p;
    ContentResolver            d_contentResolver;
    ContentResolver::Contents  d_contents;
};

}  // namespace hlzi

#endif
