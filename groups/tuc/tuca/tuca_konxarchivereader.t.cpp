/*
 * Checks the KONX reader against literal bytes and against the KONX writer. The helpers turn items
 * into hex text and hex text back into items, so most tests write, compare the bytes, read back
 * and compare the items. Others feed damaged bytes and look at the positions, the item and the
 * number of errors logged. The last one goes through real files and the factory.
 */
#include <tuca_konxarchivereader.h>

#include <tuca_archivetestutil.t.h>
#include <tuca_konxarchivewriter.h>

#include <nyqt_archiveitem.h>
#include <nyqt_argument.h>
#include <nyqt_value.h>

#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuca_konxarchivereader_t {
namespace {

using namespace tuca_archivetestutil;

// The hex text covers the items alone, without the nine characters that begin a file.
std::string konx(const std::vector<nyqt::ArchiveItem> &items)
{
    return hex(encode(&tuca::KonxArchiveWriter::make, items));
}

class KonxArchiveReaderTest : public ArchiveFileTest {
  protected:
    // Reads items until the bytes are used up; positions count from the first byte given, as there
    // is no file prefix in front of it.
    ReadResult readHex(const std::string &hexBytes)
    {
        return readAll(
            readerOf(&tuca::KonxArchiveReader::make, bytes(hexBytes)).get());
    }
};

// Wraps a value as the only argument, with cookie 1, of a function data item. The encoding
// therefore begins with the same eight bytes, 00 04 01 00 00 00 01 00: item id, count, cookie and
// null flag. The value's own id and content follow.
nyqt::ArchiveItem dataOf(const nyqt::Value &value)
{
    nyqt::ArchiveItem item;
    nyqt::Argument   &argument = item.makeFunctionData().args().emplace_back();
    argument.cookie()          = 1;
    argument.value().makeValue(value);
    return item;
}

// Holds one encoding for each form and checks it in both directions, so that a change made to the
// reader and the writer together still shows up against the fixed bytes.
TEST_F(KonxArchiveReaderTest, ItemForms)
{
    nyqt::ArchiveItem undefined, ret, absent, registration, call, present;
    ret.makeFunctionReturn().finishTimestamp()                 = 7;
    absent.makeFunctionData().args().emplace_back().cookie()   = 3;
    registration.makeFunctionRegistration().functionCookie()   = 1;
    registration.functionRegistration().functionName()         = "f";
    registration.functionRegistration().functionType()         = "MARKER";
    call.makeFunctionCall().instanceCookie()                   = -1;
    call.functionCall().functionCookie()                       = 2;
    call.functionCall().startTimestamp()                       = 256;
    // A value that is present but undefined differs from an absent one: it gives flag 00 and then
    // FF FF, where the absent one gives flag 01 and stops.
    present.makeFunctionData().args().emplace_back().value().makeValue();
    nyqt::Value text, real, flag, error, array, object;
    text.makeString("ab");
    real.makeReal(1.5);
    flag.makeBoolean(true);
    error.makeError().code() = -2;
    error.error().message()  = "e";
    array.makeArray().emplace_back().makeInteger(5);
    // The second element stays undefined, to show that it still takes its two bytes FF FF in the
    // array.
    array.array().emplace_back();
    object.makeObject().emplace_back().cookie() = 4;

    const struct {
        nyqt::ArchiveItem item;
        const char       *bytes;
    } k_CASES[] = {
        {undefined, "FF FF"},
        {ret, "00 05 00 00 00 00 00 00 00 07"},
        {absent, "00 04 01 00 00 00 03 01"},
        {present, "00 04 01 00 00 00 00 00 FF FF"},
        {registration, "00 01 00 00 00 01 01 66 06 4D 41 52 4B 45 52"},
        {call, "00 03 FF FF FF FF 00 00 00 02 00 00 00 00 00 00 01 00"},
        {dataOf(text), "00 04 01 00 00 00 01 00 00 02 02 61 62"},
        {dataOf(real), "00 04 01 00 00 00 01 00 00 03 3F F8 00 00 00 00 00 00"},
        {dataOf(flag), "00 04 01 00 00 00 01 00 00 01 01"},
        {dataOf(error), "00 04 01 00 00 00 01 00 00 0A "
                        "FF FF FF FF FF FF FF FE 01 65"},
        {dataOf(array), "00 04 01 00 00 00 01 00 00 0E 02 00 00 00 00 00 05 "
                        "FF FF"},
        {dataOf(object), "00 04 01 00 00 00 01 00 00 0D 01 00 00 00 04 01"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.bytes, konx({c.item}));
        const ReadResult read = readHex(c.bytes);
        ASSERT_EQ(1u, read.items.size()) << c.bytes;
        // The position must equal the length of the bytes, which shows that the reader took
        // neither too few nor too many.
        EXPECT_EQ(std::int64_t(bytes(c.bytes).size()), read.positions[0]);
        EXPECT_EQ(c.item, read.items[0]) << c.bytes;
    }
    EXPECT_EQ(0, errorsLogged());
}

// 127 is the last count that fits in one byte. 128 takes four, with the top bit set: 80 00 00 80.
TEST_F(KonxArchiveReaderTest, CountsOfAHundredAndTwentyEightTakeFourBytes)
{
    for (int count : {127, 128}) {
        nyqt::ArchiveItem item;
        for (int i = 0; i < count; ++i) {
            item.makeFunctionData();
        }
        // Default arguments have cookie 0 and no value, five bytes each. 128 of them leave 640
        // bytes after the count, and 640 / 5 is 128, so this also covers a count that just fits.
        item.functionData().args().resize(std::size_t(count));
        const std::string written = konx({item});
        // The lengths count hex text: 4 bytes take 11 characters and 7 bytes take 20, with the
        // spaces between them.
        EXPECT_EQ(count == 127 ? "00 04 7F 00" : "00 04 80 00 00 80 00",
                  written.substr(0, count == 127 ? 11 : 20));
        const ReadResult read = readHex(written);
        ASSERT_EQ(1u, read.items.size());
        EXPECT_EQ(item, read.items[0]);
    }
}

// The microseconds 5 and 7 are set to show that they are lost, while the milliseconds and the
// offsets come back.
TEST_F(KonxArchiveReaderTest, TimesAndDatetimesKeepMilliseconds)
{
    nyqt::Value time, datetime, date;
    time.makeTime(kemt::TimeTz(kemt::Time(1, 2, 3, 4, 5), 60));
    datetime.makeDatetime(
             kemt::DatetimeTz(kemt::Datetime(2024, 1, 2, 3, 4, 5, 6, 7), -30));
    date.makeDate(kemt::DateTz(kemt::Date(1, 1, 2), 0));
    // 01:02:03.004 is 3723004 milliseconds, hex 38 CE FC, and the offset 60 is hex 3C.
    EXPECT_EQ("00 04 01 00 00 00 01 00 00 05 00 38 CE FC 00 00 00 3C",
              konx({dataOf(time)}));
    // January 2 of year 1 is serial day 2, so day 1 is the first valid one.
    EXPECT_EQ("00 04 01 00 00 00 01 00 00 04 00 00 02 00 00 00 00",
              konx({dataOf(date)}));
    const ReadResult read = readHex(
                        konx({dataOf(time), dataOf(datetime), dataOf(date)}));
    ASSERT_EQ(3u, read.items.size());
    auto valueOf = [&](int i) -> const nyqt::Value & {
        return read.items[i].functionData().args()[0].value().value();
    };
    EXPECT_EQ(kemt::TimeTz(kemt::Time(1, 2, 3, 4), 60), valueOf(0).time());
    EXPECT_EQ(kemt::DatetimeTz(kemt::Datetime(2024, 1, 2, 3, 4, 5, 6), -30),
              valueOf(1).datetime());
    EXPECT_EQ(date.date(), valueOf(2).date());
}

TEST_F(KonxArchiveReaderTest, AnUnknownSelectionLeavesTheItemUnchanged)
{
    // Reads by hand and not through readHex, since the item must hold something beforehand to show
    // that it is kept.
    kyrma::ManagedPtr<tucp::ArchiveReader> reader =
        readerOf(&tuca::KonxArchiveReader::make, bytes("00 09 00 05"));
    nyqt::ArchiveItem item;
    item.makeFunctionReturn().finishTimestamp() = 3;
    const nyqt::ArchiveItem before = item;
    // Only the two bytes of the id are consumed; the 00 05 after them stays unread.
    EXPECT_EQ(2, reader->read(&item));
    EXPECT_EQ(before, item);
    // lastReadWasValid belongs to the concrete class and not to the tucp::ArchiveReader handle,
    // hence the cast.
    EXPECT_FALSE(
        static_cast<tuca::KonxArchiveReader *>(reader.get())->lastReadWasValid());
    EXPECT_EQ(1, errorsLogged());
}

TEST_F(KonxArchiveReaderTest, BadItemsAreLoggedAndTheLoopStillEnds)
{
    std::string deep;
    // Each 00 0E 01 opens an array of one element, so the arrays stand at depths 0 to 999 and the
    // last one meets the limit.
    for (int i = 0; i < 1000; ++i) {
        deep += "00 0E 01 ";
    }
    // Some of the numbers: the array count 85 00 00 00 is 83886080 with the top bit taken off,
    // against two bytes left; the string claims 127 bytes and has one; the timestamp needs eight
    // bytes and has two; the offset 05 A0 is 1440.
    const struct {
        const char *what;
        std::string bytes;
    } k_CASES[] = {
        {"a count beyond the bytes left", "00 04 FF FF FF FF 00 00"},
        {"an array count beyond the bytes left",
         "00 04 01 00 00 00 01 00 00 0E 85 00 00 00 FF FF"},
        {"a string longer than the file", "00 02 00 00 00 01 7F 61"},
        {"the end inside the timestamp", "00 05 00 00"},
        {"a serial day 0", "00 04 01 00 00 00 01 00 00 04 00 00 00 00 00 00 00"},
        {"an offset out of range",
         "00 04 01 00 00 00 01 00 00 05 00 00 00 00 00 00 05 A0"},
        {"a value selection 15", "00 04 01 00 00 00 01 00 00 0F"},
        {"values nested 1000 deep",
         "00 04 01 00 00 00 01 00 " + deep + "FF FF"},
    };
    int expected = 0;
    for (const auto &c : k_CASES) {
        const std::string data   = bytes(c.bytes);
        const ReadResult  read   = readHex(c.bytes);
        ASSERT_FALSE(read.items.empty()) << c.what;
        // The last position is the end of the data: the loop went on after the bad item and took
        // the bytes left over as further items.
        EXPECT_EQ(std::int64_t(data.size()), read.positions.back()) << c.what;
        // Each case must log at least one new error. It may log more, because leftover bytes can
        // fail as items too, so the next line takes over the actual number for the next case.
        EXPECT_LE(++expected, errorsLogged()) << c.what;
        expected = errorsLogged();
    }
}

TEST_F(KonxArchiveReaderTest, AFileWrittenThroughTheFactoryReadsBackEqual)
{
    std::vector<nyqt::ArchiveItem> items(3);
    nyqt::ArchiveHeader &header = items[0].makeArchiveHeader();
    header.version()            = "MEJ.1.1";
    // No microseconds are given, as the format would drop them and the items would not compare
    // equal.
    header.startLocalTime() =
                   kemt::DatetimeTz(kemt::Datetime(2024, 5, 6, 7, 8, 9, 10), 0);
    header.timestampFrequency() = 1000000000;
    items[1].makeArgumentRegistration().name() = "rows";
    nyqt::Value &value =
        items[2].makeFunctionData().args().emplace_back().value().makeValue();
    value.makeArray().emplace_back().makeDecimal64("2238000000000000");
    value.array().emplace_back().makeDatetimeInterval(-5);
    // 1LL << 40 does not fit in 32 bits, so a value cut to an int32 would show.
    value.array().emplace_back().makeInteger64(1LL << 40);
    {
        // The writer lives in this inner block because it flushes nothing after an item; it has to
        // be gone before the file is looked at.
        kyrma::ManagedPtr<tucp::ArchiveWriter> writer =
                        d_factory.openArchiveWriter("konx:" + path("k"));
        ASSERT_TRUE(writer);
        for (const nyqt::ArchiveItem &item : items) {
            EXPECT_EQ(0, writer->write(item));
        }
    }
    EXPECT_EQ("TUCKONX1#", contents("k").substr(0, 9));
    // The name given for reading says nothing of the encoding, unlike the konx: used for writing.
    kyrma::ManagedPtr<tucp::ArchiveReader> reader =
                                   d_factory.openArchiveReader("file:" + path("k"));
    ASSERT_TRUE(reader);
    const ReadResult read = readAll(reader.get());
    EXPECT_EQ(items, read.items);
    // Positions count from the first item, so the nine characters of the file's prefix are taken
    // off.
    EXPECT_EQ(std::int64_t(contents("k").size() - 9), read.positions.back());
    EXPECT_EQ(0, errorsLogged());
}

}  // namespace
}  // namespace tuca_konxarchivereader_t
