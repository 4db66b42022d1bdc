/*
 * Checks the conversions by a round trip through real messages and tables. The reading tests build
 * a message with a `MessageWriter`, apply it to an `IndexedTable` inside a transaction and compare
 * the rows and the events an observer saw. The writing tests let `MessageDatumUtil` fill a writer,
 * then finish it and read the entries back with the message iterators. `Provider` stands between
 * the two for whole tables and events and records each request for a writer. One further test
 * repeats `applyMessage` with an allocator that fails at each possible request.
 */
#include <a_moqme_messagedatumutil.h>

#include <moqmsg_headerutil.h>
#include <moqmsg_iterators.h>
#include <moqmsg_messagereader.h>
#include <moqmsg_messagewriter.h>
#include <moqmsg_scratchstore.h>

#include <tukb_indexedtable.h>
#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_tablestatistics.h>
#include <tukpi_testtableobserver.h>
#include <tukt_cellrange.h>
#include <tukt_indexrange.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_time.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace a_moqme_messagedatumutil_t {
namespace {

using a_moqme::MessageDatumUtil;
using kemd::Datum;
using moqmsg::MessageWriter;
using Lines = std::vector<std::string>;

// Turns pairs of hex digits separated by white space into bytes, so "14 00" gives two bytes.
// Reading stops at the end of the text, and an empty text gives no bytes. A pair that is not hex
// makes `std::stoi` throw, which fails the test at once.
std::string unhex(const std::string &hex)
{
    std::string bytes;
    std::istringstream in(hex);
    std::string        pair;
    while (in >> pair) {
        bytes.push_back(char(std::stoi(pair, nullptr, 16)));
    }
    return bytes;
}

// Copies the bytes into a block the blob shares, so the string passed in may be a temporary. The
// whole message lies in a single buffer, unlike those a `MessageWriter` builds from its factory.
kuwb::Blob blobOf(const std::string &bytes)
{
    kuwb::Blob            blob;
    std::shared_ptr<char> block(new char[bytes.size() + 1], std::default_delete<char[]>());
    bytes.copy(block.get(), bytes.size());
    blob.appendDataBuffer(kuwb::BlobBuffer(block, int(bytes.size())));
    return blob;
}

// Strings unquoted, null as "NIL", the rest as the datum prints.
std::string text(const Datum &datum)
{
    if (datum.type() == Datum::e_NIL) {
        return "NIL";
    }
    if (datum.type() == Datum::e_STRING) {
        return std::string(datum.theString());
    }
    std::ostringstream out;
    out << datum;
    return out.str();
}

std::string cell(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum value;
    table.getValue(&value, row, column);
    return text(value.datum());
}

// Catches log output for the tests that count messages. The observer is declared first because
// members are built in that order and the manager is given its address; it is also destroyed last,
// after the manager that uses it.
struct Logging {
    kivl_TestObserver  observer;
    kivl_LoggerManager logging{&observer, levels()};

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }
};

// ---- readValue

TEST(ReadValueTest, ValuesBecomeDatumsAndBadOnesTheUnreadableString)
{
    // One value in wire form with the code and datum `readValue` should give. Failing cases expect
    // the replacement string as well as the code, since callers may look at only one of them.
    struct Case {
        const char *bytes;
        int         rc;
        Datum       expected;
    };
    const kemt::Time nine(9, 0, 0);
    const Case cases[] = {
        {"14 00 00 00 07", 0, Datum::createInteger(7)},
        {"18 00 00 00 00 00 00 00 07", 0, Datum::createInteger64(7, nullptr)},
        {"46 05 F5 E1 00 00 3C", 0, Datum::createTime(nine)},   // 10:00 at +60
        {"71 05", 0, Datum::createBoolean(true)},
        {"00", 0, Datum::createNull()},
        {"A0", -2, Datum::createStringRef("#MOQERR", nullptr)},   // type 10
        {"6F 00", -2, Datum::createStringRef("#MOQERR", nullptr)},  // length cut off
        {"27 00 00 00 00 00 00 00", -4, Datum::createStringRef("#MOQERR", nullptr)},
        {"36 01 34 1C 5D 00 00", -4, Datum::createStringRef("#MOQERR", nullptr)},  // Feb 29
    };
    kyrma::TestAllocator allocator;
    for (const Case &c : cases) {
        const kuwb::Blob          blob = blobOf(unhex(c.bytes));
        moqmsg::ValueIterator     value(blob, moxu::BlobPosition(), blob.length());
        kemd::ManagedDatum        result(&allocator);
        // The result starts with a value that no case expects, so a call that returned the right
        // code but left the result untouched would be caught. It also makes each call replace an
        // earlier value.
        result.adopt(Datum::createInteger(1));
        EXPECT_EQ(c.rc, MessageDatumUtil::readValue(&result, value)) << c.bytes;
        EXPECT_EQ(c.expected, result.datum()) << c.bytes << " gave " << text(result.datum());
    }
    kemd::ManagedDatum result(&allocator);
    // A default-constructed iterator is on no value and has no blob, the one way here to reach -1.
    // The replacement string must be set in this case too.
    EXPECT_EQ(-1, MessageDatumUtil::readValue(&result, moqmsg::ValueIterator()));
    EXPECT_EQ("#MOQERR", result.datum().theString());
}

TEST(ReadValueTest, AStringIsCopiedOutOfTheMessage)
{
    kyrma::TestAllocator allocator;
    kemd::ManagedDatum   result(&allocator);
    {
        // The blob lives only in this inner scope. The comparison comes after it has gone, so a
        // result that still pointed into the message would be reading released memory.
        const kuwb::Blob      blob = blobOf(unhex("6E 0E 61 20 6C 6F 6E 67 65 72 20 73 74 72 69 6E 67 21"));
        moqmsg::ValueIterator value(blob, moxu::BlobPosition(), blob.length());
        ASSERT_EQ(0, MessageDatumUtil::readValue(&result, value));
    }
    // The expected text ends after 14 characters although the blob holds more bytes, so the length
    // in the value decides and not the end of the blob.
    EXPECT_EQ("a longer strin", result.datum().theString());
    // Shows that the copy was made with the allocator of `result` and not with the default one.
    EXPECT_LT(0, allocator.numBytesInUse());
}

// ---- applyMessage

struct ApplyTest : ::testing::Test {
    Logging                       logs;
    kuwb::PooledBlobBufferFactory factory{256};
    tukb::IndexedTable            table{tukp::ColumnId("recordId")};
    // Field 10 goes to column 2 and field 11 to column 3. Columns 0 and 1 are left for the record
    // id and the group id, which do not come from message fields.
    MessageDatumUtil::FieldColumnMap map{{10, 2}, {11, 3}};

    void SetUp() override
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("recordId", tukp::ColumnType::e_ANY),
            tukp::ColumnInfo("groupId", tukp::ColumnType::e_ANY),
            tukp::ColumnInfo("a", tukp::ColumnType::e_ANY),
            tukp::ColumnInfo("b", tukp::ColumnType::e_ANY)};
        table.insertCols(0, columns, 4);
    }

    std::unique_ptr<MessageWriter> update() { return std::make_unique<MessageWriter>(&factory, 7, 0, 1); }

    // The message must be finished before it is read. The transaction gathers all changes into one
    // event, which is what the observer checks below count on. By default the group goes to column
    // 1; -1 switches that off.
    int apply(MessageWriter *writer, int *unplaced = nullptr, int groupColumn = 1)
    {
        writer->finish();
        table.beginTransaction();
        const int rc = MessageDatumUtil::applyMessage(unplaced, &table, writer->message(), map,
                                                      groupColumn);
        table.endTransaction();
        return rc;
    }

    // One line per row with the cells joined by spaces, so a whole table compares with a short
    // list of strings. An empty cell shows as NIL.
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        for (int r = 0; r < table.numRows(); ++r) {
            std::string line;
            for (int c = 0; c < table.numColumns(); ++c) {
                line += (c ? " " : "") + cell(table, r, c);
            }
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(ApplyTest, NewRecordsCarryTheirCellsAndGroupWithoutCellEvents)
{
    // Record "x" has both fields and record 5 only the second. The message is walked field by
    // field, so "x" gets row 0 at field 10 and 5 gets row 1 at field 11, which leaves column 2 of
    // row 1 null.
    auto      writer = update();
    const int a = writer->fieldIndex(10), b = writer->fieldIndex(11);
    writer->setGroup(7);
    const int x = writer->addRecord("x");
    writer->setInt32(x, a, 1);
    writer->setString(x, b, "one");
    const int y = writer->addRecord(std::int64_t(5));
    writer->setDouble(y, b, 2.5);

    // Attached after the columns were inserted in `SetUp`, so the log holds only what this message
    // causes.
    tukpi::TestTableObserver observer;
    table.appendObserver(&observer);
    const std::int64_t sets = table.statistics()->setValueCount;
    int unplaced = -1;
    ASSERT_EQ(0, apply(writer.get(), &unplaced));
    EXPECT_EQ(0, unplaced);
    EXPECT_EQ(Lines({"x 7 1 one", "5 7 NIL 2.5"}), rows());
    // One notice that a transaction is pending, then one event with two inserted rows. Any
    // `cellUpdates` in the text would mean a new row was written with `setValue`.
    EXPECT_EQ(Lines({"pending", "{ version 0 rowInserts [(0, 2)] }"}), observer.log())
        << "no cell updates";
    // Two group ids and three field values make at least 5 stores, counted even though they send
    // no event.
    EXPECT_LE(5, table.statistics()->setValueCount - sets) << "direct stores are counted";
    table.removeObserver(&observer);
}

TEST_F(ApplyTest, ExistingRowsGetCellUpdatesAndKeepTheirGroup)
{
    {
        // The first message creates the row with group 3 and value 1. It is applied before the
        // observer is attached, so its insert does not show in the log.
        auto writer = update();
        const int a = writer->fieldIndex(10);
        writer->setGroup(3);
        writer->setInt32(writer->addRecord("x"), a, 1);
        ASSERT_EQ(0, apply(writer.get()));
    }
    auto      writer = update();
    const int a = writer->fieldIndex(10);
    // A different group on purpose: the value must change to 2 while the group stays 3, as the
    // group is written only when a row is added.
    writer->setGroup(9);
    writer->setInt32(writer->addRecord("x"), a, 2);
    tukpi::TestTableObserver observer;
    table.appendObserver(&observer);
    ASSERT_EQ(0, apply(writer.get()));
    EXPECT_EQ(Lines({"x 3 2 NIL"}), rows());
    ASSERT_EQ(2u, observer.log().size());
    EXPECT_NE(std::string::npos, observer.log()[1].find("cellUpdates")) << observer.log()[1];
    table.removeObserver(&observer);
}

TEST_F(ApplyTest, DeletesRemoveRowsAndDeleteAllEmptiesTheTable)
{
    {
        // Leaves the rows p, q, r in this order, the state the next message starts from.
        auto writer = update();
        const int a = writer->fieldIndex(10);
        for (const char *id : {"p", "q", "r"}) {
            writer->setInt32(writer->addRecord(id), a, 1);
        }
        ASSERT_EQ(0, apply(writer.get()));
    }
    {
        // Deleting "p" shifts the rows: the new record must still be
        // recognised as created by this message.
        auto writer = update();
        const int a = writer->fieldIndex(10);
        writer->deleteRecord("p");
        // "s" comes before "q" in the message, so a row past the mark is written first and an old
        // row after it. With "p" gone, "q" is row 0, "r" row 1 and "s" row 2.
        writer->setInt32(writer->addRecord("s"), a, 4);
        writer->setInt32(writer->addRecord("q"), a, 5);
        tukpi::TestTableObserver observer;
        table.appendObserver(&observer);
        ASSERT_EQ(0, apply(writer.get()));
        // No group was set on these writers, so the rows show group 0. "r" keeps its 1 because the
        // second message does not mention it.
        EXPECT_EQ(Lines({"q 0 5 NIL", "r 0 1 NIL", "s 0 4 NIL"}), rows());
        table.removeObserver(&observer);
        ASSERT_EQ(2u, observer.log().size()) << "one merged event";
        EXPECT_NE(std::string::npos, observer.log()[1].find("rowDeletes")) << observer.log()[1];
    }
    // The message has no records, so the table must be empty through the delete-all mark alone.
    auto writer = update();
    writer->deleteAllRecords();
    ASSERT_EQ(0, apply(writer.get()));
    EXPECT_EQ(0, table.numRows());
}

TEST_F(ApplyTest, UnmappedFieldsAreCountedAndABadColumnStopsAfterEarlierWrites)
{
    auto      writer = update();
    // The fields are taken in the order 10, 99, 12. The first is placed, the second has no column
    // and is counted, and the third ends the call with -2, which is why `unplaced` is 1 and the
    // value 1 is already stored.
    const int a = writer->fieldIndex(10), other = writer->fieldIndex(99);
    const int bad = writer->fieldIndex(12);
    const int x   = writer->addRecord("x");
    writer->setInt32(x, a, 1);
    writer->setInt32(x, other, 2);
    writer->setInt32(x, bad, 3);
    map[12] = 5;   // a four-column table
    int unplaced = 0;
    EXPECT_EQ(-2, apply(writer.get(), &unplaced));
    EXPECT_EQ(1, unplaced);
    EXPECT_EQ(Lines({"x 0 1 NIL"}), rows());

    // A negative column is refused like one past the end, and must not be taken as an index.
    map[12] = -3;
    EXPECT_EQ(-2, apply(writer.get(), &unplaced));
}

TEST_F(ApplyTest, AnInvalidMessageChangesNothing)
{
    for (const std::string &bytes : {std::string(), unhex("00 00 00 08 01 01 08 00"),
                                     std::string(40, '\xff')}) {
        // Starts at 7 to show that the count is reset even when the message is refused.
        int unplaced = 7;
        EXPECT_EQ(-1, MessageDatumUtil::applyMessage(&unplaced, &table, blobOf(bytes), map, 1));
        EXPECT_EQ(0, unplaced);
    }
    EXPECT_EQ(0, table.numRows());
}

TEST_F(ApplyTest, WithoutAGroupColumnNewRowsLeaveItAlone)
{
    auto writer = update();
    writer->setGroup(4);
    // The integer 1 serves as record id here, and field 11 lands in column 3. Column 1 has to stay
    // null, although the message carries group 4.
    writer->setInt32(writer->addRecord(1), writer->fieldIndex(11), 8);
    ASSERT_EQ(0, apply(writer.get(), nullptr, -1));
    EXPECT_EQ(Lines({"1 NIL NIL 8"}), rows());
}

// ---- applyMessage under failed allocations

// Update `step` of a run: 30 records of long texts (every third after a
// delete of two in step 1), with nulls and integers beside them.
std::unique_ptr<MessageWriter> runUpdate(kuwb::PooledBlobBufferFactory *factory, int step)
{
    // Steps 0 and 2 write all 30 records, step 1 only the ten whose number divides by 3. There
    // "r3" is deleted and added again by the same message, so it moves to the end, while "r7"
    // stays away until step 2 appends it.
    auto      writer = std::make_unique<MessageWriter>(factory, 7, 0, 1);
    const int a = writer->fieldIndex(10), b = writer->fieldIndex(11);
    writer->setGroup(step + 1);
    if (step == 1) {
        writer->deleteRecord("r3");
        writer->deleteRecord("r7");
    }
    for (int i = 0; i < 30; ++i) {
        if (step == 1 && i % 3 != 0) {
            continue;
        }
        const std::string id   = "r" + std::to_string(i);
        // Length and letter both depend on the step, so a record written again gets a different
        // text and the old one has to be released. For record 5 the lengths are 205 in step 0 and
        // 207 in step 2.
        const std::string text(200 + i + step, char('a' + (i + step) % 26));
        const int         record = writer->addRecord(id.c_str());
        writer->setString(record, a, text.c_str());
        // Every fourth record has a null beside its text. The others get a number that tells
        // record and step apart, such as 52 for record 5 in step 2.
        if (i % 4 == 0) {
            writer->setNull(record, b);
        }
        else {
            writer->setInt32(record, b, i * 10 + step);
        }
    }
    // Finished here once, because the same messages are applied again and again to different
    // tables.
    writer->finish();
    return writer;
}

// Each message has its own transaction and must succeed. Call it only while the table's allocator
// has no limit, as a thrown `std::bad_alloc` is not caught here.
void applyAll(tukb::IndexedTable                                  *table,
              const std::vector<std::unique_ptr<MessageWriter>>   &updates,
              const MessageDatumUtil::FieldColumnMap              &map)
{
    for (const auto &update : updates) {
        table->beginTransaction();
        EXPECT_EQ(0, MessageDatumUtil::applyMessage(nullptr, table, update->message(), map, 1));
        table->endTransaction();
    }
}

// The whole table as one string, with a mark after each cell, so both values and row order count
// in the comparison.
std::string contents(const tukp::Table &table)
{
    std::string out;
    for (int r = 0; r < table.numRows(); ++r) {
        for (int c = 0; c < table.numColumns(); ++c) {
            out += cell(table, r, c) + "|";
        }
        out += "\n";
    }
    return out;
}

TEST(ApplyUnderFailuresTest, AFailedAllocationLeavesNoBlockAndARunThatGetsThroughMatches)
{
    // The table's allocator fails from its k-th request on, in one of three
    // updates, for every k until that update gets through; then the three
    // again, every row removed and the table ended.  No block may be left
    // or freed twice, and a run that got through equals one without
    // failures.
    Logging                                     logs;
    kuwb::PooledBlobBufferFactory               factory{256};
    const MessageDatumUtil::FieldColumnMap      map{{10, 2}, {11, 3}};
    std::vector<std::unique_ptr<MessageWriter>> updates;
    for (int step = 0; step < 3; ++step) {
        updates.push_back(runUpdate(&factory, step));
    }
    const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("recordId", tukp::ColumnType::e_ANY),
                                        tukp::ColumnInfo("groupId", tukp::ColumnType::e_ANY),
                                        tukp::ColumnInfo("a", tukp::ColumnType::e_ANY),
                                        tukp::ColumnInfo("b", tukp::ColumnType::e_ANY)};
    std::string expected;
    {
        // The reference run uses the same messages and columns but no failing allocator.
        tukb::IndexedTable plain{tukp::ColumnId("recordId")};
        plain.insertCols(0, columns, 4);
        applyAll(&plain, updates, map);
        expected = contents(plain);
    }
    for (std::size_t failing = 0; failing < updates.size(); ++failing) {
        bool through = false;
        // If the update needs three requests, k = 0, 1 and 2 throw and k = 3 gets through and ends
        // the loop. Each k starts with a new allocator and table, so the failures do not add up.
        for (int k = 0; !through; ++k) {
            kyrma::TestAllocator allocator;
            {
                tukb::IndexedTable table{tukp::ColumnId("recordId"), &allocator};
                table.insertCols(0, columns, 4);
                for (std::size_t i = 0; i < updates.size(); ++i) {
                    table.beginTransaction();
                    if (i == failing) {
                        // Set after the transaction has begun, so the limit covers just the update
                        // under test. The other two updates run without one.
                        allocator.setAllocationLimit(k);
                    }
                    try {
                        MessageDatumUtil::applyMessage(nullptr, &table, updates[i]->message(),
                                                       map, 1);
                        // Reached only if `applyMessage` did not throw, and it counts only for the
                        // update that had the limit.
                        through = through || i == failing;
                    }
                    catch (const std::bad_alloc &) {
                    }
                    // Lifted before `endTransaction`, which stands outside the `try`: a failure
                    // there would leave the test by an exception. The later updates also need the
                    // allocator to work again.
                    allocator.setAllocationLimit(-1);
                    table.endTransaction();
                }
                // A run that was cut short may hold part of an update, so only one that got
                // through is compared.
                if (through) {
                    EXPECT_EQ(expected, contents(table)) << "update " << failing << " k " << k;
                }
                // After a failure the table must still take all three messages. This also writes
                // over whatever the broken update left behind, before the rows are removed.
                applyAll(&table, updates, map);
                table.removeRows(tukt::IndexRange{0, table.numRows()});
            }
            // Checked after the scope above has destroyed the table; before that its own blocks
            // would still be counted.
            ASSERT_EQ(0, allocator.numBlocksInUse()) << "update " << failing << " k " << k;
            ASSERT_EQ(0, allocator.numMismatches()) << "update " << failing << " k " << k;
        }
    }
}

// ---- the writers

struct WriteTest : ::testing::Test {
    Logging                       logs;
    kuwb::PooledBlobBufferFactory factory{256};
    MessageWriter                 writer{&factory, 7, 0, 1};

    void SetUp() override
    {
        // Gives the writer field indexes 0 to 3 for the ids 100 to 103. The writing functions are
        // passed the indexes, while the entries read back show the ids.
        const int ids[] = {100, 101, 102, 103};
        writer.setFields(ids);
    }

    // The (record id, field id, value) entries of the finished message.
    Lines entries()
    {
        // Finishes the message, so a test calls this after its last write. For each group the
        // deletes come first, then the values field by field and within a field record by record;
        // expected lists have to follow this order.
        writer.finish();
        moqmsg::MessageReader reader(writer.message());
        Lines                 out;
        for (moqmsg::GroupIterator group = reader.groups(); group.isValid(); group.next()) {
            const auto ids = group.recordIdPositions();
            for (moqmsg::DeletesIterator d(group); d.isValid(); d.next()) {
                kemd::ManagedDatum id;
                MessageDatumUtil::readValue(&id, d);
                out.push_back("deleted " + text(id.datum()));
            }
            for (moqmsg::ColumnIterator column(group); column.isValid(); column.next()) {
                for (moqmsg::RecordIterator entry(column); entry.isValid(); entry.next()) {
                    // A new store for each entry, alive until both texts have been made, because
                    // the strings read may point into it.
                    moqmsg::ScratchStore store;
                    Datum id, value;
                    moqmsg::HeaderUtil::readDatum(&id, &store, writer.message(),
                                                  (*ids)[entry.recordIndex()]);
                    moqmsg::HeaderUtil::readDatum(&value, &store, writer.message(),
                                                  entry.valuePosition());
                    out.push_back(text(id) + " " + std::to_string(column.fieldId()) + " "
                                  + text(value));
                    Datum::destroy(id, nullptr);
                    Datum::destroy(value, nullptr);
                }
            }
        }
        return out;
    }
};

TEST_F(WriteTest, DatumKindsDispatchToTheirValuesAndUnsupportedOnesAreReported)
{
    // The first record gets index 0. Its three values use field indexes 0 to 2 and come back under
    // the ids 100 to 102.
    const int record = MessageDatumUtil::setRecordId(&writer, Datum::createInteger(1));
    ASSERT_EQ(0, record);
    EXPECT_EQ(0, MessageDatumUtil::setValue(&writer, record, 0, Datum::createNull()));
    EXPECT_EQ(0, MessageDatumUtil::setValue(&writer, record, 1,
                                            Datum::createDate(kemt::Date(2017, 12, 5))));
    // Reported with -1 and yet written: the field shows the replacement string in the list below,
    // so the receiver can tell it from a missing value.
    EXPECT_EQ(-1, MessageDatumUtil::setValue(&writer, record, 2,
                                             Datum::createUdt(nullptr, 1)));
    const Datum error = Datum::createError(3, "no", nullptr);
    EXPECT_EQ(-1, MessageDatumUtil::setRecordId(&writer, error));
    EXPECT_EQ(-1, MessageDatumUtil::addDeletedRecordId(&writer, error));
    Datum::destroy(error, nullptr);
    EXPECT_EQ(0, MessageDatumUtil::addDeletedRecordId(&writer, Datum::createBoolean(true)));
    // Index 1 shows that the refused error took no index, and that null is accepted as a record
    // id. This record has no values, so it does not appear among the entries.
    EXPECT_EQ(1, MessageDatumUtil::setRecordId(&writer, Datum::createNull()));
    EXPECT_EQ(Lines({"deleted true", "1 100 NIL", "1 101 05DEC2017",
                     "1 102 #BAD_MOQ_DATUM"}),
              entries());
}

TEST_F(WriteTest, TimesAreWrittenWithOffsetZeroAndMicrosecondsOnlyWhenSet)
{
    const int record = MessageDatumUtil::setRecordId(&writer, Datum::createInteger(1));
    MessageDatumUtil::setValue(&writer, record, 0, Datum::createTime(kemt::Time(10, 11, 12, 13)));
    MessageDatumUtil::setValue(&writer, record, 1,
                               Datum::createTime(kemt::Time(10, 11, 12, 13, 14)));
    writer.finish();
    // The message can lie in several buffers and the bytes searched for could cross from one to
    // the next, so all buffers are joined first.
    const std::string bytes = [&] {
        std::string all;
        for (int i = 0; i < writer.message().numDataBuffers(); ++i) {
            all.append(writer.message().buffer(i).data(),
                       std::size_t(writer.message().buffer(i).size()));
        }
        return all;
    }();
    // 101112013 = 0x0606D8CD; 6 bytes, then 8 bytes with 14.
    EXPECT_NE(std::string::npos, bytes.find(unhex("46 06 06 D8 CD 00 00")));
    EXPECT_NE(std::string::npos, bytes.find(unhex("48 06 06 D8 CD 00 00 00 0E")));
}

TEST_F(WriteTest, LongValuesAreRefusedAtTheSixteenBitLimitAndLogged)
{
    const int record = MessageDatumUtil::setRecordId(&writer, Datum::createInteger(1));
    // 65535 is the largest length 16 bits can hold, so the second string is too long by exactly
    // one. Both strings must outlive the datums below, which only refer to them.
    const std::string longest(65535, 's'), tooLong(65536, 's');
    kyrma::TestAllocator strings;
    const Datum longestDatum = Datum::createStringRef(longest, &strings);
    const Datum tooLongDatum = Datum::createStringRef(tooLong, &strings);
    EXPECT_EQ(0, MessageDatumUtil::setValue(&writer, record, 0, longestDatum));
    EXPECT_EQ(0, logs.observer.numPublications());
    // A refused value still gives 0, so the log is the only sign of it. As a record id the same
    // string gives -1, since no record can be started without one.
    EXPECT_EQ(0, MessageDatumUtil::setValue(&writer, record, 1, tooLongDatum));
    ASSERT_EQ(1, logs.observer.numPublications());
    EXPECT_EQ(0u, logs.observer.messages()[0].find(
                      "MOQ only supports strings of up to 64KB.  Tried setting a longer string."
                      "  Length: 65536, Too long by: 1, String: sss"));
    EXPECT_EQ(-1, MessageDatumUtil::setRecordId(&writer, tooLongDatum));
    Datum::destroy(longestDatum, &strings);
    Datum::destroy(tooLongDatum, &strings);
    EXPECT_NE(std::string::npos,
              logs.observer.messages()[1].find("Tried using a longer string as recordId."));

    kyrma::TestAllocator allocator;
    // An error counts 4 more than its text: 65531 + 4 = 65535 fits, 65532 + 4 = 65536 is one too
    // long. The publication count stays at 2 for the first and rises to 3 for the second.
    const Datum fits = Datum::createError(4, std::string(65531, 'e'), &allocator);
    const Datum over = Datum::createError(4, std::string(65532, 'e'), &allocator);
    EXPECT_EQ(0, MessageDatumUtil::setValue(&writer, record, 2, fits));
    EXPECT_EQ(2, logs.observer.numPublications());
    EXPECT_EQ(0, MessageDatumUtil::setValue(&writer, record, 3, over));
    ASSERT_EQ(3, logs.observer.numPublications());
    EXPECT_EQ(0u, logs.observer.messages()[2].find(
                      "MOQ only supports values of up to 64KB.  Tried setting a longer error "
                      "value.  Length: 65536, Too long by: 1, ErrorCode: 4, ErrorMessage: eee"));
    Datum::destroy(fits, &allocator);
    Datum::destroy(over, &allocator);
    const Lines written = entries();
    // Of the four values only those for fields 100 and 102 are there. A refused value leaves
    // neither a null nor a shortened text.
    ASSERT_EQ(2u, written.size()) << "the refused values leave their fields empty";
    EXPECT_EQ(0u, written[0].find("1 100 " + std::string(100, 's')));
}

TEST_F(WriteTest, AnErrorWithAnEmptyMessageIsWrittenAndReadBack)
{
    const int record = MessageDatumUtil::setRecordId(&writer, Datum::createInteger(1));
    const Datum error = Datum::createError(7, std::string_view(), nullptr);
    // An empty text is not a reason to refuse an error: the field must have an entry when the
    // message is read back. Only the start of the line is compared, not how the error prints.
    EXPECT_EQ(0, MessageDatumUtil::setValue(&writer, record, 0, error));
    Datum::destroy(error, nullptr);
    const Lines written = entries();
    ASSERT_EQ(1u, written.size());
    EXPECT_EQ(0u, written[0].find("1 100 ")) << written[0];
}

TEST(EncodedSizeTest, TheEstimateIsAFixedTablePerKind)
{
    kyrma::TestAllocator allocator;
    // The sizes are spelled out instead of computed, so a changed entry in the table of
    // `encodedSize` shows up here. Text adds its own length: "abc" gives 3 + 5 and "oops" 4 + 9.
    const struct {
        Datum datum;
        int   size;
    } cases[] = {
        {Datum::createNull(), 5},
        {Datum::createInteger(1), 9},
        {Datum::createDouble(1.5), 13},
        {Datum::createInteger64(std::int64_t(1) << 40, &allocator), 13},
        {Datum::createStringRef("abc", nullptr), 8},
        {Datum::createBoolean(false), 6},
        {Datum::createError(1, "oops", &allocator), 13},
        {Datum::createDate(kemt::Date(2020, 1, 2)), 11},
        {Datum::createTime(kemt::Time(1, 2, 3)), 11},
        {Datum::createDatetime(kemt::Datetime(2020, 1, 2, 3, 4, 5), &allocator), 15},
        {Datum::createDatetimeInterval(kemt::DatetimeInterval(1, 2), &allocator), 17},
        {Datum::createUdt(nullptr, 1), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.size, MessageDatumUtil::encodedSize(c.datum)) << text(c.datum);
        Datum::destroy(c.datum, &allocator);
    }
}

// A provider that hands out `writer` and records its calls; null from call
// `failAt` (1-based) on.
struct Provider {
    MessageWriter *writer;
    int            failAt = 0;
    Lines          calls;

    // The function keeps a pointer to this object, so the `Provider` must outlive it. It never
    // changes the size or the writer, which makes the recorded sizes plain running totals.
    MessageDatumUtil::WriterProvider function()
    {
        return [this](MessageWriter *current, int *size, bool final) -> MessageWriter * {
            // The entry starts with "0" for the opening call and "w" when a writer is passed in,
            // then "final" if set and the size, as in "w final 56".
            calls.push_back(std::string(current ? "w" : "0") + (final ? " final " : " ")
                            + std::to_string(*size));
            // The call has been recorded already, so `failAt` 3 refuses the third call and those
            // after it. The default 0 never refuses.
            return failAt && int(calls.size()) >= failAt ? nullptr : writer;
        };
    }
};

// Adds a table of three columns, which match the writer's first three fields 100 to 102. The
// fourth field has no column and stays unused.
struct TableWriteTest : WriteTest {
    tukb::IndexedTable table{tukp::ColumnId("id")};

    void SetUp() override
    {
        WriteTest::SetUp();
        const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("id", tukp::ColumnType::e_ANY),
                                            tukp::ColumnInfo("v", tukp::ColumnType::e_ANY),
                                            tukp::ColumnInfo("w", tukp::ColumnType::e_ANY)};
        table.insertCols(0, columns, 3);
    }

    // `getAddRowNumber` appends the row and fills the key column, so only the other two columns
    // are set here.
    void addRow(const Datum &id, const Datum &v, const Datum &w)
    {
        const int row = table.getAddRowNumber(id);
        table.setValue(row, 1, v);
        table.setValue(row, 2, w);
    }
};

TEST_F(TableWriteTest, WriteTableWritesEveryRowAndCountsUnsupportedValues)
{
    Provider provider{&writer, 0, {}};
    EXPECT_EQ(0, MessageDatumUtil::writeTable(provider.function(), table, 0));
    EXPECT_EQ(Lines({"0 0", "w final 0"}), provider.calls) << "no rows: a writer and the end";

    addRow(Datum::createInteger(1), Datum::createInteger(2), Datum::createBoolean(true));
    addRow(Datum::createUdt(nullptr, 1), Datum::createInteger(3), Datum::createNull());
    addRow(Datum::createInteger(4), Datum::createDecimal64(kemdfp::Decimal64{}, nullptr), Datum::createNull());
    provider.calls.clear();
    // The two unsupported values are the key of the second row and the decimal in the third. The 3
    // in the second row is not counted, as its record never starts.
    EXPECT_EQ(2, MessageDatumUtil::writeTable(provider.function(), table, 0));
    // row 1: key 9 + 9 + 9 + 6; row 3: key 9, 9, the decimal 0, null 5.
    EXPECT_EQ(Lines({"0 0", "w 0", "w 33", "w 33", "w final 56"}), provider.calls);
    EXPECT_EQ(Lines({"1 100 1", "4 100 4", "1 101 2", "4 101 #BAD_MOQ_DATUM", "1 102 true",
                     "4 102 NIL"}),
              entries());
}

TEST_F(TableWriteTest, ANullWriterEndsTheConversionWithoutTheFinalCall)
{
    for (int i = 0; i < 3; ++i) {
        addRow(Datum::createInteger(i), Datum::createInteger(i), Datum::createNull());
    }
    // Null on call k leaves k - 2 records: the first call opens, each row
    // asks again before its record.
    Provider provider{&writer, 3, {}};
    EXPECT_EQ(0, MessageDatumUtil::writeTable(provider.function(), table, 0));
    EXPECT_EQ(3u, provider.calls.size());
    EXPECT_EQ(1, writer.numRecords());

    // A refusal of the very first call leaves only that call in the list, with no final one after
    // it.
    Provider none{&writer, 1, {}};
    EXPECT_EQ(0, MessageDatumUtil::writeTable(none.function(), table, 0));
    EXPECT_EQ(Lines({"0 0"}), none.calls);
}

TEST_F(TableWriteTest, WriteEventMergesInsertedRowsWithUpdatedCells)
{
    for (int i = 0; i < 8; ++i) {
        addRow(Datum::createInteger(i), Datum::createInteger(10 * i), Datum::createInteger(-i));
    }
    // Rows 3 and 4 inserted, a cell of row 4 and two cells of row 7 updated.
    const tukt::IndexRange inserts[] = {{3, 2}};
    const tukt::CellRange  cells[]   = {{4, 1, 1, 1}, {7, 1, 1, 2}};
    tukt::TableEvent       event;
    event.rowInserts  = tukt::Span<tukt::IndexRange>(inserts, 1);
    event.cellUpdates = tukt::Span<tukt::CellRange>(cells, 2);
    const Datum deleted[] = {Datum::createStringRef("gone", nullptr),
                             Datum::createError(1, "x", nullptr)};
    Provider provider{&writer, 0, {}};
    // The one unsupported value is the error among the deleted ids; the string before it is still
    // written.
    EXPECT_EQ(1, MessageDatumUtil::writeEvent(provider.function(), table, 0, {}, event, deleted));
    EXPECT_EQ(3, writer.numRecords()) << "row 4 written once";
    // Rows 3 and 4 have an entry for field 100 because inserted rows send each column. Row 7 has
    // none: its key is only the record id.
    EXPECT_EQ(Lines({"deleted gone", "3 100 3", "4 100 4", "3 101 30", "4 101 40", "7 101 70",
                     "3 102 -3", "4 102 -4", "7 102 -7"}),
              entries());
    EXPECT_EQ("w final", provider.calls.back().substr(0, 7));
    Datum::destroy(deleted[1], nullptr);
}

TEST_F(TableWriteTest, ColumnChangesNullRemovedFieldsAndFillInsertedColumns)
{
    addRow(Datum::createInteger(1), Datum::createInteger(5), Datum::createStringRef("s", nullptr));
    const tukt::IndexRange inserted[] = {{2, 1}};
    tukt::TableEvent       event;
    event.columnInserts = tukt::Span<tukt::IndexRange>(inserted, 1);
    // Field 300 is not among the ids set up in `SetUp`, as a removed column need not be one of the
    // present fields. The null goes out under its id all the same.
    const int removed[] = {300};
    int       size      = 0;
    EXPECT_EQ(0, MessageDatumUtil::writeColumnChanges(&writer, &size, table, 0, removed, event));
    // 5 for the null and 1 + 5 for the text "s". Column 1 did not change, so its value is neither
    // written nor counted.
    EXPECT_EQ(5 + 6, size);
    EXPECT_EQ(Lines({"1 102 s", "1 300 NIL"}), entries());

    // With no removed field and no inserted column the function returns before it touches the
    // writer, which `entries` has already finished.
    tukt::TableEvent nothing;
    EXPECT_EQ(0, MessageDatumUtil::writeColumnChanges(&writer, &size, table, 0, {}, nothing));
}

}  // close unnamed namespace
}  // close namespace a_moqme_messagedatumutil_t
