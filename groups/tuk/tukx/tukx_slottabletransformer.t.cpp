/*
 * Exercises the slot through small integer tables and compares the printed events that an observer
 * logs. The cases cover the empty slot, the event for a replaced base, both ways of matching
 * columns, and the forwarding and merging of base events. Others check the hook, the ignored
 * replacements and the release of owned bases. Tests that must touch a base directly keep it in a
 * local pointer and lend it to the slot; the others hand ownership over.
 */
#include <tukx_slottabletransformer.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_testinstrumentor.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tukx_slottabletransformer_t {
namespace {

using tukb::BasicTable;
using tukpi::TestTableObserver;
using tukx::SlotTableTransformer;
using Lines    = std::vector<std::string>;
using TablePtr = kyrma::ManagedPtr<tukp::Table>;

// A basic table on `allocator` with the columns named by `names` (one
// letter each) and `rows` rows, owned by the returned pointer.
kyrma::ManagedPtr<BasicTable> makeTable(const std::string &names,
                                        int                rows,
                                        kyrma::Allocator  *allocator = nullptr)
{
    // The allocator is given twice: once for `make` itself and once as the constructor argument of
    // the table, so the table's own storage is drawn from it too.
    kyrma::ManagedPtr<BasicTable> table =
        kyrma::ManagedPtrUtil::make<BasicTable>(allocator, allocator);
    std::vector<tukp::ColumnInfo> columns;
    for (char name : names) {
        columns.emplace_back(std::string(1, name), tukp::ColumnType::e_INT);
    }
    table->insertCols(0, columns.data(), int(columns.size()));
    table->appendRows(rows);
    return table;
}

// A pointer to `table` that does not own it.
TablePtr borrowed(tukp::Table *table)
{
    // Without a deleter the slot releases nothing, so the table must be declared before the slot
    // in order to outlive it.
    return TablePtr(table, nullptr, nullptr);
}

TEST(SlotTableTransformerTest, WithoutABaseTheSlotIsEmptyAndRefusesWrites)
{
    SlotTableTransformer slot;
    EXPECT_EQ(0, slot.numRows());
    EXPECT_EQ(0, slot.numColumns());
    tukp::TableError error;
    EXPECT_EQ(-2, slot.setValueChecked(&error, 2, 3,
                                       kemd::Datum::createInteger(1)));
    EXPECT_EQ("Unable to set cell at (2, 3) in this SlotView since there is "
              "no base table!",
              error.message);
    EXPECT_EQ(&slot, error.table);
    EXPECT_EQ(-2, error.code);
    // The unchecked write has no error to report, yet it is counted like the checked one above,
    // which makes two.
    slot.setValue(0, 0, kemd::Datum::createInteger(1));  // ignored
    EXPECT_EQ(2, slot.statistics()->setValueCount);
}

TEST(SlotTableTransformerTest, ReplacingABaseAnnouncesTheChangeOfShape)
{
    SlotTableTransformer slot(makeTable("abc", 3));
    TestTableObserver    observer;
    slot.appendObserver(&observer);
    // Going from a, b, c to b, c, d, the old column 0 disappears and d arrives at 2, while b and c
    // keep their identity and are not mentioned. Rows are never matched, so all three old ones go
    // and both new ones come.
    slot.setBaseTable(makeTable("bcd", 2));
    EXPECT_EQ(Lines({"{ version 0 columnDeletes [(0, 1)] columnInserts "
                     "[(2, 1)] rowDeletes [(0, 3)] rowInserts [(0, 2)] }"}),
              observer.log());
    EXPECT_EQ(2, slot.numRows());
    EXPECT_EQ(2, slot.columnIndex("d"));
}

TEST(SlotTableTransformerTest, RepeatedNamesMatchByOccurrenceEitherWay)
{
    // Both matching methods have to give the same event here; the flag is streamed into the
    // failure message to tell the runs apart.
    for (const bool optimisation : {true, false}) {
        SlotTableTransformer slot(makeTable("xyx", 1));
        slot.setOptimisation(optimisation);
        TestTableObserver observer;
        slot.appendObserver(&observer);
        slot.setBaseTable(makeTable("x", 1));
        // The new x is the first old x; the y and the second x go.
        EXPECT_EQ(Lines({"{ version 0 columnDeletes [(1, 2)] rowDeletes "
                         "[(0, 1)] rowInserts [(0, 1)] }"}),
                  observer.log())
            << optimisation;
    }
}

TEST(SlotTableTransformerTest, ReorderedColumnsAreMoved)
{
    for (const bool optimisation : {true, false}) {
        SlotTableTransformer slot(makeTable("abc", 0));
        slot.setOptimisation(optimisation);
        TestTableObserver observer;
        slot.appendObserver(&observer);
        // The tables have no rows, so the event can hold column parts only. The check asks for
        // some move and no delete and leaves the exact list of moves open, since one order can be
        // reached by different moves.
        slot.setBaseTable(makeTable("cab", 0));
        ASSERT_EQ(1u, observer.log().size());
        EXPECT_NE(std::string::npos, observer.log()[0].find("columnMoves"))
            << observer.log()[0];
        EXPECT_EQ(std::string::npos, observer.log()[0].find("columnDeletes"));
    }
}

TEST(SlotTableTransformerTest, EmptyToEmptyEmitsNothingButSwitches)
{
    kyrma::ManagedPtr<BasicTable> first  = makeTable("", 0);
    kyrma::ManagedPtr<BasicTable> second = makeTable("", 0);
    SlotTableTransformer          slot(borrowed(first.get()));
    TestTableObserver             observer;
    slot.appendObserver(&observer);
    // Neither table has rows or columns, so the event is empty and is not sent, but the switch
    // itself must still take place.
    slot.setBaseTable(borrowed(second.get()));
    EXPECT_TRUE(observer.log().empty());
    EXPECT_EQ(second.get(), slot.baseTable());
    // A change to the old base must no longer reach the observer, while one to the new base must:
    // this shows that the registration moved along with the pointer.
    first->appendRows(1);
    EXPECT_TRUE(observer.log().empty());
    second->appendRows(1);
    EXPECT_EQ(Lines({"{ version 0 rowInserts [(0, 1)] }"}), observer.log());
}

TEST(SlotTableTransformerTest, TheSameBaseAgainDoesNothing)
{
    kyrma::ManagedPtr<BasicTable> base = makeTable("ab", 2);
    SlotTableTransformer          slot(borrowed(base.get()));
    tukp::TestInstrumentor        recorder;
    TestTableObserver             observer;
    slot.setInstrumentor(&recorder);
    slot.appendObserver(&observer);
    slot.setBaseTable(borrowed(base.get()));
    // An empty instrumentor log shows that the call returned before recording began, not merely
    // that no event came out.
    EXPECT_TRUE(recorder.log().empty());
    EXPECT_TRUE(observer.log().empty());
    // A null base is refused: the slot keeps its base.
    slot.setBaseTable(TablePtr());
    EXPECT_EQ(base.get(), slot.baseTable());
}

TEST(SlotTableTransformerTest, BaseEventsPassUnchangedAndAreCounted)
{
    kyrma::ManagedPtr<BasicTable> base = makeTable("ab", 3);
    SlotTableTransformer          slot(borrowed(base.get()));
    tukp::TestInstrumentor        recorder;
    TestTableObserver             observer;
    slot.setInstrumentor(&recorder);
    slot.appendObserver(&observer);
    // The write travels through the slot to the base, whose event comes back through
    // `processEvent` to the observer, so one call covers both directions.
    slot.setValue(1, 1, kemd::Datum::createInteger(8));
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(1, 1, 1, 1)] }"}),
              observer.log());
    EXPECT_EQ(&slot, observer.lastTable());
    EXPECT_EQ(1, slot.statistics()->eventsCount);
    EXPECT_EQ(1, slot.statistics()->cellUpdatesCount);
    // The emission is nested inside the processing, hence two begins followed by two ends.
    EXPECT_EQ(Lines({"beginEvent processEvent", "beginEvent emitProcessEvent",
                     "end", "end"}),
              recorder.log());
    kemd::ManagedDatum read;
    EXPECT_EQ(0, slot.getValueChecked(&read, 1, 1));
    EXPECT_EQ(8, read.datum().theInteger());
    EXPECT_EQ(8, slot.valuePtr(&read, 1, 1)->theInteger());
    // Inside a transaction of the slot the base's events merge.
    slot.beginTransaction();
    // Both writes go straight to the base. The slot logs one "pending" for the two and, at the end
    // of the transaction, one event with both cells.
    base->setValue(0, 0, kemd::Datum::createInteger(1));
    base->setValue(2, 0, kemd::Datum::createInteger(1));
    slot.endTransaction();
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(1, 1, 1, 1)] }", "pending",
                     "{ version 0 cellUpdates [(0, 1, 0, 1) (2, 1, 0, 1)] }"}),
              observer.log());
}

class HookedSlot : public SlotTableTransformer {
  public:
    using SlotTableTransformer::SlotTableTransformer;
    Lines calls;
    void  onBaseTableChanged(const tukp::Table      *newBase,
                             const tukt::TableEvent &event) override
    {
        // The comparison with `baseTable()` records whether the switch had already happened when
        // the hook was called.
        std::ostringstream printed;
        printed << (newBase == baseTable() ? "new base " : "other ") << event;
        calls.push_back(printed.str());
    }
};

TEST(SlotTableTransformerTest, TheHookSeesTheNewBaseAndTheEvent)
{
    HookedSlot slot;
    // The slot starts on its null table of no rows and no columns, so the first real base appears
    // as inserts alone.
    slot.setBaseTable(makeTable("a", 1));
    EXPECT_EQ(Lines({"new base { version 0 columnInserts [(0, 1)] rowInserts "
                     "[(0, 1)] }"}),
              slot.calls);
}

TEST(SlotTableTransformerTest, TheSlotOwnsItsBase)
{
    kyrma::TestAllocator allocator;
    {
        // Both tables are handed over with their deleters. The first is released by the
        // replacement and the second by the slot's destructor, so no block may remain in use after
        // the inner scope.
        SlotTableTransformer slot(makeTable("ab", 2, &allocator), &allocator);
        slot.setBaseTable(makeTable("c", 1, &allocator));
        EXPECT_EQ(1, slot.numColumns());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

}  // namespace
}  // namespace tukx_slottabletransformer_t
