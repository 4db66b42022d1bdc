/*
 * Checks the bytes that the value writer produces, as hex text, and how it handles its memory. The
 * first tests write values into fresh writers and compare the encodings, at the lengths where the
 * header form changes and for datums. The last test counts allocations through a test allocator to
 * see when bytes stay inline, when memory is reused and when a block is handed over without a
 * copy.
 */
#include <moqmsg_valuewriter.h>

#include <moqmsg_valueutil.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace moqmsg_valuewriter_test {
namespace {

using moqmsg::ValueUtil;
using moqmsg::ValueWriter;

std::string hexOf(const char *data, int size)
{
    std::string text;
    for (int i = 0; i < size; ++i) {
        // Room for a space, two digits and the terminator; the first byte has no space before it.
        char byte[4];
        // Without the step through unsigned char, a byte such as 0xFE could be negative and print
        // as FFFFFFFE.
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", unsigned(static_cast<unsigned char>(data[i])));
        text += byte;
    }
    return text;
}

std::string hexOf(const ValueWriter &writer)
{
    return hexOf(writer.data(), writer.size());
}

TEST(ValueWriterTest, EachValueInItsShortestEncoding)
{
    struct Case {
        const char                        *name;
        std::function<void(ValueWriter *)> write;
        const char                        *bytes;
    };
    // The date 20200308 is 0x01343B74 and the time 235959999 is 0x0E1076BF, so the expected bytes
    // can be checked by hand. The two bytes after them are the offset in two's complement (-60 is
    // FF C4, 60 is 00 3C), and the low nibble of the first byte is the number of bytes that
    // follow.
    const Case cases[] = {
        {"null", [](ValueWriter *w) { w->writeNull(); }, "00"},
        {"int32", [](ValueWriter *w) { w->writeInt32(-2); }, "14 FF FF FF FE"},
        {"int64", [](ValueWriter *w) { w->writeInt64(0x0102030405060708LL); },
         "18 01 02 03 04 05 06 07 08"},
        {"double", [](ValueWriter *w) { w->writeDouble(1.5); }, "28 3F F8 00 00 00 00 00 00"},
        {"true", [](ValueWriter *w) { w->writeBool(true); }, "71 01"},
        {"false", [](ValueWriter *w) { w->writeBool(false); }, "71 00"},
        {"date", [](ValueWriter *w) { w->writeDate(kemt::Date(2020, 3, 8)); },
         "36 01 34 3B 74 00 00"},
        {"date with offset", [](ValueWriter *w) { w->writeDate(kemt::Date(2020, 3, 8), -60); },
         "36 01 34 3B 74 FF C4"},
        {"time", [](ValueWriter *w) { w->writeTime(kemt::Time(23, 59, 59, 999)); },
         "46 0E 10 76 BF 00 00"},
        {"time with microseconds",
         [](ValueWriter *w) { w->writeTime(kemt::Time(23, 59, 59, 999, 7), 60); },
         "48 0E 10 76 BF 00 3C 00 07"},
        {"midnight at the end", [](ValueWriter *w) { w->writeTime(kemt::Time()); },
         "46 0E 4E 1C 00 00 00"},
        {"datetime",
         [](ValueWriter *w) { w->writeDatetime(kemt::Datetime(2020, 3, 8, 23, 59, 59, 999)); },
         "5A 01 34 3B 74 0E 10 76 BF 00 00"},
        {"datetime with microseconds",
         [](ValueWriter *w) { w->writeDatetime(kemt::Datetime(2020, 3, 8, 0, 0, 0, 0, 1)); },
         "5C 01 34 3B 74 00 00 00 00 00 00 00 01"},
        {"interval",
         [](ValueWriter *w) { w->writeInterval(kemt::DatetimeInterval(-1, 0, 0, 0, 0, -5)); },
         "9C FF FF FF FF FF FF FF FF FF FF FF FB"},
        {"error", [](ValueWriter *w) { w->writeError(7, "no"); }, "86 00 00 00 07 6E 6F"},
        {"empty string", [](ValueWriter *w) { w->writeString(""); }, "60"},
        {"raw", [](ValueWriter *w) { w->writeU32(0xA1B2C3D4); }, "A1 B2 C3 D4"},
    };
    for (const Case &c : cases) {
        // A new writer for each case, so that the text holds the bytes of one value alone.
        ValueWriter writer;
        c.write(&writer);
        EXPECT_EQ(c.bytes, hexOf(writer)) << c.name;
    }
}

TEST(ValueWriterTest, StringLengthsPickTheirLengthForm)
{
    struct Case {
        int         length;
        const char *header;
    };
    // Lengths on both sides of each change of form: 13 is the last in the header byte, 14 and 255
    // bound the one-byte length, 256 and 65535 the two-byte one.
    const Case cases[] = {
        {13, "6D"}, {14, "6E 0E"}, {255, "6E FF"}, {256, "6F 01 00"}, {65535, "6F FF FF"},
    };
    for (const Case &c : cases) {
        ValueWriter writer;
        ASSERT_EQ(0, writer.writeString(std::string(std::size_t(c.length), 'x'))) << c.length;
        const int header = ValueUtil::headerLength(c.length);
        EXPECT_EQ(c.header, hexOf(writer.data(), header)) << c.length;
        EXPECT_EQ(header + c.length, writer.size()) << c.length;
    }
    ValueWriter writer;
    // One byte already in the writer lets the check below see both that a refused value adds
    // nothing and that earlier bytes stay.
    writer.writeNull();
    EXPECT_EQ(-1, writer.writeString(std::string(65536, 'x')));
    // The code takes 4 bytes of the content: 65532 + 4 is 65536, one too many, while 65531 further
    // down fills the limit exactly.
    EXPECT_EQ(-1, writer.writeError(1, std::string(65532, 'x')));
    EXPECT_EQ("00", hexOf(writer));   // nothing of the refused values
    EXPECT_EQ(0, writer.writeError(1, std::string(65531, 'x')));
    // Starts at byte 1, after the null value: the three header bytes, then the code.
    EXPECT_EQ("8F FF FF 00 00 00 01", hexOf(writer.data() + 1, 7));
}

TEST(ValueWriterTest, DatumsMapToTheirValueTypes)
{
    kyrma::TestAllocator allocator;
    struct Case {
        kemd::Datum datum;
        int         rc;
        const char *bytes;
    };
    // A 64-bit integer keeps its 8-byte form even for a value as small as 5. Binary data has no
    // value type, so it yields -1 and no bytes.
    const Case cases[] = {
        {kemd::Datum::createNull(), 0, "00"},
        {kemd::Datum::createInteger(5), 0, "14 00 00 00 05"},
        {kemd::Datum::createInteger64(5, &allocator), 0, "18 00 00 00 00 00 00 00 05"},
        {kemd::Datum::createBoolean(true), 0, "71 01"},
        {kemd::Datum::copyString("abc", &allocator), 0, "63 61 62 63"},
        {kemd::Datum::createError(3, "e", &allocator), 0, "85 00 00 00 03 65"},
        {kemd::Datum::createDate(kemt::Date(2020, 3, 8)), 0, "36 01 34 3B 74 00 00"},
        {kemd::Datum::createTime(kemt::Time(23, 59, 59, 999)), 0, "46 0E 10 76 BF 00 00"},
        {kemd::Datum::createDatetimeInterval(kemt::DatetimeInterval(1), &allocator), 0,
         "9C 00 00 00 01 00 00 00 00 00 00 00 00"},
        {kemd::Datum::copyBinary("ab", 2, &allocator), -1, ""},
    };
    for (const Case &c : cases) {
        ValueWriter writer;
        EXPECT_EQ(c.rc, writer.writeDatum(c.datum)) << c.bytes;
        EXPECT_EQ(c.bytes, hexOf(writer));
        // Some of the datums took memory from the test allocator and have to give it back to the
        // same one.
        kemd::Datum::destroy(c.datum, &allocator);
    }
}

TEST(ValueWriterTest, ClearKeepsTheMemoryAndBytesGoToBlobs)
{
    kyrma::TestAllocator allocator;
    ValueWriter          small(&allocator);
    for (int i = 0; i < 11; ++i) {
        small.writeInt32(i);   // 55 bytes: held inline
    }
    EXPECT_EQ(0, allocator.numAllocations());
    // The bytes are inline, so the move has to copy them; the source is then empty.
    ValueWriter moved(std::move(small));
    EXPECT_EQ(55, moved.size());
    EXPECT_EQ(0, small.size());
    // Copied out first, because share leaves the writer empty.
    const std::string before(moved.data(), 55);
    const std::shared_ptr<char> shared = moved.share();
    EXPECT_EQ(before, std::string(shared.get(), 55));
    EXPECT_EQ(0, moved.size());

    ValueWriter          writer(&allocator);
    // 100 values of 5 bytes make 500, which outgrows the inline bytes and takes the capacity
    // through 128 and 256 to 512.
    for (int i = 0; i < 100; ++i) {
        writer.writeInt32(i);
    }
    const auto blocks = allocator.numAllocations();
    writer.clear();
    for (int i = 0; i < 100; ++i) {
        writer.writeInt32(i);
    }
    // The second round fits the 512 bytes kept by clear, so the count has not moved.
    EXPECT_EQ(blocks, allocator.numAllocations());

    kuwb::PooledBlobBufferFactory factory(64);
    kuwb::Blob                    blob(&factory);
    writer.appendTo(&blob);
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, blob);
    EXPECT_EQ(std::string(writer.data(), std::size_t(writer.size())), bytes);
    EXPECT_EQ(500, blob.length());

    // A block handed over keeps the bytes without a copy, and is freed
    // through the allocator by its last holder.
    const char *data = writer.data();
    {
        const std::shared_ptr<char> block = writer.share();
        // The same address shows that an allocated block is handed over and not copied.
        EXPECT_EQ(data, block.get());
        EXPECT_TRUE(writer.empty());
    }
    // After share the writer is back on its inline bytes and can be used at once.
    writer.writeNull();
    EXPECT_EQ("00", hexOf(writer));
}

}  // namespace
}  // namespace moqmsg_valuewriter_test
