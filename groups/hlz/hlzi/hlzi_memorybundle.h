#ifndef INCLUDED_HLZI_MEMORYBUNDLE
#define INCLUDED_HLZI_MEMORYBUNDLE

// A bundle whose items are blobs held in memory, put there by scripts and
// the host.  Names match exactly (case-sensitive); adding a name again
// replaces its blob.  Stored blobs share the buffers of the blobs given,
// and loading an item shares the stored buffers again: nothing is copied.
//
// Thread safety: none; items must not be added or removed while another
// thread reads; users serialise these calls.
//
//   hlzi::MemoryBundle bundle(allocator);
//   bundle.addItem("bootstrap.js", script);
//   bundle.loadItem(&blob, "bootstrap.js");

#include <hlzp_bundle.h>

#include <kuwb_blob.h>

#include <functional>
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace hlzi {

class MemoryBundle : public hlzp::Bundle {
  public:
    explicit MemoryBundle(kyrma::Allocator *basicAllocator = nullptr);

    MemoryBundle(const MemoryBundle &) = delete;
    MemoryBundle &operator=(const MemoryBundle &) = delete;

    ~MemoryBundle() override;

    // Stores a blob sharing `blob`'s buffers under `name`, replacing the
    // item of that name if any.
    void addItem(std::string_view name, const kuwb::Blob &blob);

    // Removes the item `name` if present.
    void removeItem(std::string_view name);

    // Makes `*blob` share the stored item's buffers (keeping its own
    // factory); 0, or -1 when there is no item `name`.
    int loadItem(kuwb::Blob *blob, std::string_view name) override;

    bool hasItem(std::string_view name) const override;

    // The number of items.
    int numItems() const { return int(d_resources.size()); }

  private:
    typedef std::pmr::map<std::pmr::string, kuwb::Blob, std::less<> > Items;

    kyrma::Allocator *d_allocator_p;
    Items             d_resources;
};

}  // namespace hlzi

#endif
