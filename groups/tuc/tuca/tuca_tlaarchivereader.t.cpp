/*
 * Exercises the compact archive reader in two ways: on files opened through the factory, which
 * begin with the prefix TUCTLA1#, and on hand-written bytes given straight to the reader without
 * it. The first way writes a session with the matching writer and compares what comes back; the
 * second pins down single byte forms, bad input and random varints. Positions count from the first
 * item, so the prefix is in none of them, and a read that gives 0 has failed. Error counts add up
 * within a test, so each expected failure must log exactly one record.
 */
#include <tuca_tlaarchivereader.h>

#include <tuca_archivetestutil.t.h>
#include <tuca_tlaarchivewriter.h>

#include <nyqt_archiveitem.h>
#include <nyqt_argument.h>
#include <nyqt_value.h>

#include <kemt_datetime.h>
#include <kemt_datetimetz.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tuca_tlaarchivereader_t {
namespace {

using namespace tuca_archivetestutil;

class TlaArchiveReaderTest : public ArchiveFileTest {
  protected:
    // What reading `hexBytes` as the item area gave.
    ReadResult readHex(const std::string &hexBytes)
    {
        // The temporary reader lives until the whole return expression is done, so the plain
        // pointer stays valid throughout `readAll`. Each call makes a new reader, hence an empty
        // string table.
        return readAll(
            readerOf(&tuca::TlaArchiveReader::make, bytes(hexBytes)).get());
    }
};

// A recorded session: every item kind, nested values, shared strings.
std::vector<nyqt::ArchiveItem> session()
{
    std::vector<nyqt::ArchiveItem> items(6);
    nyqt::ArchiveHeader &header = items[0].makeArchiveHeader();
    header.version()            = "MEJ.1.1";
    header.startLocalTime() =
                kemt::DatetimeTz(kemt::Datetime(2024, 5, 6, 7, 8, 9, 10, 11), 0);
    header.startTimestamp()     = 123456789;
    header.timestampFrequency() = 1000000000;
    items[1].makeFunctionRegistration().functionCookie() = 1;
    items[1].functionRegistration().functionName()       = "insertRows";
    items[1].functionRegistration().functionType()       = "PROFILER";
    items[2].makeArgumentRegistration().cookie()         = 0;
    items[2].argumentRegistration().name()               = "rows";
    // A negative cookie goes out as its unsigned 32-bit value, here 0xFFFFFFF9, which takes five
    // bytes.
    items[3].makeFunctionCall().instanceCookie()         = -7;
    items[3].functionCall().functionCookie()             = 1;
    // Needs more than 32 bits, so a 64-bit field cut to 32 bits would show up in the comparison.
    items[3].functionCall().startTimestamp()             = 1LL << 40;
    std::pmr::vector<nyqt::Argument> &args = items[4].makeFunctionData().args();
    nyqt::Value &object = args.emplace_back().value().makeValue();
    nyqt::Argument &member = object.makeObject().emplace_back();
    member.cookie() = 0;
    nyqt::Value &array = member.value().makeValue();
    // The same short string twice: the first is written as a new table entry, the second as a
    // reference to it.
    array.makeArray().emplace_back().makeString("shared");
    array.array().emplace_back().makeString("shared");
    // Exact as a float, so this takes the four-byte form rather than the eight-byte one.
    array.array().emplace_back().makeReal(2.25);
    array.array().emplace_back().makeUdt("<UDT:3>");
    array.array().emplace_back().makeBinary("<BINARY>");
    array.array().emplace_back().makeDecimal64("2238000000000001");
    // An argument with a cookie and no value, which must stay distinct from a value without
    // selection. Growing `args` may move the first argument, so `object` must not be used after
    // this line.
    args.emplace_back().cookie() = 0;
    items[5].makeFunctionReturn().finishTimestamp() = (1LL << 40) + 5;
    return items;
}

TEST_F(TlaArchiveReaderTest, AFileWrittenThroughTheFactoryReadsBackEqual)
{
    const std::vector<nyqt::ArchiveItem> items = session();
    {
        // The inner scope destroys the writer before the file is examined; until then bytes may
        // still sit in its stream buffer.
        kyrma::ManagedPtr<tucp::ArchiveWriter> writer =
                        d_factory.openArchiveWriter("tla:" + path("a.merecord"));
        ASSERT_TRUE(writer);
        for (const nyqt::ArchiveItem &item : items) {
            EXPECT_EQ(0, writer->write(item));
        }
    }
    const std::string file = contents("a.merecord");
    EXPECT_EQ("TUCTLA1#", file.substr(0, 8));

    // The name says only "file:", where the writer's said "tla:", so nothing in it tells the
    // encoding.
    kyrma::ManagedPtr<tucp::ArchiveReader> reader =
                        d_factory.openArchiveReader("file:" + path("a.merecord"));
    ASSERT_TRUE(reader);
    const ReadResult read = readAll(reader.get());
    EXPECT_EQ(items, read.items);
    // The last position equals the file's size less the eight prefix bytes.
    EXPECT_EQ(std::int64_t(file.size() - 8), read.positions.back());

    // Seeking back to a position read earlier reads the same item again,
    // with the string table as it stands.
    nyqt::ArchiveItem again;
    // `positions[3]` is the end of item 3 and so the start of item 4, the one with the strings.
    // Reading it again meets the definition of id 0 while the table already holds that id, which
    // must be accepted.
    EXPECT_EQ(read.positions[3], reader->seekPosition(read.positions[3]));
    EXPECT_EQ(read.positions[4], reader->read(&again));
    EXPECT_EQ(items[4], again);
    EXPECT_EQ(read.positions[5], reader->read(&again));
    EXPECT_EQ(items[5], again);
    EXPECT_EQ(0, errorsLogged());
}

TEST_F(TlaArchiveReaderTest, AFileOfOnlyItsPrefixHasNoItems)
{
    store("empty", "TUCTLA1#");
    kyrma::ManagedPtr<tucp::ArchiveReader> reader =
                                d_factory.openArchiveReader("file:" + path("empty"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(0, reader->seek(0, tucp::ArchiveReader::e_END));
    EXPECT_EQ(0, reader->seek(0, tucp::ArchiveReader::e_BEGINNING));
    EXPECT_TRUE(readAll(reader.get()).items.empty());
}

TEST_F(TlaArchiveReaderTest, AfterSeekingToTheEndAndBackTheFirstReadIsItsLength)
{
    // Two function returns: 05 07 has the timestamp 7 and takes two bytes. 05 81 2C takes three:
    // 81 has one leading 1 bit, so one byte follows, and the value is 0x12C, or 300.
    store("two", "TUCTLA1#" + bytes("05 07 05 81 2C"));
    kyrma::ManagedPtr<tucp::ArchiveReader> reader =
                                  d_factory.openArchiveReader("file:" + path("two"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(5, reader->seek(0, tucp::ArchiveReader::e_END));
    // Going to the end to learn the size must leave no trace: the read after it starts at the
    // first item again.
    EXPECT_EQ(0, reader->seek(0, tucp::ArchiveReader::e_BEGINNING));
    nyqt::ArchiveItem item;
    EXPECT_EQ(2, reader->read(&item));
    EXPECT_EQ(7, item.functionReturn().finishTimestamp());
    // Relative to the position 2 that the read left behind.
    EXPECT_EQ(1, reader->seek(-1, tucp::ArchiveReader::e_CURRENT));
    EXPECT_EQ(4, reader->seek(-1, tucp::ArchiveReader::e_END));
    // A target before the first item gives a negative result.
    EXPECT_GT(0, reader->seek(-9, tucp::ArchiveReader::e_BEGINNING));
}

TEST_F(TlaArchiveReaderTest, UnknownSelectionsAndKindsAreNotFailures)
{
    // Selection 9: an undefined item of one varint.
    ReadResult read = readHex("09 05 07");
    // Only the 09 is consumed for the unknown selection, so the next read starts at position 1 and
    // finds the function return 05 07.
    ASSERT_EQ(2u, read.items.size());
    EXPECT_EQ(-1, read.items[0].selectionId());
    EXPECT_EQ(1, read.positions[0]);
    EXPECT_EQ(3, read.positions[1]);

    // Kind 50 reads nothing; the value just made stays undefined.
    read = readHex("04 01 02 32");
    // Function data with one argument: cookie 2, then the kind 0x32, or 50. All four bytes are
    // consumed.
    ASSERT_EQ(1u, read.items.size());
    EXPECT_EQ(4, read.positions[0]);
    const nyqt::Argument &argument = read.items[0].functionData().args()[0];
    // The argument does have a value, unlike one of kind 127; only its selection is missing.
    ASSERT_FALSE(argument.value().isNull());
    EXPECT_EQ(-1, argument.value().value().selectionId());
    EXPECT_EQ(0, errorsLogged());
}

TEST_F(TlaArchiveReaderTest, BadFilesFailTheReadWithALogRecord)
{
    std::string deep, tooDeep;
    for (int i = 0; i < 999; ++i) {
        // An array of one element, so each repetition adds one level of nesting.
        deep += "0E 01 ";
    }
    // Must come before the next line, while `deep` is still just the 999 levels. Both strings get
    // one argument of cookie 0 in front and an undefined value (7E) innermost; this one has an
    // extra array level, 1000 in all.
    tooDeep = "04 01 00 0E 01 " + deep + "7E";
    deep    = "04 01 00 " + deep + "7E";

    // In the second case, two arguments follow the count: the first defines id 0 as "a" (7D 00 01
    // 61), the second refers to id 1 (7C 01), which the table lacks. In the offset case, 85 A0 is
    // 0x5A0, or 1440 minutes. The counts beyond the bytes left must be refused before any storage
    // is sized by them.
    const struct {
        const char *what;
        std::string bytes;
    } k_CASES[] = {
        {"a reference before any string", "04 01 00 7C 00"},
        {"a reference beyond the table", "04 02 00 7D 00 01 61 00 7C 01"},
        {"a new id beyond the table's size", "04 01 00 7D 05 01 61"},
        {"a count beyond the bytes left", "04 F0 7F FF FF FF"},
        {"an array count beyond the bytes left", "04 01 00 0E FF FF FF FF "
                                                 "FF FF FF FF FF"},
        {"a string length beyond the bytes left", "01 00 F0 7F FF FF FF"},
        {"the end inside a varint", "05 C0 01"},
        {"the end inside a float", "04 01 00 7B 3F C0"},
        {"the end inside the arguments", "04 03 00 00 01"},
        {"the end after the selection", "03"},
        {"a month 13", "04 01 00 04 00 81 00 0D 01"},
        {"February 30", "04 01 00 04 00 81 00 02 1E"},
        {"a year beyond 9999", "04 01 00 04 00 C0 FF FF 01 01"},
        {"a time of 25 hours", "04 01 00 05 00 19 00 00 00"},
        {"an offset out of range", "04 01 00 04 85 A0 81 00 01 01"},
        {"24:00 with an offset", "04 01 00 05 01 18 00 00 00"},
        {"a header at 24:61", "00 00 00 01 01 01 17 3D 00 00 00 00 00"},
        {"values nested 1000 deep", tooDeep},
    };
    int expected = 0;
    for (const auto &c : k_CASES) {
        const ReadResult read = readHex(c.bytes);
        // The failed item is still recorded, with the position 0.
        ASSERT_EQ(1u, read.items.size()) << c.what;
        EXPECT_EQ(0, read.positions[0]) << c.what;
        EXPECT_EQ(++expected, errorsLogged()) << c.what;
    }
    // Exactly at the limit, so this guards against a bound that is off by one.
    const ReadResult read = readHex(deep);
    EXPECT_NE(0, read.positions[0]) << "999 levels are read";
}

TEST_F(TlaArchiveReaderTest, AFailedItemKeepsWhatWasReadBefore)
{
    // A function call that ends where its start timestamp is due; the two cookies before it are
    // complete.
    const ReadResult read = readHex("03 05 06");
    ASSERT_EQ(1u, read.items.size());
    EXPECT_EQ(0, read.positions[0]);
    EXPECT_EQ(5, read.items[0].functionCall().instanceCookie());
    EXPECT_EQ(6, read.items[0].functionCall().functionCookie());
}

// Function returns whose timestamps are random varints of every length,
// whole or cut short, against a plain decoding of the same bytes: the
// first byte's leading ones count the bytes that follow, its other bits
// and then those bytes give the value, most significant first.
TEST_F(TlaArchiveReaderTest, RandomVarintsReadAsTheirPlainDecoding)
{
    // The fixed seed gives the same rounds on every run, so a reported round can be repeated.
    std::mt19937_64 random(613);
    int             failures = 0;
    for (int round = 0; round < 400; ++round) {
        const int     follow = int(random() % 9);
        // Sets the top `follow` bits: 3 gives 0xE0, 8 gives 0xFF.
        unsigned char first  = follow == 0 ? 0 : (0xFF00u >> follow) & 0xFF;
        if (follow < 7) {
            // The mask leaves the 0 bit after the leading ones clear; otherwise the byte would
            // announce more bytes than follow. For `follow` 3 it is 0x0F. From 7 on the first byte
            // has no value bits left.
            first |= unsigned(random()) & (0x7Fu >> follow);
        }
        std::string   data(1, char(first));
        std::uint64_t value = follow >= 7 ? 0 : (first & (0x7Fu >> follow));
        for (int i = 0; i < follow; ++i) {
            const unsigned char next = static_cast<unsigned char>(random());
            data += char(next);
            // These bits may start with zeros, so the reader also meets longer forms than the
            // writer would choose for the value.
            value = (value << 8) | next;
        }
        const bool cut = follow > 0 && random() % 4 == 0;
        if (cut) {
            // Keeps 1 to `follow` of the `follow` + 1 bytes: the first byte stays and at least one
            // that it announces is missing.
            data.resize(1 + random() % follow);
        }
        const ReadResult read = readHex("05 " + hex(data));
        const std::string where = "round " + std::to_string(round) + ": 05 " + hex(data);
        ASSERT_EQ(1u, read.items.size()) << where;
        if (cut) {
            EXPECT_EQ(0, read.positions[0]) << where;
            // Counted only in cut rounds, so an error logged by a whole varint would upset the
            // next comparison.
            EXPECT_EQ(++failures, errorsLogged()) << where;
            continue;
        }
        // One byte for the selection and then the varint.
        EXPECT_EQ(std::int64_t(1 + data.size()), read.positions[0]) << where;
        ASSERT_EQ(int(nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_RETURN),
                  read.items[0].selectionId())
            << where;
        // Full-length values with the top bit set come back as negative timestamps.
        EXPECT_EQ(std::int64_t(value), read.items[0].functionReturn().finishTimestamp())
            << where;
    }
}

}  // namespace
}  // namespace tuca_tlaarchivereader_t
