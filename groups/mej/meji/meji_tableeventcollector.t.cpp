/*
 * Checks the collector against real tables that live in a test context. A `TableObject` creates
 * its node on construction and announces itself only in `ready()`, so each test chooses whether
 * that happens before or after the collector is built. Table changes then pass through the
 * installed instrumentor into the collector, and the results are compared as printed text or by
 * their range counts. Some tests call the instrumentor directly, to send operations or event
 * versions of their own choosing.
 */
#include <meji_tableeventcollector.h>

#include <mejpi_testcontext.h>

#include <mejgc_object.h>
#include <mejp_instrumentable.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukpi_nullinstrumentor.h>
#include <tukpi_testtableobserver.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tableeventcollector_test {

// A data-layer object over a real table: the instrumentor it is given is
// the table's from then on, as the script tables do it.
class TableObject : public mejgc::Object, public mejp::Instrumentable {
  public:
    // Takes a node id but does not make the node ready, and starts with an instrumentor that
    // records nothing.
    TableObject(mejgc::Context *context)
    : d_context_p(context)
    , d_id(context->createNode())
    , d_instrumentor(tukpi::NullInstrumentorUtil::makeShared())
    {
        const tukp::ColumnInfo info("c", tukp::ColumnType::e_ANY);
        d_table.insertCols(0, &info, 1);
        // Six rows, so that the rows the tests insert at, set or remove exist from the start.
        d_table.appendRows(6);
        d_table.appendObserver(&d_observer);  // tables emit to observers
    }
    // `d_observer` is declared last and so destroyed first; without this call the table would
    // still point to it while being destroyed itself.
    ~TableObject() override { d_table.removeObserver(&d_observer); }

    // Sets the node's object, upon which the context tells its observers that the node is ready;
    // the collector installs its instrumentor during this call.
    void ready() { d_context_p->setNodeObject(d_id, this); }

    void              detach() override {}
    int               nodeId() const override { return d_id; }
    std::string_view  kindName() const override { return "Table"; }
    std::string_view  name() const override { return "t"; }
    kyrma::Allocator *allocator() const override { return nullptr; }

    std::string_view setInstrumentor(
        const std::shared_ptr<tukp::Instrumentor> &instrumentor) override
    {
        // The table receives only a raw pointer, so the shared one kept here is what holds the
        // instrumentor alive.
        d_instrumentor = instrumentor;
        d_table.setInstrumentor(instrumentor.get());
        return "t";
    }
    void clearInstrumentor() override
    {
        d_instrumentor = tukpi::NullInstrumentorUtil::makeShared();
        d_table.setInstrumentor(d_instrumentor.get());
    }

    tukb::BasicTable                    &table() { return d_table; }
    const std::shared_ptr<tukp::Instrumentor> &instrumentor() const
    {
        return d_instrumentor;
    }

  private:
    mejgc::Context                     *d_context_p;
    int                                 d_id;
    // Declared before `d_table` and thus destroyed after it, since the table holds a raw pointer
    // to it.
    std::shared_ptr<tukp::Instrumentor> d_instrumentor;
    tukb::BasicTable                    d_table;
    tukpi::TestTableObserver            d_observer;
};

// An object that takes no instrumentor.
struct PlainObject : mejgc::Object {
    void              detach() override {}
    // Not the id its node gets from the context, so the test looks it up by the id that
    // `createNode` returned.
    int               nodeId() const override { return 0; }
    std::string_view  kindName() const override { return "Model"; }
    std::string_view  name() const override { return "m"; }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

// Rebuilds the event from the entry's builder, so the text shows what survived the copying. The
// layout, node id, blank, event, has to stay equal to that of `printedEvent`.
std::string printed(const meji::TableEventCollector::Entry &entry)
{
    tukt::TableEvent event;
    entry.builder.event(&event);
    std::ostringstream out;
    out << entry.nodeId << ' ' << event;
    return out.str();
}

std::vector<std::string> printedEvents(const meji::TableEventCollector &c)
{
    std::vector<std::string> result;
    for (const auto &entry : c.events()) {
        result.push_back(printed(entry));
    }
    return result;
}

// The expected side of the comparison, printed straight from an event that has not passed through
// a builder.
std::string printedEvent(int nodeId, const tukt::TableEvent &event)
{
    std::ostringstream out;
    out << nodeId << ' ' << event;
    return out.str();
}

TEST(TableEventCollectorTest, EventsOfReadyTablesAreCopiedInEmissionOrder)
{
    mejpi::TestContext        context;
    meji::TableEventCollector collector(&context);
    TableObject               first(&context);
    TableObject               second(&context);
    // Both become ready after the collector was built; that order is what gets them an
    // instrumentor.
    first.ready();
    second.ready();
    ASSERT_EQ(2, collector.numInstrumentors());
    // The object holds the very instrumentor found in the map, not a second one.
    EXPECT_EQ(collector.instrumentor(first.nodeId()), first.instrumentor());

    // The changes alternate between the tables, so a collector that grouped its entries by node
    // would fail the comparison.
    first.table().insertRows(tukt::IndexRange{3, 1});
    second.table().setValue(2, 0, kemd::Datum::createInteger(4));
    first.table().removeRows(tukt::IndexRange{0, 2});

    // The expected texts are those of the events themselves.
    const tukt::IndexRange insert[] = {{3, 1}};
    const tukt::IndexRange remove[] = {{0, 2}};
    // Row 2 with a count of 1 and column 0 with a count of 1: the single cell set by `setValue(2,
    // 0, ...)`.
    const tukt::CellRange  cell[]   = {{2, 1, 0, 1}};
    tukt::TableEvent       inserted;
    inserted.rowInserts = {insert, 1};
    tukt::TableEvent removed;
    removed.rowDeletes = {remove, 1};
    tukt::TableEvent updated;
    updated.cellUpdates = {cell, 1};
    EXPECT_EQ(std::vector<std::string>(
                  {printedEvent(first.nodeId(), inserted),
                   printedEvent(second.nodeId(), updated),
                   printedEvent(first.nodeId(), removed)}),
              printedEvents(collector));
}

TEST(TableEventCollectorTest, ATransactionGivesOneMergedEntry)
{
    mejpi::TestContext        context;
    meji::TableEventCollector collector(&context);
    TableObject               table(&context);
    table.ready();
    // Until the transaction ends the table emits nothing. The insert and the cell change then
    // arrive as one event, hence one entry with one range of each sort.
    table.table().beginTransaction();
    table.table().insertRows(tukt::IndexRange{0, 1});
    table.table().setValue(4, 0, kemd::Datum::createInteger(1));
    EXPECT_TRUE(collector.events().empty()) << "nothing before the end";
    table.table().endTransaction();
    ASSERT_EQ(1u, collector.events().size());
    tukt::TableEvent event;
    collector.events()[0].builder.event(&event);
    EXPECT_EQ(1u, event.rowInserts.size());
    EXPECT_EQ(1u, event.cellUpdates.size());
}

TEST(TableEventCollectorTest, OnlyEmissionsOfObjectsReadyAfterConstructionCount)
{
    mejpi::TestContext context;
    TableObject        early(&context);
    // Ready before the collector exists, so this table keeps its initial instrumentor and its
    // later insert goes unrecorded.
    early.ready();
    PlainObject plain;
    meji::TableEventCollector collector(&context);
    const int plainId = context.createNode();
    // The collector does see this node become ready, but its object fails the cast to
    // `mejp::Instrumentable`, so no map entry is made.
    context.setNodeObject(plainId, &plain);
    TableObject late(&context);
    late.ready();
    EXPECT_EQ(1, collector.numInstrumentors()) << "only the later table";
    EXPECT_FALSE(collector.instrumentor(plainId));

    early.table().insertRows(tukt::IndexRange{0, 1});
    EXPECT_TRUE(collector.events().empty());

    // Operations reported without an event, and other names, add nothing.
    late.instrumentor()->begin("insertRows");
    late.instrumentor()->end();
    // This does carry an event, yet its operation name differs from "emitProcessEvent" and the
    // instrumentor drops it.
    late.instrumentor()->beginEvent("insertRows", tukt::TableEvent());
    EXPECT_TRUE(collector.events().empty());
}

TEST(TableEventCollectorTest, RemovedNodesAndClearedEventsAreNotCollected)
{
    mejpi::TestContext        context;
    meji::TableEventCollector collector(&context);
    TableObject               table(&context);
    TableObject               other(&context);
    table.ready();
    other.ready();
    table.table().insertRows(tukt::IndexRange{0, 1});
    // Clearing removes the entries only. The instrumentors stay attached, so the next insert is
    // collected as usual.
    collector.clearEvents();
    EXPECT_TRUE(collector.events().empty());
    other.table().insertRows(tukt::IndexRange{1, 2});
    ASSERT_EQ(1u, collector.events().size()) << "only the new one";
    EXPECT_EQ(other.nodeId(), collector.events()[0].nodeId);

    // Fetched before the removal, because the map forgets the instrumentor together with the node.
    auto kept = collector.instrumentor(table.nodeId());
    context.removeNode(table.nodeId());
    EXPECT_FALSE(kept->isAttached());
    EXPECT_EQ(1, collector.numInstrumentors());
    table.table().insertRows(tukt::IndexRange{0, 1});  // still holds it
    EXPECT_EQ(1u, collector.events().size());
}

TEST(TableEventCollectorTest, ADestroyedCollectorLeavesItsContextAndObjects)
{
    mejpi::TestContext context;
    TableObject        table(&context);
    // Declared outside the block, so that the instrumentor is still there to be examined after the
    // collector is destroyed.
    std::shared_ptr<meji::TableEventCollector::InstrumentorImp> kept;
    {
        meji::TableEventCollector collector(&context);
        table.ready();
        kept = collector.instrumentor(table.nodeId());
        ASSERT_TRUE(kept);
    }
    EXPECT_FALSE(kept->isAttached());
    // The table still calls the detached instrumentor, whose null collector pointer makes it
    // ignore the event.
    table.table().insertRows(tukt::IndexRange{0, 1});  // reaches nothing
    TableObject later(&context);
    later.ready();  // the context no longer knows the collector
    // No observer replaced its instrumentor, so it still has the one from its construction.
    EXPECT_TRUE(tukpi::NullInstrumentorUtil::isNull(later.instrumentor().get()));
}

TEST(TableEventCollectorTest, EntriesKeepTheEventsMovesEncoding)
{
    mejpi::TestContext        context;
    meji::TableEventCollector collector(&context);
    TableObject               table(&context);
    table.ready();
    const tukt::IndexRange ranges[] = {{1, 2}};
    // The version is 1 here. The entry's builder is constructed with it, so that the moves are
    // read back in the encoding they were written in.
    tukt::TableEvent       event(1);
    event.rowMoveRanges = {ranges, 1};
    // Sent by hand under the recorded operation name, so the test controls the version and needs
    // no table change.
    table.instrumentor()->beginEvent("emitProcessEvent", event);
    ASSERT_EQ(1u, collector.events().size());
    EXPECT_EQ(printedEvent(table.nodeId(), event),
              printed(collector.events()[0]));
}

}  // namespace tableeventcollector_test
