/*
 * Exercises the writable table adaptor from script against a small in-memory table. `make` wraps a
 * native adaptor in a script object bound as `t`; tests run statements on it and then read the
 * table directly, so a write is judged by its effect and not by the adaptor's own answer. The
 * session log shows which calls leave a record.
 */
#include <mejxa_tableadaptor.h>

#include <mejxa_testhost.h>

#include <mejpi_testcontext.h>

#include <tukb_basictable.h>

#include <tukp_tableerror.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <string>
#include <vector>

namespace mejxa_tableadaptor_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

class TableAdaptorTest : public ::testing::Test {
  protected:
    TableAdaptorTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        // Two rows by two columns, so valid rows and columns are 0 and 1, and cell (0, 0) starts
        // as "A".
        mejxa::TestHost::fillStrings(&d_output, {"name", "kind"},
                                     {{"A", "x"}, {"B", "y"}});
    }

    void make(int level = 0)
    {
        // Set before the adaptor is built, because the constructor itself records.
        d_context.setRecording(level, d_session);
        d_session->writer().clear();
        auto native = kyrma::ManagedPtrUtil::make<mejxa::TableAdaptor>(
            nullptr, &d_engine, &d_context, nullptr, &d_output,
            "nonManagedOutputTable");
        // Taken before the move below hands the adaptor to the script object; the pointer is good
        // only while `d_object` keeps it.
        d_adaptor = native.get();
        d_object  = zuki::FactoryUtil::create(&d_engine, std::move(native));
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", d_object.get(),
                                     source);
    }

    std::string error(const std::string &statement)
    {
        // A statement that does not throw yields 'no error', so an unexpected success shows up as
        // a mismatch in the comparison.
        return run("try { " + statement + "; 'no error' }"
                   " catch (e) { e.message }");
    }

    // Bypasses the adaptor, so it still works after `invalidate`. A cell that no longer holds a
    // string gives the placeholder text, which exposes a write of another type.
    std::string cell(int row, int column)
    {
        kemd::ManagedDatum value;
        d_output.getValueChecked(&value, row, column);
        return value.datum().type() == kemd::Datum::e_STRING
                   ? std::string(value.datum().theString())
                   : "<not a string>";
    }

    // The table and engine are declared before `d_object`, so they are still there when the script
    // object is destroyed.
    mejpi::TestContext                 d_context;
    tukb::BasicTable                   d_output;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    ObjectPtr                          d_object;
    mejxa::TableAdaptor               *d_adaptor = nullptr;
};

TEST_F(TableAdaptorTest, TheConstructionIsRecordedUnderTheTableAdaptorName)
{
    make(3);
    EXPECT_EQ(Lines({"begin " + std::to_string(d_adaptor->nodeId()) +
                         " AlgorithmTableAdaptor 1",
                     "string 'name' nonManagedOutputTable", "release",
                     "end call"}),
              d_session->writer().log());
    EXPECT_EQ("AlgorithmTableAdaptor nonManagedOutputTable",
              run("t.typeName + ' ' + t.name"));
    // The table was installed before the record began.
    EXPECT_EQ("2 2", run("t.rows + ' ' + t.columns"));
}

TEST_F(TableAdaptorTest, SetValueWritesTheCellUncoercedAndUnrecorded)
{
    make(2);
    // Removes the construction record, so the empty log checked below speaks for `setValue` alone.
    d_session->writer().clear();
    EXPECT_EQ("null", run("t.setValue(1, 0, 'Q')"));
    EXPECT_EQ("Q", cell(1, 0));
    EXPECT_TRUE(d_session->writer().log().empty());
    struct Case {
        const char *statement;
        const char *expected;
    } cases[] = {
        {"t.setValue(0, 0)", "'undefined' is not a valid type, please use 'null'"},
        {"t.setValue(0, 0, {})", "'object' is not a valid type"},
        {"t.setValue(0, 0, [1])", "'array' is not a valid type"},
        {"t.setValue(5, 0, 'Z')",
         "Unable to set value at (5, 0) since the coordinates are out of "
         "bounds! Coordinate bounds are: ( [0, 2), [0, 2) )."},
    };
    // A missing third argument arrives as undefined and is refused. Row 5 fails because the bounds
    // are half-open: [0, 2) admits only 0 and 1.
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, error(c.statement)) << c.statement;
    }
    // The three refused values were all aimed at this cell, which must still hold its first text.
    EXPECT_EQ("A", cell(0, 0));
}

TEST_F(TableAdaptorTest, AnInvalidAdaptorLeavesTheCellsAlone)
{
    make();
    d_adaptor->invalidate();
    // Covers the class's own write, an accessor, a coerced write and a read. The first would
    // succeed on a valid adaptor, so only the withdrawal can make it fail.
    for (const char *statement :
         {"t.setValue(0, 0, 1)", "t.rows", "t.setValueCoerced(0, 0, 'Z')",
          "t.getValue(0, 0)"}) {
        EXPECT_EQ("Table is no longer valid", error(statement)) << statement;
    }
    EXPECT_EQ("A", cell(0, 0));
}

}  // namespace
}  // namespace mejxa_tableadaptor_t
