#ifndef INCLUDED_HLZI_SEARCHINGBUNDLELOADER
#define INCLUDED_HLZI_SEARCHINGBUNDLELOADER

// A loader over a container bundle that holds many bundles, each in a
// folder named after it with its own "bundle.json".  A request for N is
// served with a view of the container under the prefix N + "/" when that
// view has a "bundle.json"; otherwise it is -1 (silently, so a chain moves
// on).  The version check is the direct loader's: a declared version must
// satisfy the request (else -2 "Failed to parse either requested 'V' or
// loaded 'D'" or "Requested 'V' is not compatible with loaded 'D'") and is
// then reported; a "bundle.json" without a readable version serves the
// requested one.  The origin reported is "searching[" + origin + "]".
//
// Every answer comes within `loadBundle`.  Each delivered view holds its
// own share of the container, so it outlives the loader.  Names reach the
// container unchanged (a disk container refuses names that climb out of
// its folder, such as the bundle name "..").
//
// Thread safety: no state changes after construction; any number of
// threads may search (the container's own rules apply to reads).
//
//   hlzi::SearchingBundleLoader loader(std::move(disk), "apps", allocator);
//   loader.loadBundle(allocator, "app", "1.2", callback, nullptr);

#include <hlzi_immediatebundleloader.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace hlzi {

class SearchingBundleLoader : public ImmediateBundleLoader {
  public:
    // Searches `bundle` (taken over), reporting the origin `origin`.
    SearchingBundleLoader(kyrma::ManagedPtr<hlzp::Bundle> bundle,
                          std::string_view                origin,
                          kyrma::Allocator *basicAllocator = nullptr);

    ~SearchingBundleLoader() override;

  private:
    // Finds the bundle `name`; 0 with `*bundle` and `*descriptor` filled,
    // -1, or -2 with `*message` set.
    int load(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
             hlzt::BundleDescriptor          *descriptor,
             std::pmr::string                *message,
             kyrma::Allocator                *bundleAllocator,
             std::string_view                 name,
             std::string_view                 version) const override;
};

}  // namespace hlzi

#endif
