/*
 * Checks a `ReaderTableAdaptor` through the scripts that use it: reads while the loan lasts,
 * failures once it is over, and what gets recorded in both states. The fixture fills one three by
 * three table, and `make` puts an adaptor over it behind the script object `t`. Tests about
 * construction and destruction build adaptors directly in C++ instead, with no script object.
 * Throughout, the table must come out of a withdrawal or a destruction unharmed.
 */
#include <mejxa_readertableadaptor.h>

#include <mejxa_tableloan.h>
#include <mejxa_testhost.h>

#include <mejpi_testcontext.h>

#include <tukb_basictable.h>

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

namespace mejxa_readertableadaptor_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// Owns the source table; the script object owns the adaptor, and `d_adaptor` serves the tests to
// end the loan from the C++ side.
class ReaderTableAdaptorTest : public ::testing::Test {
  protected:
    ReaderTableAdaptorTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        // Columns "name", "kind", "name": a name held twice.
        mejxa::TestHost::fillStrings(&d_source, {"name", "kind", "name"},
                                     {{"A", "x", "a"},
                                      {"B", "y", "b"},
                                      {"C", "z", "c"}});
    }

    void make(int level = 0)
    {
        d_context.setRecording(level, d_session);
        auto native = kyrma::ManagedPtrUtil::make<mejxa::ReaderTableAdaptor>(
            nullptr, &d_engine, &d_context, nullptr, &d_source, "reader");
        d_adaptor = native.get();
        d_object  = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // Cleared after the construction, so the log a test sees holds just what its script calls
        // recorded.
        d_session->writer().clear();
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", d_object.get(),
                                     source);
    }

    // The message of what `statement` throws, or "no error".
    std::string error(const std::string &statement)
    {
        return run("try { " + statement + "; 'no error' }"
                   " catch (e) { e.message }");
    }

    // The context outlives the engine, which destroys the adaptors last.
    mejpi::TestContext                 d_context;
    // Declared ahead of the engine and the script object, and so destroyed after them: the
    // borrowed table outlives its adaptors.
    tukb::BasicTable                   d_source;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    ObjectPtr                          d_object;
    mejxa::ReaderTableAdaptor         *d_adaptor = nullptr;
};

// Levels 2 and 3 write the same four lines, the name included, and level 0 writes none. The log is
// emptied before each construction so that one level's lines cannot pass for the next one's.
TEST_F(ReaderTableAdaptorTest, TheConstructionIsRecordedWithTheName)
{
    for (int level : {2, 3}) {
        d_context.setRecording(level, d_session);
        d_session->writer().clear();
        mejxa::ReaderTableAdaptor adaptor(&d_engine, &d_context, nullptr,
                                          &d_source, "ReaderSource");
        EXPECT_EQ(Lines({"begin " + std::to_string(adaptor.nodeId()) +
                             " AlgorithmReaderTableAdaptor 1",
                         "string 'name' ReaderSource", "release", "end call"}),
                  d_session->writer().log())
            << level;
    }
    d_context.setRecording(0, d_session);
    d_session->writer().clear();
    mejxa::ReaderTableAdaptor quiet(&d_engine, &d_context, nullptr, &d_source,
                                    "reader");
    EXPECT_TRUE(d_session->writer().log().empty());
}

TEST_F(ReaderTableAdaptorTest, AValidAdaptorReadsTheBorrowedTable)
{
    make();
    // "name" heads columns 0 and 2, and `columnIndex` gives the first. An unknown name is an
    // ordinary answer of -1 or false, not an error. 2.0 counts as the integer 2, and a surplus
    // argument is ignored.
    struct Case {
        const char *expression;
        const char *expected;
    } cases[] = {
        {"t.rows + ' ' + t.columns", "3 3"},
        {"t.getValue(1, 0) + t.getValue(2, 2)", "Bc"},
        {"t.getValue(2.0, 1)", "z"},
        {"t.getValue(0, 0, 7)", "A"},
        {"t.columnName(1)", "kind"},
        {"t.columnIndex('name') + ' ' + t.columnIndex('kind')", "0 1"},
        {"t.columnIndex('price')", "-1"},
        {"t.columnExists('kind') + ' ' + t.columnExists('price')",
         "true false"},
        {"t.typeName + ' ' + t.name", "AlgorithmReaderTableAdaptor reader"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, run(c.expression)) << c.expression;
    }
}

TEST_F(ReaderTableAdaptorTest, AValidAdaptorReportsWhatTheTableWorkersReport)
{
    make();
    struct Case {
        const char *statement;
        const char *expected;
    } cases[] = {
        {"t.getValue(3, 0)",
         "(3, 0) is out of bounds!  this.numRows === 3 and this.numColumns === 3"},
        {"t.columnName(3)", "Column 3 is out of bounds!  this.numColumns === 3"},
        {"t.getValue(1.5, 0)", "int"},
        {"t.getValue()", "int"},
        {"t.columnIndex(3)", "string"},
    };
    for (const Case &c : cases) {
        const std::string text = error(c.statement);
        // Looks for the expected text anywhere in the message: the bounds texts are given in full,
        // but for a wrong argument type the case names just the type that was wanted.
        EXPECT_NE(std::string::npos, text.find(c.expected))
            << c.statement << ": " << text;
    }
}

// Of the four reads, `getValue` alone goes through a recording worker, and its record carries the
// value read, "x" from row 0, column 1. The other three ask the table directly.
TEST_F(ReaderTableAdaptorTest, OnlyTheWorkerMembersAreRecorded)
{
    make(2);
    run("t.getValue(0, 1); t.columnIndex('kind'); t.rows; t.columns;");
    const int id = d_adaptor->nodeId();
    EXPECT_EQ(Lines({"begin " + std::to_string(id) + " getValue 0",
                     "int 'row' 0", "int 'column' 1",
                     "datum 'value' \"x\"", "release", "end call"}),
              d_session->writer().log());
}

TEST_F(ReaderTableAdaptorTest, AnInvalidAdaptorFailsEveryTableMember)
{
    // Recording is on, so that the empty log further down proves the failing calls wrote nothing.
    make(2);
    d_adaptor->invalidate();
    // A second call must be harmless, as the end of a call and the close of a loan can both
    // withdraw the same adaptor.
    d_adaptor->invalidate();
    EXPECT_FALSE(d_adaptor->isValid());
    const char *statements[] = {
        "t.rows", "t.columns", "t.getValue(0, 0)", "t.columnName(0)",
        "t.columnIndex('name')", "t.columnExists('x')",
        // inherited members too: nothing reaches the table after the loan
        "t.setValue(0, 0, 'Q')", "t.subsetColumns(0, 1, 0, 1)",
        "t.statistics()", "t.beginTransaction()", "t.transactionActive",
        "t.appendObserverRaw(function () {}, function () {})",
        "t.hasContentMatch('A')"};
    for (const char *statement : statements) {
        EXPECT_EQ("Table is no longer valid", error(statement)) << statement;
    }
    EXPECT_TRUE(d_session->writer().log().empty());
    // Identity members still answer; the table is intact.
    EXPECT_EQ("AlgorithmReaderTableAdaptor reader", run("t.typeName + ' ' + t.name"));
    EXPECT_EQ(3, d_source.numRows());
    // The adaptor has let go of the table as well as refusing to use it, so the lender is free to
    // release it.
    EXPECT_EQ(nullptr, d_adaptor->table());
}

// `hits` is a global of the engine's context and keeps its value from one `run` to the next. How
// many callbacks one append causes is left open: the count must have moved off 0 while the loan
// lasted, and must stay the same for an append after it.
TEST_F(ReaderTableAdaptorTest, InvalidatingAlsoDetachesTheScriptObservers)
{
    make();
    run("var hits = 0;"
        " t.appendObserverRaw(function () { ++hits }, function () { ++hits })");
    EXPECT_TRUE(d_adaptor->isObservingTable());
    d_source.appendRows(1);
    const std::string before = run("hits");
    EXPECT_NE("0", before);
    d_adaptor->invalidate();
    EXPECT_FALSE(d_adaptor->isObservingTable());
    d_source.appendRows(1);
    EXPECT_EQ(before, run("hits"));
}

TEST_F(ReaderTableAdaptorTest, ClosingTheLoanWithdrawsTheAdaptor)
{
    make();
    auto loan = std::make_shared<mejxa::TableLoan>();
    d_adaptor->joinLoan(loan);
    EXPECT_EQ("3", run("t.rows"));
    // The close reaches the adaptor through `withdraw`, which here is the same as `invalidate`.
    loan->close();
    EXPECT_EQ("Table is no longer valid", error("t.rows"));
}

// Covers an adaptor destroyed while valid and one invalidated first. Invalidating does not leave
// the loan, so in both cases it is the destructor that signs off, and the count of lent tables
// must drop to 0. One loan serves both rounds, so an entry left by the first would still show in
// the second.
TEST_F(ReaderTableAdaptorTest, DestroyingAnAdaptorLeavesTheTableAlone)
{
    auto loan = std::make_shared<mejxa::TableLoan>();
    for (bool invalidate : {false, true}) {
        auto adaptor = std::make_unique<mejxa::ReaderTableAdaptor>(
            &d_engine, &d_context, nullptr, &d_source, "reader");
        adaptor->joinLoan(loan);
        if (invalidate) {
            adaptor->invalidate();
        }
        adaptor.reset();
        EXPECT_EQ(0, loan->numLent());
        // The adaptor's reference has a deleter that does nothing, so the table keeps its rows and
        // columns when the adaptor goes.
        EXPECT_EQ(3, d_source.numRows());
        EXPECT_EQ(3, d_source.numColumns());
    }
}

}  // namespace
}  // namespace mejxa_readertableadaptor_t
