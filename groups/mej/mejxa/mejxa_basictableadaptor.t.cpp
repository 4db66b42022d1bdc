/*
 * Drives a `BasicTableAdaptor` from JavaScript and checks what reaches the table it borrows.
 * `make` fills a fresh table, wraps it in an adaptor and hands that adaptor to a script object;
 * `run` and `error` then evaluate source in which that object is `t`. The checks compare four
 * things: the text the script returns, the table's own contents, the events an observer on the
 * table received, and the log of the recording session. A test calls `make` first, since the
 * table, the adaptor and the script object do not exist before it.
 */
#include <mejxa_basictableadaptor.h>

#include <mejxa_tableloan.h>
#include <mejxa_testhost.h>

#include <mejpi_testcontext.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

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

namespace mejxa_basictableadaptor_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// Holds the whole chain from engine to table. The table belongs to the fixture, the adaptor to the
// script object, and `d_adaptor` is a plain pointer into the latter.
class BasicTableAdaptorTest : public ::testing::Test {
  protected:
    BasicTableAdaptorTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }

    // An adaptor over a fresh table with one column of the rows `rows`.
    void make(const std::vector<std::string> &rows, int level = 0)
    {
        d_output = std::make_unique<tukb::BasicTable>();
        mejxa::TestHost::Rows cells;
        for (const std::string &row : rows) {
            cells.push_back({row});
        }
        mejxa::TestHost::fillStrings(d_output.get(), {"name"}, cells);
        // Recording is switched on and the log emptied before the adaptor is built, so the log
        // starts with the construction record. A test that wants later calls alone has to clear it
        // again.
        d_context.setRecording(level, d_session);
        d_session->writer().clear();
        auto native = kyrma::ManagedPtrUtil::make<mejxa::BasicTableAdaptor>(
            nullptr, &d_engine, &d_context, nullptr, d_output.get(),
            "ManagedOutputTable");
        // The plain pointer has to be taken before the move below, which leaves `native` empty.
        d_adaptor = native.get();
        d_object  = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // Observing starts after the table is filled, so the events counted are those of the
        // test's own edits. The clear also drops what an earlier `make` in the same test left
        // behind.
        d_output->appendObserver(&d_observer);
        d_observer.clear();
    }

    void TearDown() override
    {
        // The observer is declared after the table and so destroyed before it; it has to come off
        // while both are alive. The table is null when a test never called `make` or released the
        // table itself.
        if (d_output) {
            d_output->removeObserver(&d_observer);
        }
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", d_object.get(),
                                     source);
    }

    // The message of what `statement` throws, or "no error". The text is the completion value of
    // the try statement, so `statement` must be able to stand in front of a semicolon.
    std::string error(const std::string &statement)
    {
        return run("try { " + statement + "; 'no error' }"
                   " catch (e) { e.message }");
    }

    // The first column's texts, joined.
    std::string names()
    {
        std::string text;
        for (int row = 0; row < d_output->numRows(); ++row) {
            kemd::ManagedDatum value;
            d_output->getValueChecked(&value, row, 0);
            // A cell that is not a string shows as "-", so an inserted row without a text still
            // takes one place in the result.
            text += value.datum().type() == kemd::Datum::e_STRING
                        ? std::string(value.datum().theString())
                        : "-";
        }
        return text;
    }

    mejpi::TestContext                 d_context;
    // Members are destroyed in reverse order: the script object and the engine go before the
    // table, which keeps the borrowed table alive for as long as an adaptor may refer to it.
    std::unique_ptr<tukb::BasicTable>  d_output;
    tukpi::TestTableObserver           d_observer;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    ObjectPtr                          d_object;
    mejxa::BasicTableAdaptor          *d_adaptor = nullptr;
};

// The destination is counted while the row is still in its place. Moving row 0 of ABCD to 3 puts A
// in front of D and gives BCAD; 4, the row count, is the end and gives BCDA. A move to the row
// itself (2 to 2) or to the one after it (0 to 1) changes nothing and emits no event.
TEST_F(BasicTableAdaptorTest, MoveRowTakesTheDestinationBeforeTheRowIsOut)
{
    struct Case {
        int         row;
        int         destination;
        const char *expected;
        int         events;
    } cases[] = {
        {0, 3, "BCAD", 1}, {3, 0, "DABC", 1}, {0, 4, "BCDA", 1},
        {0, 1, "ABCD", 0}, {2, 2, "ABCD", 0}, {1, 3, "ACBD", 1},
    };
    for (const Case &c : cases) {
        make({"A", "B", "C", "D"});
        EXPECT_EQ("null", run("t.moveRow(" + std::to_string(c.row) + ", " +
                              std::to_string(c.destination) + ")"));
        EXPECT_EQ(c.expected, names()) << c.row << " -> " << c.destination;
        EXPECT_EQ(size_t(c.events), d_observer.events().size())
            << c.row << " -> " << c.destination;
        // The next `make` destroys this table, and `TearDown` reaches just the last one, so the
        // observer is taken off here.
        d_output->removeObserver(&d_observer);
    }
}

// Bounds are checked against four rows and one column. Where two arguments are wrong, as in
// `insertColumn(-1, 'x', 10)`, the text shows which check comes first: the column before the type.
// `setValue(0, 0)` leaves out the value, which arrives as undefined and is refused, while null is
// the accepted way to empty a cell.
TEST_F(BasicTableAdaptorTest, EditsOutOfBoundsFailWithTheirTextsAndChangeNothing)
{
    make({"A", "B", "C", "D"});
    struct Case {
        const char *statement;
        const char *expected;
    } cases[] = {
        {"t.insertRows(5, 1)",
         "'row'/'count' is out of bounds!  row === 5, count === 1, "
         "this.numRows === 4"},
        {"t.insertRows(0, -1)",
         "'row'/'count' is out of bounds!  row === 0, count === -1, "
         "this.numRows === 4"},
        {"t.removeRows(0, 5)",
         "'row'/'count' is out of bounds!  row === 0, count === 5, "
         "this.numRows === 4"},
        {"t.moveRow(4, 0)",
         "'row'/'destination' is out of bounds!  row === 4, destination === 0, "
         "this.numRows === 4"},
        {"t.moveRow(0, 5)",
         "'row'/'destination' is out of bounds!  row === 0, destination === 5, "
         "this.numRows === 4"},
        {"t.insertColumn(0, 'x', 10)", "type (10) is not a valid column type!"},
        {"t.insertColumn(0, 'x', -1)", "type (-1) is not a valid column type!"},
        {"t.insertColumn(-1, 'x', 10)",
         "'column' is out of bounds!  column === -1, this.numColumns === 1"},
        {"t.moveColumn(1, 0)",
         "'column'/'destination' is out of bounds!  column == 1, "
         "destination == 0, this.numColumns === 1"},
        {"t.removeColumns(0, 2)",
         "'column'/'count' is out of bounds!  column === 0, count === 2, "
         "this.numColumns === 1"},
        {"t.getValue(4, 0)",
         "(4, 0) is out of bounds!  this.numRows === 4 and this.numColumns === 1"},
        {"t.setValue(0, 0)", "'undefined' is not a valid type, please use 'null'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, error(c.statement)) << c.statement;
    }
    // A refused edit must leave no trace: rows and columns are as made, and the observer saw
    // nothing.
    EXPECT_EQ("ABCD", names());
    EXPECT_EQ(1, d_output->numColumns());
    EXPECT_TRUE(d_observer.events().empty());
}

TEST_F(BasicTableAdaptorTest, EditsReachTheTableOneOperationEach)
{
    make({"A", "B"});
    // `t.rows` as the position appends, since a row equal to the row count is within bounds for an
    // insertion, and also for a removal of zero rows. The edits return null to the script.
    EXPECT_EQ("null null null",
              run("[t.insertRows(t.rows, 2), t.insertRows(0, 0),"
                  " t.removeRows(t.rows, 0)].map(String).join(' ')"));
    EXPECT_EQ(4, d_output->numRows());
    EXPECT_EQ(1u, d_observer.events().size());  // zero counts emit nothing

    // The columns go from "name" to "name x", then "y name x", then "y name x x". Names may
    // repeat, and `columnIndex` gives the first match, here 2.
    run("t.insertColumn(t.columns, 'x', 3); t.insertColumn(0, 'y', 1);"
        " t.insertColumn(3, 'x', 1)");
    EXPECT_EQ("y name x x 2",
              run("[0, 1, 2, 3].map(function (c) { return t.columnName(c) })"
                  ".join(' ') + ' ' + t.columnIndex('x')"));
    EXPECT_EQ("null", run("t.setValue(0, 1, 'v')"));
    // Again the destination is counted before the column is taken out: 4 is the end, so the order
    // becomes "name x x y". Removing two columns from 1 then leaves "name y".
    run("t.moveColumn(0, 4)");
    EXPECT_EQ("name y", run("t.columnName(0) + ' ' + t.columnName(3)"));
    run("t.removeColumns(1, 2)");
    EXPECT_EQ("2 -1 false", run("t.columns + ' ' + t.columnIndex('x') + ' ' +"
                                " t.columnExists('x')"));
    // One event for the row insertion, three for the columns inserted, and one each for the value,
    // the column move and the column removal make seven.
    EXPECT_EQ(7u, d_observer.events().size());

    // 1.0 is the same JavaScript number as 1 and passes as an integer. The missing count and the
    // numeric name fail on their argument types before the table is touched, so the one good
    // insertion brings the events from seven to eight.
    EXPECT_EQ("no error", error("t.insertRows(1.0, 2)"));
    EXPECT_EQ(6, d_output->numRows());
    const std::string missingCount = error("t.insertRows(1)");
    EXPECT_NE(std::string::npos, missingCount.find("'int'")) << missingCount;
    const std::string numberName = error("t.insertColumn(0, 7, 3)");
    EXPECT_NE(std::string::npos, numberName.find("'string'")) << numberName;
    EXPECT_EQ(8u, d_observer.events().size());
}

// Inside the transaction the rows go from A, B to a new row, A, B, then A, B, new, then B, new.
// The observer gets a single event for the three edits, and the count is back at two.
TEST_F(BasicTableAdaptorTest, ATransactionMergesTheEditsIntoOneEvent)
{
    make({"A", "B"});
    run("t.beginTransaction(); t.insertRows(0, 1); t.moveRow(0, 3);"
        " t.removeRows(0, 1); t.endTransaction();");
    EXPECT_EQ(1u, d_observer.events().size());
    EXPECT_EQ(2, d_output->numRows());
}

TEST_F(BasicTableAdaptorTest, TheEditsAreRecordedAndTheDirectMembersAreNot)
{
    make({"A"}, 2);
    const int id = d_adaptor->nodeId();
    EXPECT_EQ(Lines({"begin " + std::to_string(id) +
                         " AlgorithmBasicTableAdaptor 1",
                     "string 'name' ManagedOutputTable", "release", "end call"}),
              d_session->writer().log());
    d_session->writer().clear();
    // The first four statements use the table directly and leave nothing in the log. The move is
    // recorded although it changes nothing: row 0 to 1 is the place the row already has.
    run("t.rows; t.columns; t.columnIndex('name'); t.setValue(0, 0, 'B');"
        " t.moveRow(0, 1)");
    EXPECT_EQ(Lines({"begin " + std::to_string(id) + " moveRow 0",
                     "int 'row' 0", "int 'destination' 1", "release",
                     "end call"}),
              d_session->writer().log());
    EXPECT_EQ("AlgorithmBasicTableAdaptor ManagedOutputTable",
              run("t.typeName + ' ' + t.name"));
}

TEST_F(BasicTableAdaptorTest, ItStaysUsableUntilTheLoanClosesThenFailsEverything)
{
    make({"A", "B"});
    auto loan = std::make_shared<mejxa::TableLoan>();
    d_adaptor->joinLoan(loan);
    EXPECT_EQ("3", run("t.insertRows(0, 1); t.rows"));
    // Gives the adaptor a script observer on the table, so that the close has something to detach.
    run("t.appendObserverRaw(function () {}, function () {})");
    loan->close();
    EXPECT_FALSE(d_adaptor->isValid());
    // The list mixes the class's own guarded members with inherited ones such as `moveRows` and
    // `setRowValuesByName`, which must fail with the same text.
    for (const char *statement :
         {"t.rows", "t.columns", "t.insertRows(0, 1)", "t.moveRow(0, 1)",
          "t.removeRows(0, 1)", "t.insertColumn(0, 'x', 1)",
          "t.moveColumn(0, 1)", "t.removeColumns(0, 1)", "t.setValue(0, 0, 1)",
          "t.getValue(0, 0)", "t.columnName(0)", "t.columnIndex('name')",
          "t.columnExists('name')", "t.moveRows(0, 1, 1)",
          "t.insertRowsWithValues(0, [['Z']])",
          "t.setRowValuesByName(0, {name: 'Z'})", "t.disableWindowWriter()"}) {
        EXPECT_EQ("Table is no longer valid", error(statement)) << statement;
    }
    // Two rows plus the one inserted before the close: none of the failed edits got through.
    EXPECT_EQ(3, d_output->numRows());
    EXPECT_EQ(nullptr, d_adaptor->table());
    // The output table may go now: the adaptor no longer refers to it.
    d_output->removeObserver(&d_observer);
    // The table is destroyed while the adaptor and its script object live on. The call below must
    // therefore fail on the adaptor's own flag, without going to the table.
    d_output.reset();
    EXPECT_EQ("Table is no longer valid", error("t.getValue(0, 0)"));
}

}  // namespace
}  // namespace mejxa_basictableadaptor_t
