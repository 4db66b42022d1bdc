/*
 * Drives the adapters in two ways, with scripts run on a V8 engine and with direct calls of a
 * bound native function, and compares results, error texts and the recorded log. The fixture sets
 * recording to level 2, make() builds and registers a native adapter and wraps it in a script
 * object, and run() evaluates a source in which that object is `t`. The log accumulates in the
 * shared session, so tests clear its writer where they need to see one step alone.
 */
#include <mejpi_tableadapter.h>

#include <mejpi_indexedtableadapter.h>
#include <mejpi_testcontext.h>

#include <mejgc_model.h>

#include <tukb_basictable.h>
#include <tukb_indexedtable.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columntype.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tableadapter_test {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// The least a table needs of a model: a node id to link to and to record. With a null
// scriptObject(), reading `model` on a table built over it gives the "Table does not have a model"
// error.
class Model : public mejgc::Model {
  public:
    // The id is taken from the context itself, because the table's constructor links the model's
    // node to its own there.
    explicit Model(mejgc::Context *context)
    : d_id(context->createNode())
    {
    }
    void                detach() override {}
    int                 nodeId() const override { return d_id; }
    std::string_view    kindName() const override { return "Model"; }
    std::string_view    name() const override { return "m"; }
    kyrma::Allocator   *allocator() const override { return nullptr; }
    zukp::ScriptObject *scriptObject() const override { return nullptr; }
    const mejt::ModelOptions &options() const override
    {
        std::abort();  // these tests never ask; the type is not known here
    }
    std::shared_ptr<tuzz::LumoEnvironment> environment() const override
    {
        return nullptr;
    }

  private:
    int d_id;
};

// The script classes as the archive reader registers them.
struct IndexedClass : mejpi::IndexedTableAdapter {
    using IndexedTableAdapter::IndexedTableAdapter;
    // The members come from the adapter and the script name from here; callFindKey() uses this
    // blueprint to look up "findKey".
    static void blueprint(zukt::Blueprint *blueprint)
    {
        registerScriptMethods(blueprint);
        blueprint->setName("IndexedTableAdapter");
    }
};
struct PlainClass : mejpi::TableAdapter {
    using TableAdapter::TableAdapter;
    static void blueprint(zukt::Blueprint *blueprint)
    {
        registerScriptMethods(blueprint);
        blueprint->setName("TableAdapter");
    }
};

// Keys "k0", "k1", ... in column 0, values in column 1.
kyrma::ManagedPtr<tukb::IndexedTable> makeIndexed(int rows)
{
    // The table is keyed by its "key" column, which is then inserted as column 0.
    auto table = kyrma::ManagedPtrUtil::make<tukb::IndexedTable>(
                                   nullptr, tukp::ColumnId(std::string_view("key")));
    const tukp::ColumnInfo infos[] = {{"key", tukp::ColumnType::e_STRING},
                                      {"value", tukp::ColumnType::e_INT}};
    table->insertCols(0, infos, 2);
    for (int i = 0; i < rows; ++i) {
        kemd::ManagedDatum key;
        key.adopt(kemd::Datum::copyString("k" + std::to_string(i),
                                          key.allocator()));
        bool added = false;
        // The keys differ, so each call adds a row and row i holds "k<i>" with the value 10 * i:
        // three rows give k0 = 0, k1 = 10 and k2 = 20.
        const int row = table->getAddRowNumber(key.datum(), &added);
        table->setValue(row, 1, kemd::Datum::createInteger(10 * i));
    }
    return table;
}

kyrma::ManagedPtr<tukp::Table> makePlain(int rows)
{
    auto table = kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr);
    // One column that takes values of whatever type; the cells stay unset, since the tests read
    // the row count alone.
    const tukp::ColumnInfo info("c", tukp::ColumnType::e_ANY);
    table->insertCols(0, &info, 1);
    table->appendRows(rows);
    return kyrma::ManagedPtr<tukp::Table>(std::move(table));
}

class TableAdapterTest : public ::testing::Test {
  protected:
    TableAdapterTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        // Level 2 is one of the two levels at which a construction is recorded; a test that needs
        // another level calls setRecording() again.
        d_context.setRecording(2, d_session);
    }

    template <class CLASS, class TABLE>
    ObjectPtr make(mejgc::Model *model, TABLE table, const char *name)
    {
        // The adapter is made with its constructor's default allocator, and `table` is moved
        // through, so it must be a managed pointer the adapter's constructor accepts.
        auto native = kyrma::ManagedPtrUtil::make<CLASS>(
                 nullptr, &d_engine, &d_context, model, std::move(table), name);
        native->registerWithContext();
        // The script object now owns the way to the native one: tests get it back with
        // hostedObject() and a dynamic_cast.
        return zuki::FactoryUtil::create(&d_engine, std::move(native));
    }

    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }

    // Calls the bound function without the engine, so the test sees the error code and message as
    // the call context holds them. Gives "<code> <message>" for an error and the row number as
    // text otherwise; `self` may host a different class on purpose.
    std::string callFindKey(zukp::ScriptObject *self, kemd::Datum key)
    {
        zukt::Blueprint blueprint;
        IndexedClass::blueprint(&blueprint);
        // The call context allocates from this arena, so the message is copied into a std::string
        // before both go out of scope.
        kemma::LocalSequentialAllocator<4096> arena;
        zukt::CallContext                     context(&arena);
        const kemd::Datum result =
            blueprint.find("findKey")->method()(self, &context,
                                                zukt::CallArgs(&key, 1));
        if (context.hasError()) {
            const kemd::DatumError error = context.pendingError();
            return std::to_string(error.code()) + " " +
                   std::string(error.message());
        }
        return std::to_string(result.theInteger());
    }

    const Lines &log() const { return d_session->writer().log(); }

    // The declaration order counts: members are built downwards and destroyed upwards, so the
    // handle scope is open before the engine is built and closes after it is gone, and the context
    // outlives them all.
    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
};

TEST_F(TableAdapterTest, FindKeyGivesTheRowOfAKey)
{
    ObjectPtr object = make<IndexedClass>(nullptr, makeIndexed(3), "instances");
    // "k2" is row 2 and "k0" row 0; an unknown key and a missing argument both give -1 and raise
    // no error.
    EXPECT_EQ("2,0,-1,-1",
              run(object.get(), "[t.findKey('k2'), t.findKey('k0'),"
                                " t.findKey('nope'), t.findKey()].join()"));
    EXPECT_EQ("3,instances,IndexedTableAdapter",
              run(object.get(), "[t.rows, t.name, t.typeName].join()"));
    EXPECT_EQ(Lines{}, log()) << "the indexed adapter never records";
}

TEST_F(TableAdapterTest, FindKeyNeedsAnIndexedAdapter)
{
    // A plain adapter is a valid table but no IndexedTableAdapter: the cast finds nothing and
    // stores no error, so the call ends with the bad-'this' error that names the wanted class.
    ObjectPtr plain = make<PlainClass>(nullptr, makePlain(1), "archive");
    EXPECT_EQ("5 Type Error: expected 'mejpi::IndexedTableAdapter', but "
              "received 'bad 'this' argument' from thisArgument",
              callFindKey(plain.get(), kemd::Datum::createNull()));
}

TEST_F(TableAdapterTest, DisposedIndexedAdapterDoesNotReachItsTable)
{
    ObjectPtr object = make<IndexedClass>(nullptr, makeIndexed(2), "instances");
    auto *native = dynamic_cast<IndexedClass *>(object->hostedObject());
    tukb::IndexedTable *shown = native->indexedTable();
    EXPECT_NE(nullptr, shown);
    // Disposing may destroy the table, so `shown` is compared from here on and must not be
    // dereferenced.
    native->dispose();
    EXPECT_EQ(shown, native->indexedTable()) << "the pointer is kept";
    // The class still matches after disposal, so resolving gets as far as the disposed check and
    // stops there, before the member is called.
    EXPECT_EQ("2 The object has already been garbage collected.",
              callFindKey(object.get(), kemd::Datum::createNull()));
    // A direct native call passes no resolver, so findKey() itself has to give -1 although the
    // pointer is still set.
    EXPECT_EQ(-1, native->findKey(kemd::Datum::createNull()));
}

TEST_F(TableAdapterTest, ConstructionIsRecordedAtLevelsTwoAndThree)
{
    Model model(&d_context);
    for (int level : {1, 2, 3}) {
        // Each round starts with an empty log, otherwise the lines of level 2 would show up again
        // at level 3.
        d_session->writer().clear();
        d_context.setRecording(level, d_session);
        ObjectPtr object = make<PlainClass>(&model, makePlain(2), "archive");
        auto *native = dynamic_cast<PlainClass *>(object->hostedObject());
        const std::string id = std::to_string(native->nodeId());
        const Lines expected =
            level == 1
                ? Lines{}
                : Lines({"begin " + id + " TableAdapter 1",
                         "int 'modelId' " + std::to_string(model.nodeId()),
                         "string 'name' archive", "release", "end call"});
        EXPECT_EQ(expected, log()) << level;
        native->dispose();  // before the model goes
    }
}

TEST_F(TableAdapterTest, WithoutAModelTheConstructionRecordsMinusOne)
{
    ObjectPtr object = make<PlainClass>(nullptr, makePlain(2), "archive");
    const std::string id = std::to_string(
        dynamic_cast<PlainClass *>(object->hostedObject())->nodeId());
    EXPECT_EQ(Lines({"begin " + id + " TableAdapter 1", "int 'modelId' -1",
                     "string 'name' archive", "release", "end call"}),
              log());
    // Drops the construction's lines, so the next comparison sees the property read alone.
    d_session->writer().clear();
    EXPECT_EQ("2", run(object.get(), "t.rows"));
    // The property `rows` is logged under the native name numRows, with the count it returned as
    // 'value'.
    EXPECT_EQ(Lines({"begin " + id + " numRows 0", "int 'value' 2", "release",
                     "end call"}),
              log())
        << "its table calls are recorded";
}

}  // close namespace tableadapter_test
