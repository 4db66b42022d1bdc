/*
 * Reads an archive through one seekable stream: the constructors parse the file header and the
 * table of contents into `d_table`, and `readItem` later seeks to an entry's position and copies
 * its content into a blob. `openItem` builds on `readItem` and wraps the blob in a stream buffer.
 * A parse failure is not thrown but kept in `d_parseStatus`, `d_valid` and `d_errorMessage`. Item
 * reads share the stream position and the message, so each one starts with an absolute seek and
 * two must not run at the same time.
 */
#include <mefbt_btarstreambufreader.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobbufferfactory.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

namespace mefbt {
namespace {

const char k_MAGIC[] = "ZUR%7067829~";

// Byte lengths of the parts that are read at fixed offsets. The contents header, its entries and
// the item headers start with their own 16-bit length, which may be larger than the value here;
// the surplus is skipped.
constexpr int k_FILE_HEADER_LENGTH = 28;
constexpr int k_FOOTER_LENGTH      = 12;
constexpr int k_TOC_HEADER_LENGTH  = 6;
constexpr int k_ENTRY_FIXED_LENGTH = 20;
constexpr int k_ITEM_HEADER_LENGTH = 4;

// Numbers are stored with the high byte first: the bytes 01 02 give 258.
std::uint32_t load16(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 8 | p[1];
}

std::uint32_t load32(const unsigned char *p)
{
    // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16
         | std::uint32_t(p[2]) << 8 | p[3];
}

// The reader's own factory: buffers of a pooled factory that each keep a
// share of the pool, so that blobs read from the reader stay valid after
// it is gone.
class SharingPoolFactory : public kuwb::BlobBufferFactory {
  public:
    SharingPoolFactory(int bufferSize, kyrma::Allocator *allocator)
    : d_allocator_p(allocator)
    , d_pool(std::allocate_shared<kuwb::PooledBlobBufferFactory>(
          std::pmr::polymorphic_allocator<char>(allocator), bufferSize,
          allocator))
    {
    }

    void allocate(kuwb::BlobBuffer *buffer) override
    {
        kuwb::BlobBuffer pooled;
        d_pool->allocate(&pooled);
        char *bytes = pooled.data();
        const int size = pooled.size();
        // The new pointer refers to the pooled bytes, while its deleter holds both the original
        // owner and the pool. Its control block comes from `d_allocator_p`, so that allocator has
        // to outlive the blobs even though the reader need not.
        buffer->reset(std::shared_ptr<char>(bytes,
                                            KeepPool{d_pool, pooled.buffer()},
                                            std::pmr::polymorphic_allocator<char>(
                                                d_allocator_p)),
                      size);
    }

  private:
    // Gives the bytes back to the pool first, then lets go of the pool.
    struct KeepPool {
        std::shared_ptr<kuwb::PooledBlobBufferFactory> pool;
        std::shared_ptr<char>                          bytes;
        // Resetting here, and not in the deleter's destructor, returns the bytes as soon as the
        // last owner goes, even if weak pointers keep the control block alive.
        void operator()(char *)
        {
            bytes.reset();
            pool.reset();
        }
    };

    kyrma::Allocator                               *d_allocator_p;
    std::shared_ptr<kuwb::PooledBlobBufferFactory>  d_pool;
};

// The blob comes first, so that it is built before the stream buffer that
// reads it and outlives it.
struct BlobHolder {
    BlobHolder(kuwb::Blob *content, kyrma::Allocator *allocator)
    : d_blob(allocator)
    {
        d_blob.moveBuffers(content);
    }
    kuwb::Blob d_blob;
};

// An input stream buffer that owns the blob it reads.
class OwningBlobStreamBuf : private BlobHolder, public kuwb::InBlobStreamBuf {
  public:
    OwningBlobStreamBuf(kuwb::Blob *content, kyrma::Allocator *allocator)
    : BlobHolder(content, allocator)
    , kuwb::InBlobStreamBuf(&d_blob)
    {}
};

}  // namespace

// The stream buffer stays the caller's and must outlive the reader, since items are read from it
// long after construction.
BtarStreamBufReader::BtarStreamBufReader(std::streambuf          *streamBuffer,
                                         kuwb::BlobBufferFactory *factory,
                                         kyrma::Allocator        *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_factory_p(factory)
, d_arena(d_allocator_p)
, d_table(&d_arena)
, d_valid(false)
, d_parseStatus(0)
, d_errorMessage(d_allocator_p)
{
    makeStream(streamBuffer);
    d_parseStatus = parse();
    d_valid       = d_parseStatus == 0;
}

BtarStreamBufReader::BtarStreamBufReader(
                            kyrma::ManagedPtr<std::streambuf>  streamBuffer,
                            kuwb::BlobBufferFactory           *factory,
                            kyrma::Allocator                  *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_factory_p(factory)
, d_arena(d_allocator_p)
, d_ownedBuffer(std::move(streamBuffer))
, d_table(&d_arena)
, d_valid(false)
, d_parseStatus(0)
, d_errorMessage(d_allocator_p)
{
    // Taken from the member, because the parameter was emptied by the move.
    makeStream(d_ownedBuffer.get());
    d_parseStatus = parse();
    d_valid       = d_parseStatus == 0;
}

BtarStreamBufReader::BtarStreamBufReader(
                                  kyrma::ManagedPtr<std::istream>  stream,
                                  kuwb::BlobBufferFactory         *factory,
                                  kyrma::Allocator                *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_factory_p(factory)
, d_arena(d_allocator_p)
, d_stream(std::move(stream))
, d_table(&d_arena)
, d_valid(false)
, d_parseStatus(0)
, d_errorMessage(d_allocator_p)
{
    // Calls `initialize` directly: `makeStream` would replace the stream that was handed in.
    initialize();
    d_parseStatus = parse();
    d_valid       = d_parseStatus == 0;
}

BtarStreamBufReader::~BtarStreamBufReader() = default;

void BtarStreamBufReader::makeStream(std::streambuf *buffer)
{
    initialize();
    d_stream = kyrma::ManagedPtrUtil::make<std::istream>(&d_arena, buffer);
}

void BtarStreamBufReader::initialize()
{
    // Without a factory from the caller the reader makes its own, whose buffers remain usable
    // after the reader is gone. A given factory is only pointed to, and has to live as long as
    // items are read.
    if (!d_factory_p) {
        d_ownedFactory = std::allocate_shared<SharingPoolFactory>(
            std::pmr::polymorphic_allocator<char>(d_allocator_p),
            k_FACTORY_BUFFER_SIZE, d_allocator_p);
        d_factory_p = d_ownedFactory.get();
    }
    // Gives both values a definite content when parsing stops before the file header has been
    // read.
    d_headerValues[0] = d_headerValues[1] = 0;
}

bool BtarStreamBufReader::readBytes(void *destination, std::streamsize length)
{
    d_stream->read(static_cast<char *>(destination), length);
    // A short read leaves the stream in a failed state, in which further reads fail too until
    // `seekTo` clears it.
    return !d_stream->fail() && d_stream->gcount() == length;
}

bool BtarStreamBufReader::seekTo(std::uint64_t position)
{
    // Needed before the seek, which does nothing on a failed stream. It lets one item be read
    // after another has failed.
    d_stream->clear();
    d_stream->seekg(std::streamoff(position));
    return !d_stream->fail();
}

bool BtarStreamBufReader::skip(std::uint64_t offset)
{
    // Unlike `seekTo` this does not clear the stream, so an earlier failure is still reported. A
    // file may accept a seek past its end; the next read then fails instead.
    if (offset == 0) {
        return !d_stream->fail();
    }
    d_stream->seekg(std::streamoff(offset), std::ios_base::cur);
    return !d_stream->fail();
}

int BtarStreamBufReader::failure(int code, const char *text)
{
    d_errorMessage.assign(text);
    return code;
}

int BtarStreamBufReader::failure(int code, const char *text,
                                 std::uint64_t number)
{
    char       digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    d_errorMessage.assign(text);
    // `to_chars` writes no terminating null, hence the range. The longest 64-bit number has 20
    // digits and fits the array.
    d_errorMessage.append(digits, end);
    return code;
}

// Goes from the file header to the contents position, then through the contents header and its
// entries, stopping at the first failure. The result is 0 or the negative code given to `failure`.
int BtarStreamBufReader::parse()
{
    unsigned char header[k_FILE_HEADER_LENGTH];
    if (!readBytes(header, k_FILE_HEADER_LENGTH)) {
        return failure(-1, "failed to read file header");
    }
    // Compares the 12 characters of the signature and leaves out the literal's terminating null.
    if (std::memcmp(header, k_MAGIC, 12) != 0) {
        return failure(-1, "bad magic signature");
    }
    d_headerValues[0]      = header[16];
    d_headerValues[1]      = header[17];
    std::uint32_t tocStart = load32(header + 20);

    // Zero cannot be a real contents position, since the file header lies there; it means that the
    // position is in the footer. In a 1000-byte archive the footer is read at 988, and its first
    // four bytes are the position.
    if (tocStart == 0) {
        d_stream->clear();
        d_stream->seekg(-k_FOOTER_LENGTH, std::ios_base::end);
        if (d_stream->fail()) {
            return failure(-2, "failed to seek to footer beginning");
        }
        unsigned char footer[k_FOOTER_LENGTH];
        if (!readBytes(footer, k_FOOTER_LENGTH)) {
            return failure(-1, "failed to read file footer");
        }
        tocStart = load32(footer);
    }
    if (!seekTo(tocStart)) {
        return failure(-2, "failed to seek to toc position: ", tocStart);
    }

    unsigned char tocHeader[k_TOC_HEADER_LENGTH];
    if (!readBytes(tocHeader, k_TOC_HEADER_LENGTH)) {
        return failure(-2, "failed to read toc header");
    }
    const std::uint32_t tocHeaderLength = load16(tocHeader);
    // The length includes the 6 bytes already read, so 10 means that 4 more are skipped. Lengths
    // below 6 must be refused first, because the unsigned subtraction would wrap to a huge offset.
    if (tocHeaderLength < k_TOC_HEADER_LENGTH
        || !skip(tocHeaderLength - k_TOC_HEADER_LENGTH)) {
        return failure(-2, "failed to seek past toc header, headerSize= ",
                       tocHeaderLength);
    }
    const std::uint32_t numEntries = load16(tocHeader + 4);
    if (numEntries > std::uint32_t(k_MAX_ITEMS)) {
        return failure(-3, "numEntries exceeds maximum items, numEntries= ",
                       numEntries);
    }
    // If a later entry fails the table keeps this size, so its entries count only when the parse
    // status is 0.
    d_table.resize(numEntries);

    for (Entry &entry : d_table) {
        unsigned char fixed[k_ENTRY_FIXED_LENGTH];
        if (!readBytes(fixed, k_ENTRY_FIXED_LENGTH)) {
            return failure(-2, "failed to read toc entry");
        }
        const std::uint32_t entryLength = load16(fixed);
        const std::uint32_t nameLength  = load32(fixed + 16);
        // Checked before the string is made, so that a damaged length cannot ask for up to 4 GB.
        if (nameLength > std::uint32_t(k_MAX_NAME_LENGTH)) {
            return failure(-2, "entry name size exceeds maximum, nameSize= ",
                           nameLength);
        }
        std::pmr::string name(nameLength, '\0', d_table.get_allocator());
        if (!readBytes(name.data(), nameLength)) {
            return failure(-2, "failed to read entry name of size: ",
                           nameLength);
        }
        entry.name     = std::move(name);
        entry.size     = load32(fixed + 8);
        entry.type     = fixed[12];
        entry.position = load32(fixed + 4);
        // The entry's length covers the fixed part and the name: with a 5-byte name, 28 leaves 3
        // bytes to skip, while anything below 25 is refused.
        if (entryLength < k_ENTRY_FIXED_LENGTH + nameLength
            || !skip(entryLength - nameLength - k_ENTRY_FIXED_LENGTH)) {
            return failure(-2, "failed to seek past toc entry, entrySize= ",
                           entryLength);
        }
    }
    return 0;
}

int BtarStreamBufReader::numItems() const
{
    return int(d_table.size());
}

void BtarStreamBufReader::itemInfo(ItemInfo *info, int index) const
{
    KYRS_ASSERT(0 <= index && index < numItems());
    info->name = d_table[index].name;
    info->size = d_table[index].size;
}

int BtarStreamBufReader::readItem(kuwb::Blob       *blob,
                                  int               index,
                                  std::pmr::string *errorMessage)
{
    KYRS_ASSERT(0 <= index && index < numItems());
    // The lambda gives all the failures one exit, where the message is copied for the caller.
    const int rc = [&] {
        const Entry &entry = d_table[index];
        if (!seekTo(entry.position)) {
            return failure(-1, "failed to seek to item position, itemPosition= ",
                           entry.position);
        }
        unsigned char itemHeader[k_ITEM_HEADER_LENGTH];
        if (!readBytes(itemHeader, k_ITEM_HEADER_LENGTH)) {
            return failure(-1, "failed to read itemHeaeder");
        }
        const std::uint32_t headerLength = load16(itemHeader);
        // The same rule as for the contents header: the length includes the 4 bytes already read.
        if (headerLength < k_ITEM_HEADER_LENGTH
            || !skip(headerLength - k_ITEM_HEADER_LENGTH)) {
            return failure(-1, "failed to seek past item header, headerSize= ",
                           headerLength);
        }
        // A blob counts its bytes in an int.
        if (entry.size > std::uint32_t(INT_MAX)) {
            return failure(-1, "item too large for a blob, itemSize= ",
                           entry.size);
        }
        // Content is gathered here first, so a failure halfway leaves the caller's blob as it was.
        kuwb::Blob    content(d_allocator_p);
        std::uint32_t remaining = entry.size;
        // Reads buffer by buffer: 10000 bytes with buffers of 4096 give 4096, 4096 and 1808. The
        // factory has to supply buffers that are not empty, or `remaining` would never shrink. An
        // empty item allocates nothing.
        while (remaining >= 1) {
            kuwb::BlobBuffer buffer;
            d_factory_p->allocate(&buffer);
            const int length =
                int(std::min<std::uint32_t>(remaining,
                                            std::uint32_t(buffer.size())));
            if (!readBytes(buffer.data(), length)) {
                return failure(-1,
                               "failed to read in item contents with bytesleft= ",
                               remaining);
            }
            // Shortens the last buffer to the bytes really read; otherwise the blob would count
            // its unused tail as data.
            buffer.setSize(length);
            content.appendDataBuffer(std::move(buffer));
            remaining -= std::uint32_t(length);
        }
        blob->moveBuffers(&content);
        return 0;
    }();
    if (rc != 0 && errorMessage) {
        errorMessage->assign(d_errorMessage);
    }
    return rc;
}

// Reads the whole item at once, so the stream buffer returned does not depend on the reader's
// stream and stays usable while other items are read. Every failure gives -1, with the reason in
// `errorMessage` when that is not null.
int BtarStreamBufReader::openItem(
                              kyrma::ManagedPtr<std::streambuf> *streamBuffer,
                              int                                index,
                              kyrma::Allocator                  *allocator,
                              std::pmr::string                  *errorMessage)
{
    kuwb::Blob content(d_allocator_p);
    if (readItem(&content, index, errorMessage) != 0) {
        return -1;
    }
    // An empty item succeeds with a null stream buffer, so a result of 0 does not mean that there
    // is one to read from.
    if (content.length() == 0) {
        *streamBuffer = nullptr;
        return 0;
    }
    *streamBuffer =
        kyrma::ManagedPtrUtil::make<OwningBlobStreamBuf>(allocator, &content,
                                                         allocator);
    return 0;
}

}  // namespace mefbt
