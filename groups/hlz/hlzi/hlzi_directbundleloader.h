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

#include <hlzi_immediatebundleloader.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace hlzi {

class DirectBundleLoader : public ImmediateBundleLoader {
  public:
    // Serves `bundle` (taken over) with the origin `origin`.
    DirectBundleLoader(kyrma::ManagedPtr<hlzp::Bundle> bundle,
                       std::string_view                origin,
                       kyrma::Allocator               *basicAllocator = nullptr);

    ~DirectBundleLoader() override;

    // The version the bundle declares; empty when it could not be read.
    const std::pmr::string &loadedVersion() const { return d_version; }

  private:
    // Checks `version` and, on 0, fills `*bundle` and `*descriptor`; else
    // -2 with `*message` set.
    int load(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
             hlzt::BundleDescriptor          *descriptor,
             std::pmr::string                *message,
             kyrma::Allocator                *bundleAllocator,
             std::string_view                 name,
             std::string_view                 version) const override;

    std::pmr::string d_version;
};

}  // namespace hlzi

#endif
