#ifndef INCLUDED_HLZI_IMMEDIATEBUNDLELOADER
#define INCLUDED_HLZI_IMMEDIATEBUNDLELOADER

// The frame of the loaders whose loads finish within the call (the direct
// and the searching loader): it holds the bundle they serve (shared, so
// that a delivered bundle outlives the loader) and the origin they report,
// answers `loadBundle` before it returns and `loadBundleSync` in place
// (`ImmediateLoad`), and has no request to cancel.  A loader derived from
// it supplies `load`; `describe` checks the version it found and fills in
// the descriptor of what it delivers.
//
// Thread safety: no state changes after construction; `load` is called
// from whichever thread loads.
//
//   class OneBundle : public hlzi::ImmediateBundleLoader {
//       int load(...) const override { return describe(...); }
//   };

#include <hlzp_bundleloader.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace hlzt {
class BundleDescriptor;
}

namespace hlzi {

class ImmediateBundleLoader : public hlzp::BundleLoader {
  public:
    ImmediateBundleLoader(const ImmediateBundleLoader &) = delete;
    ImmediateBundleLoader &operator=(const ImmediateBundleLoader &) = delete;

    ~ImmediateBundleLoader() override;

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

  protected:
    // Serves `bundle` (taken over, may be null), reporting `origin`.
    ImmediateBundleLoader(kyrma::ManagedPtr<hlzp::Bundle> bundle,
                          std::string_view                origin,
                          kyrma::Allocator               *basicAllocator);

    // Loads `name` at `version`: 0 with `*bundle` and `*descriptor`
    // filled, or a failure code, -2 with `*message` set.
    virtual int load(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                     hlzt::BundleDescriptor          *descriptor,
                     std::pmr::string                *message,
                     kyrma::Allocator                *bundleAllocator,
                     std::string_view                 name,
                     std::string_view                 version) const = 0;

    // 0 with `*descriptor` set to `name`, the version delivered (`declared`
    // when it satisfies `version`, `version` when `declared` is empty) and
    // the origin `kind` + "[" + origin + "]"; else -2 with `*message` set
    // as `VersionCheck::check` sets it.
    int describe(hlzt::BundleDescriptor *descriptor,
                 std::pmr::string       *message,
                 std::string_view        name,
                 std::string_view        version,
                 std::string_view        declared,
                 std::string_view        kind) const;

    // The bundle served (null when none was given).
    const std::shared_ptr<hlzp::Bundle> &bundle() const { return d_bundle; }

  private:
    std::shared_ptr<hlzp::Bundle> d_bundle;
    std::pmr::string              d_origin;
};

}  // namespace hlzi

#endif
