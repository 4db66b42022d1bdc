/*
 * Drives the makers the way a script does: the tests run JavaScript against a real context, make a
 * table or view through it and compare a joined line of results. The fixture wraps the context,
 * which scripts see as dl, and publishes a fake model as the global that the table factories take
 * first. Where a view needs a base, a small BasicTable is made in the same script. The engine is
 * then asked for the blueprint under the class key, which shows that the maker passed the right
 * one.
 */
#include <mejm_tablemakers.h>

#include <mejm_contextscriptclass.h>
#include <mejm_datamodelcontext.h>

#include <mejt_modeloptions.h>

#include <mejp_zoneinfoprovider.h>
#include <mejp_moqservice.h>

#include <mejmoq_testbroker.h>
#include <mejmoq_testmodel.h>

#include <a_moqme_brokeroptions.h>

#include <moqit_modeldescriptor.h>
#include <moxu_symbol.h>

#include <kemd_datummapowningkeysbuilder.h>

#include <mejgc_contextnode.h>
#include <mejgc_model.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>

#include <kemt_datetime.h>
#include <koftzo_zoneinfocache.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mejm_tablemakers_t {
namespace {

using mejm::ContextScriptClass;
using mejm::DatamodelContext;
using zu3u::V8TestUtil;
typedef ContextScriptClass::Made Made;

// A model node of the context, enough to be a factory's first argument.
class FakeModel : public zukp::GarbageCollectable, public mejgc::Model {
  public:
    // Takes a node of the context at once, so the context must be alive and not null; the
    // destructor gives the node back.
    explicit FakeModel(DatamodelContext *context)
    : d_context_p(context)
    , d_id(context->createNode())
    {
    }
    // A null d_context_p means that detach has been called: no node is given back then, as the
    // context may already be gone.
    ~FakeModel() override
    {
        if (d_context_p) {
            d_context_p->removeNode(d_id);
        }
    }
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
    void detach() override { d_context_p = nullptr; }
    int               nodeId() const override { return d_id; }
    std::string_view  kindName() const override { return "Model"; }
    std::string_view  name() const override { return "m"; }
    kyrma::Allocator *allocator() const override { return nullptr; }
    const mejt::ModelOptions &options() const override { return d_options; }
    std::shared_ptr<tuzz::LumoEnvironment> environment() const override
    {
        return nullptr;
    }

  private:
    DatamodelContext  *d_context_p;
    int                d_id;
    mejt::ModelOptions d_options;
};

// The zone information an environment factory asks for: none.
class FakeZoneinfo : public zukp::GarbageCollectable, public mejp::ZoneinfoProvider {
  public:
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
    kyrma::ManagedPtr<koftzo::ZoneinfoCache> zoneinfoCache() override { return nullptr; }
};

// Gives the context fixed surroundings: the zone callback writes UTC and the two callbacks after
// it answer constants, so results don't depend on the machine's zone or clock.
kyrma::ManagedPtr<DatamodelContext> newContext(zukp::Engine *engine)
{
    return kyrma::ManagedPtrUtil::make<DatamodelContext>(
        nullptr, engine, DatamodelContext::SubscriptionManagerFunction(),
        [](std::string *zone) { *zone = "UTC"; },
        [] { return std::int64_t(0); }, [] { return kemt::Datetime(); },
        std::nullopt, nullptr, nullptr, nullptr, std::nullopt);
}

class TableMakersTest : public ::testing::Test {
  protected:
    TableMakersTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
        kyrma::ManagedPtr<DatamodelContext> owned = newContext(&d_engine);
        // Taken before the move, after which owned is empty. The wrapper owns the context, so this
        // pointer is just for use and must not be deleted.
        d_context = owned.get();
        d_made    = ContextScriptClass::wrapContext(&d_engine, std::move(owned));
        d_model   = ContextScriptClass::createObjectOrAbort(
            &d_engine,
            kyrma::ManagedPtrUtil::make<FakeModel>(nullptr, d_context),
            "test::FakeModel",
            [](zukt::Blueprint *b) { b->setName("FakeModel"); });
        // In this one call dl is the model and not the context. Storing it as a global makes it
        // reachable from the later scripts, where dl is the context; the closing 1 gives the
        // script a plain result.
        run(d_model.get(), "globalThis.model = dl; 1");
    }
    ~TableMakersTest() override
    {
        // The model may outlive the context when the engine frees it at
        // shutdown: it must not reach back into the context then.
        if (auto *model = dynamic_cast<FakeModel *>(d_model->hostedObject())) {
            model->detach();
        }
        d_context->dispose();
    }

    // Runs source with object bound to the name dl. A thrown exception comes back as text that
    // begins with "threw", so tests can expect it like a value. The inner scope frees the handles
    // of this run, and just the string leaves it. Globals stay between runs: a var from one call
    // can be used in the next.
    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "dl", object, source);
    }
    std::string run(const std::string &source)
    {
        return run(d_made.get(), source);
    }

    // The order of these members matters: the handle scope is opened on the isolate before the
    // engine is built and closed after the engine is gone, and the two wrapped objects are
    // released before the engine. The destructor body runs while they all still exist.
    v8::Isolate      *d_isolate;
    v8::HandleScope   d_scope;
    zu3i::Engine      d_engine;
    DatamodelContext *d_context = nullptr;
    Made              d_made;
    Made              d_model;
};

TEST_F(TableMakersTest, ScriptsMakeIndexTablesThroughTheContext)
{
    // getRecordIndex adds a key it hasn't met: 'a' gets 0, then 0 again, and 'b' gets 1.
    // recordIndex just looks, so the unknown 'c' gives -1 and adds nothing.
    EXPECT_EQ("Native$IndexTable IndexTable keys 0 0 1 -1",
              run("var t = dl.IndexTable(model, 'keys', 'id');"
                  "t.insertColumn(0, 'id', 0);"
                  "[t.constructor.name, t.typeName, t.name,"
                  " t.getRecordIndex('a'), t.getRecordIndex('a'),"
                  " t.getRecordIndex('b'), t.recordIndex('c')].join(' ')"));
    // The second table has no key column and adds no rows, yet it has two, with 'b' in row 1: it
    // shows the records added through the first.
    EXPECT_EQ("2 b", run("var u = dl.IndexTable(model, 'plain');"
                         "t.rows + ' ' + t.getValue(1, 0)"));
    EXPECT_EQ("threw Error: 'undefined' is not a valid type, please use 'null'",
              run("u.recordIndex(undefined)"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::IndexTable"));
}

TEST_F(TableMakersTest, ScriptsMakeBasicTablesThroughTheContext)
{
    // rows is read into the array before insertRows and again after it, hence first 0 and then 3.
    EXPECT_EQ("Native$BasicTable BasicTable 0 0 3",
              run("var b = dl.BasicTable(model, 'plain');"
                  "var r = [b.constructor.name, b.typeName, b.rows, b.columns];"
                  "b.insertColumn(0, 'x', 0); b.insertRows(0, 3);"
                  "r.push(b.rows); r.join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::BasicTable"));
}

TEST_F(TableMakersTest, ScriptsMakeSlotViewsThroughTheContext)
{
    // No base gives 0 rows, the base gives its 2 rows and 1 column, and setBase(null) empties the
    // view again.
    EXPECT_EQ("Native$SlotView SlotView 0 2 1 0",
              run("var s = dl.SlotView(model, 'slot');"
                  "var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'x', 0); b.insertRows(0, 2);"
                  "var r = [s.constructor.name, s.typeName, s.rows];"
                  "s.base = b; r.push(s.rows, s.columns);"
                  "s.setBase(null); r.push(s.rows); r.join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::SlotView"));
}

TEST_F(TableMakersTest, ScriptsMakeAlgorithmViewsOverTheirResolvers)
{
    // r knows one factory, 'copy', and seq holds r as its one resolver. The stage depends on b.x,
    // where b is the name given by "as", and names its single output after the parameter "out".
    // The update functions do nothing, since the test looks at the shape of the view and not at
    // computed values.
    run("var r = dl.ScriptAlgorithmResolverAdapter();"
        "var seq = dl.SequentialAlgorithmResolverAdapter(); seq.addResolver(r);"
        "r.registerFactory('copy', { getAlgorithm: function (p) { return {"
        "  numDependencies: function () { return 1 },"
        "  getDependency: function () { return 'b.x' },"
        "  numOutputColumns: function () { return 1 },"
        "  getOutputColumnName: function () { return p.out },"
        "  bind: function () { return true }, beginUpdate: function () {},"
        "  update: function () {}, endUpdate: function () {}, compute: function () {}"
        "} } });"
        "var b = dl.BasicTable(model, 'b'); b.insertColumn(0, 'x', 0); b.insertRows(0, 2);"
        "var options = { tables: [{ tableRep: b, as: 'b' }],"
        "  stages: [{ name: 's', factory: 'copy', parameters: { out: 'y' } }] }; 1");
    EXPECT_EQ("Native$AlgorithmView AlgorithmView 2 2 y",
              run("var v = dl.AlgorithmView(model, 'v', seq, options);"
                  "[v.constructor.name, v.typeName, v.rows, v.columns,"
                  " v.columnName(1)].join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejxa::AlgorithmView"));
    // An unknown factory name makes the configuration fail, and the script gets the error and no
    // view. The resolver r is passed directly here, without seq around it.
    EXPECT_EQ("threw Error: Failed to create algorithm factory!",
              run("options.stages[0].factory = 'none';"
                  "dl.AlgorithmView(model, 'w', r, options)"));
    // A table in the resolver's place is refused by type. The stages are emptied first, so the bad
    // factory name can't be what fails.
    EXPECT_EQ("threw Error: Type \"mejxa::AlgorithmResolverAdapter\" does not support "
              "this operation.",
              run("options.stages = []; dl.AlgorithmView(model, 'w', b, options)"));
}

TEST_F(TableMakersTest, ScriptsMakeRowSegmentViewsThroughTheContext)
{
    // A negative start counts from the end: -3 on 10 rows begins at base row 7. The 100 adds
    // nothing beyond the end of the base, so rows 7 to 9 remain.
    EXPECT_EQ("Native$RowSegmentView RowSegmentView 0 3 7",
              run("var v = dl.RowSegmentView(model, 'seg');"
                  "var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'x', 0); b.insertRows(0, 10);"
                  "var r = [v.constructor.name, v.typeName, v.rows];"
                  "v.setBaseTable(b, -3, 0, 100);"
                  "r.push(v.rows, v.viewToBase(0)); r.join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::RowSegmentView"));
}

TEST_F(TableMakersTest, ScriptsMakeTokenBufferViewsThroughTheContext)
{
    // The type name is BufferView, though the class is TokenBufferView. While buffering is on, the
    // base goes from 7 to 9 and the view still says 7; going over to interval buffering doesn't
    // release the change either. disableBuffering lets the 9 through.
    EXPECT_EQ("Native$TokenBufferView BufferView 2 false 7 true 7 9 false",
              run("var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'x', 0); b.insertRows(0, 2);"
                  "b.setValue(0, 0, 7);"
                  "var v = dl.TokenBufferView(model, 'tb', b, 3);"
                  "var r = [v.constructor.name, v.typeName, v.rows, v.buffering];"
                  "v.enableBuffering(); b.setValue(0, 0, 9);"
                  "r.push(v.getValue(0, 0), v.buffering);"
                  "v.enableIntervalBuffering(1000); r.push(v.getValue(0, 0));"
                  "v.disableBuffering(); r.push(v.getValue(0, 0), v.buffering);"
                  "r.join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::TokenBufferView"));
}

// A subscription table made through the context reaches the broker that
// the context's MOQ service has for its options, and shows the model.
TEST_F(TableMakersTest, ScriptsMakeMOQPubTablesThroughTheContext)
{
    // The broker is set in the context's service before the script runs, under options with zone
    // id NY. The script passes the same zone id, which is how its table finds this broker.
    a_moqme::BrokerOptions options;
    options.setZoneId("NY");
    auto broker = std::make_shared<mejmoq::MoqTestBroker>();
    mejp::MoqBrokerHandle held = d_context->moqService()->setBroker(options, broker);
    moqit::ModelDescriptor prices;
    prices.name = moxu::Symbol("prices");
    auto model = std::make_shared<mejmoq::MoqTestModel>(
        prices, std::vector<std::string>{"bid"});
    broker->registerModel(model);
    model->connect();
    EXPECT_EQ("Native$MOQPubTable MOQPubTable false true 0 2",
              run("var t = dl.MOQPubTable(model, 'p', {zoneId: 'NY'});"
                  "var r = [t.constructor.name, t.typeName, t.isSubscribed];"
                  "t.subscribe({modelName: 'prices', mutableRows: true, keyColumn: 'recordId',"
                  "             columns: [{field: 'bid', name: 'Bid'}]});"
                  "r.push(t.isSubscribed, t.rows, t.columns); r.join(' ')"));
    kemd::DatumMapOwningKeysBuilder builder;
    builder.pushBack("bid", kemd::Datum::createInteger(42));
    const kemd::Datum values = builder.commit();
    model->publish(kemd::Datum::createInteger(1), values);
    // The committed map is owned by the test and freed right after the publish. The script reads
    // 42 after that, so the table must not depend on this datum.
    kemd::Datum::destroy(values, nullptr);
    // One field was asked for but the table has two columns: the key column comes first, so bid is
    // read from column 1. Key 1 stands in row 0.
    EXPECT_EQ("1 42 0", run("[t.rows, t.getValue(0, 1), t.indexOfKey(1)].join(' ')"));
    EXPECT_EQ("false 0", run("t.unsubscribe(); [t.isSubscribed, t.rows].join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::MOQPubTable"));
    // With its maker cleared, the row fails with a message that names the class. The script runs
    // only if setMaker reports success; otherwise the empty string makes the comparison fail.
    EXPECT_EQ("The data-layer class 'mejx::MOQPubTable' of \"MOQPubTable\" is not available",
              ContextScriptClass::setMaker(ContextScriptClass::e_MOQ_PUB_TABLE, nullptr)
                  ? run("try { dl.MOQPubTable(model, 'q', 'm'); } catch (e) { e.message }")
                  : std::string());
    // The makers are set on the class and not on this context, so the real one is put back for
    // tests that run later in the same process.
    ContextScriptClass::setMaker(ContextScriptClass::e_MOQ_PUB_TABLE,
                                 &mejm::TableMakers::makeMOQPubTable);
}

TEST_F(TableMakersTest, ScriptsMakeIndexProviderViewsThroughTheContext)
{
    // The 7 is written through the view alone and read from both tables, so the second one shows
    // that the write reached the base.
    EXPECT_EQ("Native$IndexProviderView IndexProviderView 2 7 7",
              run("var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'x', 0); b.insertRows(0, 2);"
                  "var p = dl.IndexProviderView(model, 'ip', b);"
                  "p.setValue(1, 0, 7);"
                  "[p.constructor.name, p.typeName, p.rows, p.getValue(1, 0),"
                  " b.getValue(1, 0)].join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::IndexProviderView"));
}

TEST_F(TableMakersTest, ScriptsMakeSchemaViewsThroughTheContext)
{
    // One row for each base column: 'names' is the view's own column, and its row 1 gives y, the
    // name of base column 1.
    EXPECT_EQ("Native$SchemaView SchemaView 2 names y",
              run("var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'x', 0); b.insertColumn(1, 'y', 0);"
                  "var s = dl.SchemaView(model, 's', b, 'names');"
                  "[s.constructor.name, s.typeName, s.rows, s.columnName(0),"
                  " s.getValue(1, 0)].join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::SchemaView"));
}

TEST_F(TableMakersTest, ScriptsMakeUniqueViewsThroughTheContext)
{
    // The rows hold 0, 4 and 0, since the third argument of insertColumn is the value new rows
    // start with; that makes two distinct keys. Naming 'k' twice is accepted and the result is
    // still 2.
    EXPECT_EQ("Native$UniqueView UniqueView 2",
              run("var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'k', 0); b.insertRows(0, 3);"
                  "b.setValue(1, 0, 4);"
                  "var u = dl.UniqueView(model, 'u', b, 1, ['k', 'k']);"
                  "[u.constructor.name, u.typeName, u.rows].join(' ')"));
    for (const char *mode : {"-1", "2"}) {
        EXPECT_EQ("threw Error: selectMode is not a valid value",
                  run(std::string("dl.UniqueView(model, 'u', b, ") + mode +
                      ", ['k'])"))
            << mode;
    }
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::UniqueView"));
}

TEST_F(TableMakersTest, ScriptsMakeSuspendPermutationViewsThroughTheContext)
{
    // The row added while suspending is set stays unseen, so the view still has 2 rows; clearing
    // the flag brings it up to 3.
    EXPECT_EQ("Native$SuspendPermutationView false 2 3",
              run("var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'x', 0); b.insertRows(0, 2);"
                  "var s = dl.SuspendPermutationView(model, 's', b);"
                  "var r = [s.constructor.name, s.suspending];"
                  "s.suspending = true; b.insertRows(0, 1); r.push(s.rows);"
                  "s.suspending = false; r.push(s.rows); r.join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::SuspendPermutationView"));
}

TEST_F(TableMakersTest, ScriptsMakeIndexedViewsThroughTheContext)
{
    // getValue and rowIndex mirror each other: row 1 holds 2, and 2 leads back to row 1. A value
    // that isn't in the index gives -1.
    EXPECT_EQ("Native$IndexedView IndexedView 2 1 -1",
              run("var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'id', 0); b.insertRows(0, 3);"
                  "var v = dl.IndexedView(model, 'v', b, 'id');"
                  "[v.constructor.name, v.typeName, v.getValue(1, 0),"
                  " v.rowIndex(2), v.rowIndex(9)].join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::IndexedView"));
}

TEST_F(TableMakersTest, ScriptsMakeCrossJoinViewsThroughTheContext)
{
    // Each left row meets each right row, 2 times 3, while the columns are put side by side, 1
    // plus 2.
    EXPECT_EQ("Native$CrossJoinView CrossJoinView 6 3",
              run("var l = dl.BasicTable(model, 'l');"
                  "l.insertColumn(0, 'a', 0); l.insertRows(0, 2);"
                  "var r = dl.BasicTable(model, 'r');"
                  "r.insertColumn(0, 'b', 0); r.insertColumn(1, 'c', 0);"
                  "r.insertRows(0, 3);"
                  "var x = dl.CrossJoinView(model, 'x', l, r);"
                  "[x.constructor.name, x.typeName, x.rows, x.columns]"
                  ".join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::CrossJoinView"));
}

TEST_F(TableMakersTest, ScriptsMakeTransposeViewsThroughTheContext)
{
    EXPECT_EQ("Native$TransposeView TransposeView 1 4",
              run("var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'x', 0); b.insertRows(0, 4);"
                  "var t = dl.TransposeView(model, 't', b);"
                  "[t.constructor.name, t.typeName, t.rows, t.columns]"
                  ".join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::TransposeView"));
}

TEST_F(TableMakersTest, ScriptsMakePivotViewsThroughTheContext)
{
    // The view reports 0 by 0 straight after its construction although the base has 4 rows: the
    // test covers making it, not pivoting.
    EXPECT_EQ("Native$PivotView PivotView 0 0",
              run("var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'x', 0); b.insertRows(0, 4);"
                  "var p = dl.PivotView(model, 'p', b, { rows: ['x'] });"
                  "[p.constructor.name, p.typeName, p.rows, p.columns]"
                  ".join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::PivotView"));
}

TEST_F(TableMakersTest, ScriptsMakeRowCompositeViewsThroughTheContext)
{
    // setBases replaces the segment appended before it: the count is 2 and not 3, with 2 plus 3
    // rows. Removing segment 0 takes a away and leaves the 3 rows of b.
    EXPECT_EQ("Native$RowCompositeView RowCompositeView 0 2 5 1 3",
              run("var a = dl.BasicTable(model, 'a');"
                  "a.insertColumn(0, 'x', 0); a.insertRows(0, 2);"
                  "var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'x', 0); b.insertRows(0, 3);"
                  "var c = dl.RowCompositeView(model, 'c');"
                  "var r = [c.constructor.name, c.typeName, c.segments];"
                  "c.appendSegment(a); c.setBases([a, b]);"
                  "r.push(c.segments, c.rows);"
                  "c.removeSegment(0); r.push(c.segments, c.rows); r.join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::RowCompositeView"));
}

TEST_F(TableMakersTest, ScriptsMakeColumnSelectViewsThroughTheContext)
{
    // Without a selection both base columns show. The selection then reorders and renames them: y
    // comes first and x second under its alias, so columnIndex('alias') is 1. The inner array
    // joins itself with a comma, hence "y,alias".
    EXPECT_EQ("Native$ColumnSelectView ColumnSelectView 2 1 y,alias",
              run("var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'x', 0); b.insertColumn(1, 'y', 0);"
                  "var s = dl.ColumnSelectView(model, 's', b);"
                  "var r = [s.constructor.name, s.typeName, s.columns];"
                  "s.selection = [{source: 'y'}, {source: 'x', alias: 'alias'}];"
                  "r.push(s.columnIndex('alias'), [s.columnName(0),"
                  " s.columnName(1)]); r.join(' ')"));
    EXPECT_EQ("threw Error: 'source' must be specified!",
              run("s.selection = [{alias: 'q'}]"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::ColumnSelectView"));
}

// x is 2 * i + 1, so 1, 3 and 5, and the groups are A, A and B. With node 1, group A, collapsed,
// the 3 rows are A's header, B's header and B's row. Expanded there are 5: header 4, rows 1 and 3,
// header 5 and row 5.
TEST_F(TableMakersTest, ScriptsMakeAggregationViewsThroughTheContext)
{
    // The zone provider must be a script object to be passed to EnvironmentFactory, so it is
    // wrapped and made a global in the same way as the model.
    Made zones = ContextScriptClass::createObjectOrAbort(
        &d_engine, kyrma::ManagedPtrUtil::make<FakeZoneinfo>(nullptr), "test::Zoneinfo",
        [](zukt::Blueprint *b) { b->setName("Zoneinfo"); });
    run(zones.get(), "globalThis.zones = dl; 1");
    // Group A collapsed keeps its header row (sum 4); expanded, its rows.
    EXPECT_EQ("Native$AggregationView Table 3 4,1,3,5,5",
              run("var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'g', 0); b.insertColumn(1, 'x', 0);"
                  "b.insertRows(0, 3); var g = ['A', 'A', 'B'];"
                  "for (var i = 0; i < 3; ++i) { b.setValue(i, 0, g[i]);"
                  " b.setValue(i, 1, 2 * i + 1); }"
                  "globalThis.env = dl.EnvironmentFactory(zones, true);"
                  "var a = dl.AggregationView(model, 'a', b, {"
                  " rootSelector: {groupByColumn: {index: 0, defaultTemplate: 1}},"
                  " groupTemplates: [{id: 1, headers: [[{column: 1, value: 'sum'}]]}]"
                  "}, env);"
                  "a.setNodeExpanded(1, false, false);"
                  "var r = [a.constructor.name, a.objectType, a.rows];"
                  "a.setNodeExpanded(1, true, false); var v = [];"
                  "for (var i = 0; i < 5; ++i) v.push(a.getValue(i, 1));"
                  "r.push(v.join(',')); r.join(' ')"));
    // The maker lets the constructor's exception pass, and the factory makes it the script's
    // error.
    EXPECT_EQ("threw Error: 'rootSelector' must be specified! from <root>",
              run("dl.AggregationView(model, 'c', b, {}, env)"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::AggregationView"));
}

TEST_F(TableMakersTest, ScriptsMakeFilterViewsThroughTheContext)
{
    Made zones = ContextScriptClass::createObjectOrAbort(
        &d_engine, kyrma::ManagedPtrUtil::make<FakeZoneinfo>(nullptr), "test::Zoneinfo",
        [](zukt::Blueprint *b) { b->setName("Zoneinfo"); });
    run(zones.get(), "globalThis.zones = dl; 1");
    // Column a holds 0 to 3, and the first criterion leaves 1, 2 and 3. With the second, a row
    // must meet both, which leaves base rows 1 and 2; assigning criteria again filters the same
    // view anew.
    EXPECT_EQ("Native$FilterView FilterView 3 2 1,2",
              run("var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'a', 0); b.insertRows(0, 4);"
                  "for (var i = 0; i < 4; ++i) b.setValue(i, 0, i);"
                  "var f = dl.FilterView(model, 'f', b, dl.EnvironmentFactory(zones, true));"
                  "f.criteria = ['a > 0'];"
                  "var r = [f.constructor.name, f.typeName, f.rows];"
                  "f.criteria = ['a > 0', 'a < 3'];"
                  "r.push(f.rows, [f.viewToBase(0), f.viewToBase(1)]); r.join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::FilterView"));
}

TEST_F(TableMakersTest, ScriptsMakeWorksheetsWithAndWithoutABase)
{
    // One script class covers both forms, and typeName tells them apart. Column 0 of the second
    // worksheet comes from the base and column 1 is its own; the formula gives 5 + 2 = 7 in row 1.
    EXPECT_EQ("Native$Worksheet Worksheet 0 Native$Worksheet WorksheetView 2 false true 7",
              run("var w = dl.Worksheet(model, 'w');"
                  "var r = [w.constructor.name, w.typeName, w.columns];"
                  "var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'v_a', 0); b.insertRows(0, 2); b.setValue(1, 0, 5);"
                  "var v = dl.Worksheet(model, 'v', b);"
                  "v.insertColumn(1, 'x', 0); v.setColumnFormula(1, 'v_a[row] + 2');"
                  "r.push(v.constructor.name, v.typeName, v.columns,"
                  " v.isWorksheetColumn(0), v.isWorksheetColumn(1), v.getValue(1, 1));"
                  " r.join(' ')"));
    EXPECT_EQ("threw Error: 'column', 0 is not a worksheet column!",
              run("v.setColumnFormula(0, '1')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::Worksheet"));
}

TEST_F(TableMakersTest, ScriptsMakeWorksheetViewsOverABase)
{
    // In row 1 v_a is 6, so the added column gives 12. The formula calls row() as a function,
    // where the Worksheet test writes row as a plain name.
    EXPECT_EQ("Native$WorksheetView WorksheetView 1 2 sum 12",
              run("var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'v_a', 0); b.insertRows(0, 2); b.setValue(1, 0, 6);"
                  "var v = dl.WorksheetView(model, 'v', b);"
                  "var r = [v.constructor.name, v.typeName, v.columns];"
                  "v.appendColumn('sum', 'v_a[row()] * 2');"
                  "r.push(v.columns, v.columnName(1), v.getValue(1, 1)); r.join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::WorksheetView"));
}

TEST_F(TableMakersTest, ScriptsMakeSecondGenerationWorksheets)
{
    // The column is appended before there are any rows. After three are inserted, rows - 1 is 2,
    // and the formula gives 2 * 2 = 4 in the last one.
    EXPECT_EQ("Native$Worksheet2 Worksheet2 0 2 1 4",
              run("var w = dl.Worksheet2(model, 'w');"
                  "var r = [w.constructor.name, w.typeName, w.columns];"
                  "w.appendColumn('x', 'row() * 2'); w.insertRows(0, 3);"
                  "r.push(w.rows - 1, w.columns, w.getValue(2, 0)); r.join(' ')"));
    EXPECT_EQ("threw Error: function not yet implemented", run("w.removeColumns(0, 1)"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::v2::Worksheet"));
}

TEST_F(TableMakersTest, ScriptsMakeRowHistoryViews)
{
    Made zones = ContextScriptClass::createObjectOrAbort(
        &d_engine, kyrma::ManagedPtrUtil::make<FakeZoneinfo>(nullptr), "test::Zoneinfo",
        [](zukt::Blueprint *b) { b->setName("Zoneinfo"); });
    run(zones.get(), "globalThis.zones = dl; 1");
    // The base has two rows, 1 and 4 after the write. The third row read from the view, also 4,
    // comes from the change made while recording was on.
    EXPECT_EQ("Native$RowHistoryView RowHistoryView 2 1,4,4",
              run("var b = dl.BasicTable(model, 'b');"
                  "b.insertColumn(0, 'a', 0); b.insertRows(0, 2); b.setValue(0, 0, 1);"
                  "var h = dl.RowHistoryView(model, 'h', b,"
                  " dl.EnvironmentFactory(zones, true));"
                  "var r = [h.constructor.name, h.typeName, h.appendTrigger(['a', 'b'], 1)];"
                  "h.recording = true; b.setValue(1, 0, 4);"
                  "r.push([h.getValue(0, 0), h.getValue(1, 0), h.getValue(2, 0)]);"
                  " r.join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::RowHistoryView"));
}

TEST_F(TableMakersTest, ScriptsMakeSortViewsOfEitherGeneration)
{
    const char *source =
        "var b = dl.BasicTable(model, 'b');"
        "b.insertColumn(0, 'a', 0); b.insertRows(0, 3);"
        "b.setValue(0, 0, 2); b.setValue(1, 0, 0); b.setValue(2, 0, 1);";
    run(source);
    // The new-sort mode in two spellings, an argument of another type, and none at all, where the
    // comma is dropped too: each must be accepted and give the same order.
    for (const char *mode : {"'USE_NEW_SORTVIEW'", "'use_new_sortview'", "7", ""}) {
        std::string call = std::string("var s = dl.SortView(model, 's', b") +
                           (*mode ? std::string(", ") + mode : std::string()) + ");";
        // The values 2, 0, 1 sort to base rows 1, 2, 0: view row 0 is base row 1, and base rows 0
        // and 1 stand at view rows 2 and 0.
        EXPECT_EQ("Native$SortView SortView 1 2 0",
                  run(call + "s.criteria = [{column: 'a'}];"
                             "[s.constructor.name, s.typeName, s.viewToBase(0),"
                             " s.baseToView(0), s.baseToView(1)].join(' ')"))
            << mode;
    }
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::SortView"));
}

TEST_F(TableMakersTest, ScriptsMakeJoinViewsThroughTheContext)
{
    // The join is empty until it has a table and a selected column; one table alone gives its own
    // 2 rows and just the selected column.
    EXPECT_EQ("Native$JoinView JoinView 0 0 2 1",
              run("var a = dl.BasicTable(model, 'a');"
                  "a.insertColumn(0, 'id', 0); a.insertRows(0, 2);"
                  "var j = dl.JoinView(model, 'j');"
                  "var r = [j.constructor.name, j.typeName, j.rows, j.columns];"
                  "j.addTable('a', a); j.select('a', 'id');"
                  "r.push(j.rows, j.columns); r.join(' ')"));
    EXPECT_TRUE(d_engine.hasBlueprint("mejx::JoinView"));
}

}  // namespace
}  // namespace mejm_tablemakers_t
