#ifndef INCLUDED_MEFP_ARCHIVEREADER
#define INCLUDED_MEFP_ARCHIVEREADER

// The protocol of read-only access to the items (named files) of an
// archive: how many, each one's name and size, and its content as a blob
// or as an input stream buffer.
//
// Requires: indices lie in [0, numItems()); the caller checks.
// Thread safety: one thread at a time per reader (reads move a shared
// position); what is handed out is independent of the reader.
//
//   mefp::ArchiveReader::ItemInfo info;
//   reader->itemInfo(&info, 0);
//   if (0 != reader->readItem(&blob, 0, &error)) { log(error); }

#include <kyrma_managedptr.h>

#include <cstdint>
#include <memory_resource>
#include <streambuf>
#include <string>

namespace kuwb {
class Blob;
}

namespace mefp {

class ArchiveReader {
  public:
    // An item's name and content size (archives stay below 4 GiB: sizes
    // are unsigned 32-bit).
    struct ItemInfo {
        std::pmr::string name;
        std::uint32_t    size = 0;
    };

    virtual ~ArchiveReader();

    // The number of items.
    virtual int numItems() const = 0;

    // Copies the name and size of item `index` into `*info`.
    virtual void itemInfo(ItemInfo *info, int index) const = 0;

    // Makes `*streamBuffer` an input stream buffer, allocated from
    // `allocator`, over the content of item `index`, which it owns; 0 on
    // success, non-zero with `*errorMessage` set on failure.
    virtual int openItem(kyrma::ManagedPtr<std::streambuf> *streamBuffer,
                         int                                index,
                         kyrma::Allocator                  *allocator,
                         std::pmr::string                  *errorMessage) = 0;

    // Replaces the data of `*blob` with the content of item `index`; 0 on
    // success, non-zero with `*errorMessage` set on failure.
    virtual int readItem(kuwb::Blob       *blob,
                         int               index,
                         std::pmr::string *errorMessage) = 0;
};

}  // namespace mefp

#endif
