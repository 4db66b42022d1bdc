/*
 * Exercises the worksheet through scripts and checks the two tables behind it directly. Each test
 * calls make for a fresh sheet, runs script text with the sheet bound to `t`, and compares the
 * text that comes back. The tests cover where rows and columns are kept, how formulas follow row
 * edits, the order of the argument checks, and what reaches the recording log.
 */
#include <mejx_v2worksheet.h>

#include <mejpi_testcontext.h>

#include <tuzw_worksheetviewtabletransformer.h>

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

namespace mejx_v2worksheet_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

class V2WorksheetTest : public ::testing::Test {
  protected:
    V2WorksheetTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }

    // Has to run before run or caught, since both need `d_object`. The native pointer is fetched
    // back from the script object that owns it, and is usable only as long as that object.
    void make(int level = 0)
    {
        d_context.setRecording(level, d_session);
        auto native = kyrma::ManagedPtrUtil::make<mejx::v2::Worksheet>(
            nullptr, &d_engine, &d_context, nullptr, "calc");
        native->registerWithContext();
        d_object = zuki::FactoryUtil::create(&d_engine, std::move(native));
        d_sheet  = dynamic_cast<mejx::v2::Worksheet *>(d_object->hostedObject());
        // Emptied after the construction, unlike a log meant to show it, so what a test reads
        // comes only from its own calls.
        d_session->writer().clear();
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", d_object.get(), source);
    }
    std::string caught(const std::string &call)
    {
        // Gives 'none' when the call succeeds. String(e) puts \"Error: \" before the message, so
        // the expected texts carry that prefix.
        return run("try { " + call + "; 'none' } catch (e) { String(e) }");
    }

    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    ObjectPtr                          d_object;
    mejx::v2::Worksheet               *d_sheet = nullptr;
};

// Shows the split between the tables: after two columns and three rows are added, the row table
// has 3 rows and no columns, while the transformer shows both columns.
TEST_F(V2WorksheetTest, RowsGoToTheBasicTableAndReadsComeFromTheTransformer)
{
    make();
    EXPECT_EQ("Worksheet2 0 0", run("t.typeName + ' ' + t.rows + ' ' + t.columns"));
    EXPECT_EQ("none", caught("t.insertColumn(0, 'n', 1)"));
    EXPECT_EQ("3 2", run("t.appendColumn('twice', 'row() * 2'); t.insertRows(0, 3);"
                         " t.rows + ' ' + t.columns"));
    EXPECT_EQ(3, d_sheet->basicTable()->numRows());
    EXPECT_EQ(0, d_sheet->basicTable()->numColumns());
    EXPECT_EQ(0, d_sheet->worksheetView()->numBaseColumns());
    // Row 2 of 'twice' is 2 * 2 = 4, and 2 columns * 4.5 gives 9.
    EXPECT_EQ("n twice 4 9", run("t.columnName(0) + ' ' + t.columnName(1) + ' ' +"
                                 " t.getValue(2, 1) + ' ' + t.columns * 4.5"));
    // Replacing the formula takes effect on the next read: row 2 now gives 2 * 5 = 10.
    EXPECT_EQ("10", run("t.setColumnFormula(1, 'row() * 5'); t.getValue(2, 1)"));
    // A column outside the table is ignored.
    EXPECT_EQ("null 10 2",
              run("var r = t.setColumnFormula(2, '1'); r + ' ' + t.getValue(2, 1) + ' ' +"
                  " t.columns"));
    // The lower bound is ignored in the same way; the script gets null and no exception, and the
    // column count stays at 2.
    EXPECT_EQ("null 2", run("var r = t.setColumnFormula(-1, '1'); r + ' ' + t.columns"));
}

TEST_F(V2WorksheetTest, RowAndRowsFollowTheRowEdits)
{
    make();
    // Joins one whole column into a line of text. The caller sets `c`, the column index, earlier
    // in the same script.
    const std::string column =
        "var out = []; for (var i = 0; i < t.rows; ++i) out.push(t.getValue(i, c));"
        " out.join(' ')";
    run("t.appendColumn('place', 'row()'); t.appendColumn('count', 'rows()');"
        " t.insertRows(0, 3);");
    EXPECT_EQ("0 1 2", run("var c = 0; " + column));
    EXPECT_EQ("3 3 3", run("var c = 1; " + column));
    // Two rows go in at index 1, making 5. row() must renumber the rows behind them, and rows()
    // must change in every row, including row 0, which did not move.
    run("t.insertRows(1, 2)");
    EXPECT_EQ("0 1 2 3 4", run("var c = 0; " + column));
    EXPECT_EQ("5 5 5 5 5", run("var c = 1; " + column));
    // Removing 4 of the 5 rows leaves the last one, which now counts as row 0 of 1.
    run("t.removeRows(0, 4)");
    EXPECT_EQ("0", run("var c = 0; " + column));
    EXPECT_EQ("1", run("var c = 1; " + column));
}

TEST_F(V2WorksheetTest, InsertColumnChecksBoundsBeforeTheType)
{
    make();
    struct Case {
        const char *call;
        const char *text;
    };
    // The sheet has no columns here, so 0 is the only valid insert position. The second case is
    // wrong in both column and type, and its bounds message proves that the bounds are checked
    // first.
    const Case cases[] = {
        {"t.insertColumn(1, 'a', 1)",
         "Error: 'column' is out of bounds!  column === 1, this.numColumns === 0"},
        {"t.insertColumn(-1, 'a', 10)",
         "Error: 'column' is out of bounds!  column === -1, this.numColumns === 0"},
        {"t.insertColumn(0, 'a', 10)", "Error: type (10) is not a valid column type!"},
        {"t.insertColumn(0, 'a', -1)", "Error: type (-1) is not a valid column type!"},
        {"t.moveColumn(0, 0)", "Error: function not yet implemented"},
        {"t.moveColumns(0, 0, 0)", "Error: function not yet implemented"},
        {"t.removeColumns(0, 1)", "Error: function not yet implemented"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, caught(c.call)) << c.call;
        // Read after each refusal, to show that the failed call added no column.
        EXPECT_EQ("0", run("t.columns + ''")) << c.call;
    }
    EXPECT_EQ("none", caught("t.insertColumn(0, 'a', 9)"));
    // Repeated now that column 0 exists, so the refusal cannot be due to an empty sheet, and the
    // column must survive it.
    EXPECT_EQ("Error: function not yet implemented", caught("t.removeColumns(0, 1)"));
    EXPECT_EQ("1", run("t.columns + ''"));
}

TEST_F(V2WorksheetTest, RefusedColumnEditsAreNotRecorded)
{
    make(2);
    caught("t.removeColumns(0, 1)");
    caught("t.moveColumn(0, 1)");
    // Recording is on at level 2, so an empty log means that the refused calls wrote nothing, not
    // that recording was off.
    EXPECT_TRUE(d_session->writer().log().empty());
    run("t.appendColumn('x', '1');");
    const Lines log = d_session->writer().log();
    // Guards the indexing below: the arguments are expected at 1 and 2, after the line at index 0.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ("string 'columnName' x", log[1]);
    EXPECT_EQ("string 'formula' 1", log[2]);
}

}  // namespace
}  // namespace mejx_v2worksheet_t
