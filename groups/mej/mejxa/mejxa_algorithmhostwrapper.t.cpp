/*
 * Checks what a script gets from the host wrapper: which adaptor it is lent, when it gets null,
 * when a call throws, and what happens after invalidation or after the loan is closed. A test host
 * serves one source table named "prices" and one output table. Each test calls make() to choose
 * whether the algorithm manages rows, then runs script text in which the wrapper is `h`. Variables
 * declared in one script are used again by later scripts of the same test, as they all run in the
 * one engine context.
 */
#include <mejxa_algorithmhostwrapper.h>

#include <mejxa_tableloan.h>
#include <mejxa_testhost.h>

#include <mejpi_testcontext.h>

#include <tukb_basictable.h>
#include <tukb_nulltable.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <string>

namespace mejxa_algorithmhostwrapper_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

class AlgorithmHostWrapperTest : public ::testing::Test {
  protected:
    AlgorithmHostWrapperTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_loan(std::make_shared<mejxa::TableLoan>())
    {
        // Two source rows and one output row; the row counts expected below start from these.
        mejxa::TestHost::fillStrings(&d_source, {"name"}, {{"A"}, {"B"}});
        mejxa::TestHost::fillStrings(&d_output, {"out"}, {{"X"}});
        d_host.addReaderTable("prices", &d_source);
        d_host.setOutputTable(&d_output);
    }

    void make(bool managingRows)
    {
        auto native = kyrma::ManagedPtrUtil::make<mejxa::AlgorithmHostWrapper>(
            nullptr, &d_engine, &d_context, &d_host, managingRows, d_loan);
        // Taken before the move, which empties `native`. The pointer stays usable while d_object
        // owns the wrapper, and a second make() replaces both.
        d_wrapper = native.get();
        d_object  = zuki::FactoryUtil::create(&d_engine, std::move(native));
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "h", d_object.get(),
                                     source);
    }

    std::string error(const std::string &statement)
    {
        // Turns a thrown exception into its message. A statement that does not throw yields 'no
        // error', so a missing failure shows up as a mismatch.
        return run("try { " + statement + "; 'no error' }"
                   " catch (e) { e.message }");
    }

    mejpi::TestContext                d_context;
    // The tables and the host are declared before the engine and the script object, so they are
    // destroyed after them.
    tukb::BasicTable                  d_source;
    tukb::BasicTable                  d_output;
    mejxa::TestHost                   d_host;
    v8::Isolate                      *d_isolate;
    v8::HandleScope                   d_scope;
    zu3i::Engine                      d_engine;
    std::shared_ptr<mejxa::TableLoan> d_loan;
    ObjectPtr                         d_object;
    mejxa::AlgorithmHostWrapper      *d_wrapper = nullptr;
};

TEST_F(AlgorithmHostWrapperTest, EachReaderCallLendsANewAdaptorOverTheSameTable)
{
    make(false);
    // The two adaptors are distinct objects, yet both show the two rows of the source table.
    EXPECT_EQ("false 2 2 AlgorithmReaderTableAdaptor ReaderSource",
              run("var a = h.getReaderTable('prices');"
                  " var b = h.getReaderTable('prices');"
                  " [a === b, a.rows, b.rows, a.typeName, a.name].join(' ')"));
    EXPECT_EQ("ReaderTableAdaptor", run("a.constructor.name.replace('Native$', '')"));
}

TEST_F(AlgorithmHostWrapperTest, TheOutputTableIsLentByWhetherTheAlgorithmManagesRows)
{
    make(false);
    EXPECT_EQ("AlgorithmTableAdaptor nonManagedOutputTable 1",
              run("var o = h.getOutputTable();"
                  " [o.typeName, o.name, o.rows].join(' ')"));
    // Row edits are not offered at all on the unmanaged adaptor, rather than offered and refused.
    EXPECT_EQ("undefined", run("typeof o.insertRows"));

    make(true);
    // One row to begin with plus two inserted makes three.
    EXPECT_EQ("AlgorithmBasicTableAdaptor ManagedOutputTable 3",
              run("var m = h.getOutputTable(); m.insertRows(0, 2);"
                  " [m.typeName, m.name, m.rows].join(' ')"));
    // The insert went through the adaptor into the host's own table, not into a copy.
    EXPECT_EQ(3, d_output.numRows());
}

TEST_F(AlgorithmHostWrapperTest, AManagedOutputThatIsNoBasicTableIsRefused)
{
    // A table that is not a basic table, so the cast in getOutputTable gives null and the call
    // fails.
    tukb::NullTable other;
    d_host.setOutputTable(&other);
    make(true);
    EXPECT_EQ("Type \"Host wrapper failed to convert output table to "
              "mutable\" does not support this operation.",
              error("h.getOutputTable()"));
    // Unmanaged, any table will do.
    make(false);
    EXPECT_EQ("AlgorithmTableAdaptor", run("h.getOutputTable().typeName"));
}

TEST_F(AlgorithmHostWrapperTest, NoTableGivesNullRatherThanAnAdaptorOverNothing)
{
    make(true);
    EXPECT_EQ("null", run("h.getReaderTable('volumes')"));
    d_host.setOutputTable(nullptr);
    EXPECT_EQ("null", run("h.getOutputTable()"));
    // Both calls returned before an adaptor was made, so nothing joined the loan.
    EXPECT_EQ(0, d_loan->numLent());
}

TEST_F(AlgorithmHostWrapperTest, AnInvalidWrapperFailsWithoutAskingTheHost)
{
    make(true);
    run("var r = h.getReaderTable('prices'); var o = h.getOutputTable();");
    d_wrapper->invalidate();
    // Counted after the successful calls, so any difference later can come only from the refused
    // ones.
    const int calls = d_host.numHostCalls();
    EXPECT_EQ("Table is no longer valid", error("h.getReaderTable('prices')"));
    EXPECT_EQ("Table is no longer valid", error("h.getOutputTable()"));
    EXPECT_EQ(calls, d_host.numHostCalls());
    // What it lent before stays usable.
    EXPECT_EQ("2 1", run("r.rows + ' ' + o.rows"));
}

TEST_F(AlgorithmHostWrapperTest, ArgumentsAreConvertedByTheBindingLayer)
{
    make(false);
    // The argument has the wrong type; the message is only searched for the expected type's name,
    // not compared whole.
    const std::string text = error("h.getReaderTable(3)");
    EXPECT_NE(std::string::npos, text.find("'string'")) << text;
    const std::string missing = error("h.getReaderTable()");
    EXPECT_NE(std::string::npos, missing.find("'string'")) << missing;
    // Calls the method on a plain object, so the receiver check has to name the class it wanted.
    const std::string receiver = error("h.getOutputTable.call({})");
    EXPECT_NE(std::string::npos, receiver.find("AlgorithmHostWrapper"))
        << receiver;
}

TEST_F(AlgorithmHostWrapperTest, ClosingTheLoanWithdrawsEveryAdaptorLent)
{
    make(true);
    run("var r = h.getReaderTable('prices'); var o = h.getOutputTable();");
    // One reader adaptor and one output adaptor.
    EXPECT_EQ(2, d_loan->numLent());
    d_loan->close();
    EXPECT_EQ("Table is no longer valid", error("r.rows"));
    EXPECT_EQ("Table is no longer valid", error("o.insertRows(0, 1)"));
    // Still the first row alone: the refused insert never reached the table.
    EXPECT_EQ(1, d_output.numRows());
}

}  // namespace
}  // namespace mejxa_algorithmhostwrapper_t
