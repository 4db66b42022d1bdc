/*
 * Runs the adaptor on script objects evaluated in a V8 engine and checks it from three sides: what
 * the C++ caller gets, what the script saw, and which lines the test session logged. Each test
 * calls `make` with the source of an object, which builds a new adaptor and also publishes the
 * object as the global `alg`. Scripts leave their observations on `alg`, and `run` reads them back
 * as text. Tests that look at the log of later calls clear it after `make`, because construction
 * may already have written to it.
 */
#include <mejxa_scriptalgorithmadaptor.h>

#include <mejxa_testhost.h>

#include <mejpi_testcontext.h>

#include <tukb_basictable.h>

#include <tukt_tableevent.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace mejxa_scriptalgorithmadaptor_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;
typedef tuzxa::Algorithm                  Algorithm;

class AlgorithmAdaptorTest : public ::testing::Test {
  protected:
    AlgorithmAdaptorTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        // One column "name" with the rows "A" and "B"; the row counts of 2 and the "B" expected by
        // the tests come from here.
        mejxa::TestHost::fillStrings(&d_source, {"name"}, {{"A"}, {"B"}});
        d_host.addReaderTable("src", &d_source);
        d_host.setOutputTable(&d_output);
    }

    // An adaptor of the script object that `source` evaluates to, which
    // is also the global "alg".
    void make(const std::string &source, int level = 0)
    {
        {
            // The local handles end with this block; the object lives on through the strong
            // reference and the global.
            v8::HandleScope       scope(d_isolate);
            // The parentheses make a source such as "{}" an object literal and not an empty block.
            // The closing "alg" supplies the result, since a `var` statement has no value of its
            // own.
            v8::Local<v8::Value>  value = V8TestUtil::run(
                d_engine.context(), "var alg = (" + source + "); alg");
            // ASSERT_TRUE returns from the function it stands in, which is why `make` has to
            // return void.
            ASSERT_TRUE(!value.IsEmpty() && value->IsObject()) << source;
            zukp::ScriptObject *object = d_engine.wrap(value.As<v8::Object>());
            d_algorithmObject = d_engine.makeStrongReference(object);
        }
        // Must come before the adaptor is built: its constructor reads level and session once and
        // does not look at the context again for them.
        d_context.setRecording(level, d_session);
        // Cleared here so that the log starts with the new adaptor's construction.
        d_session->writer().clear();
        auto native = kyrma::ManagedPtrUtil::make<mejxa::AlgorithmAdaptor>(
            nullptr, nullptr, &d_engine, &d_context, d_algorithmObject.get());
        // Taken before the move below; it is valid for as long as `d_object` holds the native
        // adaptor.
        d_adaptor = native.get();
        d_object  = zuki::FactoryUtil::create(&d_engine, std::move(native));
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), source);
    }

    // The log line that opens a call. For node 7, `begin("compute", 0)` would give "begin 7
    // compute 0". The id is that of the current adaptor, so the line must be built before another
    // `make`.
    std::string begin(const char *name, int kind)
    {
        return "begin " + std::to_string(d_adaptor->objectId()) + " " + name +
               " " + std::to_string(kind);
    }

    // A full insert of the source's rows, as a host sends after binding.
    void updateWithAllRows()
    {
        const tukt::IndexRange rows{0, d_source.numRows()};
        tukt::TableEvent       event;
        // The span only points at `rows`, which stays alive until `update` has returned.
        event.rowInserts = tukt::Span<tukt::IndexRange>(&rows, 1);
        d_adaptor->update(&d_source, event);
    }

    // Members are destroyed from the bottom up, so the adaptor goes first, then the algorithm
    // object, the engine and the V8 scope, and only then the host, the tables and the context they
    // refer to. Keep that order when adding members.
    mejpi::TestContext                 d_context;
    tukb::BasicTable                   d_source;
    tukb::BasicTable                   d_output;
    mejxa::TestHost                    d_host;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    ObjectPtr                          d_algorithmObject;
    ObjectPtr                          d_object;
    mejxa::AlgorithmAdaptor           *d_adaptor = nullptr;
};

TEST_F(AlgorithmAdaptorTest, TheConstructionIsRecordedWithTheNodeId)
{
    for (int level : {2, 3}) {
        make("{}", level);
        EXPECT_EQ(Lines({begin("AlgorithmAdaptor", 1), "end call"}),
                  d_session->writer().log())
            << level;
    }
    // Saved before `make` replaces the adaptor. The node id is drawn from the context at level 0
    // too, so it grows although nothing is logged.
    const int before = d_adaptor->objectId();
    make("{}", 0);
    EXPECT_TRUE(d_session->writer().log().empty());
    EXPECT_LT(before, d_adaptor->objectId());
}

TEST_F(AlgorithmAdaptorTest, PreBindAnswersTrueWithoutAskingTheScript)
{
    // An object without any method: a true answer for the first phase shows that the script was
    // not consulted, as the same object makes the second phase throw.
    make("{}");
    EXPECT_TRUE(d_adaptor->bind(&d_host, Algorithm::e_PRE_BIND));
    EXPECT_EQ(-1, d_adaptor->setProperties(nullptr));
    // Unbinding with no earlier bind is allowed; it closes a loan from which nothing was lent.
    d_adaptor->unbind();
    // Caught by hand and not with EXPECT_THROW, because the message is examined: it must name the
    // expected type.
    try {
        d_adaptor->bind(&d_host, Algorithm::e_BIND);
        FAIL() << "a missing 'bind' must raise the conversion error";
    }
    catch (const zukt::ConversionException &exception) {
        EXPECT_NE(std::string::npos,
                  std::string(exception.message()).find("'object'"))
            << exception.message();
    }
}

TEST_F(AlgorithmAdaptorTest, OnlyTheBooleanTrueBinds)
{
    // 1 and 'true' count as true in script but must not bind. The last case throws while the
    // return value is evaluated, after `this.phase` was set, so the phase check below holds for it
    // as well.
    struct Case {
        const char *result;
        bool        bound;
    } cases[] = {
        {"true", true},           {"false", false}, {"1", false},
        {"'true'", false},        {"undefined", false},
        {"(function () { throw new Error('no') })()", false},
    };
    for (const Case &c : cases) {
        make(std::string("{ bind: function (host, phase) { this.phase = phase;"
                         " return ") +
             c.result + " } }");
        EXPECT_EQ(c.bound, d_adaptor->bind(&d_host, Algorithm::e_BIND)) << c.result;
        // Shows that "bind" really ran in each case, so a false comes from its answer and not from
        // a call that never took place.
        EXPECT_EQ("1", run("alg.phase")) << c.result;
    }
}

TEST_F(AlgorithmAdaptorTest, TheWrapperLivesOnlyDuringBindButItsTablesStay)
{
    // The script keeps the host wrapper and both tables past the end of "bind", so that their
    // different lifetimes can be told apart afterwards.
    make("{ managingRows: true,"
         "  bind: function (host) { this.host = host;"
         "    this.out = host.getOutputTable();"
         "    this.src = host.getReaderTable('src');"
         "    this.during = this.out.typeName + ' ' + this.src.rows;"
         "    return true } }");
    EXPECT_TRUE(d_adaptor->bind(&d_host, Algorithm::e_BIND));
    EXPECT_EQ("AlgorithmBasicTableAdaptor 2", run("alg.during"));
    // The wrapper is dead as soon as "bind" has returned.
    EXPECT_EQ("Table is no longer valid",
              run("try { alg.host.getOutputTable() } catch (e) { e.message }"));
    // The tables still work: two rows are inserted through the kept adaptor, and the next check
    // finds them in the native output table.
    EXPECT_EQ("2 2", run("alg.out.insertRows(0, 2); alg.out.rows + ' ' +"
                         " alg.src.rows"));
    EXPECT_EQ(2, d_output.numRows());

    // The host releases its tables: nothing lent reaches them any more.
    d_adaptor->unbind();
    EXPECT_EQ("Table is no longer valid",
              run("try { alg.out.insertRows(0, 1) } catch (e) { e.message }"));
    EXPECT_EQ("Table is no longer valid",
              run("try { alg.src.getValue(0, 0) } catch (e) { e.message }"));
    // The insert refused above must not have reached the table: it still has 2 rows.
    EXPECT_EQ(2, d_output.numRows());
}

TEST_F(AlgorithmAdaptorTest, AWrapperIsInvalidatedAlsoWhenBindThrows)
{
    // The host is stored before the throw, so the script can try it afterwards.
    make("{ bind: function (host) { alg.host = host; throw new Error('x') } }");
    EXPECT_FALSE(d_adaptor->bind(&d_host, Algorithm::e_BIND));
    EXPECT_EQ("Table is no longer valid",
              run("try { alg.host.getReaderTable('src') } catch (e) {"
                  " e.message }"));
}

TEST_F(AlgorithmAdaptorTest, ManagingRowsMustBeABoolean)
{
    // Without "managingRows" the flag is false, and the output table comes as another adaptor type
    // than in the test with `managingRows: true`.
    make("{ bind: function (host) { alg.kind = host.getOutputTable().typeName;"
         " return true } }");
    EXPECT_TRUE(d_adaptor->bind(&d_host, Algorithm::e_BIND));
    EXPECT_EQ("AlgorithmTableAdaptor", run("alg.kind"));

    // This "bind" would answer true, but the property is read first and 'yes' is not converted to
    // a boolean.
    make("{ managingRows: 'yes', bind: function () { return true } }");
    try {
        d_adaptor->bind(&d_host, Algorithm::e_BIND);
        FAIL() << "a non-boolean managingRows must raise";
    }
    catch (const zukt::ConversionException &exception) {
        EXPECT_NE(std::string::npos,
                  std::string(exception.message()).find("'bool'"))
            << exception.message();
    }
}

TEST_F(AlgorithmAdaptorTest, UpdateLendsAReaderForTheCallWithTheEventMap)
{
    make("{ update: function (reader, event) { alg.reader = reader;"
         "    alg.seen = reader.name + ' ' + reader.rows + ' ' +"
         "      reader.getValue(1, 0) + ' ' + JSON.stringify(event.rowInserts) +"
         "      ' ' + event.cellUpdates.length } }");
    updateWithAllRows();
    // Piece by piece: the reader's name, its 2 rows, the cell of row 1 in column 0, the one
    // inserted range, and 0 cell updates because the event was given none.
    EXPECT_EQ("reader 2 B [{\"start\":0,\"length\":2}] 0", run("alg.seen"));
    EXPECT_EQ("Table is no longer valid",
              run("try { alg.reader.rows } catch (e) { e.message }"));
    EXPECT_EQ(2, d_source.numRows());
}

TEST_F(AlgorithmAdaptorTest, TheVoidOperationsCallTheScriptAndAreNotRecorded)
{
    // "compute" notes its call before it throws, so it shows up in the list although its error
    // goes no further than the log.
    make("{ calls: [],"
         "  beginUpdate: function () { this.calls.push('begin') },"
         "  endUpdate: function () { this.calls.push('end') },"
         "  compute: function () { this.calls.push('compute');"
         "                         throw new Error('dropped') } }",
         2);
    // Drops the construction's lines. Recording stays on at level 2, so an empty log at the end
    // means that these operations write nothing.
    d_session->writer().clear();
    d_adaptor->beginUpdate();
    d_adaptor->endUpdate();
    d_adaptor->compute();
    d_adaptor->unbind();
    EXPECT_EQ("begin,end,compute", run("alg.calls.join()"));
    EXPECT_TRUE(d_session->writer().log().empty());
}

const char k_QUERIES[] =
    "{ numDependencies: function () { return 2 },"
    "  getDependency: function (i) { return ['src', 'other'][i] },"
    "  numOutputColumns: function () { return 1 },"
    "  getOutputColumnName: function (c) { return 'col' + c } }";

TEST_F(AlgorithmAdaptorTest, TheQueriesAnswerAndRecordWithArgumentsAtLevelTwo)
{
    make(k_QUERIES, 2);
    d_session->writer().clear();
    EXPECT_EQ(2, d_adaptor->numDependencies());
    EXPECT_EQ("other", d_adaptor->getDependency(1));
    EXPECT_EQ(1, d_adaptor->numOutputColumns());
    EXPECT_EQ("col0", d_adaptor->getOutputColumnName(0));
    // The argument is logged before the script runs and the value after it, both ahead of
    // "release"; the two counts have no argument line.
    EXPECT_EQ(Lines({begin("numDependencies", 0), "int 'value' 2", "release",
                     "end call", begin("getDependency", 0), "int 'index' 1",
                     "string 'value' other", "release", "end call",
                     begin("numOutputColumns", 0), "int 'value' 1", "release",
                     "end call", begin("getOutputColumnName", 0),
                     "int 'column' 0", "string 'value' col0", "release",
                     "end call"}),
              d_session->writer().log());
}

TEST_F(AlgorithmAdaptorTest, TheQueriesRecordBareAtLevelThree)
{
    make(k_QUERIES, 3);
    d_session->writer().clear();
    EXPECT_EQ(2, d_adaptor->numDependencies());
    EXPECT_EQ("src", d_adaptor->getDependency(0));
    // At level 3 the frame offers no argument writer, so only the opening and closing lines
    // remain, and the kind is 5 where level 2 has 0.
    EXPECT_EQ(Lines({begin("numDependencies", 5), "end call",
                     begin("getDependency", 5), "end call"}),
              d_session->writer().log());
}

TEST_F(AlgorithmAdaptorTest, AQueryThatFailsIsStillEndedAndAnswersNothing)
{
    // Three ways to fail: an exception in the script, an answer of the wrong type (7 is not turned
    // into "7"), and a method that does not exist. The first two give an empty answer, the third
    // throws; all three records are closed.
    make("{ numDependencies: function () { throw new Error('broken') },"
         "  getDependency: function () { return 7 } }",
         3);
    d_session->writer().clear();
    EXPECT_EQ(0, d_adaptor->numDependencies());
    EXPECT_EQ("", d_adaptor->getDependency(0));
    EXPECT_THROW(d_adaptor->numOutputColumns(), zukt::ConversionException);
    EXPECT_EQ(Lines({begin("numDependencies", 5), "end call",
                     begin("getDependency", 5), "end call",
                     begin("numOutputColumns", 5), "end call"}),
              d_session->writer().log());
}

TEST_F(AlgorithmAdaptorTest, FeaturesComeFromTheBooleanProperties)
{
    // Features 0 and 1 are looked up in the two properties; 2 is unknown and stays unanswered
    // whatever the object has.
    struct Case {
        const char *object;
        int         feature;
        bool        answered;
        const char *value;  // the value's text
    } cases[] = {
        {"{ managingRows: true }", 0, true, "true"},
        {"{ managingRows: false }", 0, true, "false"},
        {"{}", 0, false, "null"},
        {"{ dynamicDependencyColumns: false }", 1, true, "false"},
        {"{ dynamicDependencyColumns: true }", 1, false,
         "AlgorithmAdaptor::getAlgorithmFeature does not support dynamic "
         "column dependencies at this time"},
        {"{}", 1, false, "null"},
        {"{ managingRows: true }", 2, false, "null"},
    };
    for (const Case &c : cases) {
        make(c.object, 2);
        d_session->writer().clear();
        // New for each case, so the text "null" shows that the adaptor left the value alone.
        kemd::ManagedDatum value;
        EXPECT_EQ(c.answered, d_adaptor->getAlgorithmFeature(&value, c.feature))
            << c.object << " " << c.feature;
        const kemd::Datum &datum = value.datum();
        const std::string text =
            datum.type() == kemd::Datum::e_BOOLEAN
                ? (datum.theBoolean() ? "true" : "false")
            : datum.type() == kemd::Datum::e_ERROR
                ? std::string(datum.theError().message())
                : datum.type() == kemd::Datum::e_NIL ? "null" : "?";
        EXPECT_EQ(c.value, text) << c.object << " " << c.feature;
        Lines expected{begin("getAlgorithmFeature", 0),
                       "int 'id' " + std::to_string(c.feature)};
        // A refused feature logs no value, even when an error was put into the datum.
        if (c.answered) {
            expected.push_back(std::string("bool 'value' ") + c.value);
        }
        expected.insert(expected.end(), {"release", "end call"});
        EXPECT_EQ(expected, d_session->writer().log()) << c.object;
    }
    // 1 is present but no boolean, so it throws; it is treated neither as true nor as missing.
    make("{ dynamicDependencyColumns: 1 }");
    kemd::ManagedDatum value;
    EXPECT_THROW(d_adaptor->getAlgorithmFeature(&value, 1),
                 zukt::ConversionException);
}

TEST_F(AlgorithmAdaptorTest, DisposalRecordsShutdownAndEndsTheRecording)
{
    make(k_QUERIES, 2);
    d_session->writer().clear();
    d_adaptor->dispose();
    EXPECT_EQ(Lines({begin("shutdown", 2), "end call"}),
              d_session->writer().log());
    EXPECT_EQ(0, d_adaptor->recordingLevel());
    d_session->writer().clear();
    // After disposal the query still reaches the script and answers 2; only the recording has
    // stopped. The second `dispose` returns at once, so no further "shutdown" appears.
    EXPECT_EQ(2, d_adaptor->numDependencies());
    d_adaptor->dispose();
    EXPECT_TRUE(d_session->writer().log().empty());
}

TEST_F(AlgorithmAdaptorTest, TheCollectorIsToldOfTheAlgorithmAndTheContext)
{
    make("{}");
    std::pmr::vector<zukp::ScriptObject *> references;
    d_adaptor->getReferences(&references);
    // The context has no script handle yet, so the algorithm object is the only reference.
    EXPECT_EQ(1u, references.size());
    EXPECT_EQ(d_algorithmObject.get(), references[0]);
    // The adaptor's own script object serves as the handle; any other object would do.
    d_context.setScriptHandle(d_object.get());
    references.clear();
    d_adaptor->getReferences(&references);
    EXPECT_EQ(2u, references.size());
    EXPECT_NE(references.end(),
              std::find(references.begin(), references.end(), d_object.get()));
    // `d_object` is destroyed before `d_context`, which would otherwise be left with a pointer to
    // an object already released.
    d_context.setScriptHandle(nullptr);
}

}  // namespace
}  // namespace mejxa_scriptalgorithmadaptor_t
