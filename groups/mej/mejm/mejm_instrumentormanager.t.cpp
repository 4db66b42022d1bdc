/*
 * Tests the instrumentor manager with real tables on a test context and compares the log of a test
 * session line by line. The fixture holds context, engine, session and manager; `makeTable`
 * registers a table, and a manager attached by then answers by giving it an instrumentor. Tests
 * clear the session's log after the set-up, so that the expected lines cover just the operation
 * under test. One test drives an instrumentor directly, without a manager, to check how an event's
 * lists are written for different move forms.
 */
#include <mejm_instrumentormanager.h>

#include <mejpi_mutabletablepartialimp.h>
#include <mejpi_testcontext.h>

#include <mejgc_object.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_mutabletable.h>

#include <tukt_tableevent.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace instrumentormanager_test {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// A minimal scriptable table with one column "c" of any type and five rows, enough for the tests
// to insert rows at index 3.
class Table : public mejpi::MutableTablePartialImp {
  public:
    Table(zukp::Engine *engine, mejgc::Context *context)
    : MutableTablePartialImp(engine, context, nullptr, "t", "BasicTable")
    {
        auto table = kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr);
        const tukp::ColumnInfo info("c", tukp::ColumnType::e_ANY);
        table->insertCols(0, &info, 1);
        table->appendRows(5);
        // The table gets its rows and column before it is handed over, and `initRecording` runs
        // last, once there is a table.
        setTable(kyrma::ManagedPtr<tukp::MutableTable>(std::move(table)));
        initRecording();
    }
    static void blueprint(zukt::Blueprint *blueprint)
    {
        registerScriptMethods(blueprint);
        blueprint->setName("BasicTable");
    }
};

// A data-layer object that takes no instrumentor.
struct PlainObject : mejgc::Object {
    void              detach() override {}
    int               nodeId() const override { return 0; }
    std::string_view  kindName() const override { return "Model"; }
    std::string_view  name() const override { return "m"; }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

class InstrumentorManagerTest : public ::testing::Test {
  protected:
    InstrumentorManagerTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    , d_manager(std::make_shared<mejm::InstrumentorManager>())
    {
    }
    // Detaches while the context is still alive, since the members are destroyed only after this
    // body; it does nothing for tests that never attached or have already detached.
    ~InstrumentorManagerTest() override { d_manager->detach(); }

    // A new table (its node gets its object at registration).
    Table *makeTable()
    {
        auto native = kyrma::ManagedPtrUtil::make<Table>(nullptr, &d_engine,
                                                         &d_context);
        native->registerWithContext();
        d_objects.push_back(zuki::FactoryUtil::create(&d_engine,
                                                      std::move(native)));
        // `native` was moved into the script object, so the table is fetched back from there. The
        // pointer is borrowed: `d_objects` keeps the owner until the fixture goes.
        return dynamic_cast<Table *>(d_objects.back()->hostedObject());
    }

    mejpi::TestContext                         d_context;
    v8::Isolate                               *d_isolate;
    v8::HandleScope                            d_scope;
    zu3i::Engine                               d_engine;
    std::shared_ptr<tucp::TestSession>         d_session;
    std::shared_ptr<mejm::InstrumentorManager> d_manager;
    std::vector<ObjectPtr>                     d_objects;
};

TEST_F(InstrumentorManagerTest, TablesOperationsAreRecordedWithTheirEvent)
{
    d_manager->attach(&d_context, d_session, 2);
    EXPECT_TRUE(d_manager->isObserving());
    Table *table = makeTable();
    ASSERT_EQ(1, d_manager->numInstrumentors());
    auto instrumentor = d_manager->instrumentor(table->nodeId());
    ASSERT_TRUE(instrumentor);
    EXPECT_TRUE(instrumentor->isActive());
    EXPECT_EQ(instrumentor, table->instrumentor());

    tukpi::TestTableObserver observer;  // the table emits to observers
    table->mutableTable()->appendObserver(&observer);
    // Drops what making the table may have logged, leaving only the insert below.
    d_session->writer().clear();
    table->mutableTable()->insertRows(tukt::IndexRange{3, 1});
    table->mutableTable()->removeObserver(&observer);
    const std::string id = std::to_string(table->nodeId());
    // The three "end" lines close the span, the array and the event in turn. The first "end call"
    // belongs to the emission and the second to `insertRows`, which was still open around it.
    EXPECT_EQ(Lines({"begin " + id + " insertRows 5",
                     "begin " + id + " emitProcessEvent 5", "object 'event'",
                     "array 'rowInserts'", "object ''", "int 'Start' 3",
                     "int 'Length' 1", "end", "end", "end", "release",
                     "end call", "end call"}),
              d_session->writer().log())
        << "the emission is recorded inside the insert";
    table->dispose();
}

TEST_F(InstrumentorManagerTest, BelowLevelTwoInstrumentorsRecordNothing)
{
    // An instrumentor is made at these levels too, but inactive although it has a session. Each
    // round uses its own manager and detaches it, so that the next one alone answers for the next
    // table.
    for (int level : {0, 1}) {
        auto manager = std::make_shared<mejm::InstrumentorManager>();
        manager->attach(&d_context, d_session, level);
        Table *table = makeTable();
        auto   made  = manager->instrumentor(table->nodeId());
        ASSERT_TRUE(made) << level;
        EXPECT_FALSE(made->isActive());
        d_session->writer().clear();
        table->mutableTable()->insertRows(tukt::IndexRange{0, 2});
        EXPECT_EQ(Lines{}, d_session->writer().log()) << level;
        manager->detach();
        table->dispose();
    }
}

TEST_F(InstrumentorManagerTest, TheEventArgumentListsOnlyWhatTheEventHolds)
{
    mejm::InstrumentorManager::InstrumentorImp instrumentor(nullptr, 7,
                                                            d_session, 3);
    // The fields are row start, row count, column start and column count: the log below shows Rows
    // from 2 with length 3 and Columns from 1 with length 1.
    const tukt::CellRange  cells[]   = {{2, 3, 1, 1}};
    const tukt::IndexMove  moves[]   = {{0, 4, 2}};
    const tukt::IndexRange ranges[]  = {{1, 1}, {0, 1}};
    const tukt::IndexRange deletes[] = {{5, 2}};

    tukt::TableEvent event;
    event.cellUpdates = tukt::Span<tukt::CellRange>(cells, 1);
    event.rowMoves    = tukt::Span<tukt::IndexMove>(moves, 1);
    // Set while the event still has move form 0, so the first log must leave these ranges out;
    // they count only once the version is 1.
    event.columnMoveRanges = tukt::Span<tukt::IndexRange>(ranges, 2);
    event.columnDeletes    = tukt::Span<tukt::IndexRange>(deletes, 1);
    instrumentor.beginEvent("emitProcessEvent", event);
    instrumentor.end();
    EXPECT_EQ(Lines({"begin 7 emitProcessEvent 5", "object 'event'",
                     "array 'columnDeletes'", "object ''", "int 'Start' 5",
                     "int 'Length' 2", "end", "end",
                     "array 'rowMoves'", "object ''", "int 'Destination' 0",
                     "object 'Source'", "int 'Start' 4", "int 'Length' 2",
                     "end", "end", "end",
                     "array 'cellUpdates'", "object ''", "object 'Rows'",
                     "int 'Start' 2", "int 'Length' 3", "end",
                     "object 'Columns'", "int 'Start' 1", "int 'Length' 1",
                     "end", "end", "end", "end", "release", "end call"}),
              d_session->writer().log())
        << "form 0: moves, not the permutation";

    d_session->writer().clear();
    event.version = 1;
    instrumentor.beginEvent("emitProcessEvent", event);
    instrumentor.end();
    const Lines log = d_session->writer().log();
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(),
                                   "array 'columnPermutation'"));
    // `rowMoves` is still filled, yet form 1 looks only at `rowMoveRanges`, which is empty, so the
    // row axis writes nothing.
    EXPECT_EQ(log.end(), std::find(log.begin(), log.end(), "array 'rowMoves'"));

    d_session->writer().clear();
    event.version = 2;
    // With updates and deletes emptied, only the move lists still hold data. Form 2 skips both
    // kinds, which leaves an "event" object with nothing in it.
    event.cellUpdates = {};
    event.columnDeletes = {};
    instrumentor.beginEvent("emitProcessEvent", event);
    instrumentor.end();
    EXPECT_EQ(Lines({"begin 7 emitProcessEvent 5", "object 'event'", "end",
                     "release", "end call"}),
              d_session->writer().log())
        << "another form writes neither kind of move";
}

TEST_F(InstrumentorManagerTest, RemovalSilencesTheNodesInstrumentor)
{
    d_manager->attach(&d_context, d_session, 2);
    Table *table = makeTable();
    Table *other = makeTable();
    // This shared pointer stands for an object that keeps its instrumentor after the manager has
    // dropped it from the map.
    auto   kept  = d_manager->instrumentor(table->nodeId());
    table->dispose();  // removes its node
    EXPECT_EQ(1, d_manager->numInstrumentors());
    EXPECT_FALSE(d_manager->instrumentor(table->nodeId()));
    EXPECT_FALSE(kept->isActive());
    EXPECT_EQ(0, kept->recordingLevel());
    EXPECT_FALSE(kept->session());
    d_session->writer().clear();
    // Calls on the silenced instrumentor must be harmless even though its session pointer is now
    // null.
    kept->begin("insertRows");
    kept->end();
    EXPECT_EQ(Lines{}, d_session->writer().log());

    auto last = d_manager->instrumentor(other->nodeId());
    d_manager->detach();
    EXPECT_FALSE(d_manager->isObserving());
    EXPECT_EQ(0, d_manager->numInstrumentors());
    EXPECT_FALSE(last->isActive());
    // The table itself is still in use after the detach; its insert runs but leaves no trace in
    // the log.
    other->mutableTable()->insertRows(tukt::IndexRange{0, 1});
    EXPECT_EQ(Lines{}, d_session->writer().log());
    d_manager->detach();  // a second detach does nothing
    other->dispose();
}

TEST_F(InstrumentorManagerTest, OnlyNewInstrumentableNodesGetOne)
{
    // Made before the attach, so its node was ready when nobody was observing.
    Table *before = makeTable();
    d_manager->attach(&d_context, d_session, 2);
    EXPECT_EQ(0, d_manager->numInstrumentors()) << "attach visits no node";

    PlainObject plain;
    const int   id = d_context.createNode();
    d_context.setNodeObject(id, &plain);
    EXPECT_EQ(0, d_manager->numInstrumentors());
    // The two removals leave `onNodeRemoved` at different points: the plain object fails the cast,
    // while the older table passes it but has no entry in the map.
    d_context.removeNode(id);
    d_context.removeNode(before->nodeId());
    EXPECT_EQ(0, d_manager->numInstrumentors());

    Table *after = makeTable();
    EXPECT_EQ(1, d_manager->numInstrumentors());
    EXPECT_TRUE(d_manager->instrumentor(after->nodeId()));
    before->dispose();
    after->dispose();
}

TEST_F(InstrumentorManagerTest, StartTakesTheContextsLevel)
{
    // The level is set on the context alone; `start` has to read it from there, and the table's
    // instrumentor shows that it is passed on.
    d_context.setRecording(3, d_session);
    d_manager->start(&d_context, d_session);
    EXPECT_EQ(3, d_manager->recordingLevel());
    EXPECT_EQ(d_session, d_manager->session());
    Table *table = makeTable();
    EXPECT_EQ(3, d_manager->instrumentor(table->nodeId())->recordingLevel());
    table->dispose();
}

}  // close namespace instrumentormanager_test
