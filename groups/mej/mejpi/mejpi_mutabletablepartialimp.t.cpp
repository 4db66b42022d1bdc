/*
 * Tests the editing members of a mutable script table through an in-memory table that logs each
 * edit reaching it. The fixture builds a table of 5 rows and 3 columns, exposes it to scripts as
 * `t`, and clears both logs, so that a test starts from known contents. Tests act through script
 * text, through the bound member called directly, or through the native object, and compare three
 * things: the text or error returned, the table log (how an edit was carried out) and the session
 * log (what was recorded). State carries over within a test, so the order of its statements
 * matters.
 */
#include <mejpi_mutabletablepartialimp.h>

#include <mejpi_testcontext.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <string>
#include <vector>

namespace mutabletablepartialimp_test {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// A basic table that logs how the edits reach it.
class LoggingTable : public tukb::BasicTable {
  public:
    // The log is borrowed and must outlive the table; several tests clear it midway to look at
    // later edits alone.
    explicit LoggingTable(Lines *log)
    : d_log_p(log)
    {
    }
    // Logs the move as it arrives here, after the script arguments were rewritten, so the entry
    // shows the normalized form. Overriding one overload hides the others of that name, hence the
    // using declaration that follows.
    void moveRows(const tukt::IndexMove &m) override
    {
        // The entry is written before the base class acts, so the log keeps the order in which
        // calls came in.
        d_log_p->push_back("moveRows " + text(m));
        BasicTable::moveRows(m);
    }
    using BasicTable::moveRows;
    void moveCols(const tukt::IndexMove &m) override
    {
        d_log_p->push_back("moveCols " + text(m));
        BasicTable::moveCols(m);
    }
    using BasicTable::moveCols;
    // Reached by the plain row insert and by bulk inserts on the transaction path; bulk inserts on
    // the window-writer path come through the overload below. The different log prefixes tell the
    // two paths apart.
    void insertRows(const tukt::IndexRange &rows) override
    {
        d_log_p->push_back("insertRows " + std::to_string(rows.position) +
                           " " + std::to_string(rows.count));
        BasicTable::insertRows(rows);
    }
    void insertRows(kyrma::ManagedPtr<tukp::WindowWriter> *writer,
                    const tukt::IndexRange                &rows) override
    {
        d_log_p->push_back("insertRows+writer " +
                           std::to_string(rows.position) + " " +
                           std::to_string(rows.count));
        BasicTable::insertRows(writer, rows);
    }
    // Together with `endTransaction` this makes the bracket of a bulk write visible. `setValue` is
    // not overridden, so the cell writes between the two leave no entry.
    void beginTransaction() override
    {
        d_log_p->push_back("begin");
        BasicTable::beginTransaction();
    }
    void endTransaction() override
    {
        d_log_p->push_back("end");
        BasicTable::endTransaction();
    }

  private:
    // Gives destination, position and count in that order: the `count` entries from `position` are
    // moved to `destination`. "1 2 3" takes entries 2 to 4 to index 1.
    static std::string text(const tukt::IndexMove &m)
    {
        return std::to_string(m.destination) + " " +
               std::to_string(m.position) + " " + std::to_string(m.count);
    }
    Lines *d_log_p;
};

// Fills its table before handing it to `setTable`, while a typed pointer is still at hand, and
// starts recording last, once the table is in place.
class TestTable : public mejpi::MutableTablePartialImp {
  public:
    TestTable(zukp::Engine   *engine,
              mejgc::Context *context,
              int             rows,
              int             columns,
              Lines          *log)
    : MutableTablePartialImp(engine, context, nullptr, "t", "BasicTable")
    {
        auto table = kyrma::ManagedPtrUtil::make<LoggingTable>(nullptr, log);
        std::vector<tukp::ColumnInfo> infos;
        // Column 0 is INT, which gives the coercing writers a conversion that can fail; the others
        // are ANY and take strings and numbers alike.
        for (int i = 0; i < columns; ++i) {
            infos.emplace_back("c" + std::to_string(i),
                               i == 0 ? tukp::ColumnType::e_INT
                                      : tukp::ColumnType::e_ANY);
        }
        table->insertCols(0, infos.data(), columns);
        table->appendRows(rows);
        // Column 0 holds each row's first index, which lets `shape` show where rows went after a
        // move.
        for (int r = 0; r < rows; ++r) {
            table->setValue(r, 0, kemd::Datum::createInteger(r));
        }
        setTable(kyrma::ManagedPtr<tukp::MutableTable>(std::move(table)));
        initRecording();
    }

    // Registers the same members for the script binding and for `callError`, so both look up one
    // set of names.
    static void blueprint(zukt::Blueprint *blueprint)
    {
        registerScriptMethods(blueprint);
        blueprint->setName("BasicTable");
    }
};

class MutableTablePartialImpTest : public ::testing::Test {
  protected:
    MutableTablePartialImpTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        // The level is set before the table is built, because the table's constructor calls
        // `initRecording`. A later change of level needs another `initRecording`, as the recording
        // test does.
        d_context.setRecording(2, d_session);
        auto native = kyrma::ManagedPtrUtil::make<TestTable>(
                            nullptr, &d_engine, &d_context, 5, 3, &d_tableLog);
        native->registerWithContext();
        d_object = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // Borrowed from `d_object`, which owns the native table; valid as long as that object is.
        d_table  = dynamic_cast<TestTable *>(d_object->hostedObject());
        // Building and registering the table may leave entries in either log, and filling it
        // inserts rows, so both are emptied here.
        d_session->writer().clear();
        d_tableLog.clear();
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", d_object.get(),
                                     source);
    }

    // Calls the bound member `name` on `self` (default: the table); "ok"
    // or "code message" of the error.
    std::string callError(const char              *name,
                          std::vector<kemd::Datum> arguments,
                          zukp::ScriptObject      *self = nullptr)
    {
        zukt::Blueprint blueprint;
        TestTable::blueprint(&blueprint);
        const zukt::Blueprint::Entry *entry = blueprint.find(name);
        EXPECT_NE(nullptr, entry) << name;
        kemma::LocalSequentialAllocator<4096> arena;
        // The context draws on the arena, so the arena is declared first and outlives it.
        zukt::CallContext                     context(&arena);
        const zukt::CallArgs args(arguments.data(), int(arguments.size()));
        // Calling the bound method directly skips the script engine, so a test can pass exact
        // datum types, leave arguments out, or supply a foreign `this`, and sees the error code as
        // well as its message.
        entry->method()(self ? self : d_object.get(), &context, args);
        if (!context.hasError()) {
            return "ok";
        }
        const kemd::DatumError error = context.pendingError();
        return std::to_string(error.code()) + " " + std::string(error.message());
    }

    // Column 0 of every row, then the column names.
    std::string shape()
    {
        // After a move, "0,2,3,4,1/c0,c1,c2" reads as: old row 1 is now last, and the columns are
        // untouched.
        return run("var s = []; for (var r = 0; r < t.rows; ++r) {"
                   "  s.push(t.getValue(r, 0)); }"
                   "var n = []; for (var c = 0; c < t.columns; ++c) {"
                   "  n.push(t.columnName(c)); }"
                   "s.join() + '/' + n.join()");
    }

    // What the session recorded, not to be confused with `d_tableLog`, which holds what reached
    // the table.
    const Lines &log() const { return d_session->writer().log(); }
    std::string  id() const { return std::to_string(d_table->nodeId()); }

    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    // Declared before `d_object`, so it is destroyed after the object whose table writes to it.
    Lines                              d_tableLog;
    ObjectPtr                          d_object;
    TestTable                         *d_table;
};

TEST_F(MutableTablePartialImpTest, RegistersTheEditingMembersAfterTheCommonOnes)
{
    zukt::Blueprint blueprint;
    TestTable::blueprint(&blueprint);
    for (const char *name :
         {"getValue", "insertRows", "moveRow", "moveRows", "removeRows",
          "insertColumn", "moveColumn", "moveColumns", "removeColumns",
          "disableWindowWriter", "insertRowsWithValues",
          "insertRowsWithValuesCoerced", "setRowValuesByName",
          "setRowValuesByNameCoerced", "setRowValuesByRange",
          "setRowValuesByRangeCoerced", "setColumnValuesByRange",
          "setColumnValuesByRangeCoerced"}) {
        EXPECT_NE(nullptr, blueprint.find(name)) << name;
    }
    EXPECT_NE(nullptr, d_table->mutableTable());
    EXPECT_NE(nullptr, d_table->mutableTableImp());
    EXPECT_TRUE(d_table->isWindowWriterEnabled());
}

TEST_F(MutableTablePartialImpTest, RowEditsFromScripts)
{
    // Row 5 equals the row count, which an insert accepts as appending. A removal must fit
    // entirely: below, 5 + 3 = 8 passes with 8 rows, while 4 + 2 = 6 fails with 5.
    EXPECT_EQ("8", run("t.insertRows(5, 3); t.rows"));
    EXPECT_EQ("threw Error: 'row'/'count' is out of bounds!  row === 9, "
              "count === 1, this.numRows === 8",
              run("t.insertRows(9, 1)"));
    EXPECT_EQ("5", run("t.removeRows(5, 3); t.rows"));
    EXPECT_EQ("threw Error: 'row'/'count' is out of bounds!  row === 4, "
              "count === 2, this.numRows === 5",
              run("t.removeRows(4, 2)"));
    d_tableLog.clear();
    // For a single row the destination is a gap in the old order, so 5 means after the last row.
    // The move {5, 1, 1} is rewritten as {1, 2, 3}: rows 2 to 4 go up to index 1, leaving old row
    // 1 at the end.
    EXPECT_EQ("null", run("t.moveRow(1, 5); null"));
    EXPECT_EQ("0,2,3,4,1/c0,c1,c2", shape());
    EXPECT_EQ(Lines{"moveRows 1 2 3"}, d_tableLog);
    EXPECT_EQ("threw Error: 'row'/'destination' is out of bounds!  row === "
              "5, destination === 0, this.numRows === 5",
              run("t.moveRow(5, 0)"));
    // For a block the destination is the index its first row will have, so the whole block must
    // fit there: 4 + 2 = 6 exceeds 5 rows.
    EXPECT_EQ("threw Error: 'source'/'destination' is out of bounds!  "
              "destination == 4, source == 0, count == 2, this.numRows === 5",
              run("t.moveRows(4, 0, 2)"));
    // The block of rows 0 and 1 is to start at 3, so `blockMove` gives {0, 2, 3}: the three rows
    // after it move to the front. 0,2,3,4,1 becomes 3,4,1,0,2.
    run("t.moveRows(3, 0, 2)");
    EXPECT_EQ("3,4,1,0,2/c0,c1,c2", shape());
    EXPECT_EQ("-1 Type Error: expected 'int', but received 'double' from "
              "arguments[0]",
              callError("insertRows", {kemd::Datum::createDouble(2.5),
                                       kemd::Datum::createInteger(1)}));
    EXPECT_EQ("-1 Type Error: expected 'int', but received 'undefined' from "
              "arguments[1]",
              callError("moveRows", {kemd::Datum::createInteger(1)}));
}

TEST_F(MutableTablePartialImpTest, ColumnEditsAndTheirTexts)
{
    // Two cases pin the order of tests: column 4 with type 10 breaks both rules, and the column is
    // reported. The last case shows that a negative column is refused even when the count is 0.
    const struct {
        const char *script;
        const char *expected;
    } cases[] = {
        {"t.insertColumn(4, 'x', 1)",
         "threw Error: 'column' is out of bounds!  column === 4, "
         "this.numColumns === 3"},
        {"t.insertColumn(4, 'x', 10)",
         "threw Error: 'column' is out of bounds!  column === 4, "
         "this.numColumns === 3"},
        {"t.insertColumn(0, 'x', 10)",
         "threw Error: type (10) is not a valid column type!"},
        {"t.insertColumn(0, 'x', -1)",
         "threw Error: type (-1) is not a valid column type!"},
        {"t.moveColumn(3, 0)",
         "threw Error: 'column'/'destination' is out of bounds!  column == 3, "
         "destination == 0, this.numColumns === 3"},
        {"t.moveColumns(2, 0, 2)",
         "threw Error: 'source'/'destination' is out of bounds!  destination "
         "== 2, source == 0, count == 2, this.numColumns === 3"},
        {"t.removeColumns(1, 3)",
         "threw Error: 'column'/'count' is out of bounds!  column === 1, "
         "count === 3, this.numColumns === 3"},
        {"t.removeColumns(-1, 0)",
         "threw Error: 'column'/'count' is out of bounds!  column === -1, "
         "count === 0, this.numColumns === 3"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, run(c.script)) << c.script;
    }
    EXPECT_EQ("0,1,2,3,4/c0,c1,c2", shape()) << "the refusals changed nothing";
    EXPECT_EQ("5 Type Error: expected 'string', but received 'nil' from "
              "arguments[1]",
              callError("insertColumn", {kemd::Datum::createInteger(3),
                                         kemd::Datum::createNull()}));
    // Owns the string for the length of the call; the argument list takes only the datum referring
    // to it.
    kemd::ManagedDatum name;
    name.adopt(kemd::Datum::copyString("n", name.allocator()));
    EXPECT_EQ("-1 Type Error: expected 'int', but received 'undefined' from "
              "arguments[2]",
              callError("insertColumn",
                        {kemd::Datum::createInteger(3), name.datum()}));
    EXPECT_EQ("3", run("t.columns")) << "no column was inserted";

    // Column 3 equals the column count, so this appends. Type 9 is accepted here where 10 was
    // refused above.
    run("t.insertColumn(3, 'any', 9)");
    EXPECT_EQ(9, int(d_table->table()->columnInfo(3).type));
    EXPECT_EQ("0,1,2,3,4/c0,c1,c2,any", shape());
    d_tableLog.clear();
    // With four columns, 4 is the gap after the last one, so {4, 0, 1} becomes {0, 1, 3}, as for
    // rows.
    run("t.moveColumn(0, 4)");
    EXPECT_EQ(Lines{"moveCols 0 1 3"}, d_tableLog);
    EXPECT_EQ("/c1,c2,any,c0", shape().substr(shape().find('/')));
    run("t.moveColumns(0, 2, 2)");
    EXPECT_EQ("/any,c0,c1,c2", shape().substr(shape().find('/')));
    // None of these three changes the order: moving column 1 to gap 1 or gap 2 leaves it where it
    // is, and the block already starts at 1. The table is not called, so the log still holds just
    // the two earlier moves.
    run("t.moveColumn(1, 1); t.moveColumn(1, 2); t.moveColumns(1, 1, 2)");
    EXPECT_EQ(Lines({"moveCols 0 1 3", "moveCols 0 2 2"}), d_tableLog);
    run("t.removeColumns(0, t.columns)");
    EXPECT_EQ("0", run("t.columns"));
}

TEST_F(MutableTablePartialImpTest, ArgumentsAreRecordedBeforeTheyAreTested)
{
    // Row 6 lies past the 5 rows and type 10 is invalid, so the first two calls are refused; only
    // the third edits the table. All three appear in the log, the nested array written out element
    // by element.
    run("t.insertRows(6, 1)");
    run("t.insertColumn(0, 'n', 10)");
    run("t.insertRowsWithValues(0, [[1, 'a']])");
    EXPECT_EQ(Lines({"begin " + id() + " insertRows 0", "int 'row' 6",
                     "int 'count' 1", "release", "end call",
                     "begin " + id() + " insertColumn 0", "int 'column' 0",
                     "string 'name' n", "int 'type' 10", "release",
                     "end call",
                     "begin " + id() + " insertRowsWithValues 0",
                     "int 'row' 0", "array 'values'", "array ''", "int '' 1",
                     "string '' a", "end", "end", "release", "end call"}),
              log());

    // A failed conversion runs nothing, so records nothing.
    d_session->writer().clear();
    EXPECT_EQ("threw Error: Type Error: expected 'int', but received "
              "'double' from arguments[0]",
              run("t.removeRows(2.5, 1)"));
    EXPECT_EQ(Lines{}, log());

    // At level 3 the bare call.
    d_context.setRecording(3, d_session);
    // Makes the table pick up the new level. The `moveRow(0, 1)` that follows moves nothing, since
    // gap 1 is just after row 0, yet the call is recorded.
    d_table->initRecording();
    run("t.moveRow(0, 1); t.disableWindowWriter()");
    EXPECT_EQ(Lines({"begin " + id() + " moveRow 5", "end call",
                     "begin " + id() + " disableWindowWriter 5", "end call"}),
              log());
}

TEST_F(MutableTablePartialImpTest, DisablingTheWindowWriterSwitchesToTransactions)
{
    run("t.insertRowsWithValues(5, [[7, 'a']])");
    EXPECT_EQ(Lines{"insertRows+writer 5 1"}, d_tableLog);
    d_tableLog.clear();
    // Calling it twice shows that it disables rather than toggles.
    run("t.disableWindowWriter(); t.disableWindowWriter()");
    EXPECT_FALSE(d_table->isWindowWriterEnabled());
    // Row 6 is the end of the table after the first insert. The same kind of call now runs as
    // begin, insert, end, and the values read back below match on both paths.
    run("t.insertRowsWithValues(6, [[8, 'b']])");
    EXPECT_EQ(Lines({"begin", "insertRows 6 1", "end"}), d_tableLog);
    EXPECT_EQ("7,a;8,b", run("t.getValue(5, 0) + ',' + t.getValue(5, 1) + ';' +"
                             "t.getValue(6, 0) + ',' + t.getValue(6, 1)"));
}

TEST_F(MutableTablePartialImpTest, BulkWritersFromScripts)
{
    // The row is inserted before its values are read, so the refusal of 4 values for 3 columns
    // leaves an empty row at 0. The steps below count on the 6 rows this makes.
    EXPECT_EQ("threw Error: Invalid number of values at position 0. Number "
              "of values in each inner array must not exceed the number of "
              "columns in this table. Specified 4 values, this.numColumns = 3",
              run("t.insertRowsWithValues(0, [[1, 2, 3, 4]])"));
    EXPECT_EQ("6", run("t.rows")) << "the inserted row stays";
    EXPECT_EQ("x,5", run("t.setRowValuesByName(1, {c1: 'x', c2: 5});"
                         "t.getValue(1, 1) + ',' + t.getValue(1, 2)"));
    EXPECT_EQ("threw Error: unable to set a value for column \"zz\" as it "
              "does not exist!",
              run("t.setRowValuesByName(1, {zz: 1})"));
    EXPECT_EQ("3", run("t.setRowValuesByNameCoerced(2, {c0: 3.0});"
                       "typeof t.getValue(2, 0) == 'number' ? t.getValue(2, 0)"
                       " : 'not converted'"));
    EXPECT_EQ("threw Error: STRING is not convertible to INT",
              run("t.setRowValuesByNameCoerced(2, {c0: 'x'})"));
    // Offset 4 plus 3 values is 7, one more than the 6 rows. The next write, with 2 values, ends
    // exactly at the last row and passes.
    EXPECT_EQ("threw Error: the size of the array (3) plus the offset (4) "
              "exceeds the number of rows (6)!",
              run("t.setColumnValuesByRange(1, 4, [1, 2, 3])"));
    EXPECT_EQ("9,9", run("t.setColumnValuesByRangeCoerced(2, 4, [9, 9]);"
                         "t.getValue(4, 2) + ',' + t.getValue(5, 2)"));
    EXPECT_EQ("a,b", run("t.setRowValuesByRange(0, 1, ['a', 'b']);"
                         "t.getValue(0, 1) + ',' + t.getValue(0, 2)"));
    EXPECT_EQ("threw Error: 'undefined' is not a valid type, please use "
              "'null'",
              run("t.setRowValuesByRangeCoerced(0, 1, [undefined])"));
    EXPECT_EQ("threw Error: expected an array!",
              run("t.setRowValuesByRange(0, 1, 'ab')"));
}

TEST_F(MutableTablePartialImpTest, WrongThisNamesTheWritableTableClass)
{
    // A script object with no native table behind it. The calls carry no arguments, so the error
    // also shows that `this` is tested before the arguments are converted.
    ObjectPtr plain = d_engine.newObject();
    for (const char *name : {"insertRows", "insertColumn", "disableWindowWriter",
                             "setColumnValuesByRange"}) {
        EXPECT_EQ("5 Type Error: expected 'mejpi::MutableTablePartialImp', "
                  "but received 'bad 'this' argument' from thisArgument",
                  callError(name, {}, plain.get()))
            << name;
    }
}

TEST_F(MutableTablePartialImpTest, DisposedTablesAreNotReached)
{
    // Clears the cached pointers along with the table. The calls below pass no arguments and still
    // report disposal, so that test comes before argument conversion.
    d_table->dispose();
    EXPECT_EQ(nullptr, d_table->mutableTable());
    EXPECT_EQ(nullptr, d_table->mutableTableImp());
    for (const char *name : {"insertRows", "moveColumns", "disableWindowWriter",
                             "insertRowsWithValues"}) {
        EXPECT_EQ("2 The object has already been garbage collected.",
                  callError(name, {}))
            << name;
    }
    // Native callers get the same answer.
    kemd::ManagedDatum result;
    // The arguments would be valid on a live table, so the error comes from the disposed state
    // alone.
    d_table->insertRows(&result, 0, 1);
    // ASSERT stops the test on any other type, so `theError` is only asked of an error datum.
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ("The object has already been garbage collected.",
              std::string(result.datum().theError().message()));
}

}  // close namespace mutabletablepartialimp_test
