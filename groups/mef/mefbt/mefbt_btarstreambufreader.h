#ifndef INCLUDED_MEFBT_BTARSTREAMBUFREADER
#define INCLUDED_MEFBT_BTARSTREAMBUFREADER

// The reader of `.btar` archives, the flat containers in which script
// bundles are shipped and cached.  An archive is a 28-byte header (the magic
// "ZUR%7067829~", two header value bytes at offsets 16 and 17, the table's
// position at offset 20, 0 meaning "see the footer"), the items back to back
// (each a 4-byte item header whose first field is its length, then the
// content), the table of contents (a header whose first field is its length
// and whose third is the number of entries, then one entry per item: its
// length, 20, the item's position and size, a type byte, the name length and
// the name), and a 12-byte footer whose first field is the table's position.
// All integers are big-endian and unsigned; positions are absolute.  Longer
// headers and entries than these are skipped by their length fields.
//
// Construction parses the header and the table at once; `isValid` tells
// whether that worked and `errorMessage` why not.  Failed parses leave the
// entries not reached as default entries (empty name, size 0) that name no
// item.  Results of the parse: -1 (header, magic, footer), -2 (seeks, table
// header, entries), -3 (more than 50,000 entries), kept for `parseStatus`.
// Length fields shorter than their fixed part (item header below 4, table
// header below 6, entry below 20 + its name) are refused like the seek past
// them, with the same message naming the field, instead of making the
// reader step backwards.  Positions and sizes stay unsigned 32-bit
// throughout; an item of 2 GiB or more, which no blob can hold, is refused
// by `readItem` ("item too large for a blob, itemSize= " and the size).
//
// Items are read into blobs straight from the stream into buffers of the
// blob buffer factory: the one given (not owned; it must outlive the reader
// and every blob read), or a pooled factory of 2,048-byte buffers that the
// reader owns through a shared pointer and that every buffer read from it
// shares too, so that what was read outlives the reader safely.  The reader's input stream object
// and a small table live in a 1,024-byte arena inside the reader.
//
// Thread safety: one thread at a time (every read moves the stream's
// position; each operation seeks first).  Blobs and stream buffers handed
// out are independent of the reader.
//
//   mefbt::BtarStreamBufReader reader(&fileBuffer, &factory, allocator);
//   if (reader.isValid() && 0 == reader.readItem(&blob, 0, &error)) { ... }

#include <mefp_archivereader.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <memory_resource>
#include <streambuf>
#include <string>
#include <vector>

namespace kuwb {
class Blob;
class BlobBufferFactory;
}

namespace mefbt {

class BtarStreamBufReader : public mefp::ArchiveReader {
  public:
    // One table entry: name, content size, type byte and the absolute
    // position of the item header.
    struct Entry {
        explicit Entry(const std::pmr::polymorphic_allocator<char> &a)
        : name(a)
        {}
        Entry(const Entry &original,
              const std::pmr::polymorphic_allocator<char> &a)
        : name(original.name, a), size(original.size), type(original.type)
        , position(original.position)
        {}
        Entry(Entry &&original, const std::pmr::polymorphic_allocator<char> &a)
        : name(std::move(original.name), a), size(original.size)
        , type(original.type), position(original.position)
        {}
        Entry(const Entry &) = default;
        Entry(Entry &&) = default;
        Entry &operator=(const Entry &) = default;
        Entry &operator=(Entry &&) = default;
        typedef std::pmr::polymorphic_allocator<char> allocator_type;

        std::pmr::string name;
        std::uint32_t    size     = 0;
        int              type     = 0;
        std::uint32_t    position = 0;
    };

    static constexpr int k_MAX_ITEMS         = 50000;
    static constexpr int k_MAX_NAME_LENGTH   = 8192;
    static constexpr int k_FACTORY_BUFFER_SIZE = 2048;

    // Parses the archive read from `streamBuffer`, which is not owned and
    // must outlive the reader.  `factory` null: a pooled factory of its
    // own; `allocator` null: the default allocator.
    explicit BtarStreamBufReader(std::streambuf          *streamBuffer,
                                 kuwb::BlobBufferFactory *factory   = nullptr,
                                 kyrma::Allocator        *allocator = nullptr);

    // The same, owning the stream buffer.
    explicit BtarStreamBufReader(
                           kyrma::ManagedPtr<std::streambuf>  streamBuffer,
                           kuwb::BlobBufferFactory           *factory = nullptr,
                           kyrma::Allocator *allocator = nullptr);

    // The same, owning the input stream and reading from it directly.
    explicit BtarStreamBufReader(kyrma::ManagedPtr<std::istream> stream,
                                 kuwb::BlobBufferFactory *factory   = nullptr,
                                 kyrma::Allocator        *allocator = nullptr);

    BtarStreamBufReader(const BtarStreamBufReader &) = delete;
    BtarStreamBufReader &operator=(const BtarStreamBufReader &) = delete;

    ~BtarStreamBufReader() override;

    // The number of table entries.
    int numItems() const override;

    // Copies the name and size of entry `index`.
    void itemInfo(ItemInfo *info, int index) const override;

    // Reads item `index` into a blob owned by a new input stream buffer
    // made with `allocator` and stores that in `*streamBuffer`; an empty
    // item gives 0 and a null `*streamBuffer`.  -1 with `*errorMessage`
    // set, and `*streamBuffer` untouched, when the read fails.
    int openItem(kyrma::ManagedPtr<std::streambuf> *streamBuffer,
                 int                                index,
                 kyrma::Allocator                  *allocator,
                 std::pmr::string                  *errorMessage) override;

    // Replaces `*blob`'s buffers with item `index`'s content in buffers of
    // the factory (the last one short); 0, or -1 with `*errorMessage` set
    // and `*blob` untouched.
    int readItem(kuwb::Blob       *blob,
                 int               index,
                 std::pmr::string *errorMessage) override;

    // Whether the parse succeeded, and the text of the last failure.
    bool                    isValid() const { return d_valid; }
    const std::pmr::string &errorMessage() const { return d_errorMessage; }

    // The result of the parse: 0, -1, -2 or -3 (see the class comment).
    int parseStatus() const { return d_parseStatus; }

    // The header value bytes at offsets 16 and 17.
    unsigned char headerValue(int which) const { return d_headerValues[which]; }

    // Entry `index` as parsed.
    const Entry &entry(int index) const { return d_table[index]; }

  private:
    // Makes the factory when none was given; clears the header values.
    void initialize();

    // Initializes, then builds the input stream over `buffer` in the arena.
    void makeStream(std::streambuf *buffer);

    // Reads the header and the table; 0, -1, -2 or -3.
    int parse();

    // Reads exactly `length` bytes; false when the stream fails.
    bool readBytes(void *destination, std::streamsize length);

    // Moves to `position` from the start, or `offset` forward.
    bool seekTo(std::uint64_t position);
    bool skip(std::uint64_t offset);

    // Sets the message to `text` followed by `number` and returns `code`.
    int failure(int code, const char *text);
    int failure(int code, const char *text, std::uint64_t number);

    kyrma::Allocator                         *d_allocator_p;
    std::shared_ptr<kuwb::BlobBufferFactory>  d_ownedFactory;
    kuwb::BlobBufferFactory                  *d_factory_p;
    kemma::LocalSequentialAllocator<1024>     d_arena;
    kyrma::ManagedPtr<std::streambuf>         d_ownedBuffer;
    kyrma::ManagedPtr<std::istream>           d_stream;
    unsigned char                             d_headerValues[2];
    std::pmr::vector<Entry>                   d_table;
    bool                                      d_valid;
    int                                       d_parseStatus;
    std::pmr::string                          d_errorMessage;
};

}  // namespace mefbt

#endif
