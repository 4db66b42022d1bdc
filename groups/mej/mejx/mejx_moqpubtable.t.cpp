#include <mejx_moqpubtable.h>

#include <mefu_scopehook.h>

#include <tukb_basictable.h>
#include <tukb_nulltable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>

#include <tukt_tableevent.h>

#include <tucp_testsession.h>

#include <kemd_datum.h>

#include <kyrma_managedptr.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mejx_moqpubtable_t {
namespace {

using mejx::MOQSlotTableTransformer;
using mejx::RowTableVisitor;
using tukb::BasicTable;
using tukpi::TestTableObserver;
using Lines    = std::vector<std::string>;
using TablePtr = kyrma::ManagedPtr<tukp::Table>;

constexpr int k_OBJECT_ID = 7;

// A basic table with the integer columns named by `names` (one letter
// each) and `rows` rows, cell (r, c) holding 10 * r + c.
kyrma::ManagedPtr<BasicTable> makeTable(const std::string &names, int rows)
{
    kyrma::ManagedPtr<BasicTable> table =
        kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr);
    std::vector<tukp::ColumnInfo> columns;
    for (char name : names) {
        columns.emplace_back(std::string(1, name), tukp::ColumnType::e_INT);
    }
    table->insertCols(0, columns.data(), int(columns.size()));
    table->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < int(names.size()); ++c) {
            table->setValue(r, c, kemd::Datum::createInteger(10 * r + c));
        }
    }
    return table;
}

TablePtr emptyTable()
{
    return kyrma::ManagedPtrUtil::make<tukb::NullTable>(nullptr);
}

// A transformer over an empty table whose base is then `base` (installed
// before recording starts), recording on `session` at `level`.
struct Fixture {
    std::shared_ptr<tucp::TestSession> session =
        std::make_shared<tucp::TestSession>();
    BasicTable             *base = nullptr;
    MOQSlotTableTransformer slot{emptyTable(), k_OBJECT_ID};
    TestTableObserver       observer;

    Fixture(int level, int rows = 2)
    {
        kyrma::ManagedPtr<BasicTable> table = makeTable("abc", rows);
        base                                = table.get();
        slot.setBaseTable(std::move(table));
        slot.appendObserver(&observer);
        slot.setRecording(session, level);
    }

    const Lines &log() const { return session->writer().log(); }

    // Two rows inserted at the end and the 2x3 rectangle of rows 0-1
    // changed, in one transaction of the base.
    void update()
    {
        base->beginTransaction();
        base->appendRows(2);
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 3; ++c) {
                base->setValue(r, c, kemd::Datum::createInteger(100 + c));
            }
        }
        base->endTransaction();
    }

    // The labels of the records begun, in order.
    Lines labels() const
    {
        Lines result;
        for (const std::string &line : log()) {
            if (line.rfind("begin ", 0) == 0) {
                result.push_back(line);
            }
        }
        return result;
    }
};

TEST(RowTableVisitorTest, CollectsTakenAndCopiedValuesByColumn)
{
    kyrma::TestAllocator values;
    {
        RowTableVisitor visitor(3, &values);
        EXPECT_EQ(&values, visitor.allocator());
        ASSERT_EQ(3u, visitor.values().size());
        EXPECT_EQ(kemd::Datum::e_NIL, visitor.values()[2].type());

        const std::string long_text(64, 'x');
        kemd::Datum       source =
            kemd::Datum::copyString(long_text, kyrma::DefaultAllocator::instance());
        visitor.visit(0, 1, source);  // deep copy into `values`
        kemd::Datum::destroy(source, kyrma::DefaultAllocator::instance());
        visitor.visitOwned(0, 0, kemd::Datum::createInteger(5));
        visitor.visitOwned(0, 0, kemd::Datum::createInteger(6));  // replaces

        EXPECT_EQ(6, visitor.values()[0].theInteger());
        EXPECT_EQ(long_text, visitor.values()[1].theString());
        EXPECT_LT(0, values.numBlocksInUse());
    }
    EXPECT_EQ(0, values.numBlocksInUse());
}

TEST(MOQSlotTableTransformerTest, ConstructionStartsQuiet)
{
    MOQSlotTableTransformer slot(emptyTable(), 3);
    EXPECT_EQ(3, slot.objectId());
    EXPECT_EQ(0, slot.recordingLevel());
    EXPECT_FALSE(slot.isUpdateBegun());
    EXPECT_FALSE(slot.areObserversDetached());
    EXPECT_FALSE(slot.isRecordingSuppressed());
    EXPECT_EQ(0, slot.numRows());
}

TEST(MOQSlotTableTransformerTest, LevelZeroPassesEventsAndRecordsNothing)
{
    int hooks = 0;
    mefu::ScopeHook::defaultHook() = [&](int, bool, bool) { ++hooks; };
    mefu::ScopeHook::setInstalled();
    {
        Fixture f(0);
        hooks = 0;
        f.update();
        EXPECT_TRUE(f.log().empty());
        EXPECT_EQ(4, f.slot.numRows());
        EXPECT_EQ(Lines({"pending",
                         "{ version 0 rowInserts [(2, 2)] cellUpdates "
                         "[(0, 2, 0, 3)] }"}),
                  f.observer.log());
        // the hook brackets the begin and end marks even at level 0
        EXPECT_EQ(4, hooks);
        EXPECT_FALSE(f.slot.isUpdateBegun());
    }
    mefu::ScopeHook::defaultHook() = [](int, bool, bool) {};
}

TEST(MOQSlotTableTransformerTest, LevelTwoRecordsTheEventItsRowsAndCells)
{
    Fixture f(2);
    f.update();
    EXPECT_EQ(Lines({"begin 7 moqBeginUpdate 3",
                     "begin 7 moqEvent 0",
                     "begin 7 moqRowInsert 0",
                     "begin 7 moqRowInsert 0",
                     "begin 7 moqRowUpdate 0",
                     "begin 7 moqRowUpdate 0",
                     "begin 7 moqEndUpdate 4"}),
              f.labels());
    const std::string log = [&] {
        std::string all;
        for (const std::string &line : f.log()) {
            all += line + "\n";
        }
        return all;
    }();
    // inserted rows 2 and 3 (null values), then rows 0 and 1 from column 0
    EXPECT_NE(std::string::npos,
              log.find("begin 7 moqRowInsert 0\nint 'row' 2\narray 'values'\n"))
        << log;
    EXPECT_NE(std::string::npos,
              log.find("begin 7 moqRowInsert 0\nint 'row' 3\n")) << log;
    EXPECT_NE(std::string::npos,
              log.find("begin 7 moqRowUpdate 0\nint 'row' 1\n"
                       "int 'startColumn' 0\narray 'values'\n")) << log;
    EXPECT_NE(std::string::npos, log.find("100")) << log;
    EXPECT_NE(std::string::npos, log.find("102")) << log;
    EXPECT_EQ(2u, f.observer.log().size());
    EXPECT_FALSE(f.slot.isUpdateBegun());
}

TEST(MOQSlotTableTransformerTest, InsertRangesAreWalkedLastToFirstWithTheTotal)
{
    // Insert ranges come in descending order, numbered before the
    // inserts: (5, 2) and (0, 1) are the rows 0, 6 and 7 afterwards.
    Fixture          f(2, 8);
    tukt::IndexRange inserts[] = {{5, 2}, {0, 1}};
    tukt::TableEvent event;
    event.rowInserts = tukt::Span<tukt::IndexRange>(inserts, 2);
    f.slot.processEvent(f.base, event);
    Lines rows;
    bool  inInsert = false;
    for (const std::string &line : f.log()) {
        if (line.rfind("begin ", 0) == 0) {
            inInsert = line == "begin 7 moqRowInsert 0";
        }
        else if (inInsert && line.rfind("int 'row' ", 0) == 0) {
            rows.push_back(line);
        }
    }
    EXPECT_EQ(Lines({"int 'row' 0", "int 'row' 6", "int 'row' 7"}), rows);
}

TEST(MOQSlotTableTransformerTest, LevelThreeRecordsOnlyTheBracket)
{
    Fixture f(3);
    f.update();
    EXPECT_EQ(Lines({"begin 7 moqBeginUpdate 3", "begin 7 moqEndUpdate 4"}),
              f.labels());

    f.session->writer().clear();
    f.slot.setBaseTable(makeTable("ab", 1));  // a swap: nothing at level 3
    EXPECT_TRUE(f.labels().empty());
}

TEST(MOQSlotTableTransformerTest, ADeliveryWithoutAMarkBeginsAtTheDelivery)
{
    Fixture f(3);
    f.base->setValue(0, 0, kemd::Datum::createInteger(1));  // one observer:
    EXPECT_EQ(Lines({"begin 7 moqBeginUpdate 3", "begin 7 moqEndUpdate 4"}),
              f.labels());
    EXPECT_EQ(1u, f.observer.log().size());
}

TEST(MOQSlotTableTransformerTest, LevelTwoRecordsASwapWithTheNewRows)
{
    Fixture f(2);
    f.slot.setBaseTable(makeTable("xy", 2));
    EXPECT_EQ(Lines({"begin 7 moqBeginUpdate 3",
                     "begin 7 moqEvent 0",
                     "begin 7 moqRowInsert 0",
                     "begin 7 moqRowInsert 0",
                     "begin 7 moqEndUpdate 4"}),
              f.labels());
    EXPECT_FALSE(f.slot.isUpdateBegun());
    EXPECT_EQ(2, f.slot.numColumns());
}

TEST(MOQSlotTableTransformerTest, SuppressedRecordingStillDelivers)
{
    Fixture f(2);
    f.slot.setRecordingSuppressed(true);
    f.update();
    f.slot.setBaseTable(makeTable("ab", 1));
    EXPECT_TRUE(f.log().empty());
    // the update (announced and delivered) and the swap
    EXPECT_EQ(3u, f.observer.log().size());
    EXPECT_FALSE(f.slot.isUpdateBegun());

    f.slot.setRecordingSuppressed(false);
    f.slot.setBaseTable(makeTable("abc", 0));
    EXPECT_FALSE(f.labels().empty());
}

TEST(MOQSlotTableTransformerTest, DetachingAllObserversSilencesTheSlot)
{
    Fixture           f(0);
    TestTableObserver second;
    f.slot.appendObserver(&second);
    f.slot.detachAllObservers();
    EXPECT_TRUE(f.slot.areObserversDetached());
    f.slot.removeObserver(&second);  // does nothing
    f.update();
    EXPECT_TRUE(f.observer.log().empty());
    EXPECT_TRUE(second.log().empty());
    EXPECT_EQ(4, f.slot.numRows());
}

}  // close unnamed namespace
}  // namespace mejx_moqpubtable_t
