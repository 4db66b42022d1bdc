/*
 * Checks the writer from three sides: exact bytes at fixed offsets, a round trip through
 * `BtarStreamBufReader`, and behaviour at the limits and on failing streams. Two stream buffers
 * stand in for awkward sinks: one runs full after a set number of bytes, the other only counts, so
 * archives of nearly 4 GiB need no storage. Several tests compare the writer's position with what
 * the sink received, since the table is built from that position. Blobs made by `blobOf` draw
 * their buffers from one shared factory.
 */
#include <mefbt_btarwriter.h>

#include <mefbt_btarstreambufreader.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Small buffers make even short contents span several of them, which exercises the writer's loop
// over the data buffers.
kuwb::PooledBlobBufferFactory g_factory(16);

kuwb::Blob blobOf(const std::string &bytes)
{
    kuwb::Blob blob(&g_factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
    return blob;
}

// The casts to `unsigned char` matter where `char` is signed: a byte of 0x80 or more would
// otherwise be sign-extended and overwrite the higher bytes of the result.
std::uint32_t be32(const std::string &s, std::size_t at)
{
    return std::uint32_t(static_cast<unsigned char>(s[at])) << 24
           | std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16
           | std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8
           | std::uint32_t(static_cast<unsigned char>(s[at + 3]));
}

std::uint32_t be16(const std::string &s, std::size_t at)
{
    return std::uint32_t(static_cast<unsigned char>(s[at])) << 8
           | std::uint32_t(static_cast<unsigned char>(s[at + 1]));
}

// Accepts `capacity` bytes, then refuses everything.
class LimitedBuf : public std::streambuf {
  public:
    explicit LimitedBuf(std::size_t capacity) : d_capacity(capacity) {}

    std::string d_bytes;

  protected:
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        // Cannot wrap, because no more than `room` bytes are appended at a time. A short count
        // makes `std::ostream::write` set badbit, while the part that fitted stays in `d_bytes`.
        const std::size_t room  = d_capacity - d_bytes.size();
        const std::size_t taken = std::min(room, std::size_t(n));
        d_bytes.append(s, taken);
        return std::streamsize(taken);
    }
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

  private:
    std::size_t d_capacity;
};

// Counts and drops whatever it gets.
class DiscardingBuf : public std::streambuf {
  public:
    std::uint64_t d_count = 0;

  protected:
    std::streamsize xsputn(const char *, std::streamsize n) override
    {
        // Counted in 64 bits, so a total past 4 GiB would show here even if a 32-bit position had
        // wrapped.
        d_count += std::uint64_t(n);
        return n;
    }
    int_type overflow(int_type c) override
    {
        ++d_count;
        return traits_type::not_eof(c);
    }
};

TEST(BtarWriterTest, EmptyArchiveByteForByte)
{
    std::stringbuf out;
    {
        mefbt::BtarWriter writer(&out);
        EXPECT_EQ(28u, writer.position());
        EXPECT_EQ(0, writer.finish());
        EXPECT_TRUE(writer.isFinished());
    }
    const std::string bytes = out.str();
    // 28 bytes of header, 6 of table header and 12 of footer.
    ASSERT_EQ(46u, bytes.size());
    EXPECT_EQ("ZUR%7067829~", bytes.substr(0, 12));
    EXPECT_EQ(28u, be16(bytes, 12));
    EXPECT_EQ(28u, be16(bytes, 14));
    EXPECT_EQ(std::string(12, '\0'), bytes.substr(16, 12));
    EXPECT_EQ(6u, be16(bytes, 28));  // table header
    EXPECT_EQ(6u, be16(bytes, 30));
    EXPECT_EQ(0u, be16(bytes, 32));
    EXPECT_EQ(28u, be32(bytes, 34));  // footer
    EXPECT_EQ(6u, be32(bytes, 38));
    EXPECT_EQ(12u, be16(bytes, 42));
    EXPECT_EQ(12u, be16(bytes, 44));
}

TEST(BtarWriterTest, OneItemByteForByte)
{
    std::stringbuf out;
    {
        mefbt::BtarWriter writer(&out);
        EXPECT_EQ(0, writer.appendFile("a", blobOf("xyz")));
        // The destructor finishes.
    }
    const std::string bytes = out.str();
    // Header 28, item 4 + 3, table 6 + 21, footer 12. The table therefore starts at 35 and the
    // footer at 62.
    ASSERT_EQ(74u, bytes.size());
    EXPECT_EQ(4u, be16(bytes, 28));
    EXPECT_EQ(4u, be16(bytes, 30));
    EXPECT_EQ("xyz", bytes.substr(32, 3));
    EXPECT_EQ(6u, be16(bytes, 35));
    EXPECT_EQ(1u, be16(bytes, 39));   // count
    EXPECT_EQ(21u, be16(bytes, 41));  // entry size
    EXPECT_EQ(20u, be16(bytes, 43));
    EXPECT_EQ(28u, be32(bytes, 45));  // item position
    EXPECT_EQ(3u, be32(bytes, 49));   // item size
    // The flags byte and the three zero bytes after it.
    EXPECT_EQ(std::string(4, '\0'), bytes.substr(53, 4));
    EXPECT_EQ(1u, be32(bytes, 57));   // name length
    EXPECT_EQ("a", bytes.substr(61, 1));
    EXPECT_EQ(35u, be32(bytes, 62));  // footer
    EXPECT_EQ(27u, be32(bytes, 66));
    EXPECT_EQ(12u, be16(bytes, 70));
}

TEST(BtarWriterTest, ReaderReadsWhatWasWritten)
{
    // Generated names and contents across blob buffers (16 bytes each),
    // with an empty item, an empty name and duplicates, read back.
    std::stringbuf           out;
    std::vector<std::string> names, contents;
    {
        mefbt::BtarWriter writer(&out);
        for (int i = 0; i < 40; ++i) {
            // Item 3 has the empty name and item 7 repeats the name of item 1, which is already in
            // `names` by then.
            std::string name = i == 3 ? "" : i == 7 ? names[1]
                                                    : "dir/item" + std::to_string(i);
            std::string content;
            // Lengths run from 0 to at most 100: item 0 is empty, and item 1 has 37 bytes, which
            // fill two buffers and 5 bytes of a third.
            for (int j = 0; j < (i * 37) % 101; ++j) {
                content.push_back(char((i * 31 + j * 7) & 0xff));
            }
            // A blob with spare capacity contributes only its data.
            kuwb::Blob blob = blobOf(content);
            blob.setLength(blob.length());
            // The extra buffer adds capacity but no length, so a writer that went over all buffers
            // instead of the data buffers would write too much.
            kuwb::BlobBuffer spare;
            g_factory.allocate(&spare);
            blob.appendBuffer(spare);
            ASSERT_EQ(0, writer.appendFile(name, blob)) << i;
            names.push_back(name);
            contents.push_back(content);
        }
        ASSERT_EQ(0, writer.finish());
    }
    std::stringbuf            in(out.str());
    mefbt::BtarStreamBufReader reader(&in);
    ASSERT_TRUE(reader.isValid()) << reader.errorMessage();
    ASSERT_EQ(40, reader.numItems());
    for (int i = 0; i < 40; ++i) {
        mefp::ArchiveReader::ItemInfo info;
        reader.itemInfo(&info, i);
        EXPECT_EQ(names[i], std::string(info.name)) << i;
        kuwb::Blob       blob;
        std::pmr::string error;
        // Read by index, so the two items that share a name are still told apart.
        ASSERT_EQ(0, reader.readItem(&blob, i, &error)) << i << error;
        std::string read;
        kuwb::BlobUtil::copyToString(&read, blob);
        EXPECT_EQ(contents[i], read) << i;
    }
}

TEST(BtarWriterTest, LimitsRefuseWithoutWriting)
{
    std::stringbuf    out;
    mefbt::BtarWriter writer(&out);
    const kuwb::Blob  empty(&g_factory);
    // The longest name allowed; one more character is refused below.
    EXPECT_EQ(0, writer.appendFile(std::string(8191, 'n'), empty));
    const std::uint32_t before = writer.position();
    EXPECT_EQ(-5, writer.beginItem(std::string(8192, 'n')));
    // `appendFile` turns the -5 of `beginItem` into its own code 1.
    EXPECT_EQ(1, writer.appendFile(std::string(9000, 'n'), blobOf("abc")));
    EXPECT_EQ(before, writer.position());
    // The sink's size is compared as well, to show that no byte slipped out without being counted.
    EXPECT_EQ(before, out.str().size());
    // Starts at 1 because the item with the long name is already in the table, which makes 50000
    // in all.
    for (int i = 1; i < 50000; ++i) {
        ASSERT_EQ(0, writer.appendFile("x", empty)) << i;
    }
    const std::uint32_t full = writer.position();
    EXPECT_EQ(-4, writer.beginItem("y"));
    EXPECT_EQ(1, writer.appendFile("y", blobOf("y")));
    EXPECT_EQ(full, writer.position());
    EXPECT_EQ(50000, writer.numItems());
    EXPECT_EQ(0, writer.finish());
    std::stringbuf             in(out.str());
    mefbt::BtarStreamBufReader reader(&in);
    EXPECT_TRUE(reader.isValid()) << reader.errorMessage();
    EXPECT_EQ(50000, reader.numItems());
}

TEST(BtarWriterTest, FailedWritesDoNotMoveThePosition)
{
    // Room for the 28-byte header and 2 of the 4 bytes of an item header. The sink ends up with 30
    // bytes, but the position stays at 28 because the write failed as a whole.
    LimitedBuf out(30);
    {
        mefbt::BtarWriter writer(&out);
        EXPECT_EQ(28u, writer.position());
        EXPECT_EQ(1, writer.appendFile("a", blobOf("abc")));  // header fails
        EXPECT_EQ(28u, writer.position());
        EXPECT_EQ(-1, writer.finish());
        EXPECT_FALSE(writer.isFinished());
    }  // the destructor's second try writes nothing more
    EXPECT_EQ(30u, out.d_bytes.size());

    // After 28 + 4 bytes, 8 are left for 20 bytes of content. The item header was accepted and
    // counts, so the position is 32 although the sink holds 40.
    LimitedBuf partly(40);
    mefbt::BtarWriter writer(&partly);
    EXPECT_EQ(2, writer.appendFile("a", blobOf(std::string(20, 'c'))));
    EXPECT_EQ(32u, writer.position());
}

TEST(BtarWriterTest, DetachedWriterTouchesNothing)
{
    auto out = std::make_unique<std::stringbuf>();
    auto writer = std::make_unique<mefbt::BtarWriter>(out.get());
    EXPECT_EQ(0, writer->appendFile("a", blobOf("abc")));
    writer->detach();
    out.reset();  // its owner destroys the buffer
    // The item header is the first thing to fail, so the result is 1 (refused) and not 2.
    EXPECT_EQ(1, writer->appendFile("b", blobOf("abc")));
    EXPECT_EQ(-1, writer->finish());
    writer.reset();  // finishes nothing
}

TEST(BtarWriterTest, PositionsStayWithin32Bits)
{
    // One shared 1 MiB buffer repeated gives a blob of 2 GiB - 1 bytes
    // without the memory; the stream drops what it gets.
    const int             mib = 1 << 20;
    // Memory from `new[]` needs the array deleter; the default one of `shared_ptr<char>` would
    // call plain `delete`.
    std::shared_ptr<char> bytes(new char[mib](), std::default_delete<char[]>());
    kuwb::Blob            huge;
    for (int i = 0; i < 2047; ++i) {
        huge.appendDataBuffer(kuwb::BlobBuffer(bytes, mib));
    }
    // 2047 MiB plus 1 MiB - 1 is 2^31 - 1, the largest length an `int` can hold.
    huge.appendDataBuffer(kuwb::BlobBuffer(bytes, mib - 1));
    ASSERT_EQ(INT_MAX, huge.length());

    DiscardingBuf     out;
    mefbt::BtarWriter writer(&out);
    ASSERT_EQ(0, writer.appendFile("first", huge));
    const std::uint32_t afterFirst = writer.position();
    EXPECT_EQ(std::uint32_t(28 + 4) + std::uint32_t(INT_MAX), afterFirst);

    // The second would end past 2^32 - 1: refused, nothing written.
    EXPECT_EQ(1, writer.appendFile("second", huge));
    // The first item ends at 2147483679; another 4 + 2147483647 bytes would end at 4294967330,
    // which is 35 too many.
    EXPECT_EQ(afterFirst, writer.position());
    EXPECT_EQ(std::uint64_t(afterFirst), out.d_count);

    // An item ending exactly at 2^32 - 1 fits; one byte more does not.
    const int fits = int(std::uint32_t(UINT32_MAX) - afterFirst - 4);
    kuwb::Blob exact;
    // The step subtracts the same amount the body has just appended, since `left` is unchanged in
    // between.
    for (int left = fits; left > 0; left -= std::min(left, mib)) {
        exact.appendDataBuffer(kuwb::BlobBuffer(bytes, std::min(left, mib)));
    }
    kuwb::Blob tooLong(exact);
    tooLong.appendDataBuffer(kuwb::BlobBuffer(bytes, 1));
    // Tried first on purpose: a refusal moves nothing, so the exact fit still starts from the same
    // position.
    EXPECT_EQ(1, writer.appendFile("third", tooLong));
    EXPECT_EQ(0, writer.appendFile("third", exact));
    EXPECT_EQ(UINT32_MAX, writer.position());
}

}  // close unnamed namespace
