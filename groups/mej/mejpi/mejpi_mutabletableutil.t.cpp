/*
 * Drives `MutableTableUtil` against a real table that logs the calls it gets, and compares texts.
 * A test builds a table with `makeTable`, takes its script arguments from a `Values` pool, and
 * makes the call, which reports through a `ManagedDatum`. Then `outcome`, `cells`, the table's log
 * and an observer's events show what happened. The bulk writers take a flag that chooses between a
 * window writer and a bracketing transaction, and the tests that run both demand the same table
 * from each, also after a failure midway. The later tests feed random rows from fixed seeds and
 * use one way of reading or writing as the reference for the others.
 */
#include <mejpi_mutabletableutil.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_tablestatistics.h>

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>

#include <zuku_datumutil.h>
#include <zukp_testscriptobject.h>
#include <zukt_scriptvalue.h>

#include <meft_fieldvisitor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mutabletableutil_test {

using mejpi::MutableTableUtil;
typedef std::vector<std::string> Lines;

// A basic table that logs the moves, inserts and transactions it is given.
class LoggingTable : public tukb::BasicTable {
  public:
    void moveRows(const tukt::IndexMove &move) override
    {
        // The log line goes in before the call is forwarded, so the log shows the order of arrival
        // and keeps a call even when the base class throws from it.
        d_log.push_back(moveText("moveRows", move));
        BasicTable::moveRows(move);
    }
    using BasicTable::moveRows;
    void moveCols(const tukt::IndexMove &move) override
    {
        d_log.push_back(moveText("moveCols", move));
        BasicTable::moveCols(move);
    }
    using BasicTable::moveCols;
    void insertRows(const tukt::IndexRange &rows) override
    {
        d_log.push_back("insertRows " + std::to_string(rows.position) + " " +
                        std::to_string(rows.count));
        BasicTable::insertRows(rows);
    }
    // This overload logs a text of its own, which is how a test tells the paths apart: an empty
    // insert at row 1 logs "insertRows+writer 1 0" through the window writer and "insertRows 1 0"
    // inside a transaction.
    void insertRows(kyrma::ManagedPtr<tukp::WindowWriter> *writer,
                    const tukt::IndexRange                &rows) override
    {
        d_log.push_back("insertRows+writer " + std::to_string(rows.position) +
                        " " + std::to_string(rows.count));
        BasicTable::insertRows(writer, rows);
    }
    void removeRows(const tukt::IndexRange &rows) override
    {
        d_log.push_back("removeRows " + std::to_string(rows.position) + " " +
                        std::to_string(rows.count));
        BasicTable::removeRows(rows);
    }
    void beginTransaction() override
    {
        d_log.push_back("begin");
        BasicTable::beginTransaction();
    }
    void endTransaction() override
    {
        // "end" is logged before the base class ends the transaction, since that step may throw
        // when an observer fails, and the tests still look for "end" as the last line.
        d_log.push_back("end");
        BasicTable::endTransaction();
    }
    using BasicTable::setValue;
    // A countdown decides whether the write reaches the base class. With `d_writesBeforeThrow` at
    // 1 the first write passes and lowers it to 0, and the second throws with its cell untouched.
    void setValue(int row, int column, const kemd::Datum &value) override
    {
        // Zero is tested ahead of the decrement and is not changed by the throw, so each later
        // write throws as well until a test sets the field again. A negative value skips both
        // branches and puts no limit on the writes.
        if (d_writesBeforeThrow == 0) {
            throw std::logic_error("write");
        }
        if (d_writesBeforeThrow > 0) {
            --d_writesBeforeThrow;
        }
        BasicTable::setValue(row, column, value);
    }

    // Gives destination, position and count in that order: "moveRows 1 2 3" is the block of 3 rows
    // at 2 going to 1. It is static so that the normalisation test can print moves without a
    // table.
    static std::string moveText(const char *what, const tukt::IndexMove &m)
    {
        return std::string(what) + " " + std::to_string(m.destination) + " " +
               std::to_string(m.position) + " " + std::to_string(m.count);
    }

    // Calls in the order they came in. `makeTable` empties it before handing the table out, so a
    // test reads its own calls only.
    Lines d_log;
    int   d_writesBeforeThrow = -1;  // `setValue`s that pass before one throws
};

// Throws from every event it is given: an observer's failure at the end
// of a transaction.
class ThrowingObserver : public tukpi::TestTableObserver {
  public:
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        // The base class records the event first, so `events()` counts it although the throw
        // follows. The tests rely on this to show that the observer was reached.
        TestTableObserver::processEvent(table, event);
        throw std::runtime_error("observer");
    }
};

// A table of `rows` x `columns`: column 0 INT, 1 STRING, the rest ANY;
// cell (r, 0) holds r so that moves can be seen.
std::unique_ptr<LoggingTable> makeTable(int rows, int columns)
{
    auto                          table = std::make_unique<LoggingTable>();
    std::vector<tukp::ColumnInfo> infos;
    for (int i = 0; i < columns; ++i) {
        infos.emplace_back("c" + std::to_string(i),
                           i == 0   ? tukp::ColumnType::e_INT
                           : i == 1 ? tukp::ColumnType::e_STRING
                                    : tukp::ColumnType::e_ANY);
    }
    // Columns go in before rows and values, because the loop below writes to column 0 and needs it
    // to exist.
    table->insertCols(0, infos.data(), columns);
    table->appendRows(rows);
    // Only column 0 is filled. The other cells stay null, so `makeTable(2, 3)` reads "0,-,-|1,-,-"
    // through `cells`, which is the starting point many expected texts build on.
    for (int r = 0; r < rows; ++r) {
        table->setValue(r, 0, kemd::Datum::createInteger(r));
    }
    // Whatever the set-up logged is dropped here. Without this the exact comparisons of `d_log`
    // would have to list the calls made above.
    table->d_log.clear();
    return table;
}

// The text keeps the type visible: integer 3 gives "3", double 3.0 gives "3.00d" and the string
// gives "'3'". The tests of coerced writes depend on this to tell a converted value from one
// stored as it came.
std::string text(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_NIL:
        return "-";
      case kemd::Datum::e_INTEGER:
        return std::to_string(value.theInteger());
      case kemd::Datum::e_DOUBLE:
        // `std::to_string` prints six decimals and the first four characters are kept, so 1.5
        // becomes "1.500000" and then "1.50d". This cuts and does not round: 24.75 reads "24.7d",
        // so doubles that differ further right look equal.
        return std::to_string(value.theDouble()).substr(0, 4) + "d";
      case kemd::Datum::e_STRING:
        return "'" + std::string(value.theString()) + "'";
      case kemd::Datum::e_BOOLEAN:
        return value.theBoolean() ? "true" : "false";
      default:
        // A type without a case shows its number behind "?", so an unexpected value makes a
        // comparison fail with a readable text.
        return "?" + std::to_string(int(value.type()));
    }
}

// The cells, rows separated by "|", cells by ",".
std::string cells(const tukp::Table &table)
{
    // A table without rows gives the empty string. The separators are put in front of each row and
    // cell but the first, so none trails at the end.
    std::string out;
    for (int r = 0; r < table.numRows(); ++r) {
        if (r) {
            out += "|";
        }
        for (int c = 0; c < table.numColumns(); ++c) {
            kemd::ManagedDatum value;
            table.getValue(&value, r, c);
            out += (c ? "," : "") + text(value.datum());
        }
    }
    return out;
}

// "ok" for a null result, else "code message" of its error.
std::string outcome(const kemd::ManagedDatum &result)
{
    const kemd::Datum &value = result.datum();
    if (value.type() == kemd::Datum::e_NIL) {
        return "ok";
    }
    // A result that is neither null nor an error gets a text that no expected outcome matches. A
    // caller that sets the result to 99 beforehand would thus see "not an error: 99" if the call
    // left it alone.
    if (value.type() != kemd::Datum::e_ERROR) {
        return "not an error: " + text(value);
    }
    return std::to_string(value.theError().code()) + " " +
           std::string(value.theError().message());
}

// Script values for the writers, alive as long as the pool.
class Values {
  public:
    // Elements are pushed in the order given. Calls nest, so `array({array({I(1)}), I(2)})` is a
    // list whose first element is a row and whose second is a bare number; inner and outer arrays
    // end up in the same pool.
    kemd::Datum array(std::initializer_list<kemd::Datum> elements)
    {
        auto object = std::make_unique<zukp::TestScriptObject>(
                                               zukp::ScriptObject::e_ARRAY);
        for (const kemd::Datum &element : elements) {
            object->pushElement(element);
        }
        return keep(std::move(object));
    }
    // Takes elements computed at run time, whose number an initializer list could not express.
    kemd::Datum array(const std::vector<kemd::Datum> &elements)
    {
        auto object = std::make_unique<zukp::TestScriptObject>(
                                               zukp::ScriptObject::e_ARRAY);
        for (const kemd::Datum &element : elements) {
            object->pushElement(element);
        }
        return keep(std::move(object));
    }
    // Fields are put in the order given, and the tests of writes by name count on it: with an
    // unknown name in the middle, the field before it is written and the one after it is not.
    kemd::Datum object(
           std::initializer_list<std::pair<const char *, kemd::Datum>> fields)
    {
        auto object = std::make_unique<zukp::TestScriptObject>(
                                              zukp::ScriptObject::e_OBJECT);
        for (const auto &field : fields) {
            object->putField(field.first, field.second);
        }
        return keep(std::move(object));
    }
    kemd::Datum function()
    {
        return keep(std::make_unique<zukp::TestScriptObject>(
                                           zukp::ScriptObject::e_FUNCTION));
    }
    kemd::Datum string(const char *value)
    {
        // The managed datum is created in the vector first, because the copy must be allocated
        // with that datum's own allocator before it can adopt it. The datum returned does not own
        // the text, so it must not be used after this `Values` is gone.
        d_strings.emplace_back();
        d_strings.back().adopt(
               kemd::Datum::copyString(value, d_strings.back().allocator()));
        return d_strings.back().datum();
    }

  private:
    // Stores the object before wrapping its raw pointer. The pool is the owner, and the datum may
    // be copied freely into arrays and case tables while the pool lives.
    kemd::Datum keep(std::unique_ptr<zukp::TestScriptObject> object)
    {
        d_objects.push_back(std::move(object));
        return zuku::DatumUtil::createScriptObject(d_objects.back().get());
    }

    // Held through pointers, so growth of the vector moves the pointers and leaves each object at
    // its address. Datums made earlier from those addresses stay valid.
    std::vector<std::unique_ptr<zukp::TestScriptObject>> d_objects;
    std::vector<kemd::ManagedDatum>                      d_strings{};
};

kemd::Datum I(int value) { return kemd::Datum::createInteger(value); }
const kemd::Datum k_NULL = kemd::Datum::createNull();

// ---- row edits

TEST(MutableTableUtilTest, RowEditBoundsAreTestedBeforeAnyChange)
{
    enum Op { e_INSERT, e_REMOVE, e_MOVE_ROW, e_MOVE_ROWS };
    const struct {
        Op          op;
        // The meaning depends on `op`. Insert and remove take row and count, `moveRow` takes row
        // and destination, and `moveRows` takes destination, source and count. Unused places hold
        // 0.
        int         a, b, c;
        const char *expected;
        // Moves arrive normalised: `moveRow` from 1 to 5 logs "moveRows 1 2 3", the three rows
        // below going up by one. A move that changes nothing, such as row 1 to 2, does not reach
        // the table, while an insert or removal of zero rows does.
        const char *call;  // what reaches the table, "" for nothing
    } cases[] = {
        {e_INSERT, 5, 3, 0, "ok", "insertRows 5 3"},
        {e_INSERT, 0, 0, 0, "ok", "insertRows 0 0"},
        {e_INSERT, 6, 1, 0,
         "1 'row'/'count' is out of bounds!  row === 6, count === 1, "
         "this.numRows === 5", ""},
        {e_INSERT, -1, 1, 0,
         "1 'row'/'count' is out of bounds!  row === -1, count === 1, "
         "this.numRows === 5", ""},
        {e_INSERT, 0, -1, 0,
         "1 'row'/'count' is out of bounds!  row === 0, count === -1, "
         "this.numRows === 5", ""},
        {e_REMOVE, 5, 0, 0, "ok", "removeRows 5 0"},
        {e_REMOVE, 4, 2, 0,
         "1 'row'/'count' is out of bounds!  row === 4, count === 2, "
         "this.numRows === 5", ""},
        {e_REMOVE, 1, INT_MAX, 0,
         "1 'row'/'count' is out of bounds!  row === 1, count === 2147483647, "
         "this.numRows === 5", ""},
        {e_MOVE_ROW, 1, 1, 0, "ok", ""},
        {e_MOVE_ROW, 1, 2, 0, "ok", ""},
        {e_MOVE_ROW, 1, 5, 0, "ok", "moveRows 1 2 3"},
        {e_MOVE_ROW, 3, 0, 0, "ok", "moveRows 0 3 1"},
        {e_MOVE_ROW, 5, 0, 0,
         "1 'row'/'destination' is out of bounds!  row === 5, destination "
         "=== 0, this.numRows === 5", ""},
        {e_MOVE_ROW, 0, 6, 0,
         "1 'row'/'destination' is out of bounds!  row === 0, destination "
         "=== 6, this.numRows === 5", ""},
        {e_MOVE_ROWS, 3, 0, 2, "ok", "moveRows 0 2 3"},
        {e_MOVE_ROWS, 0, 3, 2, "ok", "moveRows 0 3 2"},
        {e_MOVE_ROWS, 2, 2, 3, "ok", ""},
        {e_MOVE_ROWS, 0, 3, 0, "ok", ""},
        {e_MOVE_ROWS, 4, 0, 2,
         "1 'source'/'destination' is out of bounds!  destination == 4, "
         "source == 0, count == 2, this.numRows === 5", ""},
        {e_MOVE_ROWS, 0, INT_MAX, 2,
         "1 'source'/'destination' is out of bounds!  destination == 0, "
         "source == 2147483647, count == 2, this.numRows === 5", ""},
        {e_MOVE_ROWS, 0, 0, -1,
         "1 'source'/'destination' is out of bounds!  destination == 0, "
         "source == 0, count == -1, this.numRows === 5", ""},
    };
    // The cases sit on both sides of each bound of a table with 5 rows. Those with `INT_MAX` need
    // a bounds test that does not overflow: 1 + `INT_MAX` does not fit an `int`, and a wrapped
    // negative sum would look as if it were within 5.
    for (const auto &c : cases) {
        // Each case gets a new table, so no case sees the rows another one added, removed or
        // moved.
        auto               table = makeTable(5, 2);
        const std::string  before = cells(*table);
        kemd::ManagedDatum result;
        result.adopt(kemd::Datum::createInteger(99));  // any content on entry
        switch (c.op) {
          case e_INSERT:
            MutableTableUtil::insertRows(&result, table.get(), c.a, c.b);
            break;
          case e_REMOVE:
            MutableTableUtil::removeRows(&result, table.get(), c.a, c.b);
            break;
          case e_MOVE_ROW:
            MutableTableUtil::moveRow(&result, table.get(), c.a, c.b);
            break;
          case e_MOVE_ROWS:
            MutableTableUtil::moveRows(&result, table.get(), c.a, c.b, c.c);
            break;
        }
        // The operation shows as its enum number, so "2(1, 5, 0)" is `moveRow` from 1 to 5.
        const std::string label = std::to_string(c.op) + "(" +
                                  std::to_string(c.a) + ", " +
                                  std::to_string(c.b) + ", " +
                                  std::to_string(c.c) + ")";
        EXPECT_EQ(c.expected, outcome(result)) << label;
        // An empty `call` must compare with an empty log, not with a log holding one empty line,
        // hence the choice between the two lists.
        EXPECT_EQ(*c.call ? Lines{c.call} : Lines{}, table->d_log) << label;
        // Refused edits must leave the cells as they were. Where accepted moves put the rows is
        // the subject of the next test.
        if (std::string(c.expected) != "ok") {
            EXPECT_EQ(before, cells(*table)) << label;
        }
    }
}

TEST(MutableTableUtilTest, MovedRowsEndWhereTheCallerSaid)
{
    kemd::ManagedDatum result;
    auto               table = makeTable(5, 1);
    // The destination of `moveRow` counts rows as they stand before the move and may equal the
    // number of rows. From "0|1|2|3|4" row 1 goes behind the last row.
    MutableTableUtil::moveRow(&result, table.get(), 1, 5);  // to the end
    EXPECT_EQ("0|2|3|4|1", cells(*table));
    // Starts from the order the first move left, "0|2|3|4|1". Destination 3 means in front of the
    // row that holds 4, and as the moved row leaves a gap above, it lands at 2.
    MutableTableUtil::moveRow(&result, table.get(), 0, 3);  // down: ends at 2
    EXPECT_EQ("2|3|0|4|1", cells(*table));

    table = makeTable(5, 1);
    // `moveRows` counts differently: its destination is where the block starts once the move is
    // done. Rows 0 and 1 moved to 3 are found at 3 and 4, so destination plus count must stay
    // within the 5 rows.
    MutableTableUtil::moveRows(&result, table.get(), 3, 0, 2);
    EXPECT_EQ("2|3|4|0|1", cells(*table));
    // Moves the same block back, which restores the original order.
    MutableTableUtil::moveRows(&result, table.get(), 0, 3, 2);
    EXPECT_EQ("0|1|2|3|4", cells(*table));
}

TEST(MutableTableUtilTest, MoveNormalisation)
{
    // Each move reads destination, position, count. A move down is turned into the equal move up
    // of the rows it passes: {5, 1, 1} takes row 1 past rows 2 to 4, so those 3 rows at 2 go to 1,
    // giving {1, 2, 3}. Likewise {4, 0, 2} becomes {0, 2, 2}. A move up stays as it is, and {2, 1,
    // 1}, which changes nothing, gets its destination set to its own position.
    const struct {
        tukt::IndexMove move;
        tukt::IndexMove expected;
    } cases[] = {
        {{5, 1, 1}, {1, 2, 3}},
        {{2, 1, 1}, {1, 1, 1}},
        {{1, 1, 1}, {1, 1, 1}},
        {{0, 3, 1}, {0, 3, 1}},
        {{4, 0, 2}, {0, 2, 2}},
    };
    for (const auto &c : cases) {
        const tukt::IndexMove got = MutableTableUtil::normalizeMove(c.move);
        // Comparing texts makes a failure print all three numbers of both moves, with the input
        // move as the message.
        EXPECT_EQ(LoggingTable::moveText("", c.expected),
                  LoggingTable::moveText("", got))
            << LoggingTable::moveText("", c.move);
    }
}

// ---- insertRowsWithValues

TEST(MutableTableUtilTest, InsertRowsWithValuesShapes)
{
    // Declared ahead of the cases, since their datums refer to objects that this pool owns.
    Values values;
    const struct {
        const char *label;
        // May equal the number of rows, which appends: in a table of 2 rows, 2 is accepted and 3
        // is refused.
        int         row;
        kemd::Datum rows;
        const char *expected;
        // All rows are inserted before values are written, and a failure does not take them back.
        // In "not an array of arrays" the first new row holds its 1 and the second stays null,
        // giving "0,-,-|1,-,-|1,-,-|-,-,-". Cells that a short row does not name stay null too.
        const char *cells;
    } cases[] = {
        {"empty", 2, values.array({}), "ok", "0,-,-|1,-,-"},
        {"short rows", 2,
         values.array({values.array({I(7), values.string("a")}),
                       values.array({I(8)})}),
         "ok", "0,-,-|1,-,-|7,'a',-|8,-,-"},
        {"at the front", 0, values.array({values.array({I(7), k_NULL, I(5)})}),
         "ok", "7,-,5|0,-,-|1,-,-"},
        {"too long", 2, values.array({values.array({I(1), I(2), I(3), I(4)})}),
         "1 Invalid number of values at position 0. Number of values in each "
         "inner array must not exceed the number of columns in this table. "
         "Specified 4 values, this.numColumns = 3",
         "0,-,-|1,-,-|-,-,-"},
        {"not an array of arrays", 2,
         values.array({values.array({I(1)}), I(2)}),
         "1 expected an array of arrays! (not array at position 1)",
         "0,-,-|1,-,-|1,-,-|-,-,-"},
        {"row past the end", 3, values.array({values.array({I(1)})}),
         "1 'row' is out of bounds!  row === 3, this.numRows === 2",
         "0,-,-|1,-,-"},
        {"negative row", -1, values.array({}),
         "1 'row' is out of bounds!  row === -1, this.numRows === 2",
         "0,-,-|1,-,-"},
        {"not an array", 0, values.object({}), "1 expected an array!",
         "0,-,-|1,-,-"},
        {"a number", 0, I(3), "1 expected an array!", "0,-,-|1,-,-"},
        {"undefined cell", 2,
         values.array(
             {values.array({I(1), zuku::DatumUtil::undefined(), I(3)})}),
         "1 'undefined' is not a valid type, please use 'null'",
         "0,-,-|1,-,-|1,-,-"},
        {"object cell", 2,
         values.array({values.array({values.object({})})}),
         "1 'object'/'array'/'function' is not a valid type",
         "0,-,-|1,-,-|-,-,-"},
        {"function cell", 2,
         values.array({values.array({I(4), values.function()})}),
         "1 'object'/'array'/'function' is not a valid type",
         "0,-,-|1,-,-|4,-,-"},
    };
    // Both paths must agree on the message and also on how much was written when a case fails, so
    // one expected text serves for the two.
    for (bool window : {true, false}) {
        for (const auto &c : cases) {
            auto               table = makeTable(2, 3);
            kemd::ManagedDatum result;
            MutableTableUtil::insertRowsWithValues(&result, table.get(), c.row,
                                                   c.rows, window, nullptr);
            EXPECT_EQ(c.expected, outcome(result)) << c.label << window;
            EXPECT_EQ(c.cells, cells(*table)) << c.label << window;
        }
    }
}

TEST(MutableTableUtilTest, EmptyInsertReachesTheTable)
{
    Values             values;
    kemd::ManagedDatum result;
    auto               table = makeTable(2, 1);
    // With the window writer even an empty list makes one insert call of count 0, and no
    // transaction is opened around it.
    MutableTableUtil::insertRowsWithValues(&result, table.get(), 1,
                                           values.array({}), true, nullptr);
    EXPECT_EQ(Lines{"insertRows+writer 1 0"}, table->d_log);
    // Cleared so that the next comparison sees the second call alone.
    table->d_log.clear();
    // The other path brackets the insert in a transaction whether or not there are rows to fill.
    MutableTableUtil::insertRowsWithValues(&result, table.get(), 1,
                                           values.array({}), false, nullptr);
    EXPECT_EQ(Lines({"begin", "insertRows 1 0", "end"}), table->d_log);
}

TEST(MutableTableUtilTest, BothPathsGiveTheSameTableAndOneEvent)
{
    Values            values;
    // Three rows of falling width: the second leaves two cells null and the third, being empty,
    // leaves its whole row null.
    const kemd::Datum rows = values.array(
        {values.array({I(1), values.string("x"), I(2)}),
         values.array({I(3)}), values.array({})});
    const kemd::Datum row = values.array({values.string("y"), I(9)});
    Lines             cellsSeen, eventsSeen;
    for (bool window : {true, false}) {
        auto                     table = makeTable(2, 3);
        tukpi::TestTableObserver observer;
        // Attached after `makeTable`, so the events of the set-up are not counted.
        table->appendObserver(&observer);
        kemd::ManagedDatum result;
        MutableTableUtil::insertRowsWithValues(&result, table.get(), 1, rows,
                                               window, nullptr);
        EXPECT_EQ("ok", outcome(result));
        // One event for the whole insert, although it adds three rows and fills four cells.
        EXPECT_EQ(1u, observer.events().size()) << window;
        // Writes row 0 from column 1 on, which leaves the 0 in its first cell.
        MutableTableUtil::setRowValuesByRange(&result, table.get(), 0, 1, row,
                                              window, nullptr);
        EXPECT_EQ("ok", outcome(result));
        // Column 2 from row 3 on. After the insert the table has 5 rows, so the 5 goes into the
        // empty inserted row and the null into the old row 1, now the last.
        MutableTableUtil::setColumnValuesByRange(
               &result, table.get(), 2, 3, values.array({I(5), k_NULL}),
               window, nullptr);
        EXPECT_EQ("ok", outcome(result));
        // The count runs over all three bulk writes, each of which adds one event.
        EXPECT_EQ(3u, observer.events().size()) << window;
        cellsSeen.push_back(cells(*table));
        eventsSeen.insert(eventsSeen.end(), observer.events().begin(),
                          observer.events().end());
        // The observer is declared after the table and so is destroyed first. Removing it keeps
        // the table from holding a pointer to an observer that is gone.
        table->removeObserver(&observer);
    }
    // Index 0 is the run with the window writer and index 1 the one with a transaction, following
    // the order of the loop.
    EXPECT_EQ(cellsSeen[0], cellsSeen[1]);
    EXPECT_EQ("0,'y',9|1,'x',2|3,-,-|-,-,5|1,-,-", cellsSeen[0]);
}

// Values past the read buffers (long strings beside short ones and
// integers, row after row) reach every cell whole on both paths and by
// range: the buffers one write reuses for its elements and rows hand out
// nothing that a later element overwrites.
TEST(MutableTableUtilTest, LongValuesArriveWholeRowAfterRow)
{
    Values                   values;
    std::vector<kemd::Datum> rowData;
    std::string              expected;
    for (int r = 0; r < 40; ++r) {
        // Lengths grow from 700 characters in row 0 to 4483 in row 39, and the letter changes from
        // row to row, so a cell that picked up a neighbour's text would differ in letter or in
        // length.
        const std::string longText(700 + 97 * r, char('a' + r % 26));
        const std::string shortText = "s" + std::to_string(r);
        // Every third row repeats its long text in the last column; the others put a short string
        // there, so long and short strings take turns in that column.
        rowData.push_back(values.array({I(r), values.string(longText.c_str()),
                                        values.string(r % 3 ? shortText.c_str()
                                                            : longText.c_str())}));
        // Builds the text in the form that `cells` gives, with the same separators and quotes.
        expected += (r ? "|" : "") + std::to_string(r) + ",'" + longText + "','"
                    + (r % 3 ? shortText : longText) + "'";
    }
    const kemd::Datum rows = values.array(rowData);
    const std::string longColumn(3000, 'z');
    for (bool window : {true, false}) {
        auto               table = makeTable(0, 3);
        kemd::ManagedDatum result;
        MutableTableUtil::insertRowsWithValues(&result, table.get(), 0, rows, window,
                                               nullptr);
        EXPECT_EQ("ok", outcome(result));
        EXPECT_EQ(expected, cells(*table)) << window;
        // Overwrites column 2 in the last two of the 40 rows, 38 and 39. The first held a short
        // string and gets a longer one; the second held a long string and gets an integer.
        MutableTableUtil::setColumnValuesByRange(
            &result, table.get(), 2, 38,
            values.array({values.string(longColumn.c_str()), I(7)}), window, nullptr);
        EXPECT_EQ("ok", outcome(result));
        kemd::ManagedDatum cell;
        table->getValue(&cell, 38, 2);
        EXPECT_EQ("'" + longColumn + "'", text(cell.datum())) << window;
        table->getValue(&cell, 39, 2);
        EXPECT_EQ("7", text(cell.datum())) << window;
    }
}

TEST(MutableTableUtilTest, AFailedWriteStillEndsTheTransaction)
{
    Values             values;
    auto               table = makeTable(2, 2);
    kemd::ManagedDatum result;
    // Two rows go in at the front. The first takes its 1, and the undefined value in the second
    // makes the write fail with an error in the result, not with an exception.
    MutableTableUtil::insertRowsWithValues(
        &result, table.get(), 0,
        values.array({values.array({I(1)}),
                      values.array({zuku::DatumUtil::undefined()})}),
        false, nullptr);
    // "end" must follow although the write failed, or the table would be left inside an open
    // transaction.
    EXPECT_EQ(Lines({"begin", "insertRows 0 2", "end"}), table->d_log);
    EXPECT_FALSE(table->isTransactionActive());
    // Ending the transaction does not undo anything: both inserted rows and the value written
    // before the failure remain.
    EXPECT_EQ("1,-|-,-|0,-|1,-", cells(*table));
}

// A write on the transaction path whose end throws (an observer's failure)
// passes that failure on, and a write that throws itself passes its own
// on, with the transaction ended either way; before, an end that threw in
// the bracket's destructor ended the process.  Writes that fail with a
// result (an undefined value) still reach the end, and its failure.
TEST(MutableTableUtilTest, AnEndThatThrowsReachesTheCallerAndTheTransactionIsOver)
{
    // One signature for the different writers lets the case table hold them side by side. Those
    // that have a window flag pass false, which selects the transaction path.
    typedef std::function<void(kemd::ManagedDatum *, LoggingTable *, Values *)> Write;
    const Write insert = [](kemd::ManagedDatum *result, LoggingTable *table, Values *values) {
        MutableTableUtil::insertRowsWithValues(
            result, table, 1, values->array({values->array({I(7), values->string("v")})}),
            false, nullptr);
    };
    const Write byName = [](kemd::ManagedDatum *result, LoggingTable *table, Values *values) {
        MutableTableUtil::setRowValuesByName(result, table, 1,
                                             values->object({{"c0", I(5)}, {"c1", values->string("v")}}),
                                             nullptr);
    };
    const Write byColumn = [](kemd::ManagedDatum *result, LoggingTable *table, Values *values) {
        MutableTableUtil::setColumnValuesByRange(result, table, 1, 0,
                                                 values->array({values->string("v"), values->string("w")}),
                                                 false, nullptr);
    };
    const Write byRow = [](kemd::ManagedDatum *result, LoggingTable *table, Values *values) {
        MutableTableUtil::setRowValuesByRange(result, table, 1, 0,
                                              values->array({I(7), values->string("v")}),
                                              false, nullptr);
    };
    // The first field is written and the second is refused with a result. The write itself does
    // not throw, so what reaches the caller is the failure of the end.
    const Write undefinedByName = [](kemd::ManagedDatum *result, LoggingTable *table,
                                     Values *values) {
        MutableTableUtil::setRowValuesByName(
            result, table, 1, values->object({{"c0", I(5)}, {"c1", zuku::DatumUtil::undefined()}}),
            nullptr);
    };
    const struct {
        const char *label;
        Write       write;
        bool        writeThrows;  // the second cell write throws
        const char *thrown;       // what reaches the caller
        // Values stored before the exception stay. When the second write throws, the first value
        // is in place and the second cell is still null.
        const char *cells;        // the table after it
    } cases[] = {
        {"insert, the end throws", insert, false, "observer", "0,-|7,'v'|1,-"},
        {"by name, the end throws", byName, false, "observer", "0,-|5,'v'"},
        {"by column, the end throws", byColumn, false, "observer", "0,'v'|1,'w'"},
        {"by row, the end throws", byRow, false, "observer", "0,-|7,'v'"},
        {"an undefined value, the end throws", undefinedByName, false, "observer", "0,-|5,-"},
        {"insert, a write throws", insert, true, "write", "0,-|7,-|1,-"},
        {"by name, a write throws", byName, true, "write", "0,-|5,-"},
        {"by column, a write throws", byColumn, true, "write", "0,'v'|1,-"},
        {"by row, a write throws", byRow, true, "write", "0,-|7,-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Values           values;
        auto             table = makeTable(2, 2);
        ThrowingObserver observer;
        // Attached only after the set-up, since this observer would throw from the events that
        // building the table causes.
        table->appendObserver(&observer);
        // Set after `makeTable`, whose own writes would otherwise use up the count. 1 lets the
        // first cell write pass and fails the second, and -1 lets all of them pass.
        table->d_writesBeforeThrow = c.writeThrows ? 1 : -1;
        kemd::ManagedDatum result;
        // Stands if no exception arrives, and matches none of the expected texts.
        std::string        thrown = "nothing";
        try {
            c.write(&result, table.get(), &values);
        }
        catch (const std::exception &e) {
            thrown = e.what();
        }
        // Where a cell write throws, the observer throws as well when the transaction ends, as the
        // one event checked below shows. The caller must still see "write", the first of the two
        // failures.
        EXPECT_EQ(c.thrown, thrown);
        EXPECT_FALSE(table->isTransactionActive());
        // `back()` on an empty log would be undefined, so an empty log compares as an empty text
        // and fails the check cleanly.
        EXPECT_EQ("end", table->d_log.empty() ? "" : table->d_log.back());
        EXPECT_EQ(1u, observer.events().size());
        table->removeObserver(&observer);
        EXPECT_EQ(c.cells, cells(*table));
    }
}

// ---- by name and by range

TEST(MutableTableUtilTest, SetRowValuesByName)
{
    Values values;
    const struct {
        const char *label;
        // Must name an existing row even when the object is empty: with 2 rows, 2 is refused here
        // while an insert would accept it.
        int         row;
        kemd::Datum object;
        const char *expected;
        // Fields are written as they are read. With c2, nope and c1 in that order, the 4 for c2 is
        // stored, the unknown name stops the call and c1 is not reached, which gives
        // "0,-,4|1,-,-".
        const char *cells;
    } cases[] = {
        {"two names", 1,
         values.object({{"c2", I(4)}, {"c1", values.string("s")}}), "ok",
         "0,-,-|1,'s',4"},
        {"null", 0, values.object({{"c2", k_NULL}}), "ok", "0,-,-|1,-,-"},
        {"row N", 2, values.object({}), "1 row 2 is out of bounds!",
         "0,-,-|1,-,-"},
        {"row -1", -1, values.object({}), "1 row -1 is out of bounds!",
         "0,-,-|1,-,-"},
        {"an array", 0, values.array({}), "1 expected an object",
         "0,-,-|1,-,-"},
        {"a function", 0, values.function(), "1 expected an object",
         "0,-,-|1,-,-"},
        {"unknown column", 0,
         values.object({{"c2", I(4)}, {"nope", I(1)}, {"c1", I(2)}}),
         "1 unable to set a value for column \"nope\" as it does not exist!",
         "0,-,4|1,-,-"},
        {"undefined", 0,
         values.object({{"c2", zuku::DatumUtil::undefined()}}),
         "1 'undefined' is not a valid type, please use 'null'",
         "0,-,-|1,-,-"},
    };
    for (const auto &c : cases) {
        auto               table = makeTable(2, 3);
        kemd::ManagedDatum result;
        MutableTableUtil::setRowValuesByName(&result, table.get(), c.row,
                                             c.object, nullptr);
        EXPECT_EQ(c.expected, outcome(result)) << c.label;
        EXPECT_EQ(c.cells, cells(*table)) << c.label;
        // Checked for the failing cases too, as an early return with an error must also close the
        // transaction.
        EXPECT_FALSE(table->isTransactionActive()) << c.label;
    }
}

TEST(MutableTableUtilTest, SetValuesByRange)
{
    Values values;
    enum Shape { e_ROW, e_COLUMN };
    const struct {
        const char *label;
        Shape       shape;
        // For `e_ROW` the index is a row and the offset its first column; for `e_COLUMN` the index
        // is a column and the offset its first row. The offset bounds differ: in a table of 5 rows
        // and 3 columns, an empty array at column offset 3 of a row is refused, while an empty
        // array at row offset 5 of a column is accepted and 6 is refused.
        int         index, offset;
        kemd::Datum array;
        const char *expected;
        // An array that does not fit is refused before anything is written: offset 2 plus 2 values
        // exceeds 3 columns and leaves the row alone. A bad value among fitting ones is found on
        // the way, so the 6 before it is stored and the 7 after it is not.
        const char *cells;
    } cases[] = {
        {"row", e_ROW, 1, 1, values.array({values.string("a"), I(2)}), "ok",
         "0,-,-|1,'a',2|2,-,-|3,-,-|4,-,-"},
        {"row offset C, empty", e_ROW, 0, 3, values.array({}),
         "1 offset 3 is out of bounds!", "0,-,-|1,-,-|2,-,-|3,-,-|4,-,-"},
        {"row N", e_ROW, 5, 0, values.array({}), "1 row 5 is out of bounds!",
         "0,-,-|1,-,-|2,-,-|3,-,-|4,-,-"},
        {"row too long", e_ROW, 0, 2, values.array({I(1), I(2)}),
         "1 the size of the array (2) plus the offset (2) exceeds the number "
         "of columns (3)!", "0,-,-|1,-,-|2,-,-|3,-,-|4,-,-"},
        {"row not array", e_ROW, 0, 0, values.object({}),
         "1 expected an array!", "0,-,-|1,-,-|2,-,-|3,-,-|4,-,-"},
        {"row stops at a bad value", e_ROW, 0, 0,
         values.array({I(6), values.array({}), I(7)}),
         "1 'object'/'array'/'function' is not a valid type",
         "6,-,-|1,-,-|2,-,-|3,-,-|4,-,-"},
        {"column", e_COLUMN, 2, 3, values.array({I(8), I(9)}), "ok",
         "0,-,-|1,-,-|2,-,-|3,-,8|4,-,9"},
        {"column offset N, empty", e_COLUMN, 2, 5, values.array({}), "ok",
         "0,-,-|1,-,-|2,-,-|3,-,-|4,-,-"},
        {"column offset N + 1", e_COLUMN, 2, 6, values.array({}),
         "1 offset 6 is out of bounds!", "0,-,-|1,-,-|2,-,-|3,-,-|4,-,-"},
        {"column C", e_COLUMN, 3, 0, values.array({}),
         "1 column 3 is out of bounds!", "0,-,-|1,-,-|2,-,-|3,-,-|4,-,-"},
        {"column too long", e_COLUMN, 0, 3, values.array({I(1), I(2), I(3)}),
         "1 the size of the array (3) plus the offset (3) exceeds the number "
         "of rows (5)!", "0,-,-|1,-,-|2,-,-|3,-,-|4,-,-"},
        {"column offset INT_MAX", e_COLUMN, 0, INT_MAX, values.array({}),
         "1 offset 2147483647 is out of bounds!",
         "0,-,-|1,-,-|2,-,-|3,-,-|4,-,-"},
    };
    for (bool window : {true, false}) {
        for (const auto &c : cases) {
            auto               table = makeTable(5, 3);
            kemd::ManagedDatum result;
            if (c.shape == e_ROW) {
                MutableTableUtil::setRowValuesByRange(
                    &result, table.get(), c.index, c.offset, c.array, window,
                    nullptr);
            }
            else {
                MutableTableUtil::setColumnValuesByRange(
                    &result, table.get(), c.index, c.offset, c.array, window,
                    nullptr);
            }
            EXPECT_EQ(c.expected, outcome(result)) << c.label << window;
            EXPECT_EQ(c.cells, cells(*table)) << c.label << window;
            EXPECT_FALSE(table->isTransactionActive()) << c.label;
        }
    }
}

// ---- coerced forms

TEST(MutableTableUtilTest, CoercedFormsConvertToTheColumnType)
{
    Values values;
    for (bool window : {true, false}) {
        auto               table = makeTable(1, 3);
        kemd::ManagedDatum result;
        // Column 0 is INT, 1 STRING, 2 ANY.
        MutableTableUtil::insertRowsWithValuesCoerced(
            &result, table.get(), 1,
            values.array({values.array({kemd::Datum::createDouble(3.0),
                                        values.string("5"),
                                        kemd::Datum::createDouble(1.5)})}),
            window, nullptr);
        EXPECT_EQ("ok", outcome(result));
        // The double 3.0 has become the integer 3 in the INT column, shown without the "d". The
        // 1.5 in the ANY column keeps its type.
        EXPECT_EQ("0,-,-|3,'5',1.50d", cells(*table)) << window;

        MutableTableUtil::setRowValuesByNameCoerced(
            &result, table.get(), 0,
            values.object({{"c0", kemd::Datum::createDouble(2.0)}}), nullptr);
        EXPECT_EQ("ok", outcome(result));
        MutableTableUtil::setColumnValuesByRangeCoerced(
            &result, table.get(), 1, 0, values.array({values.string("7")}), window,
            nullptr);
        EXPECT_EQ("ok", outcome(result));
        MutableTableUtil::setRowValuesByRangeCoerced(
            &result, table.get(), 1, 0,
            values.array({kemd::Datum::createDouble(4.0)}), window, nullptr);
        EXPECT_EQ("ok", outcome(result));
        // Both rows were written by different coerced forms: 2.0 by name and "7" down the column
        // in row 0, then 4.0 along row 1. The doubles are stored as integers again.
        EXPECT_EQ("2,'7',-|4,'5',1.50d", cells(*table)) << window;

        // A value its column cannot take stops the coerced writer; the
        // plain one hands the same value to the table.
        MutableTableUtil::setRowValuesByRangeCoerced(
            &result, table.get(), 0, 0,
            values.array({kemd::Datum::createDouble(2.5)}), window, nullptr);
        EXPECT_NE("ok", outcome(result));
        // Only the stable part of the message is looked for. 2.5 has no integer equal to it, so
        // the conversion is refused where 2.0 and 4.0 passed.
        EXPECT_NE(std::string::npos,
                  outcome(result).find("Loss of precision detected converting"))
            << outcome(result);
        // The refused value must not have replaced the 2.
        EXPECT_EQ("2,'7',-|4,'5',1.50d", cells(*table)) << window;
        MutableTableUtil::setRowValuesByRange(
            &result, table.get(), 0, 0,
            values.array({kemd::Datum::createDouble(2.5)}), window, nullptr);
        EXPECT_EQ("ok", outcome(result));
        // The plain writer does not convert, and this table accepts the value: the INT column now
        // holds a double, shown as "2.50d".
        EXPECT_EQ("2.50d,'7',-|4,'5',1.50d", cells(*table)) << window;
        MutableTableUtil::setColumnValuesByRangeCoerced(
            &result, table.get(), 1, 1, values.array({I(8)}), window, nullptr);
        // Coercion does not turn numbers into text: the integer 8 is refused by the STRING column
        // and '5' stays.
        EXPECT_EQ("1 INTEGER is not convertible to STRING", outcome(result));
        EXPECT_EQ("2.50d,'7',-|4,'5',1.50d", cells(*table)) << window;
    }
}

// ---- one-pass reads

// Forwards a pass to `visitor` up to element `limit`, then stops it.
class StopAfter : public meft::ElementVisitor {
  public:
    StopAfter(meft::ElementVisitor *visitor, int limit)
    : d_visitor_p(visitor)
    , d_limit(limit)
    {}
    // Passes on the full count, so the visitor is told of more elements than the pass will bring
    // when the limit is lower. A reader must therefore not take the announced count as the number
    // it received.
    void expect(int count) override { d_visitor_p->expect(count); }
    bool visit(int index, const kemd::Datum &value) override
    {
        // With a limit of 2, elements 0 and 1 are forwarded and element 2 ends the pass without
        // reaching the visitor; a limit of 0 forwards nothing. A false from the visitor itself
        // ends the pass too.
        return index < d_limit && d_visitor_p->visit(index, value);
    }

  private:
    // Not owned; it has to live for the length of the pass.
    meft::ElementVisitor *d_visitor_p;
    int                   d_limit;
};

// An array whose one-pass read is the protocol's default (element by
// element, `passed` < 0) or gives only its first `passed` elements, and
// that reads no numbers in one step: what the writers must read exactly as
// they read an array served in one pass and its numbers in one step.
class ReadArray : public zukp::TestScriptObject {
  public:
    explicit ReadArray(int passed)
    : TestScriptObject(e_ARRAY)
    , d_passed(passed)
    {}
    // Declines the one-step read and leaves the buffer and the length unset, which sends the
    // writers to their other ways of reading.
    int readNumbers(kemd::Datum *, int, int *) override { return -1; }
    using TestScriptObject::visitElements;
    const kemd::Datum &visitElements(meft::ElementVisitor *visitor,
                                     kemd::ManagedDatum   *result) override
    {
        if (d_passed < 0) {
            // The qualified call goes past the override in `TestScriptObject` to the base
            // protocol's own version.
            return zukp::ScriptObject::visitElements(visitor, result);
        }
        // A local is enough, as the visitor is used only while the call below runs.
        StopAfter stop(visitor, d_passed);
        return TestScriptObject::visitElements(&stop, result);
    }

  private:
    int d_passed;
};

// Random arrays of rows (rows that are no arrays, too wide, failing, with
// values a cell refuses) built three ways: served in one pass, read
// element by element, and in a pass that stops early.
struct RandomRows {
    // One element: an integer, a double, a string, null, undefined, a
    // nested array, or a boolean.
    struct Element {
        // Numbered in the order listed above, from 0 for an integer to 6 for a boolean. `build`
        // maps the number to a value.
        int kind;
        int value;
    };
    struct Row {
        int                  shape;  // 0 array, 1 failing array, 2 no array
        std::vector<Element> elements;
    };
    std::vector<Row> rows;
    bool             outerFails = false;

    // Draws only plain numbers and makes no script objects, so that `build` can produce the same
    // rows several times in different forms.
    explicit RandomRows(std::mt19937 &rng)
    {
        // One set in forty has an outer array that cannot be read at all.
        outerFails = rng() % 40 == 0;
        for (int r = int(rng() % 7); r > 0; --r) {
            Row row;
            // Of 30 outcomes, 0 gives a row that fails when read and 1 gives something that is no
            // array; the other 28 give ordinary rows.
            const int dice = int(rng() % 30);
            row.shape      = dice == 0 ? 1 : dice == 1 ? 2 : 0;
            // Two rows in three draw from kinds 0 to 3 only, so that many inserts get past their
            // first rows before something is refused.
            const bool clean = rng() % 3 != 0;
            // Mostly 0 to 4 elements. One draw in eight allows 5 as well, which is one more than
            // the 4 columns of the table these rows go into.
            for (int k = int(rng() % (rng() % 8 ? 5 : 6)); k > 0; --k) {
                const int kind = clean ? int(rng() % 4) : int(rng() % 7);
                row.elements.push_back(Element{kind, int(rng() % 100)});
            }
            rows.push_back(row);
        }
    }

    // The rows, each array made by `make(passed)`; `passed(rng)` gives the
    // pass limit of each.
    template <class MAKE, class PASSED>
    kemd::Datum build(std::vector<std::unique_ptr<zukp::TestScriptObject>> *pool,
                      Values *values, const MAKE &make, const PASSED &passed) const
    {
        // Like `Values::keep`, but into the caller's pool: the objects must outlive this call,
        // since the datum returned refers to them.
        auto keep = [&](std::unique_ptr<zukp::TestScriptObject> object) {
            pool->push_back(std::move(object));
            return zuku::DatumUtil::createScriptObject(pool->back().get());
        };
        std::unique_ptr<zukp::TestScriptObject> outer = make(passed());
        if (outerFails) {
            outer->failEverything(-9, "the rows are gone");
        }
        for (const Row &row : rows) {
            if (row.shape == 2) {
                outer->pushElement(I(7));
                continue;
            }
            std::unique_ptr<zukp::TestScriptObject> cells = make(passed());
            for (const Element &e : row.elements) {
                // Doubles are quarters, so some are whole and fit an INT column when coerced and
                // others are not: 8 gives 2.0, 9 gives 2.25.
                cells->pushElement(
                    e.kind == 0   ? I(e.value)
                    : e.kind == 1 ? kemd::Datum::createDouble(e.value / 4.0)
                    : e.kind == 2 ? values->string(std::to_string(e.value).c_str())
                    : e.kind == 3 ? k_NULL
                    : e.kind == 4 ? zukt::ScriptValue::undefined()
                    : e.kind == 5 ? values->array({I(e.value)})
                                  : kemd::Datum::createBoolean(e.value % 2));
            }
            if (row.shape == 1) {
                cells->failEverything(-8, "a row is gone");
            }
            outer->pushElement(keep(std::move(cells)));
        }
        return keep(std::move(outer));
    }
};

// Random inserts through both writers, plain and coerced: the rows served
// in one pass leave the same outcome, cells, events and table calls as
// the rows read element by element and as rows whose pass stops early.
TEST(MutableTableUtilTest, OnePassReadsWriteWhatElementReadsWrite)
{
    // The fixed seed draws the same rounds on each run, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937 rng(2207);
    for (int round = 0; round < 600; ++round) {
        const RandomRows random(rng);
        const bool       window = rng() % 2, coerce = rng() % 2;
        // 0 to 2 covers the front, the middle and the end of a table with 2 rows.
        const int        at     = int(rng() % 3);
        Values           values;
        std::vector<std::unique_ptr<zukp::TestScriptObject>> pool;
        std::vector<std::string> seen;
        // Style 0 serves each array in one pass, style 1 reads element by element, and style 2
        // ends its passes after 0 to 3 elements. The rows themselves are the same in all three.
        for (int style = 0; style < 3; ++style) {
            const kemd::Datum rows = random.build(
                &pool, &values,
                [&](int passed) -> std::unique_ptr<zukp::TestScriptObject> {
                    // Style 0 ignores the limit it is given. The limit is drawn for it all the
                    // same, as the lambda below gives -1 only for style 1.
                    if (style == 0) {
                        return std::make_unique<zukp::TestScriptObject>(
                            zukp::ScriptObject::e_ARRAY);
                    }
                    return std::make_unique<ReadArray>(passed);
                },
                [&] { return style == 1 ? -1 : int(rng() % 4); });
            auto                     table = makeTable(2, 4);
            tukpi::TestTableObserver observer;
            table->appendObserver(&observer);
            kemd::ManagedDatum result;
            if (coerce) {
                MutableTableUtil::insertRowsWithValuesCoerced(&result, table.get(), at,
                                                              rows, window, nullptr);
            }
            else {
                MutableTableUtil::insertRowsWithValues(&result, table.get(), at, rows,
                                                       window, nullptr);
            }
            // Everything observable goes into one text, so a single comparison covers the outcome,
            // cells, events and table calls, including their order.
            std::string all = outcome(result) + "\n" + cells(*table) + "\n";
            for (const std::string &event : observer.events()) {
                all += event + "\n";
            }
            for (const std::string &call : table->d_log) {
                all += call + "\n";
            }
            table->removeObserver(&observer);
            seen.push_back(all);
        }
        // Style 1, the plain reading, is the reference for the other two.
        ASSERT_EQ(seen[1], seen[0]) << "round " << round;
        ASSERT_EQ(seen[1], seen[2]) << "round " << round;
    }
}

// Random bulk writes through the window writer, which stores a row's
// leading numbers in one call, leave the outcome, cells and write counts
// that the transaction path, storing cell by cell, leaves: rows wider than
// one step's numbers, numbers among strings, nulls and refused values,
// too wide rows; inserts and both range writers, plain and coerced.
TEST(MutableTableUtilTest, WindowWritesWriteWhatCellByCellWrites)
{
    std::mt19937 rng(2213);
    // Of 40 outcomes, 36 are integers and four are an undefined value, a string, a null and a
    // double in steps of a half. Runs of numbers are therefore long, but get broken at random
    // places.
    auto element = [&](Values *values) {
        const int dice = int(rng() % 40);
        return dice == 0   ? zukt::ScriptValue::undefined()
               : dice == 1 ? values->string(std::to_string(rng() % 9).c_str())
               : dice == 2 ? k_NULL
               : dice == 3 ? kemd::Datum::createDouble(int(rng() % 9) / 2.0)
                           : I(int(rng() % 1000));
    };
    for (int round = 0; round < 300; ++round) {
        const int  columns = 1 + int(rng() % 150);
        const int  form    = int(rng() % 3);  // insert, along a row, down a column
        const bool coerce  = rng() % 2;
        Values     values;
        std::vector<kemd::Datum> rows;
        for (int r = int(rng() % 5); r > 0; --r) {
            // One row in 25 is a single element too wide; the others have from 0 values up to the
            // full width.
            const int width = rng() % 25 == 0 ? columns + 1 : int(rng() % (columns + 1));
            std::vector<kemd::Datum> row;
            for (int j = 0; j < width; ++j) {
                row.push_back(element(&values));
            }
            rows.push_back(values.array(row));
        }
        std::vector<kemd::Datum> line;
        // The length is drawn from the number of columns for either direction. Down a column of a
        // table with 3 rows many lines are too long, so that refusal is exercised as well.
        for (int j = int(rng() % (columns + 1)); j > 0; --j) {
            line.push_back(element(&values));
        }
        const kemd::Datum argument =
            form == 0 ? values.array(rows) : values.array(line);
        // `fixed` is the insert position, the row or the column, depending on the form. With 1 or
        // 2 columns it may lie outside the table, as may the offset, and both paths must refuse
        // alike.
        const int fixed = int(rng() % 3), offset = int(rng() % 3);
        std::string seen[2];
        for (const bool window : {true, false}) {
            auto table = makeTable(3, columns);
            kemd::ManagedDatum result;
            // The ternaries pick one function from those with the same signature, so plain and
            // coerced forms are called with identical arguments.
            if (form == 0) {
                (coerce ? MutableTableUtil::insertRowsWithValuesCoerced
                        : MutableTableUtil::insertRowsWithValues)(
                    &result, table.get(), fixed, argument, window, nullptr);
            }
            else {
                (form == 1 ? (coerce ? MutableTableUtil::setRowValuesByRangeCoerced
                                     : MutableTableUtil::setRowValuesByRange)
                           : (coerce ? MutableTableUtil::setColumnValuesByRangeCoerced
                                     : MutableTableUtil::setColumnValuesByRange))(
                    &result, table.get(), fixed, offset, argument, window, nullptr);
            }
            // The write count must match although the window writer stores several numbers in one
            // call. The writes of `makeTable` are in both counts and cancel out. The flag serves
            // as the index: 0 is the transaction path, 1 the window writer.
            seen[window] = outcome(result) + "\n" + cells(*table) + "\n"
                           + std::to_string(table->statistics()->setValueCount);
        }
        ASSERT_EQ(seen[0], seen[1]) << "round " << round << " form " << form;
    }
}

// A row that reads the whole table whenever its numbers are read, as a
// getter of an engine's array may: what an insert shows of the table
// midway.
class PeekingRow : public zukp::TestScriptObject {
  public:
    // Keeps both pointers without owning them, so the table and the list must be there whenever
    // the row is read.
    PeekingRow(const tukp::Table *table, Lines *seen)
    : TestScriptObject(e_ARRAY)
    , d_table_p(table)
    , d_seen_p(seen)
    {}
    int readNumbers(kemd::Datum *numbers, int capacity, int *length) override
    {
        // Records the table before the numbers are handed over, so the text shows what had been
        // stored up to this row and not the row itself.
        d_seen_p->push_back(cells(*d_table_p));
        return TestScriptObject::readNumbers(numbers, capacity, length);
    }

  private:
    const tukp::Table *d_table_p;
    Lines             *d_seen_p;
};

// Random inserts of rows of numbers (mostly whole rows, which the window
// writer stores whole) with random failure points: a row too wide, a row
// that is no array or cannot be read, a value refused midway, a string
// among the numbers, a short row.  The window writer leaves the outcome,
// the cells, what the table shows midway and the write counts that the
// transaction path leaves, and announces the one rows insert that a plain
// insert of the rows announces.
TEST(MutableTableUtilTest, WholeRowsWriteWhatTheTransactionPathWrites)
{
    std::mt19937 rng(2221);
    for (int round = 0; round < 400; ++round) {
        const int  columns = 1 + int(rng() % 5);
        const int  at      = int(rng() % 3);
        const bool coerce  = rng() % 4 == 0;
        struct Shape {
            int kind;   // 0 whole, 1 short, 2 too wide, 3 string, 4 refused,
                        // 5 no array, 6 unreadable
            int where;  // the column of a string or a refused value
            bool peeks;
        };
        // The shapes are drawn once per round, outside the loop over the paths, so both paths get
        // equal rows while the objects are built anew for each.
        std::vector<Shape> shapes;
        for (int r = int(rng() % 12); r > 0; --r) {
            const int dice = int(rng() % 40);
            // Of 40 outcomes, 0 to 30 give a whole row, 31 to 35 give kinds 1 to 5 once each, and
            // 36 to 39 give an unreadable row. About one row in three also peeks.
            shapes.push_back(Shape{dice < 30 ? 0 : dice - 30 < 6 ? dice - 30 : 6,
                                   int(rng() % columns), rng() % 3 == 0});
        }
        std::string seen[2];
        for (const bool window : {true, false}) {
            auto                     table = makeTable(2, columns);
            tukpi::TestTableObserver observer;
            table->appendObserver(&observer);
            Values                                               values;
            std::vector<std::unique_ptr<zukp::TestScriptObject>> pool;
            Lines                                                peeks;
            std::vector<kemd::Datum>                             rows;
            for (std::size_t r = 0; r < shapes.size(); ++r) {
                const Shape &shape = shapes[r];
                if (shape.kind == 5) {
                    rows.push_back(I(7));
                    continue;
                }
                std::unique_ptr<zukp::TestScriptObject> row;
                if (shape.peeks) {
                    // The row looks at the very table it is being inserted into.
                    row = std::make_unique<PeekingRow>(table.get(), &peeks);
                }
                else {
                    row = std::make_unique<zukp::TestScriptObject>(zukp::ScriptObject::e_ARRAY);
                }
                const int width = shape.kind == 1   ? shape.where
                                  : shape.kind == 2 ? columns + 1
                                                    : columns;
                for (int j = 0; j < width; ++j) {
                    // Row 2, column 3 holds 23. With at most 6 values in a row the numbers do not
                    // repeat within an insert, so a value in the wrong cell shows.
                    const int number = int(r) * 10 + j;
                    row->pushElement(
                        shape.kind == 3 && j == shape.where
                            ? values.string(std::to_string(number).c_str())
                        : shape.kind == 4 && j == shape.where ? zuku::DatumUtil::undefined()
                                                              : I(number));
                }
                if (shape.kind == 6) {
                    row->failEverything(-8, "a row is gone");
                }
                pool.push_back(std::move(row));
                rows.push_back(zuku::DatumUtil::createScriptObject(pool.back().get()));
            }
            kemd::ManagedDatum result;
            (coerce ? MutableTableUtil::insertRowsWithValuesCoerced
                    : MutableTableUtil::insertRowsWithValues)(
                &result, table.get(), at, values.array(rows), window, nullptr);
            seen[window] = outcome(result) + "\n" + cells(*table) + "\n"
                           + std::to_string(table->statistics()->setValueCount);
            // The peeks follow in the order they were made, so the paths must agree on how often
            // rows were read for numbers and on what the table showed each time.
            for (const std::string &peek : peeks) {
                seen[window] += "\n" + peek;
            }
            table->removeObserver(&observer);
            // A second table of the same shape receives a bare `insertRows`, and its events are
            // what the window writer must have announced, also when filling the rows failed or
            // there were none.
            if (window) {
                auto                     plain = makeTable(2, columns);
                tukpi::TestTableObserver expected;
                plain->appendObserver(&expected);
                // The count includes rows that could not be read or are no arrays, since the
                // insert makes room for all of them before looking at their contents.
                plain->insertRows(tukt::IndexRange{at, int(shapes.size())});
                EXPECT_EQ(expected.events(), observer.events()) << "round " << round;
                plain->removeObserver(&expected);
            }
        }
        // Index 0 holds the transaction path, the reference here.
        ASSERT_EQ(seen[0], seen[1]) << "round " << round;
    }
}

}  // close namespace mutabletableutil_test
