/*
 * Checks the conversion of table events on its own, then the player with a real collector and test
 * context. `Emitter` plays the data-layer object: once it is ready, its events pass through the
 * instrumentor it was given to the collector, and `getTableEvents` returns them as a datum. Most
 * expectations compare JSON text, in which key order counts; whether maps are marked sorted is
 * checked on the datum itself.
 */
#include <mejarc_archiveplayer.h>

#include <meji_tableeventcollector.h>
#include <mejpi_testcontext.h>

#include <mejgc_object.h>
#include <mejp_instrumentable.h>

#include <tukpi_nullinstrumentor.h>
#include <tukt_tableevent.h>

#include <zukt_blueprint.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace archiveplayer_test {

// A failed encoding is recorded as a test failure without stopping, and whatever text there is
// goes back to the caller.
std::string json(const kemd::Datum &datum)
{
    std::string text;
    EXPECT_EQ(0, kemd::DatumJsonUtil::encodeToString(&text, datum));
    return text;
}

// Whether every map inside `datum` is marked sorted.
bool allMapsSorted(const kemd::Datum &datum)
{
    // JSON text can show the order of the keys but not this mark, so the tree is walked: maps are
    // checked and entered, arrays only entered, and any other value counts as sorted.
    if (datum.type() == kemd::Datum::e_MAP) {
        const kemd::DatumMapRef map = datum.theMap();
        if (!map.isSorted()) {
            return false;
        }
        for (int i = 0; i < map.size(); ++i) {
            if (!allMapsSorted(map[i].value())) {
                return false;
            }
        }
    }
    if (datum.type() == kemd::Datum::e_ARRAY) {
        const kemd::DatumArrayRef array = datum.theArray();
        for (int i = 0; i < int(array.length()); ++i) {
            if (!allMapsSorted(array[i])) {
                return false;
            }
        }
    }
    return true;
}

std::string converted(const tukt::TableEvent &event)
{
    // The allocator is declared before the value that uses it, so the value is destroyed first and
    // can still give its memory back.
    kyrma::TestAllocator allocator;
    kemd::ManagedDatum   value(&allocator);
    value.adopt(mejarc::tableEventToDatum(event, &allocator));
    EXPECT_TRUE(allMapsSorted(value.datum()));
    return json(value.datum());
}

TEST(TableEventToDatumTest, OnlyTheNonEmptyListsAppearSortedByKey)
{
    // Ranges are {position, count}, moves {destination, position, count}, and cells {rowStart,
    // rowCount, columnStart, columnCount}. The events below refer to these arrays through spans,
    // so the arrays must stay alive until the cases have run.
    const tukt::IndexRange rowInserts[] = {{0, 2}, {7, 1}};
    const tukt::IndexRange colDeletes[] = {{3, 1}};
    const tukt::IndexRange colInserts[] = {{0, 4}};
    const tukt::IndexRange rowDeletes[] = {{9, 3}};
    const tukt::IndexMove  rowMoves[]   = {{5, 1, 2}};
    const tukt::IndexMove  colMoves[]   = {{0, 2, 1}};
    const tukt::CellRange  cells[]      = {{2, 3, 1, 1}};
    const tukt::IndexRange ranges[]     = {{1, 2}};

    tukt::TableEvent cellOnly;
    cellOnly.cellUpdates = {cells, 1};
    tukt::TableEvent moveOnly;
    moveOnly.rowMoves = {rowMoves, 1};
    // Row inserts are assigned first, yet "cellUpdates" comes first in the expected text, because
    // the order follows the keys.
    tukt::TableEvent insertsAndCells;
    insertsAndCells.rowInserts  = {rowInserts, 2};
    insertsAndCells.cellUpdates = {cells, 1};
    tukt::TableEvent columns;
    columns.columnDeletes = {colDeletes, 1};
    columns.columnInserts = {colInserts, 1};
    columns.columnMoves   = {colMoves, 1};
    columns.rowDeletes    = {rowDeletes, 1};
    // Range-form moves have no key in the result but make the event non-empty, hence the expected
    // {} below, where the empty event gives null.
    tukt::TableEvent rangeMovesOnly(1);
    rangeMovesOnly.rowMoveRanges    = {ranges, 1};
    tukt::TableEvent columnRangesOnly(1);
    columnRangesOnly.columnMoveRanges = {ranges, 1};

    const struct {
        const char      *label;
        tukt::TableEvent event;
        const char      *expected;
    } k_CASES[] = {
        {"empty", tukt::TableEvent(), "null"},
        {"cells", cellOnly,
         R"({"cellUpdates":[{"Columns":{"Length":1,"Start":1},)"
         R"("Rows":{"Length":3,"Start":2}}]})"},
        {"row move", moveOnly,
         R"({"rowMoves":[{"Destination":5,"Source":{"Length":2,"Start":1}}]})"},
        {"inserts and cells", insertsAndCells,
         R"({"cellUpdates":[{"Columns":{"Length":1,"Start":1},)"
         R"("Rows":{"Length":3,"Start":2}}],)"
         R"("rowInserts":[{"Length":2,"Start":0},{"Length":1,"Start":7}]})"},
        {"columns", columns,
         R"({"columnDeletes":[{"Length":1,"Start":3}],)"
         R"("columnInserts":[{"Length":4,"Start":0}],)"
         R"("columnMoves":[{"Destination":0,"Source":{"Length":1,"Start":2}}],)"
         R"("rowDeletes":[{"Length":3,"Start":9}]})"},
        {"row ranges only", rangeMovesOnly, "{}"},
        {"column ranges only", columnRangesOnly, "{}"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.expected, converted(c.event)) << c.label;
    }
}

// A data-layer object that emits events through the instrumentor it got.
class Emitter : public mejgc::Object, public mejp::Instrumentable {
  public:
    explicit Emitter(mejgc::Context *context)
    : d_context_p(context)
    , d_id(context->createNode())
    , d_instrumentor(tukpi::NullInstrumentorUtil::makeShared())
    {
    }
    // Attaching the object to its node is what makes it visible to the context's observers. A
    // collector has to exist by then to hand over its instrumentor.
    void ready() { d_context_p->setNodeObject(d_id, this); }
    void emit(const tukt::TableEvent &event)
    {
        // One emission is a begin and an end call; the event and the arrays behind its spans are
        // still alive through both.
        d_instrumentor->beginEvent("emitProcessEvent", event);
        d_instrumentor->end();
    }

    void              detach() override {}
    int               nodeId() const override { return d_id; }
    std::string_view  kindName() const override { return "Table"; }
    std::string_view  name() const override { return "t"; }
    kyrma::Allocator *allocator() const override { return nullptr; }
    // Replaces the instrumentor that `emit` uses, which is how the collector gets to see this
    // object's events.
    std::string_view  setInstrumentor(
        const std::shared_ptr<tukp::Instrumentor> &instrumentor) override
    {
        d_instrumentor = instrumentor;
        return "t";
    }
    void clearInstrumentor() override
    {
        // Goes back to the one that does nothing instead of a null pointer, since `emit` calls
        // through it without a check.
        d_instrumentor = tukpi::NullInstrumentorUtil::makeShared();
    }

  private:
    mejgc::Context                     *d_context_p;
    int                                 d_id;
    std::shared_ptr<tukp::Instrumentor> d_instrumentor;
};

// Member order matters: the player uses the allocator and the context, so it is declared last and
// destroyed first.
class ArchivePlayerTest : public ::testing::Test {
  protected:
    ArchivePlayerTest()
    : d_player(nullptr, &d_context, &d_allocator)
    {
    }

    std::string tableEvents()
    {
        // Fetches the events afresh on each call and returns them as text, so nothing refers to
        // `result` once it is destroyed.
        kemd::ManagedDatum result(&d_allocator);
        return json(d_player.getTableEvents(&result));
    }

    kyrma::TestAllocator  d_allocator;
    mejpi::TestContext    d_context;
    mejarc::ArchivePlayer d_player;
};

TEST_F(ArchivePlayerTest, TrackedEventsComeOutInEmissionOrderWithTheirNodes)
{
    EXPECT_EQ("null", tableEvents()) << "before tracking";
    d_player.clearTableEvents();  // nothing to clear: no effect
    d_player.trackTableEvents();
    // The address is kept to show that a second tracking call neither replaces the collector nor
    // loses its events.
    const meji::TableEventCollector *collector = d_player.collector();
    ASSERT_TRUE(collector);
    d_player.trackTableEvents();
    EXPECT_EQ(collector, d_player.collector()) << "a second call keeps it";
    EXPECT_EQ("null", tableEvents()) << "no change yet";

    Emitter first(&d_context);
    Emitter second(&d_context);
    // Both objects become ready after tracking began, so both are given the collector's
    // instrumentor.
    first.ready();
    second.ready();
    const tukt::IndexRange inserts[] = {{3, 1}};
    const tukt::CellRange  cells[]   = {{2, 3, 1, 1}};
    tukt::TableEvent       inserted;
    inserted.rowInserts = {inserts, 1};
    tukt::TableEvent updated;
    updated.cellUpdates = {cells, 1};
    // The object created second emits first. The expected array therefore starts with its node,
    // which tells emission order apart from creation order.
    second.emit(updated);
    first.emit(inserted);

    // Node ids are handed out by the context at run time, so they are spliced into the expected
    // text.
    const std::string a = std::to_string(first.nodeId());
    const std::string b = std::to_string(second.nodeId());
    EXPECT_EQ(R"([{"event":{"cellUpdates":[{"Columns":{"Length":1,"Start":1},)"
              R"("Rows":{"Length":3,"Start":2}}]},"nodeId":)" + b + "},"
              R"({"event":{"rowInserts":[{"Length":1,"Start":3}]},"nodeId":)"
                  + a + "}]",
              tableEvents());
    kemd::ManagedDatum result(&d_allocator);
    EXPECT_TRUE(allMapsSorted(d_player.getTableEvents(&result)));

    // Clearing drops the collected events but not the collector or its link to the objects: the
    // next event of `first` is collected again, as the only entry.
    d_player.clearTableEvents();
    EXPECT_EQ("null", tableEvents());
    first.emit(updated);
    EXPECT_EQ(R"([{"event":{"cellUpdates":[{"Columns":{"Length":1,"Start":1},)"
              R"("Rows":{"Length":3,"Start":2}}]},"nodeId":)" + a + "}]",
              tableEvents());
}

// Disposes the player while its context lives on, as a context that outlasts the script object
// would see it.
TEST_F(ArchivePlayerTest, DisposeLeavesTheContextsObservers)
{
    d_player.trackTableEvents();
    d_player.dispose();
    EXPECT_FALSE(d_player.collector());
    EXPECT_EQ(nullptr, d_player.context());
    Emitter later(&d_context);
    // Would hand the object to a collector that is still registered; the player's collector was
    // destroyed in `dispose`, so it must have left the context by now.
    later.ready();  // reaches no collector
    d_player.trackTableEvents();  // without a context: nothing
    EXPECT_FALSE(d_player.collector());
}

// `blueprint` is static, so the script names can be checked without an engine, a context or a
// player.
TEST(ArchivePlayerClassTest, TheClassHasItsThreeMethods)
{
    zukt::Blueprint blueprint;
    mejarc::ArchivePlayer::blueprint(&blueprint);
    for (const char *name :
         {"trackTableEvents", "clearTableEvents", "getTableEvents"}) {
        EXPECT_NE(nullptr, blueprint.find(name)) << name;
    }
}

}  // namespace archiveplayer_test
