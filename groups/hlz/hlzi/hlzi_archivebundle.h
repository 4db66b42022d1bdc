#ifndef INCLUDED_HLZI_ARCHIVEBUNDLE
#define INCLUDED_HLZI_ARCHIVEBUNDLE

// The items of an archive (a `.btar` archive in practice) as a bundle.  The
// archive's table of contents is read once, at construction, into an
// index keyed by the item names folded to lower case ('A' to 'Z' only;
// when two names fold alike the later item wins); contents are read on
// demand.  A requested name is normalised before the lookup: leading and
// repeated '/' are dropped and the rest folded to lower case, so
// "APP//MAIN.JS" finds "App/Main.js" (and an item stored as "/x.js" cannot
// be reached).  A read failure is logged at ERROR under
// "HLZI.ARCHIVEBUNDLE" ("Failed to load bundle item blob.  Location: " +
// the name as requested + ", Error: " + the reader's text) and gives -1.
//
// Thread safety: none; reading moves the reader's position, so one archive
// bundle serves one reader at a time.
//
//   hlzi::ArchiveBundle bundle(std::move(reader), allocator);
//   if (0 == bundle.loadItem(&blob, "bootstrap.js")) { ... }

#include <hlzp_bundle.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mefp {
class ArchiveReader;
}

namespace hlzi {

class ArchiveBundle : public hlzp::Bundle {
  public:
    // Serves the items of `reader` (taken over).
    explicit ArchiveBundle(kyrma::ManagedPtr<mefp::ArchiveReader> reader,
                           kyrma::Allocator *basicAllocator = nullptr);

    ArchiveBundle(const ArchiveBundle &) = delete;
    ArchiveBundle &operator=(const ArchiveBundle &) = delete;

    // Clears the index, then releases the reader.
    ~ArchiveBundle() override;

    // Replaces the data of `*blob` with the item's content; 0, or -1 when
    // no item has the normalised name or the reader fails (logged).
    int loadItem(kuwb::Blob *blob, std::string_view name) override;

    // Whether an item has the normalised name; the archive is not read.
    bool hasItem(std::string_view name) const override;

    // The number of distinct folded names.
    int numItems() const { return int(d_archiveItems.size()); }

    // Makes `*result` `name` without leading or repeated '/', folded to
    // lower case ("/Lib//Util.js" -> "lib/util.js").
    static void normalizeName(std::pmr::string *result, std::string_view name);

  private:
    // Where an item is in the archive, and its size as reported.
    struct Item {
        int           d_index;
        std::uint32_t d_size;
    };

    typedef std::pmr::unordered_map<std::pmr::string, Item> Items;

    // The index entry of `name`, or null.
    const Item *find(std::string_view name) const;

    kyrma::ManagedPtr<mefp::ArchiveReader> d_reader;
    Items                                  d_archiveItems;
};

}  // namespace hlzi

#endif
