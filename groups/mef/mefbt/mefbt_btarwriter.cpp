/*
 * Streams an archive front to back without seeking: a fixed header, the items, then a table of
 * contents and a footer that points back at the table. The bytes go through `write`, which
 * advances `d_position`, and the entries kept in memory take their positions and sizes from that
 * counter. An item's size is known only when the next item or the table begins, so
 * `closeLastEntry` runs before either. A failed write stays recorded in the stream, so later calls
 * fail too.
 */
#include <mefbt_btarwriter.h>

#include <kuwb_blob.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

namespace mefbt {
namespace {

KIVL_LOG_SET_CATEGORY("MEFBT.BTARWRITER");

const char k_WRITTEN_MAGIC[] = "ZUR%7067829~";

// Keeps the low 16 bits, high byte first: 28 becomes 00 1C. The callers stay in range: the longest
// entry is 20 + 8191 = 8211 bytes and the item count stops at 50000.
void put16(unsigned char *to, std::uint32_t value)
{
    to[0] = static_cast<unsigned char>(value >> 8);
    to[1] = static_cast<unsigned char>(value);
}

void put32(unsigned char *to, std::uint32_t value)
{
    to[0] = static_cast<unsigned char>(value >> 24);
    to[1] = static_cast<unsigned char>(value >> 16);
    to[2] = static_cast<unsigned char>(value >> 8);
    to[3] = static_cast<unsigned char>(value);
}

}  // close unnamed namespace

BtarWriter::BtarWriter(std::streambuf *streamBuffer,
                       kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_stream(streamBuffer)
, d_entries(d_allocator_p)
, d_position(0)
, d_finished(false)
{
    unsigned char header[k_HEADER_SIZE] = {};
    // Copies 12 bytes and so leaves out the literal's terminating NUL.
    std::copy(k_WRITTEN_MAGIC, k_WRITTEN_MAGIC + 12, header);
    put16(header + 12, k_HEADER_SIZE);
    put16(header + 14, k_HEADER_SIZE);
    // 16 .. 27: the two kept bytes, a reserved word, the table position (0:
    // in the footer) and a reserved long, all 0.
    write(header, sizeof header);  // a failure shows in every later write
}

BtarWriter::~BtarWriter()
{
    if (!d_finished) {
        // A failed `finish` leaves the flag unset, so it is tried again here; the stream's failed
        // state then stops it at the first write.
        finish();
    }
}

int BtarWriter::write(const void *bytes, std::size_t length)
{
    d_stream.write(static_cast<const char *>(bytes),
                   static_cast<std::streamsize>(length));
    if (d_stream.bad() || d_stream.fail()) {
        return -1;
    }
    d_position += static_cast<std::uint32_t>(length);
    return 0;
}

void BtarWriter::closeLastEntry()
{
    if (!d_entries.empty()) {
        Entry &last     = d_entries.back();
        // The item position is that of the 4-byte item header: an item at 28, with the position
        // now at 35, holds 35 - 28 - 4 = 3 bytes.
        last.d_itemSize = d_position - last.d_itemPosition
                          - last.d_itemHeaderSize;
    }
}

int BtarWriter::beginItem(std::string_view name)
{
    // Must come before the new entry is added, as it works on the last one. When a check below
    // refuses the item, this has only recomputed the same size.
    closeLastEntry();
    if (d_entries.size() >= std::size_t(k_MAX_ITEMS)) {
        return k_TABLE_FULL;
    }
    if (name.size() > std::size_t(k_MAX_NAME_LENGTH)) {
        return k_NAME_TOO_LONG;
    }
    d_entries.push_back(Entry{std::pmr::string(name, d_allocator_p), 0, 0,
                              d_position, k_ITEM_HEADER});
    unsigned char header[k_ITEM_HEADER];
    put16(header, k_ITEM_HEADER);
    put16(header + 2, k_ITEM_HEADER);
    return write(header, sizeof header) ? k_WRITE_FAILED : 0;
}

int BtarWriter::appendFile(std::string_view name, const kuwb::Blob &content)
{
    // Positions and sizes are 32-bit: an item that would end past that
    // range is refused whole.
    const std::uint64_t end = std::uint64_t(d_position) + k_ITEM_HEADER
                              + std::uint64_t(content.length());
    if (end > std::uint64_t(UINT32_MAX)) {
        KIVL_LOG_ERROR << "Item '" << name << "' would end beyond 4 GiB";
        return k_REFUSED;
    }
    if (const int rc = beginItem(name)) {
        KIVL_LOG_ERROR << "Item '" << name << "' refused: " << rc;
        return k_REFUSED;
    }
    // An empty blob gives -1, so the loop is skipped and the item is just its header. The last
    // data buffer may be partly filled, hence its separate length.
    const int last = content.numDataBuffers() - 1;
    for (int i = 0; i <= last; ++i) {
        const int length = i == last ? content.lastDataBufferLength()
                                     : content.buffer(i).size();
        if (write(content.buffer(i).data(), std::size_t(length))) {
            KIVL_LOG_ERROR << "Writing item '" << name << "' failed";
            return k_CONTENT_FAILED;
        }
    }
    return 0;
}

int BtarWriter::writeTable(std::uint32_t *tableLength)
{
    unsigned char header[k_TABLE_HEADER];
    put16(header, k_TABLE_HEADER);
    put16(header + 2, k_TABLE_HEADER);
    put16(header + 4, std::uint32_t(d_entries.size()));
    if (write(header, sizeof header)) {
        return -1;
    }
    *tableLength = k_TABLE_HEADER;
    for (const Entry &entry : d_entries) {
        const std::uint32_t nameLength = std::uint32_t(entry.d_name.size());
        // Bytes 13 to 15 stay 0. The name follows without a terminator, so its length is stored:
        // "a" gives an entry of 20 + 1 = 21 bytes.
        unsigned char       fixed[k_ENTRY_FIXED] = {};
        put16(fixed, k_ENTRY_FIXED + nameLength);
        put16(fixed + 2, k_ENTRY_FIXED);
        put32(fixed + 4, entry.d_itemPosition);
        put32(fixed + 8, entry.d_itemSize);
        fixed[12] = entry.d_flags;
        put32(fixed + 16, nameLength);
        if (write(fixed, sizeof fixed)
            || write(entry.d_name.data(), entry.d_name.size())) {
            return -1;
        }
        *tableLength += k_ENTRY_FIXED + nameLength;
    }
    return 0;
}

int BtarWriter::finish()
{
    closeLastEntry();
    const std::uint32_t tablePosition = d_position;
    std::uint32_t       tableLength   = 0;
    if (writeTable(&tableLength)) {
        KIVL_LOG_ERROR << "Writing the table of contents failed";
        return -1;
    }
    unsigned char footer[k_FOOTER_SIZE];
    put32(footer, tablePosition);
    // Computed before the footer is written, so it covers the table alone, for example 62 - 35 =
    // 27.
    put32(footer + 4, d_position - tablePosition);
    put16(footer + 8, k_FOOTER_SIZE);
    put16(footer + 10, k_FOOTER_SIZE);
    if (write(footer, sizeof footer)) {
        KIVL_LOG_ERROR << "Writing the footer failed";
        return -1;
    }
    // A buffering sink may report an error only now, so the archive counts as finished only once
    // the flush has succeeded.
    d_stream.flush();
    if (d_stream.bad() || d_stream.fail()) {
        KIVL_LOG_ERROR << "Flushing the archive failed";
        return -1;
    }
    d_finished = true;
    return 0;
}

void BtarWriter::detach()
{
    d_stream.rdbuf(nullptr);  // sets badbit: every later write fails
}

}  // namespace mefbt
