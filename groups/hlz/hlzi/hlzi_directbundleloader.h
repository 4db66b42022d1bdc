#ifndef INCLUDED_HLZI_DIRECTBUNDLELOADER
#define INCLUDED_HLZI_DIRECTBUNDLELOADER

// A loader of one bundle: it answers every request, whatever the name,
// with that bundle, after checking the requested version against the
// version that the bundle's own "bundle.json" declares (read once, at
// construction).  A request is served when the declared version satisfies
// it, and reported under the declared version; a bundle that declares no
// readable version is served under the requested one.  Refusals are -2:
// "Failed to parse either requested 'V' or loaded 'D'" and "Requested 'V'
// is not compatible with loaded 'D'".  The origin reported is
// "direct[" + the origin given + "]".
//
// Every answer comes within `loadBundle` (no request id is written).  A
// delivered bundle shares the loader's: it stays alive after the loader.
//
// Thread safety: no state changes after construction; any number of
// threads may load (the bundle itself is shared, so its own rules apply).
//
//   hlzi::DirectBundleLoader loader(std::move(bundle), "disk", allocator);
//   loader.loadBundle(allocator, "app", "3.1", callback, &id);

#include <hlzp_bundleloader.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace hlzt {
class BundleDescriptor;
}

namespace hlzi {

class DirectBundleLoader : public hlzp::BundleLoader {
  public:
    // Serves `bundle` (taken over) with the origin `origin`.
    DirectBundleLoader(kyrma::ManagedPtr<hlzp::Bundle> bundle,
                       std::string_view                origin,
                       kyrma::Allocator               *basicAllocator = nullptr);

    DirectBundleLoader(const DirectBundleLoader &) = delete;
    DirectBundleLoader &operator=(const DirectBundleLoader &) = delete;

    ~DirectBundleLoader() override;

    // Calls `callback` at once with the result; returns 0.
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

    // Does nothing: no request outlives `loadBundle`.
    void cancelRequest(int requestId) override;

    // The version the bundle declares; empty when it could not be read.
    const std::pmr::string &loadedVersion() const { return d_version; }

  private:
    // Checks `version` and, on 0, fills `*bundle` and `*descriptor`; else
    // -2 with `*message` set.
    int directLoad(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                   hlzt::BundleDescriptor          *descriptor,
                   std::pmr::string                *message,
                   kyrma::Allocator                *bundleAllocator,
                   std::string_view                 name,
                   std::string_view                 version) const;

    std::shared_ptr<hlzp::Bundle> d_bundle;
    std::pmr::string              d_origin;
    std::pmr::string              d_version;
};

}  // namespace hlzi

#endif
