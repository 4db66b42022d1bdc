/*
 * Checks the table from both sides: scripts run with the object as `t`, and the native pointer is
 * kept beside it. make() builds a table at a chosen recording level; the tests then compare the
 * recorded lines, the values scripts read back, the events an observer sees and how long the
 * stored table lives.
 */
#include <mejx_basictable.h>

#include <mejpi_testcontext.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <string>
#include <vector>

namespace mejx_basictable_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

class BasicTableTest : public ::testing::Test {
  protected:
    BasicTableTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }

    // The level is set and the log emptied before construction, because construction writes the
    // record that is compared. Ownership then moves into the script object, so d_table is only
    // borrowed from d_object.
    void make(int level)
    {
        d_context.setRecording(level, d_session);
        d_session->writer().clear();
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, "prices");
        native->registerWithContext();
        d_object = zuki::FactoryUtil::create(&d_engine, std::move(native));
        d_table  = dynamic_cast<mejx::BasicTable *>(d_object->hostedObject());
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", d_object.get(),
                                     source);
    }

    // The context outlives the engine, which destroys the tables last.
    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    // Members are initialised in declaration order, so d_isolate must stay ahead of this scope,
    // which is built from it.
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    ObjectPtr                          d_object;
    mejx::BasicTable                  *d_table = nullptr;
};

TEST_F(BasicTableTest, ANewTableIsEmptyAndRecordsModelAndName)
{
    // Both levels must give the same lines; modelId is 0 for the null model that make() passes.
    for (int level : {2, 3}) {
        make(level);
        EXPECT_EQ(Lines({"begin " + std::to_string(d_table->nodeId()) +
                             " BasicTable 1",
                         "int 'modelId' 0", "string 'name' prices", "release",
                         "end call"}),
                  d_session->writer().log())
            << level;
        EXPECT_EQ("0 0 BasicTable", run("t.rows + ' ' + t.columns + ' ' +"
                                        " t.typeName"));
    }
}

TEST_F(BasicTableTest, ScriptEditsReachTheStoredTableAndItsObservers)
{
    make(0);
    tukpi::TestTableObserver observer;
    d_table->basicTable()->appendObserver(&observer);
    EXPECT_EQ("2 1 7", run("t.insertColumn(0, 'p', 0); t.insertRows(0, 2);"
                           " t.setValue(1, 0, 7);"
                           " t.rows + ' ' + t.columns + ' ' + t.getValue(1, 0)"));
    // Three edits, three events: the column insert, the insert of both rows at once, and the cell
    // write. The reads add none.
    EXPECT_EQ(3u, observer.events().size());
    // The observer is a local that dies before the fixture's table, so it is detached here.
    d_table->basicTable()->removeObserver(&observer);
}

TEST_F(BasicTableTest, AHolderOfTheStoredTableOutlivesTheScriptObject)
{
    make(0);
    run("t.insertColumn(0, 'p', 0); t.insertRows(0, 3);");
    // Taken before dispose(), after which table() gives null.
    std::shared_ptr<tukp::Table> held = d_table->table();
    d_table->dispose();
    EXPECT_EQ(nullptr, d_table->basicTable());
    EXPECT_EQ(nullptr, d_table->table());
    // A count of one means that dispose() gave up the script object's own share.
    EXPECT_EQ(1, held.use_count());
    EXPECT_EQ(3, held->numRows());
}

}  // namespace
}  // namespace mejx_basictable_t
