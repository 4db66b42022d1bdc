/*
 * Checks the bytes that TlaArchiveWriter produces by comparing its output, as spaced hex text,
 * with literals in the tests. Small helpers build one-value items, the writer encodes them, and in
 * several tests TlaArchiveReader decodes the bytes again so that both directions are held to the
 * same format. A change of format therefore has to reach the writer, the reader and these literals
 * together. The last test leaves the byte format aside and checks that a full stream buffer shows
 * up in the result of the write.
 */
#include <tuca_tlaarchivewriter.h>

#include <tuca_archivetestutil.t.h>
#include <tuca_tlaarchivereader.h>

#include <nyqt_archiveitem.h>
#include <nyqt_argument.h>
#include <nyqt_value.h>

#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tuca_tlaarchivewriter_t {
namespace {

using namespace tuca_archivetestutil;

// Takes the items of one call through one writer, so they share its table of string ids; a second
// call starts again at id 0, which the expected bytes of the sharing test rely on.
std::string tla(const std::vector<nyqt::ArchiveItem> &items)
{
    return hex(encode(&tuca::TlaArchiveWriter::make, items));
}

nyqt::ArchiveItem returnAt(std::int64_t timestamp)
{
    nyqt::ArchiveItem item;
    item.makeFunctionReturn().finishTimestamp() = timestamp;
    return item;
}

// A functionData item of one argument, cookie 1, holding `value`.
nyqt::ArchiveItem dataOf(const nyqt::Value &value)
{
    nyqt::ArchiveItem item;
    nyqt::Argument   &argument = item.makeFunctionData().args().emplace_back();
    argument.cookie()          = 1;
    argument.value().makeValue(value);
    return item;
}

nyqt::Value stringValue(const std::string &text)
{
    nyqt::Value value;
    value.makeString(text);
    return value;
}

nyqt::Value realValue(double real)
{
    nyqt::Value value;
    value.makeReal(real);
    return value;
}

// Whether `item` is function data whose first argument holds a NaN.
bool holdsNan(const nyqt::ArchiveItem &item)
{
    // The order of these checks matters: the selection is tested before functionData() is used,
    // the list before its first entry, and the null state before the inner value is reached.
    if (item.selectionId() != nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_DATA
        || item.functionData().args().empty()
        || item.functionData().args()[0].value().isNull()) {
        return false;
    }
    const nyqt::Value &value = item.functionData().args()[0].value().value();
    return value.selectionId() == nyqt::Value::e_SELECTION_ID_REAL
        && std::isnan(value.real());
}

// The leading one bits of the first byte count the bytes that follow, and the value fills the
// remaining bits, high bits first. 300 is 0x12C and needs two bytes, which hold 14 bits: 80 with
// the high bits 01 gives 81, then 2C. Neighbours such as 127 and 128, or 16383 and 16384, sit on
// both sides of a width boundary, so a length chosen one step off is caught.
TEST(TlaArchiveWriterTest, VarintsTakeTheShortestForm)
{
    const struct {
        std::uint64_t value;
        const char   *bytes;
    } k_CASES[] = {
        {0, "00"},
        {127, "7F"},
        {128, "80 80"},
        {300, "81 2C"},
        {16383, "BF FF"},
        {16384, "C0 40 00"},
        {(1u << 21) - 1, "DF FF FF"},
        {1u << 28, "F0 10 00 00 00"},
        {std::uint64_t(1) << 32, "F1 00 00 00 00"},
        {(std::uint64_t(1) << 35) - 1, "F7 FF FF FF FF"},
        {std::uint64_t(1) << 35, "F8 08 00 00 00 00"},
        {(std::uint64_t(1) << 56) - 1, "FE FF FF FF FF FF FF FF"},
        {std::uint64_t(1) << 56, "FF 01 00 00 00 00 00 00 00"},
        {~std::uint64_t(0), "FF FF FF FF FF FF FF FF FF"},
    };
    for (const auto &c : k_CASES) {
        // Nine bytes are the longest form: FF, then the eight bytes of a full 64-bit value.
        unsigned char out[9];
        const int length = tuca::TlaArchiveWriter::encodeVarint(out, c.value);
        EXPECT_EQ(c.bytes,
                  hex(std::string(reinterpret_cast<char *>(out), length)))
            << c.value;
        // As a 64-bit field it reads back whole.
        const std::string item = "05 " + std::string(c.bytes);
        ReadResult read = readAll(
            readerOf(&tuca::TlaArchiveReader::make, bytes(item)).get());
        ASSERT_EQ(1u, read.items.size()) << item;
        EXPECT_EQ(std::int64_t(c.value),
                  read.items[0].functionReturn().finishTimestamp());
    }
}

// An item is its selection followed by its fields. For minusOne, 04 is function data, 01 the
// number of arguments, 01 the cookie, 00 the integer selection, and F0 FF FF FF FF the number. A
// 32-bit -1 takes five bytes, while the 64-bit -1 of a timestamp or an interval takes nine.
TEST(TlaArchiveWriterTest, ItemAndValueForms)
{
    nyqt::ArchiveItem undefined;
    nyqt::ArchiveItem emptyData;
    emptyData.makeFunctionData();
    nyqt::ArchiveItem absent;
    // An argument with a cookie but a null value is written as 7F, which differs from the 7E of a
    // value that is present and has no selection.
    absent.makeFunctionData().args().emplace_back().cookie() = 3;
    nyqt::Value minusOne, noSelection, yes;
    minusOne.makeInteger(-1);
    yes.makeBoolean(true);
    nyqt::Value interval, big;
    interval.makeDatetimeInterval(-1);
    big.makeInteger64(300);
    nyqt::Value error;
    error.makeError().code() = 2;
    error.error().message()  = "no";
    nyqt::Value array;
    // The second element is left without a selection, so the array ends in 7E after the integer 5,
    // written as 00 05.
    array.makeArray().emplace_back().makeInteger(5);
    array.array().emplace_back();
    nyqt::Value object;
    object.makeObject().emplace_back().cookie() = 2;

    // A real takes the four-byte form 7B when a float holds it exactly, as 1.5, -0.0 and infinity
    // show. 0.1 would lose digits and 1e300 is beyond a float's range, so both take 03 with eight
    // bytes, and so does the NaN.
    const struct {
        nyqt::ArchiveItem item;
        const char       *bytes;
    } k_CASES[] = {
        {undefined, "F0 FF FF FF FF"},
        {emptyData, "04 00"},
        {absent, "04 01 03 7F"},
        {returnAt(-1), "05 FF FF FF FF FF FF FF FF FF"},
        {dataOf(minusOne), "04 01 01 00 F0 FF FF FF FF"},
        {dataOf(noSelection), "04 01 01 7E"},
        {dataOf(yes), "04 01 01 01 01"},
        {dataOf(realValue(1.5)), "04 01 01 7B 3F C0 00 00"},
        {dataOf(realValue(0.1)), "04 01 01 03 3F B9 99 99 99 99 99 9A"},
        {dataOf(realValue(-0.0)), "04 01 01 7B 80 00 00 00"},
        {dataOf(realValue(std::numeric_limits<double>::infinity())),
         "04 01 01 7B 7F 80 00 00"},
        {dataOf(realValue(std::nan(""))),
         "04 01 01 03 7F F8 00 00 00 00 00 00"},
        {dataOf(realValue(1e300)), "04 01 01 03 7E 37 E4 3C 88 00 75 9C"},
        {dataOf(stringValue("")), "04 01 01 7D 00 00"},
        {dataOf(stringValue("\"")), "04 01 01 7D 00 01 22"},
        {dataOf(interval), "04 01 01 07 FF FF FF FF FF FF FF FF FF"},
        {dataOf(big), "04 01 01 08 81 2C"},
        {dataOf(error), "04 01 01 0A 02 02 6E 6F"},
        {dataOf(array), "04 01 01 0E 02 00 05 7E"},
        {dataOf(object), "04 01 01 0D 01 02 7F"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.bytes, tla({c.item}));
        ReadResult read = readAll(
            readerOf(&tuca::TlaArchiveReader::make, bytes(c.bytes)).get());
        ASSERT_EQ(1u, read.items.size()) << c.bytes;
        // The position after the single item must equal the number of bytes given, so a reader
        // that stops early or runs past the item fails here.
        EXPECT_EQ(std::int64_t(bytes(c.bytes).size()), read.positions[0]);
        if (holdsNan(c.item)) {
            EXPECT_TRUE(holdsNan(read.items[0]));
            continue;   // NaN equals nothing
        }
        EXPECT_EQ(c.item, read.items[0]) << c.bytes;
    }
}

TEST(TlaArchiveWriterTest, ShortStringValuesAreSharedAcrossItems)
{
    // The two lengths straddle the sharing limit: 19 characters (hex 13) get an id, 20 (hex 14) do
    // not.
    const std::string nineteen(19, 'a'), twenty(20, 'b');
    const std::string n = hex(nineteen), t = hex(twenty);
    // 7D defines a string as id, length and characters, and 7C refers back to an id. Long strings
    // use up no id, so "x" gets 01 although two long values were written before it.
    EXPECT_EQ("04 01 01 7D 00 13 " + n + " "     // first: id 0
              "04 01 01 7C 00 "                  // again: reference
              "04 01 01 02 14 " + t + " "        // too long: in full
              "04 01 01 02 14 " + t + " "        // every time
              "04 01 01 7D 01 01 78 "            // the next id
              "04 01 01 7C 01 "
              "04 01 01 7C 00",
              tla({dataOf(stringValue(nineteen)), dataOf(stringValue(nineteen)),
                   dataOf(stringValue(twenty)), dataOf(stringValue(twenty)),
                   dataOf(stringValue("x")), dataOf(stringValue("x")),
                   dataOf(stringValue(nineteen))}));

    // Names, texts and the text-held values are never shared.
    nyqt::ArchiveItem registration;
    registration.makeArgumentRegistration().cookie() = 0;
    registration.argumentRegistration().name()       = "x";
    nyqt::Value decimal;
    decimal.makeDecimal64("x");
    // The same text "x" appears first as a name and then as a decimal, yet the string value still
    // comes out as a definition with id 0, so neither earlier use entered the table.
    EXPECT_EQ("02 00 01 78 04 01 01 09 01 78 04 01 01 7D 00 01 78",
              tla({registration, dataOf(decimal), dataOf(stringValue("x"))}));
}

TEST(TlaArchiveWriterTest, TimesKeepMillisecondsDatetimesReadBackExactly)
{
    nyqt::Value time, datetime, date;
    time.makeTime(kemt::TimeTz(kemt::Time(13, 14, 15, 167, 891), -60));
    datetime.makeDatetime(
        kemt::DatetimeTz(kemt::Datetime(2024, 2, 29, 23, 59, 58, 999, 123), 90));
    date.makeDate(kemt::DateTz(kemt::Date(1999, 12, 31), 0));

    // The offset comes first: F0 FF FF FF C4 is -60 as a 32-bit number. Then follow 13, 14, 15 and
    // 80 A7 for 167 milliseconds; the 891 microseconds are not written. The datetime below does
    // end in a microsecond field, 7B for 123.
    EXPECT_EQ("04 01 01 05 F0 FF FF FF C4 0D 0E 0F 80 A7", tla({dataOf(time)}));
    EXPECT_EQ("04 01 01 06 5A 87 E8 02 1D 17 3B 3A 83 E7 7B",
              tla({dataOf(datetime)}));
    EXPECT_EQ("04 01 01 04 00 87 CF 0C 1F", tla({dataOf(date)}));

    ReadResult read = readAll(
        readerOf(&tuca::TlaArchiveReader::make,
                 encode(&tuca::TlaArchiveWriter::make,
                        {dataOf(time), dataOf(datetime), dataOf(date)}))
            .get());
    ASSERT_EQ(3u, read.items.size());
    // The expected time is built without microseconds, so this item cannot be compared whole as
    // the two after it are.
    EXPECT_EQ(kemt::TimeTz(kemt::Time(13, 14, 15, 167), -60),
              read.items[0].functionData().args()[0].value().value().time());
    EXPECT_EQ(dataOf(datetime), read.items[1]);
    EXPECT_EQ(dataOf(date), read.items[2]);
}

TEST(TlaArchiveWriterTest, AHeaderWritesItsFieldsInOrder)
{
    nyqt::ArchiveItem item;
    nyqt::ArchiveHeader &header = item.makeArchiveHeader();
    header.version()            = "MEJ.1.1";
    header.startTimestamp()     = 5;
    header.timestampFrequency() = 1000000000;
    // The default start time: 0001-01-01 24:00, offset 0.
    EXPECT_EQ("00 07 4D 45 4A 2E 31 2E 31 00 01 01 01 18 00 00 00 00 05 "
              "F0 3B 9A CA 00",
              tla({item}));
    // The round trip uses an explicit start time in place of the default one checked above.
    header.startLocalTime() =
                      kemt::DatetimeTz(kemt::Datetime(2024, 5, 6, 7, 8, 9), 0);
    ReadResult read = readAll(
        readerOf(&tuca::TlaArchiveReader::make,
                 encode(&tuca::TlaArchiveWriter::make, {item}))
            .get());
    ASSERT_EQ(1u, read.items.size());
    EXPECT_EQ(item, read.items[0]);
}

TEST(TlaArchiveWriterTest, AShortStreamFailsTheWrite)
{
    // Declared before the writer, so the room is still there when the writer and its stream buffer
    // are destroyed.
    char room[3];
    struct Tiny : std::streambuf {
        // With no overflow() of its own, the buffer refuses characters once its three bytes are
        // taken.
        explicit Tiny(char *data) { setp(data, data + 3); }
    };
    tuca::TlaArchiveWriter writer(
        kyrma::ManagedPtrUtil::make<Tiny>(nullptr, room));
    // The first item is 05 07 and leaves one byte free. The second needs four, 05 and a three-byte
    // number, because 1 << 20 no longer fits in 14 bits.
    EXPECT_EQ(0, writer.write(returnAt(7)));
    EXPECT_NE(0, writer.write(returnAt(1 << 20)));
}

}  // namespace
}  // namespace tuca_tlaarchivewriter_t
