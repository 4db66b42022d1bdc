#ifndef INCLUDED_HLZI_DISKBUNDLE
#define INCLUDED_HLZI_DISKBUNDLE

// Serves the files below one directory as a bundle: the item "a/b.js" is
// the file <directory>/a/b.js.  One leading '/' of a name is dropped; a
// name that stays rooted, that holds a NUL byte, or whose ".." components
// climb above the directory is refused like a missing file (-1 from
// `loadItem`, false from `hasItem`), so an item never reads a file outside
// the bundle ("a/../b" still names <directory>/b).  Nothing is logged.
//
// Thread safety: no state changes after construction; any number of
// threads may read (each load opens the file itself).
//
//   hlzi::DiskBundle bundle("/opt/apps/app", allocator);
//   if (0 == bundle.loadItem(&blob, "bootstrap.js")) { ... }

#include <hlzp_bundle.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace hlzi {

class DiskBundle : public hlzp::Bundle {
  public:
    // Serves the directory `path` (not checked here).
    explicit DiskBundle(std::string_view  path,
                        kyrma::Allocator *basicAllocator = nullptr);

    DiskBundle(const DiskBundle &) = delete;
    DiskBundle &operator=(const DiskBundle &) = delete;

    ~DiskBundle() override;

    // Replaces the data of `*blob` (which must have a blob buffer factory)
    // with every byte of the item's file; 0, or -1 when the name is refused
    // or the file cannot be opened or copied.
    int loadItem(kuwb::Blob *blob, std::string_view name) override;

    // Whether the item's path exists and is not a directory.
    bool hasItem(std::string_view name) const override;

    const std::pmr::string &path() const { return d_path; }

  private:
    // Makes `*result` the file path of item `name`; 0, or -1 when the name
    // is refused.
    int itemPath(std::pmr::string *result, std::string_view name) const;

    std::pmr::string d_path;
};

}  // namespace hlzi

#endif
