/*
 * Drives an IndexTable from script and compares row numbers, insert events, refusal messages and
 * call records. make() builds the table, wraps it in a script object and attaches the observer;
 * run() then evaluates text with that object as `t`. A test may call make() again: d_object and
 * d_table then stand for the newest table, and id() and run() follow it. Both need at least one
 * make() before them.
 */
#include <mejx_indextable.h>

#include <mejpi_testcontext.h>

#include <tukb_indexedtable.h>

#include <tukpi_testtableobserver.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mejx_indextable_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

class IndexTableTest : public ::testing::Test {
  protected:
    IndexTableTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }

    // A script table "t" named "keys", keyed by `columnName` if given.
    void make(int level, std::optional<std::string_view> columnName)
    {
        // Comes before construction, since the constructor writes its record at this level.
        d_context.setRecording(level, d_session);
        auto native = kyrma::ManagedPtrUtil::make<mejx::IndexTable>(
            nullptr, &d_engine, &d_context, nullptr, "keys", columnName);
        native->registerWithContext();
        d_object = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // `native` is empty after the move, so the typed pointer is fetched back from the script
        // object. It is borrowed.
        d_table  = dynamic_cast<mejx::IndexTable *>(d_object->hostedObject());
        // Attached to the underlying table itself, so events are seen whichever way a row is
        // added.
        d_table->indexedTable()->appendObserver(&d_observer);
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", d_object.get(),
                                     source);
    }

    std::string id() const { return std::to_string(d_table->nodeId()); }
    const Lines &log() const { return d_session->writer().log(); }

    // The context outlives the engine, which destroys the tables last.
    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    // Built before the engine and destroyed after it, as the member order dictates.
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    tukpi::TestTableObserver           d_observer;
    ObjectPtr                          d_object;
    mejx::IndexTable                  *d_table = nullptr;
};

TEST_F(IndexTableTest, AKeyGetsOneRowAndOneInsertEvent)
{
    make(0, std::nullopt);
    // The first 'a' creates row 0 and the second finds it again. The number 2 creates row 1, and
    // 'b' is only looked up, so it gives -1 and adds nothing.
    EXPECT_EQ("0 0 1 -1", run("[t.getRecordIndex('a'), t.getRecordIndex('a'),"
                              " t.getRecordIndex(2), t.recordIndex('b')]"
                              ".join(' ')"));
    EXPECT_EQ(2, d_table->indexedTable()->numRows());
    // One event for each new key: one row at 0, then one row at 1. The repeated 'a' and the
    // missing 'b' raise none.
    EXPECT_EQ(Lines({"{ version 0 rowInserts [(0, 1)] }",
                     "{ version 0 rowInserts [(1, 1)] }"}),
              d_observer.events());
    // An unknown key changes nothing.
    EXPECT_EQ("-1 2", run("t.recordIndex('zz') + ' ' + t.rows"));
    EXPECT_EQ(2u, d_observer.events().size());
}

TEST_F(IndexTableTest, NullIsAKeyAndScriptValuesAreRefused)
{
    make(0, std::nullopt);
    // Null is a key like any other: the first call gives it row 0 and the second finds it there.
    EXPECT_EQ("0 0", run("t.getRecordIndex(null) + ' ' + t.recordIndex(null)"));
    struct Case {
        const char *key;
        const char *message;
    };
    const Case cases[] = {
        {"undefined", "'undefined' is not a valid type, please use 'null'"},
        {"{}", "'object'/'array'/'function' is not a valid type"},
        {"[1]", "'object'/'array'/'function' is not a valid type"},
        {"function () {}", "'object'/'array'/'function' is not a valid type"},
    };
    for (const Case &c : cases) {
        for (const char *member : {"getRecordIndex", "recordIndex"}) {
            // For the key {} and recordIndex the text becomes try { t.recordIndex({}); 'no error'
            // } catch (e) { e.message }. A key accepted by mistake therefore shows up as 'no
            // error' in the comparison.
            const std::string source = std::string("try { t.") + member + "(" +
                                       c.key + "); 'no error' } catch (e) {"
                                       " e.message }";
            EXPECT_EQ(c.message, run(source)) << member << " " << c.key;
        }
    }
    // Only the row for null exists, so none of the eight refused calls added one.
    EXPECT_EQ(1, d_table->indexedTable()->numRows());
}

TEST_F(IndexTableTest, TheRecordsOfConstructionAndLookups)
{
    struct Case {
        std::optional<std::string_view> columnName;
        Lines                            construction;
    };
    // The two constructions differ in one line: 'columnName' appears only when a name was passed.
    const Case cases[] = {
        {std::nullopt,
         {"int 'modelId' 0", "string 'name' keys", "release", "end call"}},
        {"id",
         {"int 'modelId' 0", "string 'name' keys", "string 'columnName' id",
          "release", "end call"}},
    };
    for (const Case &c : cases) {
        d_session->writer().clear();
        make(2, c.columnName);
        // Built after make(), because id() must name the table made in this round.
        Lines expected{"begin " + id() + " IndexTable 1"};
        expected.insert(expected.end(), c.construction.begin(),
                        c.construction.end());
        EXPECT_EQ(expected, log());
    }
    // From here on the table is the one from the last case, keyed by "id". Only the record of the
    // call is compared, not the row it returns.
    d_session->writer().clear();
    run("t.getRecordIndex('k')");
    EXPECT_EQ(Lines({"begin " + id() + " getRecordIndex 0", "datum 'key' \"k\"",
                     "release", "end call"}),
              log());
    // A new table at another level; its construction record is cleared away before the lookup. At
    // this level the record has neither the key nor a release line, unlike the one above.
    make(3, std::nullopt);
    d_session->writer().clear();
    run("t.recordIndex('k')");
    EXPECT_EQ(Lines({"begin " + id() + " recordIndex 5", "end call"}), log());
}

TEST_F(IndexTableTest, AKeyColumnGivenByNameHoldsTheKeys)
{
    // The key column is named before it exists; the script inserts it afterwards, ahead of the
    // first key.
    make(0, std::string_view("id"));
    run("t.insertColumn(0, 'id', 0); t.insertColumn(1, 'v', 0);");
    // Reading column 0 of row 1 gives k2, so adding a key also fills the key column of its new
    // row.
    EXPECT_EQ("0 1 k2", run("[t.getRecordIndex('k1'), t.getRecordIndex('k2'),"
                            " t.getValue(1, 0)].join(' ')"));
}

TEST_F(IndexTableTest, DisposalReleasesTheTable)
{
    make(0, std::nullopt);
    // Has to happen before dispose(): afterwards indexedTable() is null and the observer could not
    // be reached for removal.
    d_table->indexedTable()->removeObserver(&d_observer);
    d_table->dispose();
    // Both ways to the table are gone, the typed pointer and the handle kept by the base class.
    EXPECT_EQ(nullptr, d_table->indexedTable());
    EXPECT_EQ(nullptr, d_table->table());
}

}  // namespace
}  // namespace mejx_indextable_t
