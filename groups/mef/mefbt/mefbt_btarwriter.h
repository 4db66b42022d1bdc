#ifndef INCLUDED_MEFBT_BTARWRITER
#define INCLUDED_MEFBT_BTARWRITER

// The writer of `.btar` archives (the format `mefbt::BtarStreamBufReader`
// reads), strictly sequential so that any output stream buffer will do (a
// file, a blob, an encrypting stream).  The constructor writes the 28-byte
// header, `appendFile` one item (a 4-byte item header, then the content),
// and `finish` the table of contents and the 12-byte footer, then flushes.
// All integers are big-endian; positions count from the first byte this
// writer wrote.
//
// Limits: at most 50,000 items and names shorter than 8,192 bytes (the
// reader's limits); positions and sizes are 32-bit, so an item that would
// carry the archive past 4 GiB - 1 is refused before anything of it is
// written, rather than leaving a table that points at the wrong bytes.
// The position advances only by writes the stream accepted; once a write
// fails the stream keeps its failed state and the archive is damaged.
//
// `detach` forgets the stream buffer (its owner is about to destroy it):
// every later write fails and nothing touches the buffer again.  The
// destructor finishes an unfinished archive (status ignored).
//
// Thread safety: one thread at a time.
//
//   mefbt::BtarWriter writer(&fileBuffer);
//   writer.appendFile("main.js", blob);
//   if (0 != writer.finish()) { /* damaged */ }

#include <cstdint>
#include <memory_resource>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace kuwb {
class Blob;
}
namespace kyrma {
class Allocator;
}

namespace mefbt {

class BtarWriter {
  public:
    static constexpr int           k_MAX_ITEMS       = 50000;
    static constexpr int           k_MAX_NAME_LENGTH = 8191;
    static constexpr std::uint32_t k_HEADER_SIZE     = 28;
    static constexpr std::uint32_t k_ITEM_HEADER     = 4;
    static constexpr std::uint32_t k_TABLE_HEADER    = 6;
    static constexpr std::uint32_t k_ENTRY_FIXED     = 20;
    static constexpr std::uint32_t k_FOOTER_SIZE     = 12;

    // Results of `beginItem`.
    enum { k_TABLE_FULL = -4, k_NAME_TOO_LONG = -5, k_WRITE_FAILED = -1 };

    // Results of `appendFile`.
    enum { k_REFUSED = 1, k_CONTENT_FAILED = 2 };

    // A writer into `streamBuffer` (which must outlive it or be detached
    // first); writes the header at once.  Memory from `basicAllocator`
    // (null: the default).
    explicit BtarWriter(std::streambuf   *streamBuffer,
                        kyrma::Allocator *basicAllocator = nullptr);
    BtarWriter(const BtarWriter &)            = delete;
    BtarWriter &operator=(const BtarWriter &) = delete;

    // Finishes an unfinished archive.
    ~BtarWriter();

    // Writes an item `name` with the data of `content`.  0; `k_REFUSED`
    // (limits, the 4 GiB bound, or its header not written: nothing of the
    // item is written then, but for a failed header); `k_CONTENT_FAILED`
    // (the content partly written).
    int appendFile(std::string_view name, const kuwb::Blob &content);

    // Writes the table of contents and the footer and flushes.  0, or -1
    // (the archive stays unfinished).
    int finish();

    // Forgets the stream buffer: later writes fail without touching it.
    void detach();

    // Starts an item: 0, `k_TABLE_FULL`, `k_NAME_TOO_LONG` (nothing
    // written) or `k_WRITE_FAILED` (the entry stays).
    int beginItem(std::string_view name);

    // Writes `length` bytes; 0 with the position advanced, or -1.
    int write(const void *bytes, std::size_t length);

    std::uint32_t position() const { return d_position; }
    bool          isFinished() const { return d_finished; }
    int           numItems() const { return int(d_entries.size()); }

  private:
    struct Entry {
        std::pmr::string d_name;
        std::uint32_t    d_itemSize;
        unsigned char    d_flags;
        std::uint32_t    d_itemPosition;
        std::uint32_t    d_itemHeaderSize;
    };

    // Sets the size of the last item from the position.
    void closeLastEntry();

    int writeTable(std::uint32_t *tableLength);

    kyrma::Allocator        *d_allocator_p;
    std::ostream             d_stream;
    std::pmr::vector<Entry>  d_entries;
    std::uint32_t            d_position;
    bool                     d_finished;
};

}  // namespace mefbt

#endif
