/*
 * Checks the reader against archives laid out byte by byte in memory, so that a test knows the
 * offset of each field it bends. `ArchiveWriter` gives a well-formed archive; a test then
 * overwrites single fields with `set32` or by index, wraps the bytes in a stream buffer and
 * compares the reader's status, message and item content with what the edit should cause. Edits to
 * the table start from `tocStart`, which reads the footer and so must run before the footer is
 * spoiled or cut off. Two stream buffers of the tests' own cover inputs that a string buffer
 * cannot give: one that refuses seeks, and one with data beyond 2 GiB.
 */
#include <mefbt_btarstreambufreader.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Appends the low 16 bits, high byte first; higher bits are dropped silently. For example, 28
// becomes the bytes 00 1C and 50001 becomes C3 51.
void put16(std::string *out, std::uint32_t value)
{
    out->push_back(char(value >> 8));
    out->push_back(char(value));
}

void put32(std::string *out, std::uint32_t value)
{
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// Overwrites four bytes in place, so every later offset stays valid. The field must lie wholly
// inside the string: `replace` throws when `at` is past the end, and would lengthen the string if
// fewer than four bytes followed `at`.
void set32(std::string *bytes, std::size_t at, std::uint32_t value)
{
    std::string field;
    put32(&field, value);
    bytes->replace(at, 4, field);
}

// Lays out an archive in the writing order of the system's archive writer:
// the header with table position 0, each item's header 00 04 00 04 and
// content (the previous item's size fixed from the current position), then
// the table, its entries and the footer.  `checkLimits` false lets a test
// write what the writer refuses.
class ArchiveWriter {
  public:
    explicit ArchiveWriter(bool checkLimits = true)
    : d_checkLimits(checkLimits)
    {
        d_bytes = "ZUR%7067829~";
        put16(&d_bytes, 28);
        put16(&d_bytes, 28);
        // These zeros are offsets 16 to 27: the two value bytes at 16 and 17, and the table
        // position at 20, whose 0 sends the reader to the footer. Tests patch these offsets
        // directly.
        d_bytes += std::string(12, '\0');
    }

    bool add(const std::string &name, const std::string &content)
    {
        // Must come before the new entry is appended, since it measures the entry that is last
        // now, up to the current end of the bytes. It does no harm when the item is then refused,
        // because the bytes have not grown.
        fixLastSize();
        if (d_checkLimits
            && (d_entries.size() >= 50000 || name.size() > 8191)) {
            return false;
        }
        // The position is taken before the item header is written, so it names the header and not
        // the content. The first item is therefore at 28 and its content starts at 32. The size
        // stays 0 until `fixLastSize` runs.
        d_entries.push_back({name, 0, std::uint32_t(d_bytes.size())});
        put16(&d_bytes, 4);
        put16(&d_bytes, 4);
        d_bytes += content;
        return true;
    }

    // Call it once, after the last `add`: it appends to the same bytes it returns. A second call
    // would count the table and footer already written as content of the last item.
    std::string finish()
    {
        // Has to run before the table header is appended, or the last item's size would include
        // table bytes.
        fixLastSize();
        const std::uint32_t tocStart = std::uint32_t(d_bytes.size());
        put16(&d_bytes, 6);
        put16(&d_bytes, 6);
        put16(&d_bytes, std::uint32_t(d_entries.size()));
        for (const Entry &e : d_entries) {
            // Offsets inside an entry, which the tests use for patching: length at 0, the fixed 20
            // at 2, position at 4, size at 8, type byte at 12, name length at 16, name from 20.
            // The length is a 16-bit field, so names above 65,515 bytes would wrap it.
            put16(&d_bytes, std::uint32_t(20 + e.name.size()));
            put16(&d_bytes, 20);
            put32(&d_bytes, e.position);
            put32(&d_bytes, e.size);
            d_bytes += std::string(4, '\0');
            put32(&d_bytes, std::uint32_t(e.name.size()));
            d_bytes += e.name;
        }
        put32(&d_bytes, tocStart);
        put32(&d_bytes, std::uint32_t(d_bytes.size()) - tocStart);
        put16(&d_bytes, 12);
        put16(&d_bytes, 12);
        return d_bytes;
    }

  private:
    struct Entry {
        std::string   name;
        std::uint32_t size;
        std::uint32_t position;
    };

    // The size is what was written since the entry's position, less the 4-byte item header. With
    // "print(1);" as the first item, the bytes end at 41 and 41 - 28 - 4 gives 9. An empty item
    // gives 0.
    void fixLastSize()
    {
        if (!d_entries.empty()) {
            d_entries.back().size = std::uint32_t(d_bytes.size())
                                  - d_entries.back().position - 4;
        }
    }

    bool               d_checkLimits;
    std::string        d_bytes;
    std::vector<Entry> d_entries;
};

std::string archiveOf(const std::vector<std::pair<std::string, std::string>>
                          &items)
{
    ArchiveWriter writer;
    for (const auto &item : items) {
        EXPECT_TRUE(writer.add(item.first, item.second));
    }
    return writer.finish();
}

// The position of the table in an archive from the writer.
std::uint32_t tocStart(const std::string &archive)
{
    const unsigned char *footer = reinterpret_cast<const unsigned char *>(
                                         archive.data() + archive.size() - 12);
    // The first byte is widened to unsigned before the shift, because a byte of 128 or more
    // shifted by 24 would not fit a signed int. The other shifts stay below 2^24.
    return std::uint32_t(footer[0]) << 24 | footer[1] << 16 | footer[2] << 8
         | footer[3];
}

// A copy, for comparisons with the reader's allocator-aware strings.
std::string str(std::string_view text)
{
    return std::string(text);
}

std::string contentOf(const kuwb::Blob &blob)
{
    std::string text;
    kuwb::BlobUtil::copyToString(&text, blob);
    return text;
}

// The letters repeat every 26 bytes, which does not divide the 2,048-byte buffer size, so a buffer
// read twice or out of order changes the text: the second buffer has to start with 'u' (2048 % 26
// is 20), not 'a'.
std::string text(int length)
{
    std::string value;
    for (int i = 0; i < length; ++i) {
        value.push_back(char('a' + i % 26));
    }
    return value;
}

TEST(BtarStreamBufReaderTest, ReadsAWriterArchiveThroughTheFooter)
{
    // Declared outside the inner block so that the count of blocks in use is taken after the
    // reader and its blobs are gone.
    kyrma::TestAllocator          a;
    // Four-byte buffers make small items span several: 9 bytes fill 4, 4 and 1, 10 bytes fill 4, 4
    // and 2, and the empty item takes none.
    kuwb::PooledBlobBufferFactory factory(4);
    std::stringbuf                input(archiveOf({{"main.js", "print(1);"},
                                                    {"empty", ""},
                                                    {"dir/data.bin", "0123456789"}}));
    {
        mefbt::BtarStreamBufReader reader(&input, &factory, &a);
        ASSERT_TRUE(reader.isValid()) << reader.errorMessage();
        EXPECT_EQ(0, reader.parseStatus());
        ASSERT_EQ(3, reader.numItems());
        const struct {
            const char   *name;
            std::uint32_t size;
            const char   *content;
            std::vector<int> bufferSizes;
        } k_ITEMS[] = {{"main.js", 9, "print(1);", {4, 4, 1}},
                       {"empty", 0, "", {}},
                       {"dir/data.bin", 10, "0123456789", {4, 4, 2}}};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(k_ITEMS[i].name);
            mefp::ArchiveReader::ItemInfo info;
            reader.itemInfo(&info, i);
            EXPECT_EQ(k_ITEMS[i].name, str(info.name));
            EXPECT_EQ(k_ITEMS[i].size, info.size);
            kuwb::Blob       blob(&a);
            std::pmr::string error;
            ASSERT_EQ(0, reader.readItem(&blob, i, &error));
            EXPECT_EQ(k_ITEMS[i].content, contentOf(blob));
            std::vector<int> sizes;
            for (int b = 0; b < blob.numBuffers(); ++b) {
                sizes.push_back(blob.buffer(b).size());
            }
            EXPECT_EQ(k_ITEMS[i].bufferSizes, sizes);
        }
        // Reading again, in another order, gives the same.
        kuwb::Blob blob(&a);
        // A null message pointer is allowed here; the text would still be available from the
        // reader.
        ASSERT_EQ(0, reader.readItem(&blob, 0, nullptr));
        EXPECT_EQ("print(1);", contentOf(blob));
    }
    EXPECT_EQ(0, a.numBlocksInUse());
}

TEST(BtarStreamBufReaderTest, HeaderValuesLongerHeadersAndTheTocInTheHeader)
{
    std::string archive = archiveOf({{"a", "xyz"}});
    const std::uint32_t toc = tocStart(archive);
    archive[16] = char(7);
    archive[17] = char(9);
    // With a position other than 0 at offset 20 the reader must not go to the footer. The 0xFF
    // bytes put there next would give a table position far past the end, so any use of them fails
    // the parse.
    set32(&archive, 20, toc);
    // The footer is never read: spoil it.
    archive.replace(archive.size() - 12, 12, std::string(12, '\xFF'));
    // A table header of 8 bytes, an entry of 24 and an item header of 6.
    std::string longer = archive.substr(0, 28) + std::string("\0\x06\0\x04", 4)
                       + "??xyz";
    // This is 28 + 4 + 5 = 37: the file header, the four item header bytes, then the two extra
    // header bytes with the content.
    const std::uint32_t newToc = std::uint32_t(longer.size());
    longer += std::string("\0\x08\0\x06\0\x01", 6) + "??";
    put16(&longer, 24);
    put16(&longer, 20);
    put32(&longer, 28);
    put32(&longer, 3);
    longer += std::string(4, '\0');
    put32(&longer, 1);
    longer += "a????";
    // The first 28 bytes were copied from `archive`, value bytes included, and still hold its
    // table position, which is wrong for this layout.
    set32(&longer, 20, newToc);
    longer += std::string(12, '\xFF');

    for (const std::string *bytes : {&archive, &longer}) {
        std::stringbuf             input(*bytes);
        mefbt::BtarStreamBufReader reader(&input);
        ASSERT_TRUE(reader.isValid()) << reader.errorMessage();
        EXPECT_EQ(7, reader.headerValue(0));
        EXPECT_EQ(9, reader.headerValue(1));
        ASSERT_EQ(1, reader.numItems());
        EXPECT_EQ("a", str(reader.entry(0).name));
        kuwb::Blob       blob;
        std::pmr::string error;
        ASSERT_EQ(0, reader.readItem(&blob, 0, &error)) << error;
        EXPECT_EQ("xyz", contentOf(blob));
    }
}

TEST(BtarStreamBufReaderTest, EntryCountAndNameLengthLimits)
{
    {
        ArchiveWriter writer;
        for (int i = 0; i < 50000; ++i) {
            ASSERT_TRUE(writer.add("", ""));
        }
        // The limit test comes before anything is appended, so the refused item leaves no trace
        // and the archive still holds exactly 50,000 entries.
        EXPECT_FALSE(writer.add("one too many", ""));
        std::stringbuf             input(writer.finish());
        mefbt::BtarStreamBufReader reader(&input);
        EXPECT_TRUE(reader.isValid()) << reader.errorMessage();
        EXPECT_EQ(50000, reader.numItems());
    }
    {
        // Without the limits the writer lets 50,001 through; the count still fits its 16-bit
        // field, so the reader sees the true number and refuses it by value.
        ArchiveWriter writer(false);
        for (int i = 0; i < 50001; ++i) {
            writer.add("", "");
        }
        std::stringbuf             input(writer.finish());
        mefbt::BtarStreamBufReader reader(&input);
        EXPECT_FALSE(reader.isValid());
        EXPECT_EQ(-3, reader.parseStatus());
        EXPECT_EQ("numEntries exceeds maximum items, numEntries= 50001",
                  str(reader.errorMessage()));
        EXPECT_EQ(0, reader.numItems());
    }
    // The reader accepts a name of 8,192 bytes and refuses 8,193, while the writer already stops
    // at 8,192. Hence the unchecked writer here and the separate check of the writer's own limit
    // after the loop.
    for (int length : {8191, 8192, 8193}) {
        SCOPED_TRACE(length);
        ArchiveWriter writer(false);
        writer.add(text(length), "x");
        std::stringbuf             input(writer.finish());
        mefbt::BtarStreamBufReader reader(&input);
        EXPECT_EQ(length <= 8192, reader.isValid());
        if (length <= 8192) {
            EXPECT_EQ(text(length), str(reader.entry(0).name));
        }
        else {
            EXPECT_EQ(-2, reader.parseStatus());
            EXPECT_EQ("entry name size exceeds maximum, nameSize= 8193",
                      str(reader.errorMessage()));
        }
    }
    ArchiveWriter writer;
    EXPECT_FALSE(writer.add(text(8192), "x"));
}

// A stream buffer that reads but cannot seek.
class NoSeekBuf : public std::streambuf {
  public:
    explicit NoSeekBuf(std::string bytes)
    : d_bytes(std::move(bytes))
    {
        // The get area points into `d_bytes`, so the object must not be copied or moved. Seeks
        // fail because `std::streambuf` answers them with -1 unless they are overridden.
        setg(d_bytes.data(), d_bytes.data(), d_bytes.data() + d_bytes.size());
    }

  private:
    std::string d_bytes;
};

TEST(BtarStreamBufReaderTest, ParseFailures)
{
    const std::string good = archiveOf({{"ab", "12"}, {"cd", "34"}});
    const std::uint32_t toc = tocStart(good);
    struct Case {
        const char *name;
        std::string bytes;
        int         status;
        std::string message;
    };
    // The cases from the third on start as copies of `good` and are damaged below by their index,
    // so inserting or reordering cases means adjusting those indices. In `good` the table is at
    // 40, its entries of 22 bytes at 46 and 68, the footer at 90, and the size is 102.
    std::vector<Case> cases = {
        {"short header", good.substr(0, 27), -1, "failed to read file header"},
        {"bad magic", "ZUR%7067829!" + good.substr(12), -1,
         "bad magic signature"},
        {"toc beyond the end", good, -2,
         "failed to seek to toc position: 99999"},
        {"toc header cut", good, -2, "failed to read toc header"},
        {"toc header of 5", good, -2,
         "failed to seek past toc header, headerSize= 5"},
        {"entry cut", good, -2, "failed to read toc entry"},
        {"name beyond the end", good, -2,
         "failed to read entry name of size: 8000"},
        {"entry of 21 with a name of 2", good, -2,
         "failed to seek past toc entry, entrySize= 21"},
    };
    set32(&cases[2].bytes, 20, 99999);
    // Position 99 lies inside the archive, so the seek works, but only 3 of the table header's 6
    // bytes are left to read.
    set32(&cases[3].bytes, 20, std::uint32_t(good.size()) - 3);
    cases[4].bytes[toc + 1] = 5;
    // Cutting the archive removes the footer, so the table position has to be in the header for
    // the parse to reach the entries at all. What remains ends 10 bytes into the second entry's 20
    // fixed bytes.
    set32(&cases[5].bytes, 20, toc);
    cases[5].bytes.resize(toc + 6 + 22 + 10);
    // 8000 is below the name limit of 8,192 on purpose: the entry must fail on the missing bytes,
    // not on the limit. The offset is that of the second entry's name length, 40 + 6 + 22 + 16 =
    // 84.
    set32(&cases[6].bytes, toc + 6 + 22 + 16, 8000);
    // The low byte of the first entry's length becomes 21, one less than the 20 fixed bytes and
    // the two of its name.
    cases[7].bytes[toc + 6 + 1] = 21;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::stringbuf             input(c.bytes);
        mefbt::BtarStreamBufReader reader(&input);
        EXPECT_FALSE(reader.isValid());
        EXPECT_EQ(c.status, reader.parseStatus());
        EXPECT_EQ(c.message, str(reader.errorMessage()));
    }
    {
        SCOPED_TRACE("a stream that cannot seek to the footer");
        // The header can be read in sequence from the start, so the jump to the footer is the
        // first step to fail.
        NoSeekBuf                  input(good);
        mefbt::BtarStreamBufReader reader(&input);
        EXPECT_FALSE(reader.isValid());
        EXPECT_EQ(-2, reader.parseStatus());
        EXPECT_EQ("failed to seek to footer beginning", str(reader.errorMessage()));
    }
    {
        SCOPED_TRACE("a failing entry leaves the rest default");
        std::stringbuf             input(cases[6].bytes);
        mefbt::BtarStreamBufReader reader(&input);
        // The table already has the announced number of entries when the second one fails. That
        // entry's size and position were readable, yet they stay 0, because an entry that fails at
        // its name keeps none of its fields.
        ASSERT_EQ(2, reader.numItems());
        EXPECT_EQ("ab", str(reader.entry(0).name));
        EXPECT_EQ("", str(reader.entry(1).name));
        EXPECT_EQ(0u, reader.entry(1).size);
        EXPECT_EQ(0u, reader.entry(1).position);
    }
}

TEST(BtarStreamBufReaderTest, ItemReadFailuresLeaveTheBlobAlone)
{
    const std::string good = archiveOf({{"a", "12"}, {"b", "3456"}});
    struct Case {
        const char   *name;
        std::string   bytes;
        std::string   message;
    };
    std::vector<Case> cases = {
        {"item header of 3", good,
         "failed to seek past item header, headerSize= 3"},
        {"position beyond the end", good,
         "failed to seek to item position, itemPosition= 4000000000"},
        {"position in the footer", good, "failed to read itemHeaeder"},
    };
    // Offset 29 is the low byte of the first item's header length, since that item starts at 28.
    // Parsing does not look at item headers, so the reader is still valid and only the read fails.
    cases[0].bytes[29] = 3;
    const std::uint32_t toc = tocStart(good);
    // The first entry's position field.
    set32(&cases[1].bytes, toc + 6 + 4, 4000000000u);
    // Two bytes before the end the seek succeeds, but the 4-byte item header cannot be read.
    set32(&cases[2].bytes, toc + 6 + 4, std::uint32_t(good.size()) - 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::stringbuf             input(c.bytes);
        mefbt::BtarStreamBufReader reader(&input);
        ASSERT_TRUE(reader.isValid());
        kuwb::PooledBlobBufferFactory factory(8);
        kuwb::Blob                    blob(&factory);
        // Gives the blob known content, so that a read which emptied it or added to it before
        // failing would show.
        kuwb::BlobUtil::appendBytes(&blob, "kept", 4);
        std::pmr::string error;
        EXPECT_EQ(-1, reader.readItem(&blob, 0, &error));
        EXPECT_EQ(c.message, str(error));
        EXPECT_EQ(c.message, str(reader.errorMessage()));
        EXPECT_EQ("kept", contentOf(blob));
        // The stream recovers: the next item still reads.
        EXPECT_EQ(0, reader.readItem(&blob, 1, &error));
        EXPECT_EQ("3456", contentOf(blob));
    }
}

TEST(BtarStreamBufReaderTest, TruncatedContentReportsTheBytesStillMissing)
{
    std::string archive = archiveOf({{"big", text(40)}});
    const std::uint32_t toc = tocStart(archive);
    // Claim 1000 bytes: 40 + the table and footer follow the item header.
    set32(&archive, toc + 6 + 8, 1000);
    // The bytes after the item header: the archive has 113 and 28 + 4 come before, which leaves
    // 81.
    const int available = int(archive.size()) - 28 - 4;
    kuwb::PooledBlobBufferFactory factory(16);
    std::stringbuf                input(archive);
    mefbt::BtarStreamBufReader    reader(&input, &factory);
    ASSERT_TRUE(reader.isValid());
    kuwb::Blob       blob(&factory);
    std::pmr::string error;
    EXPECT_EQ(-1, reader.readItem(&blob, 0, &error));
    // Only full 16-byte buffers count as read: 81 / 16 * 16 is 80, so the message says 920. The
    // one byte that reaches the sixth buffer is not subtracted.
    EXPECT_EQ("failed to read in item contents with bytesleft= "
                  + std::to_string(1000 - available / 16 * 16),
              str(error));
    // Five buffers had been filled by then, and none of them may show up in the caller's blob.
    EXPECT_EQ(0, blob.length());
}

TEST(BtarStreamBufReaderTest, OpenItemHandsOutABufferOwningItsContent)
{
    kyrma::TestAllocator           a;
    // Lives outside the block below, so it outlasts both the reader and the input. With no factory
    // given, its buffers come from the reader's own pool, which they must keep alive.
    kyrma::ManagedPtr<std::streambuf> item;
    std::pmr::string               error;
    {
        std::stringbuf input(archiveOf({{"a", "hello"}, {"empty", ""}}));
        mefbt::BtarStreamBufReader reader(&input, nullptr, &a);
        ASSERT_TRUE(reader.isValid());
        ASSERT_EQ(0, reader.openItem(&item, 0, &a, &error));
        ASSERT_TRUE(item);

        // Starts out non-null, so that the check shows an empty item resets the pointer instead of
        // leaving the old buffer in place.
        kyrma::ManagedPtr<std::streambuf> empty =
            kyrma::ManagedPtrUtil::make<std::stringbuf>(&a, "previous");
        EXPECT_EQ(0, reader.openItem(&empty, 1, &a, &error));
        EXPECT_FALSE(empty);
    }
    // The reader is gone; the content lives with the buffer.
    std::istream stream(item.get());
    std::string  word;
    stream >> word;
    EXPECT_EQ("hello", word);
    // `stream` does not own the buffer and still points to it, so nothing may read from `stream`
    // after this. The reset has to precede the count, which would otherwise include the item's
    // memory.
    item.reset();
    EXPECT_EQ(0, a.numBlocksInUse());

    std::string broken = archiveOf({{"a", "hello"}});
    broken[29] = 1;  // item header of 1
    std::stringbuf             input(broken);
    mefbt::BtarStreamBufReader reader(&input, nullptr, &a);
    kyrma::ManagedPtr<std::streambuf> untouched =
        kyrma::ManagedPtrUtil::make<std::stringbuf>(&a, "previous");
    // Comparing addresses shows that a failed open neither replaces nor releases the caller's
    // buffer.
    std::streambuf *before = untouched.get();
    EXPECT_EQ(-1, reader.openItem(&untouched, 0, &a, &error));
    EXPECT_EQ(before, untouched.get());
    EXPECT_EQ("failed to seek past item header, headerSize= 1", str(error));
}

TEST(BtarStreamBufReaderTest, OwnedInputsAndTheDefaultFactory)
{
    kyrma::TestAllocator a;
    const std::string    archive = archiveOf({{"long", text(5000)}});
    // 5,000 bytes in the default 2,048-byte buffers: two full ones and the remaining 904.
    std::vector<int>     expected = {2048, 2048, 904};
    {
        mefbt::BtarStreamBufReader reader(
            kyrma::ManagedPtrUtil::make<std::stringbuf>(&a, archive), nullptr,
            &a);
        ASSERT_TRUE(reader.isValid());
        kuwb::Blob blob(&a);
        ASSERT_EQ(0, reader.readItem(&blob, 0, nullptr));
        EXPECT_EQ(text(5000), contentOf(blob));
        std::vector<int> sizes;
        for (int b = 0; b < blob.numBuffers(); ++b) {
            sizes.push_back(blob.buffer(b).size());
        }
        EXPECT_EQ(expected, sizes);
    }
    {
        // Naming the `std::istream` pointer type selects the constructor that takes over a whole
        // stream, instead of the one that builds its own stream over a buffer.
        mefbt::BtarStreamBufReader reader(
            kyrma::ManagedPtr<std::istream>(
                kyrma::ManagedPtrUtil::make<std::istringstream>(&a, archive)),
            nullptr, &a);
        ASSERT_TRUE(reader.isValid());
        kuwb::Blob blob(&a);
        ASSERT_EQ(0, reader.readItem(&blob, 0, nullptr));
        EXPECT_EQ(text(5000), contentOf(blob));
    }
    // The owned inputs were allocated from `a` too, so this also shows that the reader released
    // them.
    EXPECT_EQ(0, a.numBlocksInUse());
}

// A read-only, seekable stream buffer of `size` bytes that are zero except
// for the segments given, so that a test can place items beyond 2 GiB.
class SparseBuf : public std::streambuf {
  public:
    SparseBuf(std::uint64_t size, std::map<std::uint64_t, std::string> segments)
    : d_size(size)
    , d_segments(std::move(segments))
    , d_position(0)
    {
    }

  protected:
    // Shows the byte at `d_position` through a one-byte get area without moving the position.
    int_type underflow() override
    {
        if (d_position >= d_size) {
            return traits_type::eof();
        }
        d_byte = byteAt(d_position);
        setg(&d_byte, &d_byte, &d_byte + 1);
        return traits_type::to_int_type(d_byte);
    }

    // Takes the byte and moves on. Emptying the get area makes the next read ask again at the new
    // position.
    int_type uflow() override
    {
        const int_type c = underflow();
        if (c != traits_type::eof()) {
            ++d_position;
            setg(nullptr, nullptr, nullptr);
        }
        return c;
    }

    // Copies from `d_position` and returns fewer bytes than asked at the end of the data, which
    // `istream::read` turns into a failed stream. The get area is dropped because its byte no
    // longer matches the position.
    std::streamsize xsgetn(char *destination, std::streamsize count) override
    {
        std::streamsize n = 0;
        while (n < count && d_position < d_size) {
            destination[n++] = byteAt(d_position++);
        }
        setg(nullptr, nullptr, nullptr);
        return n;
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode) override
    {
        const std::int64_t base = direction == std::ios_base::beg ? 0
                                : direction == std::ios_base::cur
                                    ? std::int64_t(d_position)
                                    : std::int64_t(d_size);
        const std::int64_t target = base + offset;
        // The end itself is a valid target, one byte more is not. A refused seek leaves the
        // position as it was. The arithmetic is 64-bit, so targets above 2 GiB do not overflow.
        if (target < 0 || std::uint64_t(target) > d_size) {
            return pos_type(off_type(-1));
        }
        d_position = std::uint64_t(target);
        setg(nullptr, nullptr, nullptr);
        return pos_type(target);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override
    {
        return seekoff(off_type(position), std::ios_base::beg, mode);
    }

  private:
    char byteAt(std::uint64_t position) const
    {
        // Finds the first segment starting after `position` and steps back to the one that may
        // cover it. With a 28-byte segment at 0 and the next at 3 GiB, position 100 steps back to
        // the first, where offset 100 is past its 28 bytes, so the result is 0. Segments must not
        // overlap: a later start hides the rest of an earlier one.
        auto it = d_segments.upper_bound(position);
        if (it == d_segments.begin()) {
            return 0;
        }
        --it;
        const std::uint64_t offset = position - it->first;
        return offset < it->second.size() ? it->second[offset] : 0;
    }

    std::uint64_t                        d_size;
    std::map<std::uint64_t, std::string> d_segments;
    std::uint64_t                        d_position;
    char                                 d_byte = 0;
};

TEST(BtarStreamBufReaderTest, PositionsAndSizesBeyond2GiBStayUnsigned)
{
    // Read as a signed 32-bit number this would be -1,073,741,824, so any signed step in the
    // reader's handling of positions would break the seek.
    const std::uint64_t itemAt = 0xC0000000ULL;  // 3 GiB
    const std::uint64_t tocAt  = itemAt + 16;
    std::string         header = "ZUR%7067829~";
    put16(&header, 28);
    put16(&header, 28);
    header += std::string(4, '\0');
    put32(&header, std::uint32_t(tocAt));
    header += std::string(4, '\0');
    std::string item("\0\x04\0\x04" "hello", 9);
    std::string toc("\0\x06\0\x06\0\x02", 6);
    // Both entries name the same item; only the size differs. 3,000,000,000 fits an unsigned
    // 32-bit field but exceeds 2,147,483,647, the largest signed one.
    for (const auto &[name, size] :
         std::vector<std::pair<std::string, std::uint32_t>>{
             {"small", 5}, {"huge", 3000000000u}}) {
        put16(&toc, std::uint32_t(20 + name.size()));
        put16(&toc, 20);
        put32(&toc, std::uint32_t(itemAt));
        put32(&toc, size);
        toc += std::string(4, '\0');
        put32(&toc, std::uint32_t(name.size()));
        toc += name;
    }
    SparseBuf input(tocAt + toc.size(),
                    {{0, header}, {itemAt, item}, {tocAt, toc}});
    mefbt::BtarStreamBufReader reader(&input);
    ASSERT_TRUE(reader.isValid()) << reader.errorMessage();
    EXPECT_EQ(std::uint32_t(itemAt), reader.entry(0).position);
    mefp::ArchiveReader::ItemInfo info;
    reader.itemInfo(&info, 1);
    EXPECT_EQ(3000000000u, info.size);

    kuwb::Blob       blob;
    std::pmr::string error;
    ASSERT_EQ(0, reader.readItem(&blob, 0, &error)) << error;
    EXPECT_EQ("hello", contentOf(blob));
    // The input ends shortly after the item, so this message, and not the one about missing
    // content, shows that the size is refused before any content is read.
    EXPECT_EQ(-1, reader.readItem(&blob, 1, &error));
    EXPECT_EQ("item too large for a blob, itemSize= 3000000000", str(error));
}

}  // namespace
