#ifndef INCLUDED_HLZP_BUNDLE
#define INCLUDED_HLZP_BUNDLE

// A read-only set of named items: the scripts, resources and "bundle.json"
// descriptor of one script application or library.  Item names are
// relative paths with '/' separators ("bootstrap.js", "lib/util.js"); how a
// name is matched (exactly, case-folded, as a file path) is each bundle's
// business.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// slot 1 `loadItem`, slot 2 `hasItem`.
//
// Thread safety: implementations say; most serve one reader at a time.
//
//   kuwb::Blob script(&factory);
//   if (0 == bundle->loadItem(&script, "bootstrap.js")) { run(script); }

#include <string_view>

namespace kuwb {
class Blob;
}

namespace hlzp {

class Bundle {
  public:
    // [0]
    virtual ~Bundle();

    // [1] Replaces the data of `*blob` with the content of the item `name`;
    // 0, or non-zero when the item does not exist or cannot be read.
    virtual int loadItem(kuwb::Blob *blob, std::string_view name) = 0;

    // [2] Whether the item `name` exists.
    virtual bool hasItem(std::string_view name) const = 0;
};

}  // namespace hlzp

#endif
