#ifndef INCLUDED_HLZI_PREFIXEDBUNDLE
#define INCLUDED_HLZI_PREFIXEDBUNDLE

// A view of part of another bundle: every item name is prefixed with a
// fixed text before the underlying bundle is asked, so the view over a
// container with the prefix "app/" serves the container's "app/x.js" as
// "x.js".  Nothing is normalised, and the underlying bundle's results are
// returned unchanged (its own rules on names apply to the joined name).
//
// Thread safety: that of the underlying bundle.
//
//   hlzi::PrefixedBundle app(std::move(container), "app/", allocator);
//   app.loadItem(&blob, "bootstrap.js");   // the container's app/bootstrap.js

#include <hlzp_bundle.h>

#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace hlzi {

class PrefixedBundle : public hlzp::Bundle {
  public:
    // A view of `bundle` (taken over) under `prefix`.
    PrefixedBundle(kyrma::ManagedPtr<hlzp::Bundle> bundle,
                   std::string_view                prefix,
                   kyrma::Allocator               *basicAllocator = nullptr);

    PrefixedBundle(const PrefixedBundle &) = delete;
    PrefixedBundle &operator=(const PrefixedBundle &) = delete;

    ~PrefixedBundle() override;

    // The underlying bundle's `loadItem` for prefix + `name`.
    int loadItem(kuwb::Blob *blob, std::string_view name) override;

    // The underlying bundle's `hasItem` for prefix + `name`.
    bool hasItem(std::string_view name) const override;

    const std::pmr::string &prefix() const { return d_prefix; }

  private:
    kyrma::ManagedPtr<hlzp::Bundle> d_bundle;
    std::pmr::string                d_prefix;
};

}  // namespace hlzi

#endif
