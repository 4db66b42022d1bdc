#include <tuca_berarchivereader.h>

#include <tuca_archivetestutil.t.h>
#include <tuca_berarchivewriter.h>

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

namespace tuca_berarchivereader_t {
namespace {

using namespace tuca_archivetestutil;

std::string ber(const std::vector<nyqt::ArchiveItem> &items)
{
    return hex(encode(&tuca::BerArchiveWriter::make, items));
}

class BerArchiveReaderTest : public ArchiveFileTest {
  protected:
    ReadResult readHex(const std::string &hexBytes)
    {
        return readAll(
            readerOf(&tuca::BerArchiveReader::make, bytes(hexBytes)).get());
    }
};

// Function data of one argument of cookie 1 whose value is `levels`
// arrays nested, the innermost holding one undefined value.
nyqt::ArchiveItem nestedArrays(int levels)
{
    nyqt::ArchiveItem item;
    nyqt::Value *value =
        &item.makeFunctionData().args().emplace_back().value().makeValue();
    for (int i = 0; i < levels; ++i) {
        value = &value->makeArray().emplace_back();
    }
    return item;
}

TEST_F(BerArchiveReaderTest, ItemForms)
{
    nyqt::ArchiveItem undefined, ret, emptyData, present, absent;
    ret.makeFunctionReturn().finishTimestamp() = 7;
    emptyData.makeFunctionData();
    nyqt::Argument &p = present.makeFunctionData().args().emplace_back();
    p.cookie()        = 3;
    p.value().makeValue();
    absent.makeFunctionData().args().emplace_back().cookie() = 3;

    const struct {
        nyqt::ArchiveItem item;
        const char       *bytes;
    } k_CASES[] = {
        {undefined, "30 80 A0 80 00 00 00 00"},
        {ret, "30 80 A0 80 A5 80 80 01 07 00 00 00 00 00 00"},
        {emptyData, "30 80 A0 80 A4 80 A0 80 00 00 00 00 00 00 00 00"},
        {present, "30 80 A0 80 A4 80 A0 80 30 80 80 01 03 A1 80 A0 80 00 00 "
                  "00 00 00 00 00 00 00 00 00 00 00 00"},
        {absent, "30 80 A0 80 A4 80 A0 80 30 80 80 01 03 00 00 00 00 00 00 "
                 "00 00 00 00"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.bytes, ber({c.item}));
        const ReadResult read = readHex(c.bytes);
        ASSERT_EQ(1u, read.items.size()) << c.bytes;
        EXPECT_EQ(std::int64_t(bytes(c.bytes).size()), read.positions[0]);
        EXPECT_EQ(c.item, read.items[0]) << c.bytes;
    }
    EXPECT_EQ(0, errorsLogged());
}

TEST_F(BerArchiveReaderTest, AnUnknownSelectionTagReadsAsAnUndefinedItem)
{
    const ReadResult read =
        readHex("30 80 A0 80 A7 80 00 00 00 00 00 00 "
                "30 80 A0 80 A5 80 80 01 07 00 00 00 00 00 00");
    ASSERT_EQ(2u, read.items.size());
    EXPECT_EQ(-1, read.items[0].selectionId());
    EXPECT_EQ(12, read.positions[0]);
    EXPECT_EQ(7, read.items[1].functionReturn().finishTimestamp());
    EXPECT_EQ(27, read.positions[1]);
    EXPECT_EQ(0, errorsLogged());
}

TEST_F(BerArchiveReaderTest, EveryValueKindRoundTripsThroughAFile)
{
    std::vector<nyqt::ArchiveItem> items(2);
    nyqt::ArchiveHeader &header = items[0].makeArchiveHeader();
    header.version()            = "MEJ.1.1";
    header.startLocalTime() =
           kemt::DatetimeTz(kemt::Datetime(2024, 5, 6, 7, 8, 9, 10, 11), 60);
    header.startTimestamp()     = -3;
    header.timestampFrequency() = 1000000000;
    nyqt::ArchiveItem expectedHeader = items[0];
    // The binary form of a datetime keeps milliseconds.
    expectedHeader.archiveHeader().startLocalTime() =
           kemt::DatetimeTz(kemt::Datetime(2024, 5, 6, 7, 8, 9, 10), 60);
    nyqt::Value &object =
        items[1].makeFunctionData().args().emplace_back().value().makeValue();
    std::pmr::vector<nyqt::Argument> &members = object.makeObject();
    auto add = [&]() -> nyqt::Value & {
        nyqt::Argument &member = members.emplace_back();
        member.cookie()        = int(members.size());
        return member.value().makeValue();
    };
    add().makeInteger(-70000);
    add().makeBoolean(true);
    add().makeString("text");
    add().makeReal(0.1);
    add().makeDate(kemt::DateTz(kemt::Date(2020, 2, 29), -120));
    add().makeTime(kemt::TimeTz(kemt::Time(23, 59, 59, 999), 0));
    add().makeDatetime(
            kemt::DatetimeTz(kemt::Datetime(1999, 12, 31, 1, 2, 3, 4), 330));
    add().makeDatetimeInterval(86400000000LL);
    add().makeInteger64(-(1LL << 50));
    add().makeDecimal64("2238000000000001");
    add().makeError().message() = "boom";
    add().makeBinary("<BINARY>");
    add().makeUdt("<UDT:7>");
    add().makeArray().emplace_back().makeInteger(1);
    members.emplace_back().cookie() = 99;   // no value
    {
        kyrma::ManagedPtr<tucp::ArchiveWriter> writer =
                              d_factory.openArchiveWriter("ber:" + path("b"));
        ASSERT_TRUE(writer);
        for (const nyqt::ArchiveItem &item : items) {
            EXPECT_EQ(0, writer->write(item));
        }
        // Each item is in the file as soon as it is written.
        EXPECT_LT(8u, contents("b").size());
    }
    EXPECT_EQ("TUCBER1#", contents("b").substr(0, 8));
    kyrma::ManagedPtr<tucp::ArchiveReader> reader =
                                  d_factory.openArchiveReader("file:" + path("b"));
    ASSERT_TRUE(reader);
    const ReadResult read = readAll(reader.get());
    ASSERT_EQ(2u, read.items.size());
    EXPECT_EQ(expectedHeader, read.items[0]);
    EXPECT_EQ(items[1], read.items[1]);
    EXPECT_EQ(std::int64_t(contents("b").size() - 8), read.positions.back());
}

TEST_F(BerArchiveReaderTest, NestingUpTo999ElementsIsRead)
{
    // 3 elements per array level and 7 around them: 330 levels take 997.
    ReadResult read = readHex(ber({nestedArrays(330)}));
    ASSERT_EQ(1u, read.items.size());
    EXPECT_NE(0, read.positions[0]);
    EXPECT_EQ(nestedArrays(330), read.items[0]);
    EXPECT_EQ(0, errorsLogged());

    kyrma::ManagedPtr<tucp::ArchiveReader> reader = readerOf(
        &tuca::BerArchiveReader::make,
        encode(&tuca::BerArchiveWriter::make, {nestedArrays(331)}));
    nyqt::ArchiveItem item;
    EXPECT_EQ(0, reader->read(&item));
    EXPECT_NE(std::string::npos,
              std::string(static_cast<tuca::BerArchiveReader *>(reader.get())
                              ->lastMessages())
                  .find("Max depth exceeded"));
    EXPECT_EQ(1, errorsLogged());
}

TEST_F(BerArchiveReaderTest, BadItemsReturnZeroWithALogRecord)
{
    const struct {
        const char *what;
        const char *bytes;
    } k_CASES[] = {
        {"not a SEQUENCE", "31 80 A0 80 00 00 00 00"},
        {"a CONTEXT outer element", "A0 80 A0 80 00 00 00 00"},
        {"a primitive wrapper", "30 80 80 00 00 00"},
        {"a wrapper of tag 1", "30 80 A1 80 00 00 00 00"},
        {"the end inside the item", "30 80 A0 80 A5 80 80 01"},
        {"a length beyond the end", "30 80 A0 80 A5 80 80 7F 07"},
        {"an array entry that is no SEQUENCE",
         "30 80 A0 80 A4 80 A0 80 31 80 00 00 00 00 00 00 00 00 00 00"},
        {"a huge definite length", "30 84 7F FF FF FF A0 80"},
        {"an empty input to a read", ""},
    };
    int expected = 0;
    for (const auto &c : k_CASES) {
        kyrma::ManagedPtr<tucp::ArchiveReader> reader =
            readerOf(&tuca::BerArchiveReader::make, bytes(c.bytes));
        nyqt::ArchiveItem item;
        EXPECT_EQ(0, reader->read(&item)) << c.what;
        EXPECT_EQ(++expected, errorsLogged()) << c.what;
    }
}

TEST(BerArchiveOptionsTest, TheCodecSettings)
{
    const kofber::BerDecoderOptions in = tuca::BerArchiveReader::decoderOptions();
    EXPECT_EQ(999, in.maxDepth());
    EXPECT_EQ(8388608, in.maxSequenceSize());
    EXPECT_TRUE(in.skipUnknownElements());
    const kofber::BerEncoderOptions out = tuca::BerArchiveWriter::encoderOptions();
    EXPECT_TRUE(out.encodeEmptyArrays());
    EXPECT_TRUE(out.encodeDateAndTimeTypesAsBinary());
    EXPECT_EQ(3, out.datetimeFractionalSecondPrecision());
    EXPECT_EQ(10500, out.konVersionConformance());
}

}  // namespace
}  // namespace tuca_berarchivereader_t
