#ifndef INCLUDED_HLZI_REDIRECTBUNDLELOADER
#define INCLUDED_HLZI_REDIRECTBUNDLELOADER

// Answers requests for one bundle name and major version with a bundle
// that another loader knows under another name and version.  Each redirect
// maps {name, major} to an underlying loader, name and version; the first
// redirect registered for a key stays in force.  A request for N at V:
// - V unreadable: -2, logged "Failed to parse version for load: " V (WARN
//   for `loadBundle`, ERROR for `loadBundleSync`);
// - no redirect for {N, major of V}: -1, nothing logged, no callback;
// - the redirect's intended version I (`intendedVersion`) below V: -2,
//   WARN "Requested V not compatible with determined intended version I";
// - otherwise the underlying loader is asked for its name and version; a
//   refusal is -2, its failures pass through, and a delivered version that
//   does not satisfy the underlying version is -2 "failed to parse either
//   U or D".  A success is reported under N and I, with the origin
//   "redirected[" + name + "-" + version + "@" + origin + "]" of what the
//   underlying loader delivered.
// Log category: "HLZI.REDIRECTBUNDLELOADER".
//
// A completion calls back only when it is the one that ends its request,
// so a completion racing `cancelRequest` never calls a cancelled request's
// callback; completions reach the request catalog through their own share
// of it, so they are safe after the loader is gone.  Destruction cancels
// every outstanding underlying request.
//
// Thread safety: every operation from any thread; completions run on the
// underlying loaders' threads.
//
//   hlzi::RedirectBundleLoader redirect(allocator);
//   redirect.addRedirect("app", "2", "app-dev", "1.0.0", std::move(loader));
//   redirect.loadBundle(allocator, "app", "2.3", callback, &id);

#include <hlzp_bundleloader.h>

#include <kemcc_objectcatalog.h>
#include <kyrmt_mutex.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace hlzt {
class BundleDescriptor;
}

namespace hlzi {

class RedirectBundleLoader : public hlzp::BundleLoader {
  public:
    // One registered redirect.
    struct Redirect {
        std::shared_ptr<hlzp::BundleLoader> d_loader;
        std::pmr::string                    d_name;
        std::pmr::string                    d_version;
        std::pmr::string                    d_underlyingName;
        std::pmr::string                    d_underlyingVersion;
    };

    explicit RedirectBundleLoader(kyrma::Allocator *basicAllocator = nullptr);

    RedirectBundleLoader(const RedirectBundleLoader &) = delete;
    RedirectBundleLoader &operator=(const RedirectBundleLoader &) = delete;

    // Cancels every outstanding underlying request (no callback runs).
    ~RedirectBundleLoader() override;

    // Redirects requests for `name` at the major of `version` (empty: "1",
    // with a WARN record) to `loader` (taken over), asking it for
    // `underlyingName` at `underlyingVersion`.  An unreadable version is
    // logged at ERROR and dropped with the loader; a key already present
    // keeps its redirect.
    void addRedirect(std::string_view                      name,
                     std::string_view                      version,
                     std::string_view                      underlyingName,
                     std::string_view                      underlyingVersion,
                     kyrma::ManagedPtr<hlzp::BundleLoader> loader);

    int loadBundle(kyrma::Allocator   *bundleAllocator,
                   std::string_view    name,
                   std::string_view    version,
                   const LoadCallback &callback,
                   int                *requestId) override;

    int loadBundleSync(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                       hlzt::BundleDescriptor          *descriptor,
                       kyrma::Allocator                *bundleAllocator,
                       std::string_view                 name,
                       std::string_view                 version) override;

    void cancelRequest(int requestId) override;

    // The version a redirect registered with `redirectVersion` delivers
    // for a request for `requestedVersion`: the redirect's components,
    // then the request's, up to the longer of the two (2 with 2.3.1 gives
    // 2.3.1, 2.5 with 2.3.1 gives 2.5.1, 2.1 with 2 gives 2.1).  An
    // unreadable text counts as no components.
    static void intendedVersion(std::string     *result,
                                std::string_view redirectVersion,
                                std::string_view requestedVersion);
    static void intendedVersion(std::pmr::string *result,
                                std::string_view  redirectVersion,
                                std::string_view  requestedVersion);

    // The number of redirects, and of outstanding asynchronous requests.
    int numRedirects() const;
    int numOutstandingRequests() const { return d_requests->length(); }

  private:
    // The underlying loader of a request and its request id there.
    struct Entry {
        std::shared_ptr<hlzp::BundleLoader> d_loader;
        int                                 d_requestId = -1;
    };

    typedef kemcc::ObjectCatalog<Entry> Catalog;

    typedef std::pair<std::pmr::string, int> Key;

    // The common first steps: 0 with `*redirect` and `*intended` filled, or
    // the result to return (an unreadable V is logged at ERROR for
    // `synchronous` loads, else at WARN).
    int prepare(Redirect         *redirect,
                std::pmr::string *intended,
                std::string_view  name,
                std::string_view  version,
                bool              synchronous) const;

    kyrma::Allocator                   *d_allocator_p;
    mutable kyrmt::Mutex                d_lock;
    std::pmr::map<Key, Redirect>        d_redirects;
    std::shared_ptr<Catalog>            d_requests;
};

}  // namespace hlzi

#endif
