/*
 * Drives the data source through scripts in a V8 engine and checks the outcome from several sides:
 * the text a script yields or the error it throws, the translator's records, name ids and
 * sections, and what the test context and session took down. The fixture puts one data source and
 * two tables into the script's globals, so a test calls `make` first and then works through `run`
 * and `error`. The tables differ in size, two rows against three, so a record count tells which
 * sections are in place. Raw pointers to the native objects stay with the fixture for checks made
 * without a script.
 */
#include <mejx_datasource.h>

#include <mejx_basictable.h>

#include <mejpi_testcontext.h>

#include <tujg_basicrecordtemplatefactory.h>
#include <tujg_eventlistener.h>
#include <tujg_recordevent.h>
#include <tujg_recordtemplatetranslator.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <tucp_testsession.h>

#include <tuzz_lumoenvironment.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mejx_datasource_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// Keeps each event as its printed text, so a test can compare a whole sequence with a list of
// strings and nothing refers to the event once the call is over.
struct Listener : tujg::EventListener {
    std::vector<std::string> events;
    void processEvent(const tujg::RecordEvent &event) override
    {
        std::ostringstream out;
        out << event;
        events.push_back(out.str());
    }
};

// A data source "ds" and tables "a" and "b" (columns "X" and "Kind", rows
// given by the test) as script globals.
class DataSourceTest : public ::testing::Test {
  protected:
    DataSourceTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    , d_environment(std::make_shared<tuzz::LumoEnvironment>(
                                              tuzz::LumoEnvironment::Config()))
    {
    }

    // Kept out of the constructor so that a test can choose the recording level; `d_source`, `d_a`
    // and `d_b` are null until it has run.
    void make(int level = 0)
    {
        d_context.setRecording(level, d_session);
        auto native = kyrma::ManagedPtrUtil::make<mejx::DataSource>(
            nullptr, &d_engine, &d_context, nullptr, "ds", d_environment);
        native->registerWithContext();
        // The raw pointer is taken before the next statement moves `native` into the script
        // object, after which `native` no longer holds it.
        d_source = native.get();
        d_object = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // The name is bound for this run; copying it to `globalThis` keeps it for later runs. The
        // tables need this most, since later scripts are run with only `ds` bound and still name
        // `a` and `b`. The closing 0 gives the script a plain result.
        run("ds", d_object.get(), "globalThis.ds = ds; 0");
        d_a = makeTable("a", 2);
        d_b = makeTable("b", 3);
    }

    // Column 0, "X", holds the row number and column 1, "Kind", a string; the rows must be
    // appended before their cells are set. The returned pointer doesn't own the table, whose
    // ownership moves into the script object kept in `d_tables`.
    mejx::BasicTable *makeTable(const char *name, int rows)
    {
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, name);
        native->registerWithContext();
        mejx::BasicTable *table = native.get();
        tukb::BasicTable *basic = table->basicTable();
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("X", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("Kind", tukp::ColumnType::e_UNKNOWN)};
        basic->insertCols(0, columns, 2);
        basic->appendRows(rows);
        for (int r = 0; r < rows; ++r) {
            basic->setValue(r, 0, kemd::Datum::createInteger(r));
            basic->setValue(r, 1, kemd::Datum::createStringRef("", nullptr));
        }
        d_tables.push_back(zuki::FactoryUtil::create(&d_engine, std::move(native)));
        run(name, d_tables.back().get(), std::string("globalThis.") + name +
                                             " = " + name + "; 0");
        return table;
    }

    // The handle scope drops the handles made during the run as it returns; the result is a
    // `std::string` and needs none of them.
    std::string run(const char *name, zukp::ScriptObject *object,
                    const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), name, object, source);
    }

    std::string run(const std::string &source)
    {
        return run("ds", d_object.get(), source);
    }

    // The text of the exception `source` throws, or "ok".
    std::string error(const std::string &source)
    {
        // `source` is pasted in as statements, with 'ok' after it as the value of the `try` block,
        // so a value that `source` itself yields is lost; use `run` to read one.
        const std::string text =
            run("try { " + source + "; 'ok' } catch (e) { String(e) }");
        const std::string prefix = "Error: ";
        // `rfind` from position 0 is a starts-with test. Only a plain "Error: " prefix is cut, so
        // a "TypeError: ..." keeps its class name and would not match a bare message.
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
    }

    // The reference outlives the temporary pointer only because the data source holds the
    // translator too. After `dispose` that pointer is null and this must not be called.
    tujg::RecordTemplateTranslator &translator() { return *d_source->translator(); }

    // The id of `name`, -1 when unknown.
    int idOf(std::string_view name)
    {
        // The bool is true when the name was not found, the reverse of what a reader may expect;
        // `propertyName` answers the same way, with false for a known id.
        const std::pair<int, bool> id = translator().propertyId(name);
        return id.second ? -1 : id.first;
    }

    // The context outlives the engine, which destroys the objects last.
    mejpi::TestContext                     d_context;
    v8::Isolate                           *d_isolate;
    // Opened before the engine is built and, as members die in reverse order, closed only after
    // the engine is gone.
    v8::HandleScope                        d_scope;
    zu3i::Engine                           d_engine;
    std::shared_ptr<tucp::TestSession>     d_session;
    std::shared_ptr<tuzz::LumoEnvironment> d_environment;
    ObjectPtr                              d_object;
    std::vector<ObjectPtr>                 d_tables;
    // These three do not own their objects: `d_object` and `d_tables` do, and growth of that
    // vector moves the owners but not the tables.
    mejx::DataSource                      *d_source = nullptr;
    mejx::BasicTable                      *d_a      = nullptr;
    mejx::BasicTable                      *d_b      = nullptr;
};

// The indices in a message are level, then position in the level: in the last case levels 0 and 1
// are good and so is `[2][0]`, so the 7 is reported as `template[2][1]`. Each case also checks
// that no template was stored under the name.
TEST_F(DataSourceTest, InvalidTemplatesGiveTheirOneMessage)
{
    make();
    const struct {
        const char *value;
        const char *message;
    } cases[] = {
        {"{}", "Array required for template argument!"},
        {"5", "Array required for template argument!"},
        {"[{}]", "Array required for template[0]"},
        {"[[5]]", "Object required for template[0][0]!"},
        {"[[[]]]", "Object required for template[0][0]!"},
        {"[[{}]]", "template[0][0] is not valid: This object must have 1 property but it has none!"},
        {"[[{a:{}, b:{}}]]", "template[0][0] is not valid: This object must have 1 property but it has 2!"},
        {"[[{t:5}]]", "template[0][0] is not valid: The 't' property must be an object!"},
        {"[[{t:[]}]]", "template[0][0] is not valid: The 't' property must be an object!"},
        {"[[{t:{}}, {u:{px:null}}]]", "template[0][1] is not valid: px has an invalid type!"},
        {"[[{t:{px:undefined}}]]", "template[0][0] is not valid: px cannot be undefined"},
        {"[[{t:{px:{expr:1}}}]]", "template[0][0] is not valid: px.expr must be a string!"},
        {"[[{t:{px:{}}}]]", "template[0][0] is not valid: px.expr must be a string!"},
        {"[[{t:{px:[1]}}]]", "template[0][0] is not valid: px must be an object!"},
        {"[[{t:{px:function(){}}}]]", "template[0][0] is not valid: px must be an object!"},
        {"[[{t:{px:new Date(0)}}]]", "template[0][0] is not valid: px has an invalid type!"},
        {"[[], [{t:{}}], [{u:{a:1}}, 7]]", "Object required for template[2][1]!"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.message, error(std::string("ds.addTemplate('x', ") + c.value + ")"))
            << c.value;
        EXPECT_FALSE(translator().hasTemplate("x")) << c.value;
    }
}

TEST_F(DataSourceTest, ValidTemplatesBecomeFactoryLevelsAndCells)
{
    make();
    // Each level is one record of a row: table "b" has 3 rows.
    const struct {
        const char *value;
        int         records;
    } cases[] = {
        {"[]", 0},
        {"[[]]", 3},
        {"[[{t:{}}]]", 3},
        {"[[{t:{n:1, d:2.5, s:'x', b:true, e:{expr:'X*2'}}}], [{u:{n:3}}]]", 6},
        {"[[], [], []]", 9},
    };
    // The record count is levels times rows: two levels over the three rows of `b` give 6, three
    // empty levels give 9, and no level gives 0. What a level contains does not change the count.
    // The section is removed at the end of each pass because the next one uses the name 's' again.
    for (const auto &c : cases) {
        EXPECT_EQ("ok", error(std::string("ds.appendSection('s', b, 'Kind', ") +
                              c.value + ")"))
            << c.value;
        EXPECT_EQ(c.records, translator().numRows()) << c.value;
        EXPECT_EQ("ok", error("ds.removeSection('s')"));
    }
}

// Ids are given in the order names are read. The template name 't' takes 0, "cellId" keeps 79
// without moving the counter, "fresh" takes 1, and the cell named 't' finds the 0 already given.
TEST_F(DataSourceTest, NamesShareOneIdSpaceAndFixedNamesKeepTheirIds)
{
    make();
    EXPECT_EQ("ok", error("ds.addTemplate('t', [[{t:{cellId:1, fresh:2, t:3}}]])"));
    EXPECT_EQ(0, idOf("t"));
    EXPECT_EQ(79, idOf("cellId"));
    EXPECT_EQ(1, idOf("fresh"))
        << "the next free id after the template name";
    // A failed parse keeps the names read before the failure.
    EXPECT_NE("ok", error("ds.addTemplate('u', [[{tpl:{first:1, bad:null}}]])"));
    // The failed parse used up 2 and 3 for 'tpl' and 'first', while 'bad' got no id because its
    // value was refused. Parsing the same names again finds the old ids and takes no new ones.
    EXPECT_EQ(2, idOf("tpl"));
    EXPECT_EQ(3, idOf("first"));
    EXPECT_EQ(-1, idOf("bad"));
    EXPECT_EQ("ok", error("ds.addTemplate('u', [[{tpl:{first:1}}]])"));
    EXPECT_EQ(3, idOf("first"));
    EXPECT_EQ(-1, idOf("Fresh")) << "names compare exactly";
}

// The template name 't' has id 0, so cell cN gets N + 1 up to c77 with 78. The counter then meets
// 79 and 80, held by "cellId" and "logicalRow", and c78 gets 81. With 85 cells the ids end at 87,
// short of the next fixed one, 110.
TEST_F(DataSourceTest, TheCounterPassesOverTheFixedIds)
{
    make();
    std::string cells;
    for (int i = 0; i < 85; ++i) {
        cells += (i ? ", c" : "c") + std::to_string(i) + ":1";
    }
    EXPECT_EQ("ok", error("ds.addTemplate('t', [[{t:{" + cells + "}}]])"));
    tujg::RecordTemplateTranslator &t = translator();
    EXPECT_EQ(78, idOf("c77"));
    EXPECT_EQ(81, idOf("c78"));
    EXPECT_EQ(std::make_pair(std::string_view("cellId"), false), t.propertyName(79));
}

// Unlike name ids and section names, template names ignore case: 't' finds what was added as 'T',
// and removing 't' removes it.
TEST_F(DataSourceTest, TemplatesCompareWithoutCase)
{
    make();
    EXPECT_EQ("ok", error("ds.addTemplate('T', [[{t:{a:1}}]])"));
    // Adding under a name in use is no error; the first template stays, and only `replaceTemplate`
    // changes it.
    EXPECT_EQ("ok", error("ds.addTemplate('t', [[{t:{a:2}}]])")) << "silent";
    EXPECT_EQ("true", run("ds.hasTemplate('t')"));
    EXPECT_EQ("template 'nope' doesn't exist!",
              error("ds.replaceTemplate('nope', [[]])"));
    EXPECT_EQ("false", run("ds.hasTemplate('nope')"));
    EXPECT_EQ("ok", error("ds.replaceTemplate('t', [[{t:{a:3}}]])"));
    EXPECT_EQ("ok", error("ds.removeTemplate('t')"));
    EXPECT_EQ("false", run("ds.hasTemplate('T')"));
    EXPECT_EQ("template 'T' doesn't exist!", error("ds.removeTemplate('T')"));
    // 'T' is gone by now, yet the message is about the value: the template is checked before the
    // name is looked up.
    EXPECT_EQ("Array required for template argument!",
              error("ds.replaceTemplate('T', 1)"));
}

TEST_F(DataSourceTest, SectionsAreInsertedAppendedAndRemovedByName)
{
    make();
    const char *tpl = "[[{row:{x:{expr:'X'}}}]]";
    EXPECT_EQ("ok", error(std::string("ds.appendSection('A', a, 'Kind', ") + tpl + ")"));
    EXPECT_EQ(2, translator().numRows());
    // One section is in place, so -1 and 2 both fall outside the range. The refused calls here
    // must leave the count at 1, which is read after them.
    EXPECT_EQ("index (-1) out of bounds!",
              error(std::string("ds.insertSection(-1, 'B', b, 'Kind', ") + tpl + ")"));
    EXPECT_EQ("index (2) out of bounds!",
              error(std::string("ds.insertSection(2, 'B', b, 'Kind', ") + tpl + ")"));
    EXPECT_EQ("section, 'A', already exists!",
              error(std::string("ds.insertSection(0, 'A', b, 'Kind', ") + tpl + ")"));
    EXPECT_EQ("1", run("ds.numSections"));
    EXPECT_EQ("ok", error(std::string("ds.insertSection(0, 'B', b, 'Kind', ") + tpl + ")"));
    EXPECT_EQ(Lines({"B", "A"}), Lines(d_source->sectionNames().begin(),
                                       d_source->sectionNames().end()));
    // Three records of B and two of A. B now comes first and fills records 0 to 2, so A starts at
    // 3.
    EXPECT_EQ(5, translator().numRows());
    EXPECT_EQ(3, translator().sections()[1]->rowOffset)
        << "the records of A moved behind B's";
    // Section names compare exactly, so 'a' does not find 'A'.
    EXPECT_EQ("section, 'a', does not exist!", error("ds.removeSection('a')"));
    EXPECT_EQ("ok", error("ds.removeSection('B')"));
    EXPECT_EQ("1", run("ds.numSections"));
    EXPECT_EQ(2, translator().numRows());
    EXPECT_EQ(d_a, d_source->sectionTable("A"));
    EXPECT_EQ(nullptr, d_source->sectionTable("B"));
    EXPECT_EQ("Array required for template[0]",
              error("ds.appendSection('C', b, 'Kind', [5])"));
    EXPECT_EQ("1", run("ds.numSections")) << "a refused section leaves nothing";
    EXPECT_NE("ok", error("ds.appendSection('C', 5, 'Kind', [])"));
}

TEST_F(DataSourceTest, ATableUnderTwoSectionsIsLinkedOnce)
{
    make();
    EXPECT_TRUE(d_context.isLinked(0, d_source->nodeId()) ||
                !d_context.isLinked(d_a->nodeId(), d_source->nodeId()));
    // Both sections share the one link from `a`, so removing 'two' drops it although 'one' still
    // stands on the same table.
    run("ds.appendSection('one', a, 'Kind', [[]]); ds.appendSection('two', a, 'Kind', [[]])");
    EXPECT_TRUE(d_context.isLinked(d_a->nodeId(), d_source->nodeId()));
    run("ds.removeSection('two')");
    EXPECT_FALSE(d_context.isLinked(d_a->nodeId(), d_source->nodeId()))
        << "either removal unlinks";
    EXPECT_EQ("1", run("ds.numSections"));
}

TEST_F(DataSourceTest, TransactionsAreAFlagAndHoldRecordEventsBack)
{
    make();
    Listener listener;
    translator().setEventListener(&listener);
    run("ds.appendSection('A', a, 'Kind', [[{r:{x:1}}]])");
    // Outside a transaction the event arrives at once; its 2 matches the two rows of `a` under a
    // one-level template.
    EXPECT_EQ(Lines({"{ inserts [(0, 2)] }"}), listener.events);
    listener.events.clear();
    // The state is a flag and not a count: after two begins, the single `endTransaction` below
    // closes the transaction and lets the held deletion out.
    EXPECT_EQ("true", run("ds.beginTransaction(); ds.beginTransaction(); ds.transactionActive"));
    run("ds.removeSection('A')");
    EXPECT_TRUE(listener.events.empty()) << "held back";
    EXPECT_EQ("false", run("ds.endTransaction(); ds.isTransactionActive()"));
    EXPECT_EQ(Lines({"{ deletes [(0, 2)] }"}), listener.events);
    listener.events.clear();
    // Ending when nothing is open sends no event. The list is not cleared again before the last
    // check, so its one "{ }" must come from the transaction opened and closed through the
    // property.
    EXPECT_EQ("false", run("ds.endTransaction(); ds.transactionActive"));
    EXPECT_EQ("true", run("ds.transactionActive = true; ds.transactionActive"));
    EXPECT_EQ("false", run("ds.transactionActive = false; ds.transactionActive"));
    EXPECT_EQ(Lines({"{ }"}), listener.events) << "an empty transaction's event";
    // The listener is a local and dies before the fixture's data source, so the translator has to
    // let go of it here.
    translator().setEventListener(nullptr);
}

TEST_F(DataSourceTest, TheFastColumnIndexReachesOnlyLaterSections)
{
    make();
    run("ds.appendSection('A', a, 'Kind', [[]])");
    run("ds.useGetColumnIndexFast()");
    EXPECT_TRUE(d_source->isUsingGetColumnIndexFast());
    run("ds.appendSection('B', b, 'Kind', [[]])");
    EXPECT_EQ("2", run("ds.numSections"));
}

// Setting `transactionActive` to false is logged as a call of `endTransaction`. The calls without
// arguments take two entries each, which puts the begin lines at 0, 2 and 4, and the first
// argument of `appendSection` follows its begin line at 5.
TEST_F(DataSourceTest, CallsAreRecorded)
{
    make(2);
    // Drops whatever `make` has logged, so that the indices below count from the first call of
    // this script.
    d_session->writer().clear();
    run("ds.beginTransaction(); ds.transactionActive = false;"
        " ds.appendSection('A', a, 'Kind', [[{r:{x:1}}]])");
    const Lines &log = d_session->writer().log();
    const std::string id = std::to_string(d_source->nodeId());
    ASSERT_LE(6u, log.size());
    EXPECT_EQ("begin " + id + " beginTransaction 3", log[0]);
    EXPECT_EQ("begin " + id + " endTransaction 4", log[2]);
    EXPECT_EQ("begin " + id + " appendSection 0", log[4]);
    EXPECT_EQ("string 'name' A", log[5]);
}

TEST_F(DataSourceTest, SectionTablesInATransactionAreReported)
{
    make();
    run("ds.appendSection('A', a, 'Kind', [[{r:{x:{expr:'X'}}}]]); 0");
    EXPECT_TRUE(d_context.reportedErrors().empty());
    tukb::BasicTable *basic = d_a->basicTable();
    basic->beginTransaction();
    basic->setValue(0, 0, kemd::Datum::createInteger(5));
    // The open transaction is reported to the context and not thrown, so the call still gives its
    // answer.
    EXPECT_EQ("true", run("ds.hasTemplate('none') === false"));
    ASSERT_EQ(1u, d_context.reportedErrors().size()) << "one report per call";
    EXPECT_EQ(0u, d_context.reportedErrors()[0].rfind("Unable to call methods on 'ds'", 0))
        << d_context.reportedErrors()[0];
    run("ds.useGetColumnIndexFast(); 0");
    EXPECT_EQ(1u, d_context.reportedErrors().size()) << "not checked";
    run("ds.appendSection('B', a, 'Kind', [[]]); 0");
    // Here `a` is both the table of a standing section and the argument. The check asks for at
    // least one further report and reads the last one, which must name the table and not the data
    // source.
    EXPECT_LE(2u, d_context.reportedErrors().size());
    EXPECT_EQ(0u, d_context.reportedErrors().back().rfind("Unable to set 'a'", 0))
        << d_context.reportedErrors().back();
    basic->endTransaction();
}

TEST_F(DataSourceTest, ReleaseDropsTheTranslatorAndModel)
{
    make();
    // Taken before the section is added: the pointer shares the translator, so it sees that
    // section too and keeps the object alive through `dispose`.
    std::shared_ptr<tujg::RecordTemplateTranslator> held = d_source->translator();
    run("ds.appendSection('A', a, 'Kind', [[]])");
    d_source->dispose();
    EXPECT_EQ(nullptr, d_source->translator());
    EXPECT_EQ(1, held->numSections()) << "a holder keeps the translator";
    EXPECT_EQ("DataSource", std::string(d_source->objectType()));
}

}  // namespace
}  // namespace mejx_datasource_t
