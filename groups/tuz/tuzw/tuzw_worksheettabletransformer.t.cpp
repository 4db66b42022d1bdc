#include <tuzw_worksheettabletransformer.h>

#include <tuzz_lumoenvironment.h>

#include <ryhqiv_arraysource.h>
#include <ryhqiv_functionvariable.h>
#include <ryhqiv_neighborhood.h>

#include <ryhzx_value.h>
#include <ryhzx_valuetodatumutil.h>

#include <tukx_testscriptedtable.h>

#include <tukxi_cellupdateutil.h>

#include <tukb_basictable.h>
#include <tukb_indexedtable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tablevaluevisitor.h>
#include <tukp_testinstrumentor.h>
#include <tukp_windowwriter.h>

#include <tukt_tableevent.h>

#include <meft_kivlscopedattributecontainer.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_attribute.h>
#include <kivl_attributecontext.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kemd::Datum;
using tuzw::WorksheetTableTransformer;
typedef std::vector<std::string> Lines;

// A number formulas read as "knob()": tests change it and tell readers.
class Knob : public rywqiv::Variable, public ryhqiv::FunctionImpureVariablePartialImpl {
  public:
    int  arity() const override { return 0; }
    bool evaluate(kemd::ManagedDatum *result, const Datum *, std::size_t) override
    {
        result->adopt(Datum::createDouble(d_value));
        return true;
    }
    void set(double value)
    {
        d_value = value;
        notifyChanged();
    }

  private:
    double d_value = 1;
};

class ErrorSink : public tuzz::LumoEnvironmentErrorSink {
  public:
    void reportError(int code, std::string_view message, int row, int column) override
    {
        std::ostringstream line;
        line << code << " '" << message << "' " << row << " " << column;
        d_lines.push_back(line.str());
    }
    Lines d_lines;
};

class RecordingVisitor : public tukp::TableValueVisitor {
  public:
    void visitOwned(int row, int column, const Datum &value) override
    {
        visit(row, column, value);
    }
    void visit(int row, int column, const Datum &value) override
    {
        std::ostringstream line;
        line << row << "," << column << "=";
        value.print(line, 0, -1);
        d_lines.push_back(line.str());
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
    Lines             d_lines;
};

std::string printed(const Datum &datum)
{
    std::ostringstream stream;
    datum.print(stream, 0, -1);
    return stream.str();
}

// A base table with the integer columns "v_a" (= row) and "v_b" (= 10 *
// row), and a worksheet table over it.  Bare letters would be column
// references of the formulas ("A" is column 1, "@" column 0).
struct Fixture {
    explicit Fixture(int rows, int worksheetColumns = 1, bool worksheetFirst = false)
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("v_a", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("v_b", tukp::ColumnType::e_UNKNOWN)};
        base.insertCols(0, columns, 2);
        base.appendRows(rows);
        for (int r = 0; r < rows; ++r) {
            base.setValue(r, 0, Datum::createInteger(r));
            base.setValue(r, 1, Datum::createInteger(10 * r));
        }
        hood.namespaces().addVariable(hood.rootNamespaceId(), "knob", &knob);
        table = std::make_unique<WorksheetTableTransformer>(
            &hood, hood.rootNamespaceId(), worksheetColumns, worksheetFirst, nullptr,
            kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr));
        table->appendObserver(&observer);
    }
    ~Fixture()
    {
        table.reset();
        hood.namespaces().removeVariable(hood.rootNamespaceId(), "knob");
    }

    std::string cell(int row, int column)
    {
        kemd::ManagedDatum value;
        table->getValue(&value, row, column);
        return printed(value.datum());
    }
    const Lines &events() const { return observer.events(); }

    ryhqiv::Neighborhood                       hood;
    Knob                                       knob;
    tukb::BasicTable                           base;
    std::unique_ptr<WorksheetTableTransformer> table;
    tukpi::TestTableObserver                   observer;
};

// ---------------------------------------------------------------------------
// Reads

// Every way to read a cell gives one answer, and the formulas' view of a
// base column (the adapter) gives the base's cells: random rows, formulas
// and base values, in both layouts, with changed cells not yet computed
// (a knob change) and with the base pending.
TEST(WorksheetTableTransformer, EveryReadPathAnswersTheSameCell)
{
    struct Case {
        bool worksheetFirst;
        bool pending;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    std::mt19937 random(20261231);
    for (const Case &c : cases) {
        const int rows = 1 + int(random() % 9);
        Fixture   fx(rows, 2, c.worksheetFirst);
        WorksheetTableTransformer &table = *fx.table;
        std::vector<int> a(rows), b(rows);
        for (int r = 0; r < rows; ++r) {
            a[r] = int(random() % 100) - 50;
            b[r] = int(random() % 100) - 50;
            fx.base.setValue(r, 0, Datum::createInteger(a[r]));
            fx.base.setValue(r, 1, Datum::createInteger(b[r]));
        }
        const int w0 = c.worksheetFirst ? 0 : 2;
        const int k  = 1 + int(random() % 5);
        const std::string formula =
            "v_a[row] * " + std::to_string(k) + " * knob() + v_b[row]";
        table.setColumnFormula(w0, formula.c_str());
        table.setCellFormula(int(random() % rows), w0 + 1, "v_b[0] - v_a[row]");
        table.compute(nullptr);
        fx.knob.set(2);  // the cells are listed as changed, not yet computed
        std::vector<std::string> expected(std::size_t(rows) * 4);
        const int baseZero = c.worksheetFirst ? 2 : 0;
        for (int r = 0; r < rows; ++r) {
            expected[r * 4 + baseZero]     = std::to_string(a[r]);
            expected[r * 4 + baseZero + 1] = std::to_string(b[r]);
            expected[r * 4 + w0]           = std::to_string(2 * a[r] * k + b[r]);
            expected[r * 4 + w0 + 1]       = fx.cell(r, w0 + 1);
        }
        if (c.pending) {
            table.setEventPending(&fx.base);
            expected.assign(expected.size(), "\"#CYCLE\"");
        }
        for (int col = 0; col <= 5; ++col) {  // past the end too
            EXPECT_EQ(table.isBaseColumn(col), col >= baseZero && col < baseZero + 2)
                << col;
        }
        RecordingVisitor       visitor;
        const tukp::CellWindow window{0, 0, rows, 0, 0, 4};
        table.visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&window, 1));
        ASSERT_EQ(visitor.d_lines.size(), expected.size());
        std::size_t seen = 0;
        for (int col = 0; col < 4; ++col) {
            for (int r = 0; r < rows; ++r) {
                const std::string &want = expected[r * 4 + col];
                EXPECT_EQ(fx.cell(r, col), want) << r << "," << col;
                kemd::ManagedDatum buffer;
                EXPECT_EQ(printed(*table.valuePtr(&buffer, r, col)), want);
                kemd::ManagedDatum checked;
                const Datum *ptr = table.valuePtrChecked(&checked, r, col);
                EXPECT_EQ(ptr ? printed(*ptr) : "null", c.pending ? "null" : want);
                EXPECT_NE(std::find(visitor.d_lines.begin(), visitor.d_lines.end(),
                                    std::to_string(r) + "," + std::to_string(col) +
                                        "=" + want),
                          visitor.d_lines.end());
                ++seen;
            }
            if (!table.isBaseColumn(col)) {
                continue;
            }
            auto *source = dynamic_cast<ryhqiv::ArraySource *>(table.column(
                std::uint32_t(col)));
            ASSERT_NE(source, nullptr);
            EXPECT_EQ(source->size(), std::uint32_t(rows));
            for (int r = 0; r < rows; ++r) {
                ryhzx::Value       value;
                kemd::ManagedDatum datum;
                source->value(&value, nullptr, std::uint32_t(r), false);
                ASSERT_TRUE(ryhzx::ValueToDatumUtil::toDatum(value, &datum, false));
                EXPECT_EQ(printed(datum.datum()), expected[r * 4 + col]) << r;
            }
        }
        EXPECT_EQ(seen, expected.size());
        if (!c.pending) {
            table.compute(nullptr);
            for (int r = 0; r < rows; ++r) {
                EXPECT_EQ(fx.cell(r, w0), std::to_string(2 * a[r] * k + b[r]));
            }
        }
    }
}

// The formulas' number read of a base column is its value read: for base
// cells of every kind, and with the base pending; each is counted on the
// base as the other is.
TEST(WorksheetTableTransformer, TheBaseNumberReadIsTheValueRead)
{
    Fixture fx(1);
    auto   *source = dynamic_cast<ryhqiv::ArraySource *>(fx.table->column(0u));
    ASSERT_NE(source, nullptr);
    const Datum cases[] = {
        Datum::createDouble(-0.0),
        Datum::createDouble(1.25),
        Datum::createDouble(-std::numeric_limits<double>::infinity()),
        Datum::createDouble(std::numeric_limits<double>::infinity()),
        Datum::createDouble(std::numeric_limits<double>::quiet_NaN()),
        Datum::createInteger(-4),
        Datum::createBoolean(false),
        Datum::createNull(),
        Datum::createStringRef("text", 4, nullptr),
        Datum::createDate(kemt::Date(2001, 2, 3)),
    };
    for (const bool pending : {false, true}) {
        for (const Datum &datum : cases) {
            fx.base.setValue(0, 0, datum);
            if (pending) {
                fx.table->setEventPending(&fx.base);
            }
            const std::int64_t before = *fx.base.readCounter();
            ryhzx::Value       value;
            source->value(&value, nullptr, 0, false);
            const std::int64_t valueReads = *fx.base.readCounter() - before;
            double             number     = 99;
            ryhzx::Value       other;
            const bool isNumber = source->number(&number, &other, nullptr, 0, false);
            EXPECT_EQ(*fx.base.readCounter() - before - valueReads, valueReads) << datum;
            EXPECT_EQ(valueReads, pending ? 0 : 1) << datum;
            ASSERT_EQ(isNumber, value.kind() == ryhzx::Value::e_NUMBER) << datum;
            if (isNumber) {
                const double bits = value.number();
                EXPECT_EQ(0, std::memcmp(&number, &bits, sizeof bits)) << datum;
                continue;
            }
            EXPECT_EQ(number, 99) << datum;
            kemd::ManagedDatum expected;
            kemd::ManagedDatum got;
            ryhzx::ValueToDatumUtil::toDatum(value, &expected, false);
            ryhzx::ValueToDatumUtil::toDatum(other, &got, false);
            EXPECT_EQ(other.kind(), value.kind()) << datum;
            EXPECT_EQ(printed(got.datum()), printed(expected.datum())) << datum;
        }
    }
}

// ---------------------------------------------------------------------------
// Set-up, layout and queries

TEST(WorksheetTableTransformer, WithoutABaseOnlyWorksheetColumnsAndNoRows)
{
    ryhqiv::Neighborhood      hood;
    WorksheetTableTransformer table(&hood, hood.rootNamespaceId(), 3, false, nullptr,
                                    kyrma::ManagedPtr<tukp::Table>());
    EXPECT_EQ(table.numRows(), 0);
    EXPECT_EQ(table.numColumns(), 3);
    for (int c = 0; c < 3; ++c) {
        EXPECT_FALSE(table.isBaseColumn(c));
        EXPECT_EQ(table.columnInfo(c).name, "");
    }
    table.appendRows(2);
    table.setCellFormula(1, 2, "col() * 10 + row()");
    kemd::ManagedDatum value;
    table.getValue(&value, 1, 2);
    EXPECT_EQ(printed(value.datum()), "21");
}

TEST(WorksheetTableTransformer, TheBlocksMapBothWays)
{
    struct Case {
        bool        worksheetFirst;
        int         baseZero;       // table column of base column 0
        int         worksheetZero;  // table column of worksheet column 0
        const char *names;
    } cases[] = {{false, 0, 2, "v_a,v_b,,"}, {true, 2, 0, ",,v_a,v_b"}};
    for (const Case &c : cases) {
        Fixture fx(3, 2, c.worksheetFirst);
        EXPECT_EQ(fx.table->numColumns(), 4);
        std::string names;
        for (int i = 0; i < 4; ++i) {
            names += (i ? "," : "") + std::string(fx.table->columnInfo(i).name);
            EXPECT_EQ(fx.table->isBaseColumn(i),
                      i >= c.baseZero && i < c.baseZero + 2);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(fx.table->columnIndex("v_b"), c.baseZero + 1);
        EXPECT_EQ(fx.cell(2, c.baseZero + 1), "20");
        fx.table->setColumnFormula(c.worksheetZero, "v_a[row] * 2 + v_b[row]");
        EXPECT_EQ(fx.cell(2, c.worksheetZero), "24");
        EXPECT_EQ(fx.cell(1, c.worksheetZero + 1), "[nil]") << c.worksheetFirst;
    }
}

TEST(WorksheetTableTransformer, FormulaQueriesByColumnKind)
{
    Fixture fx(3, 2);
    fx.table->setColumnFormula(2, "v_a[row] + 1");
    fx.table->setCellFormula(1, 3, "v_b[1] * 3");
    std::string text;
    fx.table->getColumnFormula(&text, 2);
    EXPECT_EQ(text, "v_a[row] + 1");
    fx.table->getColumnFormula(&text, 0);
    EXPECT_EQ(text, "");
    fx.table->getColumnFormula(&text, 3);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(fx.table->isWorksheetColumn(2));
    EXPECT_FALSE(fx.table->isWorksheetColumn(3));  // cells only, no column formula
    EXPECT_FALSE(fx.table->isWorksheetColumn(1));
    fx.table->getCellFormula(&text, 2, 1);
    EXPECT_EQ(text, "20");  // a base value, printed
    fx.table->getCellFormula(&text, 1, 3);
    EXPECT_EQ(text, "v_b[1] * 3");
    EXPECT_EQ(fx.cell(1, 3), "30");
}

TEST(WorksheetTableTransformer, NamesResolveToBaseColumnsBeforeVariables)
{
    Fixture fx(2);
    fx.table->setCellVariable("v_a", "1000");
    fx.table->setCellVariable("limit", "7");
    fx.table->setColumnFormula(2, "v_a[row] + limit");
    EXPECT_EQ(fx.cell(1, 2), "8");
    kemd::ManagedDatum value;
    ASSERT_NE(fx.table->getVariableValue(&value, "limit"), nullptr);
    EXPECT_EQ(printed(value.datum()), "7");
    EXPECT_EQ(fx.table->getVariableValue(&value, "none"), nullptr);
    std::set<std::string> names = {"stale"};
    fx.table->getVariables(&names);
    EXPECT_EQ(names, (std::set<std::string>{"v_a", "limit"}));
    std::map<std::string, std::string> texts = {{"stale", "x"}};
    fx.table->getVariables(&texts);
    EXPECT_EQ(texts, (std::map<std::string, std::string>{{"limit", "7"},
                                                         {"v_a", "1000"}}));
    // The facets formulas elsewhere use.
    EXPECT_EQ(fx.table->columnCount(), 3u);
    EXPECT_EQ(fx.table->column(std::string_view("v_b")), fx.table->column(1u));
    EXPECT_NE(fx.table->column(std::string_view("limit")), nullptr);
    EXPECT_EQ(fx.table->column(std::string_view("nothing")), nullptr);
    EXPECT_EQ(fx.table->resolveColumn(3u), nullptr);
    EXPECT_EQ(fx.table->cachedColumnIndex("nothing"), -1);
    EXPECT_EQ(fx.table->cachedColumnIndex("v_b"), 1);
}

TEST(WorksheetTableTransformer, ColAndColsFollowColumnInserts)
{
    Fixture fx(2, 2);
    fx.table->setCellFormula(0, 3, "col()");
    fx.table->setCellFormula(1, 3, "cols()");
    EXPECT_EQ(fx.cell(0, 3), "3");
    EXPECT_EQ(fx.cell(1, 3), "4");
    fx.table->insertCols(tukt::IndexRange{2, 1});
    EXPECT_EQ(fx.cell(0, 4), "4");
    EXPECT_EQ(fx.cell(1, 4), "5");
    fx.table->removeCols(tukt::IndexRange{2, 2});
    EXPECT_EQ(fx.table->numColumns(), 3);
    EXPECT_EQ(fx.cell(0, 2), "2");
    EXPECT_EQ(fx.cell(1, 2), "3");
}

TEST(WorksheetTableTransformer, ImmediateComputeIsSticky)
{
    Fixture fx(1, 2);
    EXPECT_FALSE(fx.table->immediateCompute());
    fx.table->setColumnImmediateCompute(2, true);
    fx.table->setColumnImmediateCompute(3, false);
    fx.table->setColumnImmediateCompute(2, false);
    EXPECT_TRUE(fx.table->immediateCompute());
}

// ---------------------------------------------------------------------------
// Reads and recalculation

TEST(WorksheetTableTransformer, ComputeEmitsOnlyCellsWhoseValueChanged)
{
    Fixture fx(3);
    fx.table->setColumnFormula(2, "knob() * v_a[row]");
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(fx.cell(r, 2), std::to_string(r));
    }
    fx.observer.clear();
    fx.knob.set(2);
    fx.knob.set(3);  // invalidated twice: one update
    EXPECT_TRUE(fx.events().empty());
    EXPECT_EQ(fx.cell(2, 2), "2");  // the value before, until computed
    fx.table->compute(nullptr);
    // Row 0 reads 0 whatever the knob: computed, not emitted.
    EXPECT_EQ(fx.events(), Lines{"{ version 0 cellUpdates [(1, 2, 2, 1)] }"});
    EXPECT_EQ(fx.cell(2, 2), "6");
    EXPECT_EQ(fx.table->columnComputes(2), 3);
    EXPECT_EQ(fx.table->columnEmits(2), 2);

    fx.observer.clear();
    fx.knob.set(3);  // a value that comes back
    fx.table->compute(nullptr);
    EXPECT_TRUE(fx.events().empty());
    EXPECT_EQ(fx.table->columnComputes(2), 6);
    EXPECT_EQ(fx.table->columnEmits(2), 2);
    fx.table->compute(nullptr);  // nothing dirty: nothing emitted
    EXPECT_TRUE(fx.events().empty());
    EXPECT_EQ(fx.table->columnComputes(2), 6);
}

TEST(WorksheetTableTransformer, ComputeReportsErrorValuesToTheSink)
{
    Fixture fx(2);
    fx.table->setColumnFormula(2, "if(knob() > 1, 1 / 0, v_a[row])");
    EXPECT_EQ(fx.cell(0, 2), "0");
    EXPECT_EQ(fx.cell(1, 2), "1");
    fx.knob.set(2);
    ErrorSink sink;
    fx.table->compute(&sink);
    ASSERT_EQ(sink.d_lines.size(), 2u);
    kemd::ManagedDatum value;
    fx.table->getValue(&value, 1, 2);
    ASSERT_EQ(value.datum().type(), Datum::e_ERROR);
    std::ostringstream expected;
    expected << value.datum().theError().code() << " '"
             << value.datum().theError().message() << "' 1 0";
    EXPECT_EQ(sink.d_lines[1].substr(0, 2), expected.str().substr(0, 2));
    EXPECT_NE(std::find(sink.d_lines.begin(), sink.d_lines.end(), expected.str()),
              sink.d_lines.end());
}

TEST(WorksheetTableTransformer, ImmediateComputeEmitsDuringTheNotification)
{
    Fixture fx(2);
    fx.table->setColumnFormula(2, "knob() + v_a[row]");
    EXPECT_EQ(fx.cell(0, 2), "1");  // only cells read are reported later
    EXPECT_EQ(fx.cell(1, 2), "2");
    fx.table->setColumnImmediateCompute(2, true);
    fx.observer.clear();
    fx.knob.set(5);
    // The worksheet reports one cell at a time: each report computes.
    EXPECT_EQ(fx.events(), (Lines{"{ version 0 cellUpdates [(0, 1, 2, 1)] }",
                                  "{ version 0 cellUpdates [(1, 1, 2, 1)] }"}));
    EXPECT_EQ(fx.cell(1, 2), "6");

    // Inside the table's own edit the change waits for the edit's event.
    fx.observer.clear();
    fx.table->setCellVariable("lim_k", "1");
    fx.table->setColumnFormula(2, "lim_k + v_a[row]");
    EXPECT_EQ(fx.cell(0, 2), "1");
    EXPECT_EQ(fx.cell(1, 2), "2");
    fx.observer.clear();
    fx.table->setCellVariable("lim_k", "2");
    EXPECT_EQ(fx.events(), Lines{"{ version 0 cellUpdates [(0, 2, 2, 1)] }"});
}

TEST(WorksheetTableTransformer, PendingBaseReadsAsCycle)
{
    Fixture fx(2);
    fx.table->setColumnFormula(2, "v_a[row]");
    fx.observer.clear();
    fx.table->setEventPending(&fx.base);
    EXPECT_TRUE(fx.table->isBasePending());
    EXPECT_EQ(fx.observer.log(), Lines{"pending"});
    EXPECT_EQ(fx.cell(0, 0), "\"#CYCLE\"");
    EXPECT_EQ(fx.cell(1, 2), "\"#CYCLE\"");
    kemd::ManagedDatum value;
    EXPECT_EQ(fx.table->getValueChecked(&value, 1, 2), -1);
    kemd::ManagedDatum buffer;
    EXPECT_EQ(fx.table->valuePtrChecked(&buffer, 0, 0), nullptr);
    RecordingVisitor             visitor;
    const tukp::CellWindow       window{5, 0, 2, 7, 1, 2};
    fx.table->visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&window, 1));
    EXPECT_EQ(visitor.d_lines, (Lines{"5,7=\"#CYCLE\"", "5,8=\"#CYCLE\"",
                                      "6,7=\"#CYCLE\"", "6,8=\"#CYCLE\""}));
    fx.base.setValue(0, 0, Datum::createInteger(9));  // the event arrives
    EXPECT_FALSE(fx.table->isBasePending());
    EXPECT_EQ(fx.cell(0, 2), "9");
}

TEST(WorksheetTableTransformer, VisitCellValuesCallsTheBaseOnceAfterWorksheetCells)
{
    struct Case {
        bool        worksheetFirst;
        int         first;  // first source column of the window
        Lines       expected;
    } cases[] = {
        {false, 1, {"0,11=100", "1,11=101", "0,10=0", "1,10=10"}},
        {true, 0, {"0,10=100", "1,10=101", "0,11=0", "1,11=1"}},
    };
    for (const Case &c : cases) {
        Fixture fx(2, 1, c.worksheetFirst);
        const int ws = c.worksheetFirst ? 0 : 2;
        fx.table->setColumnFormula(ws, "row + 100");
        const std::int64_t before = fx.base.statistics()->visitCellValuesCount;
        RecordingVisitor       visitor;
        const tukp::CellWindow window{0, 0, 2, 10, c.first, 2};
        fx.table->visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&window, 1));
        EXPECT_EQ(visitor.d_lines, c.expected) << c.worksheetFirst;
        EXPECT_EQ(fx.base.statistics()->visitCellValuesCount, before + 1);
    }
}

// ---------------------------------------------------------------------------
// Edits

TEST(WorksheetTableTransformer, SetCellFormulaEmitsTheCellAndItsDependants)
{
    Fixture fx(3, 2);
    fx.table->setCellFormula(0, 2, "1");
    fx.table->setCellFormula(0, 3, "B0 * 2");   // reads table column 2 (letters count from @)
    EXPECT_EQ(fx.cell(0, 3), "2");
    fx.observer.clear();
    fx.table->setCellFormula(0, 2, "21");
    EXPECT_EQ(fx.events(), Lines{"{ version 0 cellUpdates [(0, 1, 2, 2)] }"});
    EXPECT_EQ(fx.cell(0, 3), "42");
    fx.observer.clear();
    fx.table->setValue(1, 2, Datum::createInteger(5));
    fx.table->clearCell(0, 2);
    EXPECT_EQ(fx.events(), (Lines{"{ version 0 cellUpdates [(1, 1, 2, 1)] }",
                                  "{ version 0 cellUpdates [(0, 1, 2, 2)] }"}));
    EXPECT_EQ(fx.cell(1, 2), "5");
    EXPECT_EQ(fx.cell(0, 2), "[nil]");
    // A set value on a base column writes the base.
    fx.table->setValue(2, 1, Datum::createInteger(77));
    kemd::ManagedDatum value;
    fx.base.getValue(&value, 2, 1);
    EXPECT_EQ(printed(value.datum()), "77");
    tukp::TableError error;
    EXPECT_EQ(fx.table->setValueChecked(&error, 3, 0, Datum::createInteger(1)), -1);
    EXPECT_EQ(fx.table->setValueChecked(&error, 0, 4, Datum::createInteger(1)), -1);
    EXPECT_EQ(fx.table->setValueChecked(&error, 0, 3, Datum::createInteger(1)), 0);
}

TEST(WorksheetTableTransformer, RowEditsEmitOneEventEach)
{
    Fixture fx(0, 1);
    fx.table->appendRows(10);
    for (int r = 0; r < 10; ++r) {
        fx.table->setCellValue(r, 2, Datum::createInteger(r));
    }
    fx.observer.clear();
    fx.table->moveRows(tukt::IndexMove{5, 1, 2});
    fx.table->moveRows(tukt::IndexMove{2, 1, 2});
    fx.table->insertRows(tukt::IndexRange{4, 0});
    fx.table->removeRows(tukt::IndexRange{4, 0});
    EXPECT_EQ(fx.events(), (Lines{"{ version 0 rowMoves [(1, 3, 2)] }",
                                  "{ version 0 rowMoves [(1, 1, 2)] }"}));
    std::string order;
    for (int r = 0; r < 10; ++r) {
        order += fx.cell(r, 2);
    }
    EXPECT_EQ(order, "0341256789");
    fx.observer.clear();
    fx.table->removeRows(tukt::IndexRange{0, 3});
    fx.table->insertRows(tukt::IndexRange{1, 2});
    EXPECT_EQ(fx.events(), (Lines{"{ version 0 rowDeletes [(0, 3)] }",
                                  "{ version 0 rowInserts [(1, 2)] }"}));
    EXPECT_EQ(fx.table->numRows(), 9);
    EXPECT_EQ(fx.cell(0, 2), "1");
    EXPECT_EQ(fx.cell(1, 2), "[nil]");
    EXPECT_EQ(fx.cell(3, 2), "2");
}

TEST(WorksheetTableTransformer, PairFormRowMovesApplyOneMoveAtATime)
{
    Fixture fx(0, 1);
    fx.table->appendRows(4);
    for (int r = 0; r < 4; ++r) {
        fx.table->setCellValue(r, 2, Datum::createInteger(r));
    }
    fx.observer.clear();
    const tukt::IndexRange order[] = {{1, 1}, {0, 1}, {3, 1}, {2, 1}};
    fx.table->moveRows(tukt::Span<tukt::IndexRange>(order, 4));
    EXPECT_EQ(fx.events(), (Lines{"{ version 0 rowMoves [(0, 1, 1)] }",
                                  "{ version 0 rowMoves [(2, 3, 1)] }"}));
    std::string now;
    for (int r = 0; r < 4; ++r) {
        now += fx.cell(r, 2);
    }
    EXPECT_EQ(now, "1032");
}

TEST(WorksheetTableTransformer, ColumnEditsKeepFormulasAndBookkeeping)
{
    Fixture fx(2, 2);
    fx.table->setColumnFormula(2, "col() * 100 + v_a[row]");
    fx.table->setCellValue(0, 3, Datum::createInteger(7));
    EXPECT_EQ(fx.cell(0, 2), "200");
    EXPECT_EQ(fx.cell(1, 2), "201");
    fx.observer.clear();
    fx.table->moveCols(tukt::IndexMove{4, 2, 1});  // column 2 after column 3
    EXPECT_EQ(fx.events(),
              Lines{"{ version 0 columnMoves [(2, 3, 1)] cellUpdates [(0, 2, 3, 1)] }"});
    EXPECT_EQ(fx.cell(0, 2), "7");
    EXPECT_EQ(fx.cell(1, 3), "301");
    fx.observer.clear();
    const tukp::ColumnInfo infos[] = {tukp::ColumnInfo("v_n", tukp::ColumnType::e_UNKNOWN)};
    fx.table->insertCols(2, infos, 1);
    EXPECT_EQ(fx.table->columnInfo(2).name, "v_n");
    EXPECT_EQ(fx.table->cachedColumnIndex("v_n"), 2);
    EXPECT_EQ(fx.cell(1, 4), "401");
    ASSERT_EQ(fx.events().size(), 1u);
    EXPECT_EQ(fx.events()[0].substr(0, 38), "{ version 0 columnInserts [(2, 1)] cel");
    fx.observer.clear();
    fx.table->moveCols(tukt::IndexMove{3, 3, 0});
    fx.table->removeCols(tukt::IndexRange{2, 0});
    EXPECT_TRUE(fx.events().empty());
}

TEST(WorksheetTableTransformer, ColumnFormulaAndVariableEditsEmit)
{
    Fixture fx(0, 1);
    fx.table->setColumnFormula(2, "row");
    fx.table->setCellVariable("unused", "3");
    EXPECT_EQ(fx.events(), Lines{"{ version 0 }"});
    fx.table->appendRows(2);
    fx.observer.clear();
    fx.table->setColumnFormula(2, "row * 2");
    EXPECT_EQ(fx.events(), Lines{"{ version 0 cellUpdates [(0, 2, 2, 1)] }"});
}

TEST(WorksheetTableTransformer, RenamingABaseColumnForgetsTheOldName)
{
    Fixture fx(2, 1);
    fx.table->setColumnFormula(2, "v_a[row] + 1");
    EXPECT_EQ(fx.table->cachedColumnIndex("v_a"), 0);
    EXPECT_EQ(fx.table->cachedColumnIndex("v_z"), -1);  // a cached miss
    fx.table->setColumnInfo(0, "v_z", tukp::ColumnType::e_UNKNOWN);
    EXPECT_EQ(fx.table->cachedColumnIndex("v_a"), -1);
    EXPECT_EQ(fx.table->cachedColumnIndex("v_z"), 0);
    fx.table->setCellFormula(0, 2, "v_z[1] * 10");
    EXPECT_EQ(fx.cell(0, 2), "10");
    fx.table->setCellFormula(1, 2, "v_a[1] * 10");
    kemd::ManagedDatum value;
    fx.table->getValue(&value, 1, 2);
    EXPECT_EQ(value.datum().type(), Datum::e_ERROR);
}

// ---------------------------------------------------------------------------
// Window writers

TEST(WorksheetTableTransformer, WindowWritersAnnounceOnRelease)
{
    Fixture fx(3, 2);
    kyrma::ManagedPtr<tukp::WindowWriter> writer;
    fx.table->windowWriter(&writer, tukt::CellRange{0, 0, 2, 2});
    writer.reset();
    EXPECT_TRUE(fx.events().empty());
    fx.table->windowWriter(&writer, tukt::CellRange{1, 2, 2, 2});
    EXPECT_EQ(writer->numRows(), 2);
    EXPECT_EQ(writer->numColumns(), 2);
    writer->setValue(0, 1, Datum::createInteger(4));
    EXPECT_TRUE(fx.events().empty());
    writer.reset();
    EXPECT_EQ(fx.events(), Lines{"{ version 0 cellUpdates [(1, 2, 2, 2)] }"});
    EXPECT_EQ(fx.cell(1, 3), "4");
}

TEST(WorksheetTableTransformer, InsertWithAWriterIsOneEventAndSkipsBaseColumns)
{
    for (bool worksheetFirst : {false, true}) {
        Fixture fx(2, 2, worksheetFirst);
        kyrma::ManagedPtr<tukp::WindowWriter> writer;
        fx.table->insertRows(&writer, tukt::IndexRange{1, 1});
        ASSERT_EQ(writer->numColumns(), 4);
        for (int c = 0; c < 4; ++c) {
            writer->setValue(0, c, Datum::createInteger(50 + c));
        }
        EXPECT_TRUE(fx.events().empty());
        writer.reset();
        const int ws = worksheetFirst ? 0 : 2;
        const std::string cells = "(1, 1, " + std::to_string(ws) + ", 2)";
        EXPECT_EQ(fx.events(),
                  Lines{"{ version 0 rowInserts [(1, 1)] cellUpdates [" + cells + "] }"});
        EXPECT_EQ(fx.table->numRows(), 3);
        EXPECT_EQ(fx.cell(1, ws), std::to_string(50 + ws));
        EXPECT_EQ(fx.cell(1, ws + 1), std::to_string(51 + ws));
        EXPECT_EQ(fx.base.numRows(), 2);  // the base is not written
        fx.observer.clear();
        fx.table->insertRows(&writer, tukt::IndexRange{0, 0});
        writer.reset();
        EXPECT_TRUE(fx.events().empty());
    }
}

// ---------------------------------------------------------------------------
// Base events

struct ScriptedFixture {
    ScriptedFixture(int worksheetColumns, bool worksheetFirst)
    : base({"v_a", "v_b", "v_c"})
    {
        for (int r = 0; r < 3; ++r) {
            base.appendRow({Datum::createInteger(r), Datum::createInteger(10 * r),
                            Datum::createInteger(100 * r)});
        }
        table = std::make_unique<WorksheetTableTransformer>(
            &hood, hood.rootNamespaceId(), worksheetColumns, worksheetFirst, nullptr,
            kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr));
        table->appendObserver(&observer);
    }
    std::string cell(int row, int column)
    {
        kemd::ManagedDatum value;
        table->getValue(&value, row, column);
        return printed(value.datum());
    }
    ryhqiv::Neighborhood                       hood;
    tukx::TestScriptedTable                    base;
    std::unique_ptr<WorksheetTableTransformer> table;
    tukpi::TestTableObserver                   observer;
};

TEST(WorksheetTableTransformer, BaseColumnDeletesArriveInTableColumns)
{
    struct Case {
        bool        worksheetFirst;
        const char *expected;
    } cases[] = {{true, "{ version 0 columnDeletes [(2, 1)] cellUpdates"},
                 {false, "{ version 0 columnDeletes [(0, 1)] cellUpdates"}};
    for (const Case &c : cases) {
        ScriptedFixture fx(2, c.worksheetFirst);
        const int       ws = c.worksheetFirst ? 1 : 4;
        fx.table->setCellFormula(0, ws, "col()");
        fx.table->setCellFormula(1, ws, "cols()");
        fx.table->setCellFormula(2, ws, "v_c[2]");
        EXPECT_EQ(fx.cell(0, ws), std::to_string(ws));
        EXPECT_EQ(fx.cell(1, ws), "5");
        EXPECT_EQ(fx.cell(2, ws), "200");
        fx.observer.clear();
        fx.base.removeColumns(0, 1);
        ASSERT_EQ(fx.observer.events().size(), 1u);
        EXPECT_NE(fx.observer.events()[0].find(c.expected), std::string::npos)
            << fx.observer.events()[0];
        EXPECT_EQ(fx.table->numColumns(), 4);
        const int now = c.worksheetFirst ? 1 : 3;
        EXPECT_EQ(fx.cell(0, now), std::to_string(now));
        EXPECT_EQ(fx.cell(1, now), "4");
        EXPECT_EQ(fx.cell(2, now), "200");  // C still found by name
        EXPECT_EQ(fx.table->columnInfo(c.worksheetFirst ? 2 : 0).name, "v_b");
        EXPECT_FALSE(fx.table->isBasePending());
    }
}

TEST(WorksheetTableTransformer, BaseColumnInsertsMoveColAndKeepNames)
{
    ScriptedFixture fx(1, false);
    fx.table->setCellFormula(0, 3, "col()");
    fx.table->setColumnFormula(3, "v_b[row] + col()");
    fx.table->setCellFormula(0, 3, "col()");
    EXPECT_EQ(fx.cell(0, 3), "3");
    EXPECT_EQ(fx.cell(1, 3), "13");
    fx.observer.clear();
    fx.base.insertColumn(0, "v_n");
    EXPECT_EQ(fx.table->numColumns(), 5);
    EXPECT_EQ(fx.table->columnInfo(0).name, "v_n");
    EXPECT_EQ(fx.table->columnInfo(2).name, "v_b");
    EXPECT_EQ(fx.cell(0, 4), "4");
    EXPECT_EQ(fx.cell(1, 4), "14");
    ASSERT_EQ(fx.observer.events().size(), 1u);
    EXPECT_EQ(fx.observer.events()[0].substr(0, 37), "{ version 0 columnInserts [(0, 1)] ce");
}

TEST(WorksheetTableTransformer, PairFormBaseColumnMovesCarryTheWorksheetBlock)
{
    struct Case {
        bool        worksheetFirst;
        const char *moves;
    } cases[] = {
        {true, "columnMoveRanges [(0, 2) (3, 1) (2, 1) (4, 1)]"},
        {false, "columnMoveRanges [(1, 1) (0, 1) (2, 1) (3, 2)]"},
    };
    for (const Case &c : cases) {
        ScriptedFixture fx(2, c.worksheetFirst);
        const int       ws = c.worksheetFirst ? 0 : 3;
        fx.table->setColumnFormula(ws, "v_a[row] + col()");
        EXPECT_EQ(fx.cell(1, ws), std::to_string(1 + ws));
        fx.observer.clear();
        fx.base.moveColumns({1, 0, 2}, 1);
        ASSERT_EQ(fx.observer.events().size(), 1u);
        EXPECT_NE(fx.observer.events()[0].find(c.moves), std::string::npos)
            << fx.observer.events()[0];
        const int a = c.worksheetFirst ? 3 : 1;
        EXPECT_EQ(fx.table->columnInfo(a).name, "v_a");
        EXPECT_EQ(fx.cell(2, a), "2");
        EXPECT_EQ(fx.cell(2, ws), std::to_string(2 + ws));
    }
}

TEST(WorksheetTableTransformer, TripleFormBaseColumnMovesAreShifted)
{
    ScriptedFixture fx(2, true);
    fx.observer.clear();
    fx.base.moveColumns({2, 0, 1}, 0);
    ASSERT_EQ(fx.observer.events().size(), 1u);
    EXPECT_NE(fx.observer.events()[0].find("columnMoves [(2, 4, 1)]"), std::string::npos)
        << fx.observer.events()[0];
    EXPECT_EQ(fx.table->columnInfo(2).name, "v_c");
    EXPECT_EQ(fx.cell(1, 2), "100");
}

TEST(WorksheetTableTransformer, BaseCellUpdatesBringTheDependentCells)
{
    ScriptedFixture fx(2, false);
    fx.table->setColumnFormula(3, "v_b[row] * 2");
    fx.table->setColumnFormula(4, "v_c[row]");
    EXPECT_EQ(fx.cell(1, 3), "20");
    EXPECT_EQ(fx.cell(1, 4), "100");
    fx.observer.clear();
    fx.base.setCells(1, 1, {Datum::createInteger(7)});
    EXPECT_EQ(fx.observer.events(),
              Lines{"{ version 0 cellUpdates [(1, 1, 1, 1) (1, 1, 3, 1)] }"});
    EXPECT_EQ(fx.cell(1, 3), "14");
}

// The shortcut of the normalisation answers as the normalisation does:
// random lists of up to four rectangles, pairs mostly (the shortcut's
// case), near one another so that they touch, overlap, join and disorder.
TEST(WorksheetTableTransformer, NormalizeUpdatesAnswersAsTheNormalisation)
{
    std::mt19937 random(20270101);
    int          kept = 0;  // pairs the shortcut left as they came
    for (int trial = 0; trial < 20000; ++trial) {
        std::pmr::vector<tukt::CellRange> cells;
        const int count = random() % 4 == 0 ? int(random() % 5) : 2;
        for (int i = 0; i < count; ++i) {
            cells.push_back(tukt::CellRange{int(random() % 6), int(random() % 5) % 3,
                                            int(random() % 6), int(random() % 5) % 3});
        }
        std::pmr::vector<tukt::CellRange> expected = cells;
        tukxi::CellUpdateUtil::normalize(&expected);
        const std::pmr::vector<tukt::CellRange> given = cells;
        WorksheetTableTransformer::normalizeUpdates(&cells, nullptr);
        ASSERT_EQ(expected, cells) << "trial " << trial;
        kept += count == 2 && expected == given;
    }
    EXPECT_LT(500, kept);  // pairs normal as they came were common
}

// The same for longer lists of two runs, as a translation gives them (the
// base's cells, then their dependants): each run a few one-row rectangles
// in row order, mostly apart, sometimes touching, overlapping, repeated or
// empty, so that the merge of the runs is normal or not.
TEST(WorksheetTableTransformer, NormalizeUpdatesMergesTwoRunsAsTheNormalisation)
{
    std::mt19937 random(20270102);
    int          merged = 0;  // lists the merge answered, not in order as given
    for (int trial = 0; trial < 20000; ++trial) {
        std::pmr::vector<tukt::CellRange> cells;
        for (int run = 0; run < 2; ++run) {
            int row = int(random() % 4);
            for (int n = int(random() % 6); n > 0; --n) {
                const int column = int(random() % 5);
                const int width  = random() % 16 == 0 ? 0 : 1 + int(random() % 2);
                const int height = random() % 16 == 0 ? 2 : 1;
                cells.push_back(tukt::CellRange{row, height, column, width});
                row += int(random() % 3);
            }
        }
        std::pmr::vector<tukt::CellRange> expected = cells;
        tukxi::CellUpdateUtil::normalize(&expected);
        const std::pmr::vector<tukt::CellRange> given = cells;
        WorksheetTableTransformer::normalizeUpdates(&cells, nullptr);
        ASSERT_EQ(expected, cells) << "trial " << trial;
        merged += expected != given && std::is_permutation(given.begin(), given.end(),
                                                           expected.begin(), expected.end());
    }
    EXPECT_LT(500, merged);
}

// The answer depends on the cells only, not on the order they come in (a
// translation lists them in whichever order is cheap): random lists of
// one-row and taller rectangles, shuffled, answer as the normalisation of
// the list as it was.
TEST(WorksheetTableTransformer, NormalizeUpdatesAnswersAlikeForAnyOrder)
{
    std::mt19937 random(20270103);
    for (int trial = 0; trial < 20000; ++trial) {
        std::pmr::vector<tukt::CellRange> cells;
        for (int n = 1 + int(random() % 8); n > 0; --n) {
            const int row    = int(random() % 6);
            const int column = int(random() % 5);
            const int width  = random() % 16 == 0 ? 0 : 1 + int(random() % 2);
            const int height = random() % 8 == 0 ? 2 : 1;
            cells.push_back(tukt::CellRange{row, height, column, width});
        }
        std::pmr::vector<tukt::CellRange> expected = cells;
        tukxi::CellUpdateUtil::normalize(&expected);
        std::shuffle(cells.begin(), cells.end(), random);
        WorksheetTableTransformer::normalizeUpdates(&cells, nullptr);
        ASSERT_EQ(expected, cells) << "trial " << trial;
    }
}

// The cases at the shortcut's borders, each as the normalisation gives it.
TEST(WorksheetTableTransformer, NormalizeUpdatesAtTheBorders)
{
    typedef tukt::CellRange R;
    const struct {
        std::vector<R> in;
        std::vector<R> out;
    } k_CASES[] = {
        {{{4, 1, 0, 1}, {4, 1, 2, 1}}, {{4, 1, 0, 1}, {4, 1, 2, 1}}},  // apart in a row
        {{{4, 1, 0, 1}, {4, 1, 1, 1}}, {{4, 1, 0, 2}}},                // touching
        {{{4, 1, 2, 1}, {4, 1, 0, 1}}, {{4, 1, 0, 1}, {4, 1, 2, 1}}},  // out of order
        {{{3, 1, 2, 1}, {5, 1, 2, 1}}, {{3, 1, 2, 1}, {5, 1, 2, 1}}},  // rows apart
        {{{3, 1, 2, 1}, {4, 1, 2, 1}}, {{3, 2, 2, 1}}},                // rows touching
        {{{5, 1, 2, 1}, {3, 1, 2, 1}}, {{3, 1, 2, 1}, {5, 1, 2, 1}}},  // rows reversed
        {{{3, 2, 0, 1}, {3, 1, 2, 1}}, {{3, 2, 0, 1}, {3, 1, 2, 1}}},  // two rows
        {{{3, 1, 0, 0}, {3, 1, 2, 1}}, {{3, 1, 2, 1}}},                // an empty one
    };
    for (const auto &c : k_CASES) {
        std::pmr::vector<tukt::CellRange> cells(c.in.begin(), c.in.end());
        std::pmr::vector<tukt::CellRange> expected = cells;
        tukxi::CellUpdateUtil::normalize(&expected);
        WorksheetTableTransformer::normalizeUpdates(&cells, nullptr);
        EXPECT_EQ(std::vector<R>(cells.begin(), cells.end()), c.out);
        ASSERT_EQ(expected, cells);
    }
}

// While a base event is translated, whichever path it takes, the thread's
// log context carries the table's address as "ObjectId", printed as a
// general container holding it prints; it is gone after the event.
TEST(WorksheetTableTransformer, BaseEventsCarryTheObjectIdInTheLogContext)
{
    struct Seer : tukpi::TestTableObserver {
        void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
        {
            TestTableObserver::processEvent(table, event);
            const kivl_AttributeContext *context = kivl_AttributeContext::getContext();
            d_held.push_back(context->hasAttribute(d_expected));
            std::ostringstream stream;
            context->print(stream);
            d_printed.push_back(stream.str());
        }
        kivl_Attribute           d_expected{"ObjectId", std::int64_t(0)};
        std::vector<bool>        d_held;
        std::vector<std::string> d_printed;
    };
    Fixture      fx(3);
    Seer         seer;
    const auto   id = std::int64_t(reinterpret_cast<std::intptr_t>(fx.table.get()));
    seer.d_expected = kivl_Attribute("ObjectId", id);
    meft::KivlScopedAttributeContainer general;
    general.addAttribute(seer.d_expected);
    std::ostringstream expected;
    general.print(expected);
    fx.table->setColumnFormula(2, "v_a[row] + 1");
    fx.table->appendObserver(&seer);
    const int before = kivl_AttributeContext::getContext()->numAttributeContainers();
    fx.base.setValue(1, 0, Datum::createInteger(5));  // cell updates only
    fx.base.appendRows(1);                            // a structural event
    EXPECT_EQ(seer.d_held, (std::vector<bool>{true, true}));
    EXPECT_EQ(seer.d_printed, (Lines{expected.str(), expected.str()}));
    EXPECT_EQ(before, kivl_AttributeContext::getContext()->numAttributeContainers());
    EXPECT_FALSE(kivl_AttributeContext::getContext()->hasAttribute(seer.d_expected));
    fx.table->removeObserver(&seer);
}

TEST(WorksheetTableTransformer, BaseRowChangesReachTheWorksheetRows)
{
    ScriptedFixture fx(1, false);
    fx.table->setColumnFormula(3, "v_a[row] + 1");
    for (int r = 0; r < 3; ++r) {
        fx.table->setCellValue(r, 3, Datum::createInteger(50 + r));
    }
    fx.observer.clear();
    fx.base.insertRows(1, {{Datum::createInteger(9)}});
    EXPECT_EQ(fx.table->numRows(), 4);
    EXPECT_EQ(fx.observer.events(), Lines{"{ version 0 rowInserts [(1, 1)] }"});
    EXPECT_EQ(fx.cell(2, 3), "51");
    EXPECT_EQ(fx.cell(1, 3), "10");  // the new row takes the column formula
    fx.base.removeRows(0, 1);
    EXPECT_EQ(fx.cell(0, 3), "10");
    EXPECT_EQ(fx.cell(1, 3), "51");
    fx.observer.clear();
    fx.base.moveRows({2, 0, 1}, 1);
    ASSERT_EQ(fx.observer.events().size(), 1u);
    EXPECT_NE(fx.observer.events()[0].find("version 1 rowMoveRanges [(2, 1) (0, 2)]"),
              std::string::npos)
        << fx.observer.events()[0];
    EXPECT_EQ(fx.cell(0, 3), "52");
    EXPECT_EQ(fx.cell(1, 3), "10");
    EXPECT_EQ(fx.cell(2, 3), "51");
}

// Random transactions of base writes, between random row inserts and
// removals: each transaction's translation lists every written base cell
// and the formula cell of every written row once, and every formula cell
// then reads what the formula gives on the base.
TEST(WorksheetTableTransformer, RandomBaseWritesTranslateToTheirRowsFormulaCells)
{
    struct Capture : tukpi::TestTableObserver {
        void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
        {
            TestTableObserver::processEvent(table, event);
            std::set<std::pair<int, int>> cells;
            std::size_t                   count = 0;
            for (const tukt::CellRange &range : event.cellUpdates) {
                for (int r = range.rowStart; r < range.rowStart + range.rowCount; ++r) {
                    for (int c = range.columnStart;
                         c < range.columnStart + range.columnCount; ++c) {
                        cells.emplace(r, c);
                        ++count;
                    }
                }
            }
            d_cells.push_back(cells);
            d_counts.push_back(count);
        }
        std::vector<std::set<std::pair<int, int>>> d_cells;
        std::vector<std::size_t>                   d_counts;
    };
    for (unsigned seed = 1; seed <= 25; ++seed) {
        Fixture      fx(12);
        Capture      capture;
        std::mt19937 random(seed);
        fx.table->setColumnFormula(2, "v_a[row] * 2 + v_b[row]");
        fx.table->appendObserver(&capture);
        const auto readAll = [&] {
            for (int r = 0; r < fx.table->numRows(); ++r) {
                kemd::ManagedDatum a, b;
                fx.base.getValue(&a, r, 0);
                fx.base.getValue(&b, r, 1);
                const double expected = a.datum().theInteger() * 2.0 + b.datum().theInteger();
                ASSERT_EQ(fx.cell(r, 2), printed(Datum::createDouble(expected)))
                    << "seed " << seed << " row " << r;
            }
        };
        readAll();
        for (int step = 0; step < 30; ++step) {
            const int rows = fx.base.numRows();
            if (random() % 5 == 0) {
                if (rows > 2 && random() % 2) {
                    const int at = int(random() % unsigned(rows - 1));
                    fx.base.removeRows(tukt::IndexRange{at, 1 + int(random() % 2)});
                }
                else {
                    const int at = int(random() % unsigned(rows + 1));
                    fx.base.insertRows(tukt::IndexRange{at, 2});
                    for (int r = at; r < at + 2; ++r) {
                        fx.base.setValue(r, 0, Datum::createInteger(int(random() % 50)));
                        fx.base.setValue(r, 1, Datum::createInteger(int(random() % 50)));
                    }
                }
                readAll();
                continue;
            }
            std::set<std::pair<int, int>> expected;
            capture.d_cells.clear();
            capture.d_counts.clear();
            fx.base.beginTransaction();
            const int writes = 1 + int(random() % 8);
            for (int i = 0; i < writes; ++i) {
                const int r = int(random() % unsigned(rows));
                const int c = int(random() % 2);
                fx.base.setValue(r, c, Datum::createInteger(int(random() % 50)));
                expected.emplace(r, c);
                expected.emplace(r, 2);
            }
            fx.base.endTransaction();
            ASSERT_EQ(capture.d_cells.size(), 1u) << "seed " << seed << " step " << step;
            EXPECT_EQ(capture.d_cells[0], expected) << "seed " << seed << " step " << step;
            EXPECT_EQ(capture.d_counts[0], expected.size()) << "seed " << seed;
            readAll();
        }
        fx.table->removeObserver(&capture);
    }
}

// Random events of cell updates only (overlapping, empty, out of order),
// some after a knob change left cells dirty, reach two tables alike; the
// second table's copy carries an identity row order as well, which takes
// the general translation.  Both announce the same cells and read the same.
TEST(WorksheetTableTransformer, CellUpdatesTranslateAsTheGeneralPath)
{
    const int k_ROWS = 7;
    struct Capture : tukpi::TestTableObserver {
        void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
        {
            TestTableObserver::processEvent(table, event);
            d_updates.emplace_back(event.cellUpdates.begin(), event.cellUpdates.end());
        }
        std::vector<std::vector<tukt::CellRange>> d_updates;
    };
    struct Side {
        ryhqiv::Neighborhood                       hood;
        Knob                                       knob;
        tukx::TestScriptedTable                    base{{"v_a", "v_b", "v_c"}};
        std::unique_ptr<WorksheetTableTransformer> table;
        Capture                                    capture;
    };
    for (bool worksheetFirst : {false, true}) {
        for (unsigned seed = 1; seed <= 25; ++seed) {
            std::mt19937 random(seed);
            Side         sides[2];
            const int    first = worksheetFirst ? 0 : 3;  // the worksheet block
            const int    shift = worksheetFirst ? 3 : 0;  // of the base block
            for (Side &side : sides) {
                for (int r = 0; r < k_ROWS; ++r) {
                    side.base.appendRow({Datum::createInteger(r),
                                         Datum::createInteger(10 * r),
                                         Datum::createInteger(100 * r)});
                }
                side.hood.namespaces().addVariable(side.hood.rootNamespaceId(), "knob",
                                                   &side.knob);
                side.table = std::make_unique<WorksheetTableTransformer>(
                    &side.hood, side.hood.rootNamespaceId(), 3, worksheetFirst, nullptr,
                    kyrma::ManagedPtr<tukp::Table>(&side.base, nullptr, nullptr));
                side.table->setColumnFormula(first, "v_a[row] * 2 + v_b[row]");
                side.table->setColumnFormula(first + 1, "v_c[row] + knob()");
                side.table->setColumnFormula(first + 2, "v_b[row] - v_a[row]");
                side.table->setCellValue(3, first + 2, Datum::createInteger(-3));
                side.table->appendObserver(&side.capture);
            }
            const tukt::IndexRange identity{0, k_ROWS};
            for (int step = 0; step < 30; ++step) {
                std::vector<tukt::CellRange> updates;
                for (int n = int(random() % 6); n > 0; --n) {
                    const int row    = int(random() % k_ROWS);
                    const int column = int(random() % 3);
                    updates.push_back(tukt::CellRange{
                        row,
                        random() % 8 == 0 ? 0 : 1 + int(random() % unsigned(k_ROWS - row)),
                        column, 1 + int(random() % unsigned(3 - column))});
                }
                const bool turnKnob = random() % 3 == 0;
                const bool compute  = random() % 4 == 0;
                const int  value    = int(random() % 50);
                for (int s = 0; s < 2; ++s) {
                    Side &side = sides[s];
                    side.capture.d_updates.clear();
                    if (turnKnob) {
                        side.knob.set(value);  // dirty cells until the next flush
                    }
                    if (compute) {
                        side.table->compute(nullptr);
                    }
                    for (const tukt::CellRange &range : updates) {
                        for (int r = range.rowStart; r < range.rowStart + range.rowCount; ++r) {
                            for (int c = range.columnStart;
                                 c < range.columnStart + range.columnCount; ++c) {
                                side.base.put(r, c, Datum::createInteger(value + r - c));
                            }
                        }
                    }
                    tukt::TableEvent event(s);
                    event.cellUpdates =
                        tukt::Span<tukt::CellRange>(updates.data(), updates.size());
                    if (s == 1) {
                        event.rowMoveRanges = tukt::Span<tukt::IndexRange>(&identity, 1);
                    }
                    side.base.emit(event);
                }
                ASSERT_EQ(sides[0].capture.d_updates, sides[1].capture.d_updates)
                    << "seed " << seed << " step " << step;
                ASSERT_FALSE(sides[0].capture.d_updates.empty());
                // Every written base cell is announced, in table columns.
                for (const tukt::CellRange &range : updates) {
                    if (range.rowCount == 0) {
                        continue;
                    }
                    bool found = false;
                    for (const tukt::CellRange &out : sides[0].capture.d_updates.back()) {
                        found |= out.rowStart <= range.rowStart
                                 && out.columnStart <= range.columnStart + shift
                                 && range.columnStart + shift < out.columnStart + out.columnCount
                                 && range.rowStart < out.rowStart + out.rowCount;
                    }
                    EXPECT_TRUE(found) << "seed " << seed << " step " << step;
                }
                for (int r = 0; r < k_ROWS; ++r) {
                    for (int c = 0; c < 6; ++c) {
                        kemd::ManagedDatum a, b;
                        sides[0].table->getValue(&a, r, c);
                        sides[1].table->getValue(&b, r, c);
                        ASSERT_EQ(printed(a.datum()), printed(b.datum()))
                            << "seed " << seed << " step " << step << " cell " << r << ","
                            << c;
                    }
                }
            }
            for (Side &side : sides) {
                side.table->removeObserver(&side.capture);
                side.table.reset();
                side.hood.namespaces().removeVariable(side.hood.rootNamespaceId(), "knob");
            }
        }
    }
}

// Random transactions of one-row writes in row order, as a writer of many
// cells makes them (apart, touching, or bringing cells of other rows),
// between random row inserts and removals, formula changes and reads, reach
// two tables alike; the second table's copy carries an identity row order,
// which takes the general translation.  Both announce the same cells and
// read the same, both when the announced cells are the writes and their
// rows' formula cells, apart in order, and when they had to be joined.
TEST(WorksheetTableTransformer, InOrderWritesTranslateAsTheGeneralPath)
{
    struct Capture : tukpi::TestTableObserver {
        void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
        {
            TestTableObserver::processEvent(table, event);
            d_updates.emplace_back(event.cellUpdates.begin(), event.cellUpdates.end());
        }
        std::vector<std::vector<tukt::CellRange>> d_updates;
    };
    struct Side {
        ryhqiv::Neighborhood                       hood;
        tukx::TestScriptedTable                    base{{"v_a", "v_b", "v_c"}};
        std::unique_ptr<WorksheetTableTransformer> table;
        Capture                                    capture;
    };
    const char *const k_FORMULAS[] = {"v_a[row] * 2 + v_b[row]", "v_c[row] + 1",
                                      "v_b[row] - v_a[row]",     "v_a[0] + v_c[row]",
                                      "row()",                   "7"};
    const auto anyFormula = [&k_FORMULAS](std::mt19937 &random) {
        return k_FORMULAS[random() % (sizeof k_FORMULAS / sizeof *k_FORMULAS)];
    };
    // Whether `cells` are one-row rectangles, each apart in order from the
    // next (in its row or on rows apart), as the writes' order gives them.
    const auto apartInOrder = [](const std::vector<tukt::CellRange> &cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (cells[i].rowCount != 1) {
                return false;
            }
            if (i && (cells[i - 1].rowStart == cells[i].rowStart
                          ? cells[i - 1].columnStart + cells[i - 1].columnCount
                                >= cells[i].columnStart
                          : cells[i - 1].rowStart + 1 >= cells[i].rowStart)) {
                return false;
            }
        }
        return true;
    };
    int apart  = 0;  // writes announced as cells apart in order
    int joined = 0;  // writes whose announcement joined or reordered cells
    for (bool worksheetFirst : {false, true}) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::mt19937 random(seed);
            Side         sides[2];
            const int    first = worksheetFirst ? 0 : 3;  // the worksheet block
            const int    shift = worksheetFirst ? 3 : 0;  // of the base block
            const char  *formulas[3] = {anyFormula(random), anyFormula(random),
                                        anyFormula(random)};
            const int    cellRow     = int(random() % 12);
            for (Side &side : sides) {
                for (int r = 0; r < 12; ++r) {
                    side.base.appendRow({Datum::createInteger(r),
                                         Datum::createInteger(10 * r),
                                         Datum::createInteger(100 * r)});
                }
                side.table = std::make_unique<WorksheetTableTransformer>(
                    &side.hood, side.hood.rootNamespaceId(), 3, worksheetFirst, nullptr,
                    kyrma::ManagedPtr<tukp::Table>(&side.base, nullptr, nullptr));
                for (int w = 0; w < 3; ++w) {
                    side.table->setColumnFormula(first + w, formulas[w]);
                }
                side.table->setCellFormula(cellRow, first + 2, "v_b[1] - v_a[row]");
                side.table->appendObserver(&side.capture);
            }
            const auto readBoth = [&](int step) {
                for (int r = 0; r < sides[0].table->numRows(); ++r) {
                    for (int c = 0; c < 6; ++c) {
                        kemd::ManagedDatum a, b;
                        sides[0].table->getValue(&a, r, c);
                        sides[1].table->getValue(&b, r, c);
                        ASSERT_EQ(printed(a.datum()), printed(b.datum()))
                            << "seed " << seed << " step " << step << " cell " << r << ","
                            << c;
                    }
                }
            };
            readBoth(-1);
            for (int step = 0; step < 40; ++step) {
                const int rows   = sides[0].base.numRows();
                const int choice = int(random() % 10);
                for (Side &side : sides) {
                    side.capture.d_updates.clear();
                }
                if (choice == 0) {
                    const int at    = int(random() % unsigned(rows + 1));
                    const int count = 1 + int(random() % 2);
                    std::vector<std::vector<Datum>> added;
                    for (int i = 0; i < count; ++i) {
                        added.push_back({Datum::createInteger(int(random() % 50)),
                                         Datum::createInteger(int(random() % 50)),
                                         Datum::createInteger(int(random() % 50))});
                    }
                    for (Side &side : sides) {
                        ASSERT_TRUE(side.base.insertRows(at, added));
                    }
                }
                else if (choice == 1 && rows > 4) {
                    const int at = int(random() % unsigned(rows - 2));
                    for (Side &side : sides) {
                        ASSERT_TRUE(side.base.removeRows(at, 1 + int(at % 2)));
                    }
                }
                else if (choice == 2) {
                    const int   w       = int(random() % 3);
                    const char *formula = anyFormula(random);
                    for (Side &side : sides) {
                        side.table->setColumnFormula(first + w, formula);
                    }
                }
                else {
                    // One-row rectangles in row order: rows apart, touching
                    // or repeated with columns further right.
                    std::vector<tukt::CellRange> updates;
                    int row    = int(random() % 3);
                    int column = 0;
                    while (row < rows) {
                        column += int(random() % 2);
                        if (column >= 3) {
                            column = 0;
                            ++row;
                            continue;
                        }
                        const int width = column < 2 && random() % 4 == 0 ? 2 : 1;
                        updates.push_back(tukt::CellRange{row, 1, column, width});
                        column += width + int(random() % 2);
                        if (column >= 3 || random() % 2) {
                            row += 1 + int(random() % 4);
                            column = 0;
                        }
                    }
                    const int value = int(random() % 50);
                    for (int s = 0; s < 2; ++s) {
                        Side &side = sides[s];
                        for (const tukt::CellRange &range : updates) {
                            for (int c = range.columnStart;
                                 c < range.columnStart + range.columnCount; ++c) {
                                side.base.put(range.rowStart, c,
                                              Datum::createInteger(value + range.rowStart - c));
                            }
                        }
                        const tukt::IndexRange identity{0, rows};
                        tukt::TableEvent       event(s);
                        event.cellUpdates =
                            tukt::Span<tukt::CellRange>(updates.data(), updates.size());
                        if (s == 1) {
                            event.rowMoveRanges = tukt::Span<tukt::IndexRange>(&identity, 1);
                        }
                        side.base.emit(event);
                    }
                    ASSERT_EQ(sides[0].capture.d_updates.size(), 1u)
                        << "seed " << seed << " step " << step;
                    const std::vector<tukt::CellRange> &out = sides[0].capture.d_updates[0];
                    // Every written base cell is announced, in table columns.
                    for (const tukt::CellRange &range : updates) {
                        bool found = false;
                        for (const tukt::CellRange &cell : out) {
                            found |= cell.rowStart <= range.rowStart
                                     && range.rowStart < cell.rowStart + cell.rowCount
                                     && cell.columnStart <= range.columnStart + shift
                                     && range.columnStart + range.columnCount + shift
                                            <= cell.columnStart + cell.columnCount;
                        }
                        EXPECT_TRUE(found) << "seed " << seed << " step " << step;
                    }
                    apart += out.size() > updates.size() && apartInOrder(out);
                    joined += !apartInOrder(out);
                }
                ASSERT_EQ(sides[0].capture.d_updates, sides[1].capture.d_updates)
                    << "seed " << seed << " step " << step;
                if (random() % 2) {
                    readBoth(step);
                }
            }
            for (Side &side : sides) {
                side.table->removeObserver(&side.capture);
            }
        }
    }
    EXPECT_LT(100, apart);
    EXPECT_LT(100, joined);
}

// Transactions of many one-cell writes in row order, rows apart (more
// rectangles than a short event holds on the stack), translate as the
// general path does: each write followed by its row's formula cell.
TEST(WorksheetTableTransformer, ManyInOrderWritesTranslateAsTheGeneralPath)
{
    struct Capture : tukpi::TestTableObserver {
        void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
        {
            TestTableObserver::processEvent(table, event);
            d_updates.emplace_back(event.cellUpdates.begin(), event.cellUpdates.end());
        }
        std::vector<std::vector<tukt::CellRange>> d_updates;
    };
    struct Side {
        ryhqiv::Neighborhood                       hood;
        tukx::TestScriptedTable                    base{{"v_a", "v_b"}};
        std::unique_ptr<WorksheetTableTransformer> table;
        Capture                                    capture;
    };
    const int k_ROWS = 100;
    for (const int count : {1, 2, 15, 16, 17, 40}) {
        Side sides[2];
        for (Side &side : sides) {
            for (int r = 0; r < k_ROWS; ++r) {
                side.base.appendRow({Datum::createInteger(r), Datum::createInteger(10 * r)});
            }
            side.table = std::make_unique<WorksheetTableTransformer>(
                &side.hood, side.hood.rootNamespaceId(), 1, false, nullptr,
                kyrma::ManagedPtr<tukp::Table>(&side.base, nullptr, nullptr));
            side.table->setColumnFormula(2, "v_a[row] * 2 + v_b[row]");
            kemd::ManagedDatum cell;
            for (int r = 0; r < k_ROWS; ++r) {
                side.table->getValue(&cell, r, 2);
            }
            side.table->appendObserver(&side.capture);
        }
        std::vector<tukt::CellRange> updates;
        for (int i = 0; i < count; ++i) {
            updates.push_back(tukt::CellRange{2 * i, 1, 0, 1});
        }
        for (int s = 0; s < 2; ++s) {
            Side &side = sides[s];
            for (const tukt::CellRange &range : updates) {
                side.base.put(range.rowStart, 0, Datum::createInteger(1000 + range.rowStart));
            }
            const tukt::IndexRange identity{0, k_ROWS};
            tukt::TableEvent       event(s);
            event.cellUpdates = tukt::Span<tukt::CellRange>(updates.data(), updates.size());
            if (s == 1) {
                event.rowMoveRanges = tukt::Span<tukt::IndexRange>(&identity, 1);
            }
            side.base.emit(event);
        }
        ASSERT_EQ(1u, sides[0].capture.d_updates.size()) << count;
        std::vector<tukt::CellRange> expected;
        for (const tukt::CellRange &range : updates) {
            expected.push_back(range);
            expected.push_back(tukt::CellRange{range.rowStart, 1, 2, 1});
        }
        ASSERT_EQ(expected, sides[0].capture.d_updates[0]) << count;
        EXPECT_EQ(sides[1].capture.d_updates, sides[0].capture.d_updates) << count;
        for (int r = 0; r < k_ROWS; ++r) {
            kemd::ManagedDatum value;
            sides[0].table->getValue(&value, r, 2);
            const int a = r % 2 == 0 && r < 2 * count ? 1000 + r : r;
            EXPECT_EQ(printed(Datum::createInteger(2 * a + 10 * r)), printed(value.datum()))
                << count << " row " << r;
        }
        for (Side &side : sides) {
            side.table->removeObserver(&side.capture);
        }
    }
}

// Random transactions of writes that come in runs of one base column (in
// row order or not, longer than a few rectangles, now and then a wider
// rectangle between them) over random formulas that read a column at their
// own row, at a row beside it or at a fixed row, reach two tables alike;
// the second table's copy carries an identity row order, which takes the
// general translation and tells each rectangle alone.  Base columns read by
// one formula (told a run at a time), by several and by none all occur;
// cells are read between events or left stale.  Both announce the same
// cells and read the same.
TEST(WorksheetTableTransformer, RunsOfOneColumnWritesTranslateAsTheGeneralPath)
{
    const int k_ROWS = 40;
    struct Capture : tukpi::TestTableObserver {
        void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
        {
            TestTableObserver::processEvent(table, event);
            d_updates.emplace_back(event.cellUpdates.begin(), event.cellUpdates.end());
        }
        std::vector<std::vector<tukt::CellRange>> d_updates;
    };
    struct Side {
        ryhqiv::Neighborhood                       hood;
        tukx::TestScriptedTable                    base{{"v_a", "v_b", "v_c", "v_d"}};
        std::unique_ptr<WorksheetTableTransformer> table;
        Capture                                    capture;
    };
    const char *const k_FORMULAS[] = {"v_a[row] * 2 + v_b[row]", "v_a[row + 1] - v_c[row]",
                                      "v_b[row - 1] + 1",        "v_d[row] * v_d[row]",
                                      "v_c[0] + v_a[row]",       "v_b[row]",
                                      "row()",                   "v_c[row] + v_c[row + 2]"};
    const auto anyFormula = [&k_FORMULAS](std::mt19937 &random) {
        return k_FORMULAS[random() % (sizeof k_FORMULAS / sizeof *k_FORMULAS)];
    };
    int events = 0;
    for (bool worksheetFirst : {false, true}) {
        for (unsigned seed = 1; seed <= 16; ++seed) {
            std::mt19937 random(seed);
            Side         sides[2];
            const int    first = worksheetFirst ? 0 : 4;  // the worksheet block
            const char  *formulas[3] = {anyFormula(random), anyFormula(random),
                                        anyFormula(random)};
            for (Side &side : sides) {
                for (int r = 0; r < k_ROWS; ++r) {
                    side.base.appendRow({Datum::createInteger(r), Datum::createInteger(10 * r),
                                         Datum::createInteger(100 * r),
                                         Datum::createInteger(r % 7)});
                }
                side.table = std::make_unique<WorksheetTableTransformer>(
                    &side.hood, side.hood.rootNamespaceId(), 3, worksheetFirst, nullptr,
                    kyrma::ManagedPtr<tukp::Table>(&side.base, nullptr, nullptr));
                for (int w = 0; w < 3; ++w) {
                    side.table->setColumnFormula(first + w, formulas[w]);
                }
                side.table->appendObserver(&side.capture);
            }
            const auto readBoth = [&](int step, unsigned oneIn) {
                for (int r = 0; r < k_ROWS; ++r) {
                    for (int c = 0; c < 7; ++c) {
                        if (random() % oneIn != 0) {
                            continue;
                        }
                        kemd::ManagedDatum a, b;
                        sides[0].table->getValue(&a, r, c);
                        sides[1].table->getValue(&b, r, c);
                        ASSERT_EQ(printed(a.datum()), printed(b.datum()))
                            << "seed " << seed << " step " << step << " cell " << r << ","
                            << c;
                    }
                }
            };
            readBoth(-1, 1);
            for (int step = 0; step < 30; ++step) {
                if (random() % 8 == 0) {
                    const int   w       = int(random() % 3);
                    const char *formula = anyFormula(random);
                    for (Side &side : sides) {
                        side.table->setColumnFormula(first + w, formula);
                    }
                }
                // Runs of one column: rows ascending apart, ascending
                // touching, or anywhere; a wider rectangle now and then.
                std::vector<tukt::CellRange> updates;
                for (int runs = 1 + int(random() % 3); runs > 0; --runs) {
                    const int column = int(random() % 4);
                    const int order  = int(random() % 3);
                    int       row    = int(random() % 4);
                    for (int n = 1 + int(random() % 30); n > 0 && row < k_ROWS; --n) {
                        updates.push_back(tukt::CellRange{row, 1, column, 1});
                        row = order == 2 ? int(random() % k_ROWS)
                                         : row + 1 + (order == 0 ? 1 + int(random() % 2) : 0);
                        if (random() % 12 == 0) {
                            updates.push_back(tukt::CellRange{int(random() % k_ROWS), 1, 0,
                                                              2 + int(random() % 3)});
                        }
                    }
                }
                const int value = int(random() % 50);
                for (int s = 0; s < 2; ++s) {
                    Side &side = sides[s];
                    side.capture.d_updates.clear();
                    for (const tukt::CellRange &range : updates) {
                        for (int c = range.columnStart; c < range.columnStart + range.columnCount;
                             ++c) {
                            side.base.put(range.rowStart, c,
                                          Datum::createInteger(value + range.rowStart - c));
                        }
                    }
                    const tukt::IndexRange identity{0, k_ROWS};
                    tukt::TableEvent       event(s);
                    event.cellUpdates = tukt::Span<tukt::CellRange>(updates.data(), updates.size());
                    if (s == 1) {
                        event.rowMoveRanges = tukt::Span<tukt::IndexRange>(&identity, 1);
                    }
                    side.base.emit(event);
                }
                ASSERT_EQ(sides[0].capture.d_updates, sides[1].capture.d_updates)
                    << "seed " << seed << " step " << step;
                ASSERT_EQ(1u, sides[0].capture.d_updates.size());
                events += 1;
                readBoth(step, 1 + random() % 3);
            }
            for (Side &side : sides) {
                side.table->removeObserver(&side.capture);
            }
        }
    }
    EXPECT_EQ(2 * 16 * 30, events);
}

// A table nobody observes does not lay out the cells of its translated
// events, and keeps what an observed one keeps: side by side over the same
// random steps (one-cell and larger base transactions, writes outside
// one, row inserts, formula and knob edits, compute passes), an
// unobserved table that is observed at times reads the same cells, and
// while observed tells its observer what the other tells its own.
// (Immediate compute is left out: it computes during the notification,
// whose order over the cells is not the same for two tables; the test
// after this one keeps to what does not depend on that order.)
TEST(WorksheetTableTransformer, AnUnobservedTableKeepsWhatAnObservedOneKeeps)
{
    const char *const k_FORMULAS[] = {"v_a[row] * 2 + v_b[row]", "knob() * v_a[row]",
                                      "v_b[row] - v_a[row]",     "v_a[0] + v_b[row]",
                                      "row()",                   "7"};
    const auto anyFormula = [&k_FORMULAS](std::mt19937 &random) {
        return k_FORMULAS[random() % (sizeof k_FORMULAS / sizeof *k_FORMULAS)];
    };
    int unseen = 0;  // base events while the second table was not observed
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 random(seed);
        Fixture      sides[2] = {Fixture(12, 2), Fixture(12, 2)};
        bool         observed = random() % 2 == 0;  // the second table
        const char  *formulas[2] = {anyFormula(random), anyFormula(random)};
        for (Fixture &side : sides) {
            side.table->setColumnFormula(2, formulas[0]);
            side.table->setColumnFormula(3, formulas[1]);
        }
        // A second observer of each: events then go through the walk,
        // which announces them first unless that was done.
        tukpi::TestTableObserver seconds[2];
        for (int s = 0; s < 2; ++s) {
            sides[s].table->appendObserver(&seconds[s]);
        }
        if (!observed) {
            sides[1].table->removeObserver(&sides[1].observer);
            sides[1].table->removeObserver(&seconds[1]);
        }
        const auto readBoth = [&](int step) {
            for (int r = 0; r < sides[0].table->numRows(); ++r) {
                for (int c = 0; c < 4; ++c) {
                    ASSERT_EQ(sides[0].cell(r, c), sides[1].cell(r, c))
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                }
            }
        };
        readBoth(-1);
        for (int step = 0; step < 60; ++step) {
            for (int s = 0; s < 2; ++s) {
                sides[s].observer.clear();
                seconds[s].clear();
            }
            const int rows   = sides[0].base.numRows();
            const int choice = int(random() % 12);
            const int row = int(random() % unsigned(rows)), column = int(random() % 2);
            const int value = int(random() % 50);
            if (choice == 0) {
                observed = !observed;
                if (observed) {
                    sides[1].table->appendObserver(&sides[1].observer);
                    sides[1].table->appendObserver(&seconds[1]);
                }
                else {
                    sides[1].table->removeObserver(&sides[1].observer);
                    sides[1].table->removeObserver(&seconds[1]);
                }
                continue;
            }
            for (Fixture &side : sides) {
                if (choice == 1) {
                    side.table->setCellFormula(row, 2 + column, "v_b[1] - v_a[row]");
                }
                else if (choice == 2) {
                    side.knob.set(value);
                }
                else if (choice == 3) {
                    side.table->compute(nullptr);
                }
                else if (choice == 4) {
                    side.base.insertRows(tukt::IndexRange{row, 1});
                }
                else if (choice == 5) {
                    // A few writes in one transaction, one of them maybe twice.
                    side.base.beginTransaction();
                    for (int i = 0; i < 3; ++i) {
                        side.base.setValue((row + 5 * i) % rows, (column + i) % 2,
                                           Datum::createInteger(value + i));
                    }
                    side.base.setValue(row, column, Datum::createInteger(value));
                    side.base.endTransaction();
                }
                else if (choice == 6) {
                    side.base.setValue(row, column, Datum::createInteger(value));
                }
                else {
                    side.base.beginTransaction();
                    side.base.setValue(row, column, Datum::createInteger(value));
                    side.base.endTransaction();
                }
            }
            unseen += !observed && choice > 3;
            if (observed) {
                ASSERT_EQ(sides[0].observer.log(), sides[1].observer.log())
                    << "seed " << seed << " step " << step;
                ASSERT_EQ(seconds[0].log(), seconds[1].log())
                    << "seed " << seed << " step " << step;
            }
            if (random() % 3 == 0) {
                readBoth(step);
            }
        }
        readBoth(60);
        for (int s = 0; s < 2; ++s) {
            sides[s].table->removeObserver(&seconds[s]);
        }
        if (observed) {
            sides[1].table->removeObserver(&sides[1].observer);
        }
    }
    EXPECT_LT(200, unseen);
}

// The cells of the cell updates of the printed events at `events`, one
// (row, column) pair per cell.
std::set<std::pair<int, int>> updatedCells(const Lines &events)
{
    std::set<std::pair<int, int>> cells;
    for (const std::string &event : events) {
        const std::size_t start = event.find("cellUpdates [");
        const std::size_t end   = event.find(']', start);
        for (std::size_t at = event.find('(', start); start != std::string::npos && at < end;
             at = event.find('(', at + 1)) {
            int row = 0, rows = 0, column = 0, columns = 0;
            if (std::sscanf(event.c_str() + at, "(%d, %d, %d, %d)", &row, &rows, &column,
                            &columns) != 4) {
                ADD_FAILURE() << "no rectangle at " << at << " of " << event;
                break;
            }
            for (int r = row; r < row + rows; ++r) {
                for (int c = column; c < column + columns; ++c) {
                    cells.emplace(r, c);
                }
            }
        }
    }
    return cells;
}

// Immediate compute keeps what a compute pass keeps, whatever the order in
// which an impure variable tells the columns that read it: that is its
// listener set's order, by the listeners' addresses, so two tables built
// alike need not share it.  Side by side over random steps (knob changes,
// some to the value it has, base writes and row inserts, cell formulas),
// two tables whose formula columns compute at once, the second unobserved
// at times, read every cell as a table that runs a compute pass after each
// step, and over the events of a knob change announce exactly the cells
// that pass announces.  What the notification shows while it runs (the
// order of its events, a cell read before its column is told) follows
// that order and is left out.
TEST(WorksheetTableTransformer, ImmediateComputeKeepsWhatAComputePassKeeps)
{
    const char *const k_FORMULAS[] = {"knob() * v_a[row]", "knob() + v_b[row] - v_a[row]",
                                      "v_a[row] * 2 + v_b[row]", "row()"};
    const std::size_t k_COUNT = sizeof k_FORMULAS / sizeof *k_FORMULAS;
    int knobUpdates = 0;  // cells the reference announced after knob changes
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 random(seed);
        Fixture      immediate(10, 2), sometimes(10, 2), reference(10, 2);
        Fixture     *all[] = {&immediate, &sometimes, &reference};
        const char  *formulas[2] = {k_FORMULAS[random() % k_COUNT],
                                    k_FORMULAS[random() % k_COUNT]};
        for (Fixture *side : all) {
            side->table->setColumnFormula(2, formulas[0]);
            side->table->setColumnFormula(3, formulas[1]);
            side->table->setColumnImmediateCompute(2, side != &reference);
            side->table->setColumnImmediateCompute(3, side != &reference);
        }
        bool observed = true;  // `sometimes`
        for (int step = 0; step < 50; ++step) {
            for (Fixture *side : all) {
                side->observer.clear();
            }
            const int rows   = reference.base.numRows();
            const int choice = int(random() % 8);
            const int row = int(random() % unsigned(rows)), column = int(random() % 2);
            const int value = int(random() % 5);
            if (choice == 0) {
                observed = !observed;
                if (observed) {
                    sometimes.table->appendObserver(&sometimes.observer);
                }
                else {
                    sometimes.table->removeObserver(&sometimes.observer);
                }
                continue;
            }
            for (Fixture *side : all) {
                if (choice <= 3) {
                    side->knob.set(value);
                }
                else if (choice == 4) {
                    side->base.insertRows(tukt::IndexRange{row, 1});
                }
                else if (choice == 5) {
                    side->table->setCellFormula(row, 2 + column, "knob() - v_a[row]");
                }
                else {
                    side->base.setValue(row, column, Datum::createInteger(10 * value));
                }
            }
            reference.table->compute(nullptr);
            if (choice <= 3) {
                const std::set<std::pair<int, int>> expected =
                    updatedCells(reference.events());
                knobUpdates += int(expected.size());
                EXPECT_EQ(updatedCells(immediate.events()), expected)
                    << "seed " << seed << " step " << step;
                if (observed) {
                    EXPECT_EQ(updatedCells(sometimes.events()), expected)
                        << "seed " << seed << " step " << step;
                }
            }
            for (int r = 0; r < reference.table->numRows(); ++r) {
                for (int c = 0; c < reference.table->numColumns(); ++c) {
                    const std::string cell = reference.cell(r, c);
                    ASSERT_EQ(immediate.cell(r, c), cell)
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                    ASSERT_EQ(sometimes.cell(r, c), cell)
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                }
            }
        }
    }
    EXPECT_LT(100, knobUpdates);
}

TEST(WorksheetTableTransformer, RowAndRowsFollowBaseRowChanges)
{
    const auto column = [](Fixture *fx) {
        std::string out;
        for (int r = 0; r < fx->table->numRows(); ++r) {
            out += (r ? " " : "") + fx->cell(r, 2);
        }
        return out;
    };
    Fixture place(4);
    place.table->setColumnFormula(2, "row()");
    EXPECT_EQ(column(&place), "0 1 2 3");
    place.observer.clear();
    place.base.moveRows(tukt::IndexMove{0, 3, 1});
    EXPECT_EQ(place.events(),
              Lines{"{ version 0 rowMoves [(0, 3, 1)] cellUpdates [(0, 4, 2, 1)] }"});
    EXPECT_EQ(column(&place), "0 1 2 3");

    Fixture count(3);
    count.table->setColumnFormula(2, "rows()");
    EXPECT_EQ(column(&count), "3 3 3");
    count.observer.clear();
    count.base.insertRows(tukt::IndexRange{1, 2});
    EXPECT_EQ(column(&count), "5 5 5 5 5");
    count.base.removeRows(tukt::IndexRange{0, 4});
    EXPECT_EQ(column(&count), "1");
    EXPECT_EQ(count.events(),
              (Lines{"{ version 0 rowInserts [(1, 2)] cellUpdates [(0, 1, 2, 1) (3, 2, 2, 1)] }",
                     "{ version 0 rowDeletes [(0, 4)] cellUpdates [(0, 1, 2, 1)] }"}));
}

TEST(WorksheetTableTransformer, AnUnannouncedBaseEventMarksObserversFirst)
{
    ScriptedFixture fx(1, false);
    fx.observer.clear();
    fx.base.setCells(0, 0, {Datum::createInteger(3)});
    EXPECT_EQ(fx.observer.log(),
              (Lines{"pending", "{ version 0 cellUpdates [(0, 1, 0, 1)] }"}));
    EXPECT_FALSE(fx.table->isBasePending());
}

TEST(WorksheetTableTransformer, PermuteByMovesAgreesWithRotationsEitherWay)
{
    std::pmr::vector<int> small = {0, 1, 2, 3, 4};
    const tukt::IndexMove few[] = {{0, 3, 2}};
    WorksheetTableTransformer::permuteByMoves(&small, tukt::Span<tukt::IndexMove>(few, 1));
    EXPECT_EQ(small, (std::pmr::vector<int>{3, 4, 0, 1, 2}));
    // Enough long moves to choose the rebuild.
    std::pmr::vector<int> many = {0, 1, 2, 3};
    const tukt::IndexMove heavy[] = {{0, 3, 1}, {0, 3, 1}, {1, 3, 1}};
    EXPECT_TRUE(WorksheetTableTransformer::preferRebuild(4, tukt::Span<tukt::IndexMove>(heavy, 3)));
    WorksheetTableTransformer::permuteByMoves(&many, tukt::Span<tukt::IndexMove>(heavy, 3));
    // 0123 -> 3012 -> 2301 -> 2130
    EXPECT_EQ(many, (std::pmr::vector<int>{2, 1, 3, 0}));
}

}  // namespace

namespace {

TEST(WorksheetTableTransformer, EverythingGoesBackToTheTablesAllocator)
{
    kyrma::TestAllocator    ta;
    ryhqiv::Neighborhood    hood;
    tukx::TestScriptedTable base({"v_a", "v_b"});
    for (int r = 0; r < 4; ++r) {
        base.appendRow({Datum::createInteger(r), Datum::createInteger(r)});
    }
    {
        WorksheetTableTransformer table(&hood, hood.rootNamespaceId(), 2, true, &ta,
                                        kyrma::ManagedPtr<tukp::Table>(&base, nullptr,
                                                                       nullptr));
        tukpi::TestTableObserver observer;
        table.appendObserver(&observer);
        table.setColumnFormula(0, "v_a[row] + col()");
        const Datum text = Datum::copyString("a text longer than inline", &ta);
        table.setCellValue(1, 1, text);
        Datum::destroy(text, &ta);
        table.setCellVariable("lim_x", "3");
        kemd::ManagedDatum value(&ta);
        for (int r = 0; r < 4; ++r) {
            table.getValue(&value, r, 0);
        }
        base.insertColumn(1, "v_n");
        base.moveRows({3, 2, 1, 0}, 1);
        base.removeRows(0, 1);
        table.compute(nullptr);
        EXPECT_EQ(table.getValueChecked(&value, 3, 0), -1);
        EXPECT_EQ(table.getValueChecked(&value, 0, 5), -1);
        kemd::ManagedDatum buffer(&ta);
        EXPECT_EQ(table.valuePtrChecked(&buffer, -1, 0), nullptr);
        EXPECT_EQ(table.getValueChecked(&value, 0, 0), 0);
        EXPECT_EQ(printed(value.datum()), "2");  // old row 2 first, col() 0
        table.removeObserver(&observer);
        value.clear();
    }
    EXPECT_EQ(ta.numBlocksInUse(), 0);
}

}  // namespace

namespace {

TEST(WorksheetTableTransformer, EditsRunUnderTheirScopeNames)
{
    Fixture                fx(3, 2);
    tukp::TestInstrumentor recorder;
    fx.table->setInstrumentor(&recorder);
    struct Case {
        const char                                   *scope;
        std::function<void(WorksheetTableTransformer *)> edit;
    } cases[] = {
        {"setCell", [](auto *t) { t->setValue(0, 2, Datum::createInteger(1)); }},
        {"setCellFormula", [](auto *t) { t->setCellFormula(0, 2, "1"); }},
        {"setCellFormula", [](auto *t) { t->setCellValue(0, 2, Datum::createInteger(2)); }},
        {"clearCell", [](auto *t) { t->clearCell(0, 2); }},
        {"setColumnFormula", [](auto *t) { t->setColumnFormula(3, "row"); }},
        {"setCellVariable", [](auto *t) { t->setCellVariable("lim_a", "1"); }},
        {"insertRows", [](auto *t) { t->insertRows(tukt::IndexRange{0, 1}); }},
        {"moveRows", [](auto *t) { t->moveRows(tukt::IndexMove{0, 1, 1}); }},
        {"removeRows", [](auto *t) { t->removeRows(tukt::IndexRange{0, 1}); }},
        {"insertCols", [](auto *t) { t->insertCols(tukt::IndexRange{2, 1}); }},
        {"moveCols", [](auto *t) { t->moveCols(tukt::IndexMove{2, 3, 1}); }},
        {"removeCols", [](auto *t) { t->removeCols(tukt::IndexRange{2, 1}); }},
        {"compute", [](auto *t) { t->compute(nullptr); }},
    };
    for (const Case &c : cases) {
        recorder.clear();
        c.edit(fx.table.get());
        ASSERT_FALSE(recorder.log().empty()) << c.scope;
        EXPECT_EQ(recorder.log()[0], std::string("begin ") + c.scope);
        EXPECT_EQ(recorder.depth(), 0) << c.scope;
    }
    fx.table->setInstrumentor(nullptr);
}

}  // namespace

namespace {

TEST(WorksheetTableTransformer, TheEnvironmentsComputePassEmitsTheChanges)
{
    auto                  sink = std::make_shared<ErrorSink>();
    tuzz::LumoEnvironment environment(tuzz::LumoEnvironment::Config(), sink);
    ryhqiv::Neighborhood &hood = environment.neighborhood();
    Knob                  knob;
    hood.namespaces().addVariable(hood.rootNamespaceId(), "knob", &knob);
    {
        WorksheetTableTransformer table(&hood, hood.rootNamespaceId(), 1, false, nullptr,
                                        kyrma::ManagedPtr<tukp::Table>());
        tukpi::TestTableObserver observer;
        table.appendObserver(&observer);
        table.appendRows(2);
        table.setColumnFormula(0, "if(knob() > 1, 1 / 0, knob() + row)");
        kemd::ManagedDatum value;
        table.getValue(&value, 0, 0);
        table.getValue(&value, 1, 0);
        observer.clear();
        const tuzz::LumoEnvironment::ComputableHandle handle =
            environment.addComputable(&table);
        environment.compute();
        EXPECT_TRUE(observer.events().empty());
        knob.set(2);
        environment.compute();
        EXPECT_EQ(observer.events(), Lines{"{ version 0 cellUpdates [(0, 2, 0, 1)] }"});
        EXPECT_EQ(sink->d_lines.size(), 2u);
        environment.removeComputable(handle);
        table.removeObserver(&observer);
    }
    hood.namespaces().removeVariable(hood.rootNamespaceId(), "knob");
}

// ---------------------------------------------------------------------------
// Rows run ahead

// One side of the comparisons below: a base of the two number columns
// "c_a" and "c_b" and a worksheet table with `worksheetColumns` formula
// columns over it, the table's last (or, when `worksheetColumnsFirst`, its
// first).
template <class BASE>
struct AheadSide {
    explicit AheadSide(int rows, int worksheetColumns = 1, bool worksheetColumnsFirst = false)
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("c_a", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("c_b", tukp::ColumnType::e_UNKNOWN)};
        base.insertCols(0, columns, 2);
        base.appendRows(rows);
        table = std::make_unique<WorksheetTableTransformer>(
            &hood, hood.rootNamespaceId(), worksheetColumns, worksheetColumnsFirst, nullptr,
            kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr));
        table->appendObserver(&observer);
    }
    ~AheadSide() { table.reset(); }

    std::string read(int row) { return read(row, table->numColumns() - 1); }
    std::string read(int row, int column)
    {
        kemd::ManagedDatum buffer;
        return printed(*table->valuePtr(&buffer, row, column));
    }
    // `read` through `getValue` into a holder kept from read to read,
    // which holds before it, by `before`: what the last read left (0), an
    // own copy of a text (1) or a number (2).  A holder left with a number
    // keeps no block (what it owned went).
    std::string readHeld(int row, int column, int before)
    {
        if (before == 1) {
            const char text[] = "a text the holder owns a copy of";
            held.assign(kemd::Datum::createStringRef(text, int(sizeof text - 1), nullptr));
        }
        else if (before == 2) {
            held.assign(kemd::Datum::createDouble(-1.5));
        }
        table->getValue(&held, row, column);
        const bool keeps = held.datum().isOwnCopy() && heldAllocator.numBlocksInUse() != 0;
        return printed(held.datum()) + (keeps ? " (and a block kept)" : "");
    }
    std::int64_t baseReads() const { return base.statistics()->valuePtrCount; }

    kyrma::TestAllocator                       heldAllocator;
    kemd::ManagedDatum                         held{&heldAllocator};
    ryhqiv::Neighborhood                       hood;
    BASE                                       base;
    std::unique_ptr<WorksheetTableTransformer> table;
    tukpi::TestTableObserver                   observer;
    ErrorSink                                  sink;
};

// A base column read ahead at rows anywhere takes each row's cell, or
// refuses the whole read (touching no row) when any row lies past the base:
// for reads of every length around the loops' widths, with the one row out
// at every place and one past the last row or far past it.
TEST(WorksheetTableTransformer, RowsReadAheadAtAnyPlaceAreTheBaseCellsOrRefusedWhole)
{
    const int                  rows = 300;
    AheadSide<tukb::BasicTable> side(rows, 1);
    for (int r = 0; r < rows; ++r) {
        side.base.setValue(r, 0, r % 7 == 3 ? Datum::createStringRef("x", 1, nullptr)
                                            : Datum::createDouble(r * 0.5));
    }
    WorksheetTableTransformer::Column column(side.table.get(), 0, nullptr);
    std::mt19937 random(20270104);
    for (std::uint32_t count = 0; count <= 40; ++count) {
        std::vector<std::uint32_t> indexes(count);
        for (std::uint32_t &index : indexes) {
            index = std::uint32_t(random() % rows);
        }
        std::vector<double>       numbers(count + 1, -1);
        std::vector<std::uint8_t> isNumber(count + 1, 9);
        ryhqiv::ArraySourceAhead  state;
        ASSERT_TRUE(column.readAheadAt(&state, numbers.data(), isNumber.data(), indexes.data(),
                                       count, false))
            << count;
        for (std::uint32_t i = 0; i < count; ++i) {
            const bool text = indexes[i] % 7 == 3;
            ASSERT_EQ(isNumber[i], text ? 0 : 1) << count << " " << i;
            if (!text) {
                ASSERT_EQ(numbers[i], indexes[i] * 0.5) << count << " " << i;
            }
        }
        ASSERT_EQ(numbers[count], -1);   // nothing past the rows asked
        // Numbers throughout but for one text, at each place in turn (or
        // none): the one is found wherever it lies among the rows.
        for (std::uint32_t text = 0; text <= count; ++text) {
            std::vector<std::uint32_t> lone(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t row = std::uint32_t(random() % (rows / 7)) * 7;
                lone[i]                 = i == text ? row + 3 : row;
            }
            std::vector<double>       got(count, -1);
            std::vector<std::uint8_t> gotIsNumber(count, 9);
            ASSERT_TRUE(column.readAheadAt(&state, got.data(), gotIsNumber.data(), lone.data(),
                                           count, false));
            for (std::uint32_t i = 0; i < count; ++i) {
                ASSERT_EQ(gotIsNumber[i], i == text ? 0 : 1) << count << " " << text << " " << i;
                if (i != text) {
                    ASSERT_EQ(got[i], lone[i] * 0.5) << count << " " << text << " " << i;
                }
            }
        }
        for (std::uint32_t out = 0; out < count; ++out) {
            for (const std::uint32_t past : {std::uint32_t(rows), std::uint32_t(rows) + 1000,
                                             ~std::uint32_t(0)}) {
                std::vector<std::uint32_t> outside = indexes;
                outside[out]                       = past;
                std::vector<double> untouched(count, -1);
                ASSERT_FALSE(column.readAheadAt(&state, untouched.data(), isNumber.data(),
                                                outside.data(), count, false))
                    << count << " " << out << " " << past;
                ASSERT_EQ(untouched, std::vector<double>(count, -1)) << count << " " << out;
            }
        }
    }
}

// A formula over a basic base runs rows ahead; over a keyless indexed base
// (the same cells, events and counts) it never does.  Both see the same
// random steps: formulas set, base cells written (numbers, zeros, text,
// empty) alone, in transactions and through a window writer with reads
// before its release, rows inserted and removed, a source column removed
// and another of its name inserted, runs of reads long enough
// to run ahead from random rows, single reads and compute passes.  Every
// read, event, reported error and count of base reads agrees.
TEST(WorksheetTableTransformer, RowsRunAheadReadAsRowsReadOneAtATime)
{
    const char *const formulas[] = {
        "c_a[row] * 2 + c_b[row]",       "c_b[row] + c_a[row] * 2",
        "c_a[row] / c_b[row]",           "(c_a[row] - 1) * (c_b[row] + c_a[row])",
        "3 - c_b[row] / 2",              "c_a[row]",
        "c_a[row] * c_a[row] - c_b[row]", "prev(c_a[row]) + c_b[row]",
        "c_a[row] + row",                "7"};
    std::mt19937 random(20270101);
    const auto   datum = [&random](int kind) {
        switch (kind) {
          case 0: return Datum::createInteger(int(random() % 7) - 3);
          case 1: return Datum::createDouble(double(random() % 1000) / 8);
          case 2: return Datum::createInteger(0);
          case 3: return Datum::createStringRef("x", 1, nullptr);
          default: return Datum::createNull();
        }
    };
    for (int round = 0; round < 12; ++round) {
        int                            rows = 20 + int(random() % 40);
        AheadSide<tukb::BasicTable>    ahead(rows);
        AheadSide<tukb::IndexedTable>  plain(rows);
        const auto write = [&](int row, int column, const Datum &value) {
            ahead.base.setValue(row, column, value);
            plain.base.setValue(row, column, value);
        };
        for (int r = 0; r < rows; ++r) {
            write(r, 0, datum(int(random() % 10) < 8 ? 0 : int(random() % 5)));
            write(r, 1, datum(int(random() % 10) < 8 ? 1 : int(random() % 5)));
        }
        const auto compare = [&](int row) {
            ASSERT_EQ(ahead.read(row), plain.read(row)) << "round " << round << " row " << row;
        };
        for (int step = 0; step < 300; ++step) {
            const int op  = int(random() % 10);
            const int row = int(random() % rows);
            switch (op) {
              case 0: {
                const char *formula = formulas[random() % std::size(formulas)];
                ahead.table->setColumnFormula(ahead.table->numColumns() - 1, formula);
                plain.table->setColumnFormula(plain.table->numColumns() - 1, formula);
              } break;
              case 1:
                write(row, int(random() % 2), datum(int(random() % 5)));
                break;
              case 2: {
                ahead.base.beginTransaction();
                plain.base.beginTransaction();
                for (int k = int(random() % 4); k >= 0; --k) {
                    write(int(random() % rows), int(random() % 2), datum(int(random() % 5)));
                    compare(int(random() % rows));
                }
                ahead.base.endTransaction();
                plain.base.endTransaction();
              } break;
              case 3: {
                kyrma::ManagedPtr<tukp::WindowWriter> aheadWriter, plainWriter;
                const tukt::CellRange window{row, 1, 0, 2};
                ahead.base.windowWriter(&aheadWriter, window);
                plain.base.windowWriter(&plainWriter, window);
                const Datum value = datum(int(random() % 5));
                const int   column = int(random() % 2);
                aheadWriter->setValue(0, column, value);
                plainWriter->setValue(0, column, value);
                for (int r = std::max(row - 4, 0); r < std::min(row + 12, rows); ++r) {
                    compare(r);
                }
                aheadWriter.reset();
                plainWriter.reset();
              } break;
              case 4:
                if (rows > 12 && random() % 2) {
                    ahead.base.removeRows(tukt::IndexRange{row, 1});
                    plain.base.removeRows(tukt::IndexRange{row, 1});
                    --rows;
                }
                else {
                    ahead.base.insertRows(tukt::IndexRange{row, 1});
                    plain.base.insertRows(tukt::IndexRange{row, 1});
                    ++rows;
                }
                break;
              case 5:
              case 6: {
                const int length = 1 + int(random() % (2 * rows));
                for (int r = row; r < std::min(row + length, rows); ++r) {
                    compare(r);
                }
              } break;
              case 7:
                compare(row);
                break;
              case 8: {
                // The formula's source of "c_b" goes, and a new empty
                // column of that name comes.
                const tukp::ColumnInfo column("c_b", tukp::ColumnType::e_UNKNOWN);
                ahead.base.removeCols(tukt::IndexRange{1, 1});
                plain.base.removeCols(tukt::IndexRange{1, 1});
                for (int r = std::max(row - 4, 0); r < std::min(row + 12, rows); ++r) {
                    compare(r);
                }
                ahead.base.insertCols(1, &column, 1);
                plain.base.insertCols(1, &column, 1);
              } break;
              default:
                ahead.table->compute(&ahead.sink);
                plain.table->compute(&plain.sink);
                break;
            }
            ASSERT_EQ(ahead.observer.events(), plain.observer.events()) << "round " << round;
            ASSERT_EQ(ahead.sink.d_lines, plain.sink.d_lines) << "round " << round;
            ASSERT_EQ(ahead.baseReads(), plain.baseReads()) << "round " << round;
        }
    }
}


// The cells a formula keeps of a basic base (rows run ahead, a row read
// alone) are checked against one change count of the base.  Each kind of
// base change, made between reads that keep cells and reads that could be
// served from them, is made to a basic and to a keyless indexed base
// (which keeps nothing): every read (in order and alone, inside an open
// transaction and a window writer's window too), every event and every
// count of base reads agrees.
TEST(WorksheetTableTransformer, KeptCellsFollowEveryKindOfBaseChange)
{
    typedef std::function<void(tukp::MutableTable &, int rows)> Change;
    const Datum       number = Datum::createDouble(4.5);
    const Datum       text   = Datum::createStringRef("t", 1, nullptr);
    const tukp::ColumnInfo named("c_b", tukp::ColumnType::e_UNKNOWN);
    const tukt::IndexRange order[] = {{2, 3}, {0, 2}};
    const struct {
        const char *name;
        Change      change;
        bool        inTransaction;
    } kinds[] = {
        {"number written", [&](tukp::MutableTable &t, int r) { t.setValue(r / 2, 0, number); }, false},
        {"text written", [&](tukp::MutableTable &t, int r) { t.setValue(r / 3, 1, text); }, false},
        {"checked write", [&](tukp::MutableTable &t, int r) {
             tukp::TableError error;
             t.setValueChecked(&error, r - 1, 1, number);
         }, false},
        {"writes in a transaction", [&](tukp::MutableTable &t, int r) {
             t.setValue(1, 0, number);
             t.setValue(r - 2, 1, Datum::createInteger(-3));
         }, true},
        {"window writer", [&](tukp::MutableTable &t, int r) {
             kyrma::ManagedPtr<tukp::WindowWriter> writer;
             t.windowWriter(&writer, tukt::CellRange{r / 2, 2, 0, 2});
             writer->setValue(1, 0, number);
         }, false},
        {"window released unwritten", [&](tukp::MutableTable &t, int) {
             kyrma::ManagedPtr<tukp::WindowWriter> writer;
             t.windowWriter(&writer, tukt::CellRange{0, 1, 0, 2});
         }, false},
        {"rows appended", [&](tukp::MutableTable &t, int) { t.appendRows(3); }, false},
        {"rows inserted", [&](tukp::MutableTable &t, int r) {
             t.insertRows(tukt::IndexRange{r / 2, 2});
         }, false},
        {"rows inserted with a writer", [&](tukp::MutableTable &t, int) {
             kyrma::ManagedPtr<tukp::WindowWriter> writer;
             t.insertRows(&writer, tukt::IndexRange{1, 2});
             writer->setValue(0, 0, number);
         }, false},
        {"rows removed", [&](tukp::MutableTable &t, int r) {
             t.removeRows(tukt::IndexRange{r / 3, 2});
         }, false},
        {"rows moved", [&](tukp::MutableTable &t, int r) {
             t.moveRows(tukt::IndexMove{r - 1, 1, 3});
         }, false},
        {"rows reordered", [&](tukp::MutableTable &t, int) {
             t.moveRows(tukt::Span<tukt::IndexRange>(order, 2));
         }, false},
        {"empty reorder", [&](tukp::MutableTable &t, int) {
             t.moveRows(tukt::Span<tukt::IndexRange>());
         }, false},
        {"columns moved", [&](tukp::MutableTable &t, int) {
             t.moveCols(tukt::IndexMove{0, 1, 1});
         }, false},
        {"source column replaced", [&](tukp::MutableTable &t, int) {
             t.removeCols(tukt::IndexRange{1, 1});
             t.insertCols(1, &named, 1);
         }, false},
        {"column inserted before", [&](tukp::MutableTable &t, int) {
             t.insertCols(tukt::IndexRange{0, 1});
         }, false},
        {"edits in a transaction", [&](tukp::MutableTable &t, int r) {
             t.insertRows(tukt::IndexRange{0, 1});
             t.setValue(r / 2, 0, number);
             t.moveCols(tukt::IndexMove{0, 1, 1});
         }, true},
    };
    const char *const formulas[] = {"c_a[row] * 2 + c_b[row]", "c_b[row] - c_a[row]"};
    std::mt19937      random(20270103);
    for (const auto &kind : kinds) {
        for (const char *formula : formulas) {
            const int                     rows = 24 + int(random() % 24);
            AheadSide<tukb::BasicTable>   ahead(rows);
            AheadSide<tukb::IndexedTable> plain(rows);
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < 2; ++c) {
                    const Datum value = Datum::createDouble(double(int(random() % 41) - 20));
                    ahead.base.setValue(r, c, value);
                    plain.base.setValue(r, c, value);
                }
            }
            ahead.table->setColumnFormula(ahead.table->numColumns() - 1, formula);
            plain.table->setColumnFormula(plain.table->numColumns() - 1, formula);
            const std::string where = std::string(kind.name) + ", " + formula;
            // Every row in order (run ahead), then rows alone out of order.
            const auto compareAll = [&](const char *when) {
                const int now = plain.base.numRows();
                ASSERT_EQ(ahead.base.numRows(), now) << where;
                for (int r = 0; r < now; ++r) {
                    ASSERT_EQ(ahead.read(r), plain.read(r)) << where << " " << when << " row " << r;
                }
                for (int r = now - 1; r >= 0; r -= 3) {
                    ASSERT_EQ(ahead.read(r), plain.read(r)) << where << " " << when << " row " << r;
                }
                ASSERT_EQ(ahead.baseReads(), plain.baseReads()) << where << " " << when;
            };
            for (int cycle = 0; cycle < 3; ++cycle) {
                compareAll("before");
                if (kind.inTransaction) {
                    ahead.base.beginTransaction();
                    plain.base.beginTransaction();
                    kind.change(ahead.base, ahead.base.numRows());
                    kind.change(plain.base, plain.base.numRows());
                    compareAll("in the transaction");
                    ahead.base.setValue(0, 1, number);
                    plain.base.setValue(0, 1, number);
                    compareAll("after another write");
                    ahead.base.endTransaction();
                    plain.base.endTransaction();
                }
                else {
                    kind.change(ahead.base, ahead.base.numRows());
                    kind.change(plain.base, plain.base.numRows());
                }
                compareAll("after");
                ahead.table->compute(&ahead.sink);
                plain.table->compute(&plain.sink);
                compareAll("after a compute pass");
                ASSERT_EQ(ahead.observer.events(), plain.observer.events()) << where;
                ASSERT_EQ(ahead.sink.d_lines, plain.sink.d_lines) << where;
            }
        }
    }
}

// Rows read in order from a table of doubles run ahead in passes of 8, 16
// and 8 rows; one cell of another encoding (an integer, a text, an empty
// cell, an infinity, a NaN) sits in turn at every row, in either column, so
// it falls at every place of a pass, in its groups of four and after them.
// With none, and with each, every read, event, reported error and count of
// base reads agrees with a keyless indexed base, which never runs ahead.
TEST(WorksheetTableTransformer, RowsRunAheadFindTheOneCellOfAnotherKind)
{
    const int  rows  = 40;
    const auto other = [](int kind) {
        switch (kind) {
          case 0: return Datum::createInteger(-3);
          case 1: return Datum::createStringRef("x", 1, nullptr);
          case 2: return Datum::createNull();
          case 3: return Datum::createDouble(std::numeric_limits<double>::infinity());
          default: return Datum::createDouble(std::numeric_limits<double>::quiet_NaN());
        }
    };
    for (int at = -1; at < rows; ++at) {
        AheadSide<tukb::BasicTable>   ahead(rows);
        AheadSide<tukb::IndexedTable> plain(rows);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < 2; ++c) {
                const Datum value = r == at && c == (at / 5) % 2
                                        ? other(at % 5)
                                        : Datum::createDouble(r * 0.25 + c);
                ahead.base.setValue(r, c, value);
                plain.base.setValue(r, c, value);
            }
        }
        const char *formula = "c_a[row] * 2 + c_b[row]";
        ahead.table->setColumnFormula(ahead.table->numColumns() - 1, formula);
        plain.table->setColumnFormula(plain.table->numColumns() - 1, formula);
        for (int r = 0; r < rows; ++r) {
            ASSERT_EQ(ahead.read(r), plain.read(r)) << "odd cell at " << at << " row " << r;
        }
        EXPECT_EQ(ahead.observer.events(), plain.observer.events()) << at;
        EXPECT_EQ(ahead.sink.d_lines, plain.sink.d_lines) << at;
        EXPECT_EQ(ahead.baseReads(), plain.baseReads()) << at;
    }
}

// Cells gone stale together are computed in one batch over a basic base;
// over a keyless indexed base (the same cells, events and counts) each is
// computed alone when read.  A second formula column "w_y" reads the
// first's ("w_x") current and previous values, so that the value a batch's
// cell leaves as previous is read too.  Both see the same random steps:
// formulas set,
// base writes to scattered rows in one transaction (numbers, zeros, text,
// empty; a few or many, to one column or both), the stale cells read in a
// random order (all of them, a few, or again after a second write to some),
// a batch left unread but for one cell while some of its rows are written
// again (read inside the transaction or not), with rows inserted or a
// compute pass before the rest is read, reads inside a transaction, rows
// inserted and removed, a source column removed and another of its name
// inserted, immediate compute turned on and off, and compute passes.  Every read, event, reported error and count of
// base reads agrees.
TEST(WorksheetTableTransformer, CellsComputedInABatchReadAsCellsComputedAlone)
{
    const char *const formulas[] = {
        "c_a[row] * 2 + c_b[row]",        "c_b[row] - c_a[row] * 3",
        "c_a[row] / c_b[row]",            "(c_a[row] - 1) * (c_b[row] + c_a[row])",
        "c_a[row] * c_a[row] - c_b[row]", "prev(c_a[row]) + c_b[row]",
        "c_a[row] + row",                 "c_a[row]",
        "4 / c_a[row] - 0.5",             "7"};
    std::mt19937 random(20270102);
    const auto   datum = [&random](int kind) {
        switch (kind) {
          case 0: return Datum::createInteger(int(random() % 7) - 3);
          case 1: return Datum::createDouble(double(random() % 1000) / 8);
          case 2: return Datum::createInteger(0);
          case 3: return Datum::createStringRef("x", 1, nullptr);
          default: return Datum::createNull();
        }
    };
    // Mostly numbers: most cells of a batch are computed there.
    const auto someDatum = [&]() { return datum(random() % 10 < 8 ? 1 : int(random() % 5)); };
    for (int round = 0; round < 16; ++round) {
        int                           rows = 40 + int(random() % 160);
        AheadSide<tukb::BasicTable>   batched(rows, 2);
        AheadSide<tukb::IndexedTable> alone(rows, 2);
        const int                     last = batched.table->numColumns() - 2;
        const auto write = [&](int row, int column, const Datum &value) {
            batched.base.setValue(row, column, value);
            alone.base.setValue(row, column, value);
        };
        // Either formula column, the first more often (counted from the
        // end: a base column may be gone meanwhile).
        // The batched side reads into a fresh holder or one kept, which
        // may own a text.
        const auto compare = [&](int row) {
            const int column = batched.table->numColumns() - 2 + (random() % 3 == 0);
            const int how    = int(random() % 4);
            ASSERT_EQ(how == 3 ? batched.read(row, column) : batched.readHeld(row, column, how),
                      alone.read(row, column))
                << "round " << round << " row " << row << " column " << column << " read " << how;
        };
        const auto setFormula = [&](const char *formula) {
            batched.table->setColumnFormula(last, formula);
            alone.table->setColumnFormula(last, formula);
        };
        const auto nameAndRead = [last](auto *side) {
            side->table->setColumnInfo(last, "w_x", tukp::ColumnType::e_UNKNOWN);
            side->table->setColumnInfo(last + 1, "w_y", tukp::ColumnType::e_UNKNOWN);
            side->table->setColumnFormula(last + 1, "prev(w_x[row]) * 10 + w_x[row]");
        };
        nameAndRead(&batched);
        nameAndRead(&alone);
        for (int r = 0; r < rows; ++r) {
            write(r, 0, someDatum());
            write(r, 1, someDatum());
        }
        setFormula(formulas[random() % std::size(formulas)]);
        for (int r = 0; r < rows; ++r) {
            compare(r);
        }
        for (int step = 0; step < 60; ++step) {
            const int op  = int(random() % 16);
            const int row = int(random() % rows);
            // Scattered rows written in one transaction, then read (all, a
            // few, or some written again first) in an order of their own.
            std::vector<int> written;
            const auto writeMany = [&](int count, bool readInside) {
                batched.base.beginTransaction();
                alone.base.beginTransaction();
                const bool both = random() % 3 == 0;
                for (int k = 0; k < count; ++k) {
                    const int r = int(random() % rows);
                    write(r, both ? int(random() % 2) : 0, someDatum());
                    written.push_back(r);
                    if (readInside && random() % 8 == 0) {
                        compare(int(random() % rows));
                    }
                }
                batched.base.endTransaction();
                alone.base.endTransaction();
            };
            switch (op) {
              case 0:
                setFormula(formulas[random() % std::size(formulas)]);
                break;
              case 1:
              case 2:
              case 3:
              case 4: {
                writeMany(1 + int(random() % (rows / 2)), op == 4);
                std::shuffle(written.begin(), written.end(), random);
                for (const int r : written) {
                    compare(r);
                }
              } break;
              case 5: {
                writeMany(8 + int(random() % 40), false);
                for (int k = int(random() % 3); k >= 0; --k) {
                    compare(written[random() % written.size()]);
                }
              } break;
              case 6: {
                writeMany(8 + int(random() % 40), false);
                std::shuffle(written.begin(), written.end(), random);
                for (std::size_t k = 0; k < written.size() / 2; ++k) {
                    compare(written[k]);
                }
                write(written.back(), 1, someDatum());
                for (const int r : written) {
                    compare(r);
                }
              } break;
              case 7:
                if (rows > 40 && random() % 2) {
                    batched.base.removeRows(tukt::IndexRange{row, 1});
                    alone.base.removeRows(tukt::IndexRange{row, 1});
                    --rows;
                }
                else {
                    batched.base.insertRows(tukt::IndexRange{row, 1});
                    alone.base.insertRows(tukt::IndexRange{row, 1});
                    ++rows;
                }
                break;
              case 8: {
                // Stale cells left when the structure changes.
                writeMany(8 + int(random() % 40), false);
                batched.base.insertRows(tukt::IndexRange{row, 2});
                alone.base.insertRows(tukt::IndexRange{row, 2});
                rows += 2;
                for (int r = 0; r < rows; ++r) {
                    compare(r);
                }
              } break;
              case 9: {
                // The formula's source of "c_b" goes, and a new empty
                // column of that name comes, with stale cells about.
                writeMany(8 + int(random() % 40), false);
                const tukp::ColumnInfo column("c_b", tukp::ColumnType::e_UNKNOWN);
                batched.base.removeCols(tukt::IndexRange{1, 1});
                alone.base.removeCols(tukt::IndexRange{1, 1});
                for (const int r : written) {
                    compare(r);
                }
                batched.base.insertCols(1, &column, 1);
                alone.base.insertCols(1, &column, 1);
              } break;
              case 10: {
                const bool on = random() % 2;
                batched.table->setColumnImmediateCompute(last, on);
                alone.table->setColumnImmediateCompute(last, on);
              } break;
              case 11:
                batched.table->compute(&batched.sink);
                alone.table->compute(&alone.sink);
                break;
              case 12:
              case 13: {
                // A batch left unread but for one cell, then some of its
                // rows written again (alone, or in a transaction with
                // reads inside it), a structure change or a compute pass
                // between, then every one read.
                writeMany(8 + int(random() % 40), false);
                compare(written[random() % written.size()]);
                std::vector<int> again = written;
                std::shuffle(again.begin(), again.end(), random);
                again.resize(1 + again.size() / 3);
                const bool inOne = random() % 2;
                if (inOne) {
                    batched.base.beginTransaction();
                    alone.base.beginTransaction();
                }
                for (const int r : again) {
                    write(r, int(random() % 2), someDatum());
                    if (random() % 2) {
                        compare(r);
                    }
                }
                if (inOne) {
                    batched.base.endTransaction();
                    alone.base.endTransaction();
                }
                if (op == 13 && random() % 2) {
                    batched.base.insertRows(tukt::IndexRange{row, 1});
                    alone.base.insertRows(tukt::IndexRange{row, 1});
                    ++rows;
                }
                else if (op == 13) {
                    batched.table->compute(&batched.sink);
                    alone.table->compute(&alone.sink);
                }
                for (const int r : written) {
                    compare(r);
                }
              } break;
              default: {
                writeMany(1 + int(random() % 60), false);
                for (int r = 0; r < rows; ++r) {
                    compare(r);
                }
              } break;
            }
            ASSERT_EQ(batched.observer.events(), alone.observer.events()) << "round " << round;
            ASSERT_EQ(batched.sink.d_lines, alone.sink.d_lines) << "round " << round;
            ASSERT_EQ(batched.baseReads(), alone.baseReads()) << "round " << round;
        }
    }
}

// Batches of every size: up to a bound a batch is written into its cells,
// past it each cell is found in the batch when read.  Over a basic base
// and over a keyless indexed base (each cell computed alone), many
// scattered rows are written in one transaction (numbers mostly, some text
// and empty cells), then read in an order of their own, a few written
// again first in some rounds; every read, event and count of base reads
// agrees.
TEST(WorksheetTableTransformer, CellsOfBatchesOfAnySizeReadAsCellsComputedAlone)
{
    std::mt19937 random(20270103);
    const auto   someDatum = [&random]() {
        switch (random() % 10) {
          case 0: return Datum::createStringRef("x", 1, nullptr);
          case 1: return Datum::createNull();
          default: return Datum::createDouble(double(random() % 1000) / 8);
        }
    };
    const int k_ROWS = 6000;
    for (const int count : {9, 300, 1023, 1100, 2500, 5000}) {
        AheadSide<tukb::BasicTable>   batched(k_ROWS);
        AheadSide<tukb::IndexedTable> alone(k_ROWS);
        const auto write = [&](int row, int column, const Datum &value) {
            batched.base.setValue(row, column, value);
            alone.base.setValue(row, column, value);
        };
        for (int r = 0; r < k_ROWS; ++r) {
            write(r, 0, someDatum());
            write(r, 1, someDatum());
        }
        const int last = batched.table->numColumns() - 1;
        batched.table->setColumnFormula(last, "c_a[row] * 2 + c_b[row]");
        alone.table->setColumnFormula(last, "c_a[row] * 2 + c_b[row]");
        for (int r = 0; r < k_ROWS; ++r) {
            ASSERT_EQ(batched.read(r), alone.read(r)) << count << " row " << r;
        }
        for (int round = 0; round < 3; ++round) {
            std::vector<int> written;
            batched.base.beginTransaction();
            alone.base.beginTransaction();
            for (int k = 0; k < count; ++k) {
                const int r = int(random() % k_ROWS);
                write(r, int(random() % 4 == 0), someDatum());
                written.push_back(r);
            }
            batched.base.endTransaction();
            alone.base.endTransaction();
            std::shuffle(written.begin(), written.end(), random);
            if (round == 1) {   // a few read, a few written again
                for (int k = 0; k < 5; ++k) {
                    ASSERT_EQ(batched.read(written[k]), alone.read(written[k])) << count;
                    write(written[written.size() - 1 - k], 0, someDatum());
                }
            }
            // Into a fresh holder, or one kept (owning a text at times).
            for (const int r : written) {
                const int how = int(random() % 4);
                ASSERT_EQ(how == 3 ? batched.read(r) : batched.readHeld(r, last, how),
                          alone.read(r))
                    << count << " round " << round << " row " << r << " read " << how;
            }
            ASSERT_EQ(batched.observer.events(), alone.observer.events()) << count;
            ASSERT_EQ(batched.baseReads(), alone.baseReads()) << count;
        }
    }
}

// A stale cell read alone is computed over a basic base from the base's
// cells read where the base keeps them, kept from one cell to the next;
// over a keyless indexed base (the same cells, events and counts) the
// program reads each.  Both see the same random steps, in either column
// layout: formulas set (divisions by zero, prev, row, a column read
// twice, reads inside longer chains), one cell written (numbers, zeros, integers, text, empty,
// infinities, NaN) alone or in a transaction and its cell read, cells read
// inside the transaction or while a window writer is open, base rows
// inserted and removed, a source column removed and another of its name
// inserted, base columns moved (these in some rounds: the base's rows
// then lie apart, and its cells are not kept), worksheet columns inserted
// and removed before the formula's (moving the base columns in the first
// layout), scattered and sequential reads and compute passes.  A second formula
// column reads the first's current and previous values, so that the value
// a cell computed alone leaves as previous is read too.  Every read, event,
// reported error and count of base reads agrees.
TEST(WorksheetTableTransformer, CellsReadAloneReadAsTheProgramReadsThem)
{
    const char *const formulas[] = {
        "c_a[row] * 2 + c_b[row]",        "c_b[row] - c_a[row] * 3",
        "c_a[row] / c_b[row]",            "1 / (c_a[row] - c_b[row])",
        "c_a[row] * c_a[row] - c_b[row]", "prev(c_a[row]) + c_b[row]",
        "c_a[row] + row",                 "(c_a[row] - 1) * (c_b[row] + 0.5)",
        "c_a[row]",                       "7",
        "2 * c_a[row] + c_b[row] / 4",    "c_a[row] - c_a[row] / c_b[row]",
        "(c_b[row] + 1) / (c_a[row] * 0)", "c_b[row] * (3 - c_a[row] / (c_b[row] - 2))",
        "c_a[row] / 0 + c_b[row]",        "c_b[row] - 0.5 - c_a[row] / 2",
        "c_a[row] - c_b[row] - c_a[row] * c_b[row]",
        "(c_a[row] + 2) / (c_b[row] - 1) * c_a[row]", "c_b[row] / 0.5 / c_a[row] + 3"};
    std::mt19937 random(20270103);
    const auto   datum = [&random](int kind) {
        switch (kind) {
          case 0: return Datum::createInteger(int(random() % 7) - 3);
          case 1: return Datum::createDouble(double(int(random() % 1000) - 500) / 8);
          case 2: return Datum::createDouble(0);
          case 3: return Datum::createStringRef("x", 1, nullptr);
          case 4: return Datum::createNull();
          case 5: return Datum::createDouble(std::numeric_limits<double>::infinity());
          default: return Datum::createDouble(std::numeric_limits<double>::quiet_NaN());
        }
    };
    // Mostly numbers, some zeros: most cells are computed from the kept
    // cells, and some of those would divide by zero.
    const auto someDatum = [&]() {
        const int kind = int(random() % 10);
        return datum(kind < 7 ? 1 : kind == 7 ? 2 : int(random() % 7));
    };
    for (int round = 0; round < 24; ++round) {
        const bool                    first = round % 2 == 1;
        int                           rows  = 10 + int(random() % 50);
        AheadSide<tukb::BasicTable>   kept(rows, 2, first);
        AheadSide<tukb::IndexedTable> plain(rows, 2, first);
        // The formula column "w_x": the worksheet column after the inserted
        // ones, the table's last but one in the second layout (a base column
        // may be gone meanwhile).  The one after it, "w_y", reads its
        // current and previous values.
        int        inserted      = 0;
        const auto formulaColumn = [&]() {
            return first ? inserted : kept.table->numColumns() - 2;
        };
        const auto write = [&](int row, int column, const Datum &value) {
            kept.base.setValue(row, column, value);
            plain.base.setValue(row, column, value);
        };
        const auto compare = [&](int row) {
            const int column = formulaColumn() + (random() % 3 == 0);
            ASSERT_EQ(kept.read(row, column), plain.read(row, column))
                << "round " << round << " row " << row << " column " << column;
        };
        const auto setFormula = [&](const char *formula) {
            kept.table->setColumnFormula(formulaColumn(), formula);
            plain.table->setColumnFormula(formulaColumn(), formula);
        };
        const auto nameAndRead = [&](auto *side) {
            side->table->setColumnInfo(formulaColumn(), "w_x", tukp::ColumnType::e_UNKNOWN);
            side->table->setColumnInfo(formulaColumn() + 1, "w_y",
                                       tukp::ColumnType::e_UNKNOWN);
            side->table->setColumnFormula(formulaColumn() + 1,
                                          "prev(w_x[row]) * 10 + w_x[row]");
        };
        nameAndRead(&kept);
        nameAndRead(&plain);
        for (int r = 0; r < rows; ++r) {
            write(r, 0, someDatum());
            write(r, 1, someDatum());
        }
        setFormula(formulas[random() % std::size(formulas)]);
        for (int r = 0; r < rows; ++r) {
            compare(r);
        }
        // Rows and columns of the base edited (then its rows lie apart, and
        // its cells are not kept until the round ends) only in some rounds.
        const bool edits = round % 4 < 2;
        for (int step = 0; step < 120; ++step) {
            int op = int(random() % 14);
            if (!edits && op >= 6 && op <= 8) {
                op = 1;
            }
            const int row    = int(random() % rows);
            const int column = int(random() % 2);
            switch (op) {
              case 0:
                setFormula(formulas[random() % std::size(formulas)]);
                break;
              case 1:
              case 2:
              case 3:   // the step of the benchmark: one cell, then its read
                if (random() % 2) {
                    kept.base.beginTransaction();
                    plain.base.beginTransaction();
                    write(row, column, someDatum());
                    kept.base.endTransaction();
                    plain.base.endTransaction();
                }
                else {
                    write(row, column, someDatum());
                }
                compare(row);
                break;
              case 4: {
                kept.base.beginTransaction();
                plain.base.beginTransaction();
                write(row, column, someDatum());
                compare(row);
                compare(int(random() % rows));
                kept.base.endTransaction();
                plain.base.endTransaction();
                compare(row);
              } break;
              case 5: {
                kyrma::ManagedPtr<tukp::WindowWriter> keptWriter, plainWriter;
                const tukt::CellRange window{row, 1, 0, 2};
                kept.base.windowWriter(&keptWriter, window);
                plain.base.windowWriter(&plainWriter, window);
                const Datum value = someDatum();
                keptWriter->setValue(0, column, value);
                plainWriter->setValue(0, column, value);
                compare(row);
                keptWriter.reset();
                plainWriter.reset();
                compare(row);
              } break;
              case 6:
                if (rows > 10 && random() % 2) {
                    kept.base.removeRows(tukt::IndexRange{row, 1});
                    plain.base.removeRows(tukt::IndexRange{row, 1});
                    --rows;
                }
                else {
                    kept.base.insertRows(tukt::IndexRange{row, 1});
                    plain.base.insertRows(tukt::IndexRange{row, 1});
                    ++rows;
                }
                compare(std::min(row, rows - 1));
                break;
              case 7: {
                // The formula's source of "c_b" goes, and a new empty
                // column of that name comes.
                const tukp::ColumnInfo info("c_b", tukp::ColumnType::e_UNKNOWN);
                kept.base.removeCols(tukt::IndexRange{1, 1});
                plain.base.removeCols(tukt::IndexRange{1, 1});
                compare(row);
                kept.base.insertCols(1, &info, 1);
                plain.base.insertCols(1, &info, 1);
                write(row, 1, someDatum());
                compare(row);
              } break;
              case 8:
                // The base's columns trade places, and back.
                for (int k = 0; k < 2; ++k) {
                    kept.base.moveCols(tukt::IndexMove{0, 1, 1});
                    plain.base.moveCols(tukt::IndexMove{0, 1, 1});
                    write(row, column, someDatum());
                    compare(row);
                }
                break;
              case 9: {
                // A worksheet column before the formula's comes or goes.
                if (inserted > 0 && random() % 2) {
                    const tukt::IndexRange at{formulaColumn() - 1, 1};
                    kept.table->removeCols(at);
                    plain.table->removeCols(at);
                    --inserted;
                }
                else {
                    const tukp::ColumnInfo info("w" + std::to_string(step),
                                                tukp::ColumnType::e_UNKNOWN);
                    const int              at = formulaColumn();
                    kept.table->insertCols(at, &info, 1);
                    plain.table->insertCols(at, &info, 1);
                    ++inserted;
                }
                write(row, column, someDatum());
                compare(row);
              } break;
              case 10:
                for (int r = row; r < std::min(row + 12, rows); ++r) {
                    compare(r);
                }
                break;
              case 11:
                kept.table->compute(&kept.sink);
                plain.table->compute(&plain.sink);
                break;
              default:
                for (int k = int(random() % 4); k >= 0; --k) {
                    write(int(random() % rows), int(random() % 2), someDatum());
                    compare(int(random() % rows));
                }
                break;
            }
            ASSERT_EQ(kept.observer.events(), plain.observer.events()) << "round " << round;
            ASSERT_EQ(kept.sink.d_lines, plain.sink.d_lines) << "round " << round;
            ASSERT_EQ(kept.baseReads(), plain.baseReads()) << "round " << round;
        }
    }
}

// A reader's buffer that holds a value owning memory (a text copied in)
// when a row run ahead is read: the buffer gives the text back and takes
// the number, row after row, as the rows are run ahead and taken.
TEST(WorksheetTableTransformer, RowsRunAheadReplaceAnOwningBufferValue)
{
    const int                   rows = 300;
    AheadSide<tukb::BasicTable> side(rows);
    for (int r = 0; r < rows; ++r) {
        side.base.setValue(r, 0, Datum::createDouble(r % 13 - 6));
        side.base.setValue(r, 1, Datum::createDouble(r % 7));
    }
    side.table->setColumnFormula(side.table->numColumns() - 1, "c_a[row] * 2 + c_b[row]");
    const char         text[] = "a text long enough to be copied into the buffer";
    kemd::ManagedDatum buffer;
    for (int r = 0; r < rows; ++r) {
        buffer.assign(Datum::createStringRef(text, int(sizeof text - 1), nullptr));
        ASSERT_NE(buffer.datum().pointer(), nullptr) << "row " << r;
        ASSERT_EQ(printed(*side.table->valuePtr(&buffer, r, side.table->numColumns() - 1)),
                  printed(Datum::createDouble((r % 13 - 6) * 2 + r % 7)))
            << "row " << r;
    }
}


// First reads of formula cells row after row, whichever column was read
// last, against a model of the columns and rows: worksheet columns
// inserted, removed and moved, formulas set, base rows inserted, removed
// and written, and runs of reads (long enough to run ahead) alternating
// between formula columns.  Each edit comes between two runs of reads at
// the same column number, the first leaving rows run ahead for the column
// that was there.  Column k's formula gives c_a * (k + 2) + k.
TEST(WorksheetTableTransformer, FirstReadsFollowColumnAndRowEdits)
{
    std::mt19937 random(20270102);
    for (int round = 0; round < 16; ++round) {
        int                          rows = 12 + int(random() % 30);
        AheadSide<tukb::BasicTable>  side(rows);
        const int                    baseColumns = 2;
        std::vector<double>          a(std::size_t(rows), 0);   // c_a by row
        std::vector<int>             formulaOf(1, -1);          // by worksheet column
        const auto writeA = [&](int row) {
            a[std::size_t(row)] = double(int(random() % 41) - 20);
            side.base.setValue(row, 0, Datum::createDouble(a[std::size_t(row)]));
        };
        for (int r = 0; r < rows; ++r) {
            writeA(r);
            side.base.setValue(r, 1, Datum::createDouble(1));
        }
        const auto setFormula = [&](int column, int k) {
            const std::string text = "c_a[row] * " + std::to_string(k + 2) + " + "
                                     + std::to_string(k);
            side.table->setColumnFormula(baseColumns + column, text.c_str());
            formulaOf[std::size_t(column)] = k;
        };
        setFormula(0, 0);
        const auto readRun = [&](int column, int first, int length, const std::string &where) {
            kemd::ManagedDatum buffer;
            for (int r = first; r < std::min(first + length, rows); ++r) {
                const int    k        = formulaOf[std::size_t(column)];
                const double expected = a[std::size_t(r)] * (k + 2) + k;
                ASSERT_EQ(printed(*side.table->valuePtr(&buffer, r, baseColumns + column)),
                          printed(Datum::createDouble(expected)))
                    << where << " column " << column << " row " << r;
            }
        };
        for (int step = 0; step < 200; ++step) {
            const std::string where =
                "round " + std::to_string(round) + " step " + std::to_string(step);
            const int columns = int(formulaOf.size());
            const int column  = int(random() % unsigned(columns));
            const int row     = int(random() % unsigned(rows));
            const int first   = int(random() % unsigned(rows));
            readRun(column, first, 16, where + " before");
            switch (random() % 9) {
              case 0: {   // a worksheet column inserted, its formula set
                const int              at = int(random() % unsigned(columns + 1));
                const tukp::ColumnInfo info("w" + std::to_string(step),
                                            tukp::ColumnType::e_UNKNOWN);
                side.table->insertCols(baseColumns + at, &info, 1);
                formulaOf.insert(formulaOf.begin() + at, -1);
                setFormula(at, int(random() % 9));
              } break;
              case 1:   // a worksheet column removed
                if (columns > 1) {
                    side.table->removeCols(tukt::IndexRange{baseColumns + column, 1});
                    formulaOf.erase(formulaOf.begin() + column);
                }
                break;
              case 2:   // worksheet columns moved back
                if (column > 0) {
                    const int count       = 1 + int(random() % unsigned(columns - column));
                    const int destination = int(random() % unsigned(column));
                    side.table->moveCols(tukt::IndexMove{baseColumns + destination,
                                                         baseColumns + column, count});
                    std::rotate(formulaOf.begin() + destination, formulaOf.begin() + column,
                                formulaOf.begin() + column + count);
                }
                break;
              case 3:
                setFormula(column, int(random() % 9));
                break;
              case 4:   // a base row inserted (and written) or removed
                if (rows > 8 && random() % 2) {
                    side.base.removeRows(tukt::IndexRange{row, 1});
                    a.erase(a.begin() + row);
                    --rows;
                }
                else {
                    side.base.insertRows(tukt::IndexRange{row, 1});
                    a.insert(a.begin() + row, 0);
                    ++rows;
                    writeA(row);
                    side.base.setValue(row, 1, Datum::createDouble(1));
                }
                break;
              case 5:
                writeA(row);
                break;
              case 6: {   // two columns read in turns
                const int other = int(random() % unsigned(columns));
                for (int r = row; r < rows; ++r) {
                    readRun(r % 2 ? other : column, r, 1, where);
                }
              } break;
              default:
                readRun(column, row, 1 + int(random() % unsigned(2 * rows)), where);
                break;
            }
            if (column < int(formulaOf.size())) {
                readRun(column, first, 16, where + " after");
            }
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// The counts of `statistics` (the times aside).
std::vector<std::int64_t> counts(const tukp::TableStatistics &statistics)
{
    return {statistics.columnDeletesCount,   statistics.columnMovesCount,
            statistics.columnInsertsCount,   statistics.rowDeletesCount,
            statistics.rowMovesCount,        statistics.rowInsertsCount,
            statistics.cellUpdatesCount,     statistics.valuePtrCount,
            statistics.getValueCount,        statistics.setValueCount,
            statistics.visitCellValuesCount, statistics.windowsInCount,
            statistics.windowsOutCount,      statistics.eventsCount,
            statistics.transactionCount};
}

// Two bases alike under two worksheet tables alike.  The second base always
// has another observer, so that its table gets every transaction as an
// event; the first has the table alone except on the random steps a
// recorder is attached (to both bases, also in the middle of a
// transaction), so that its transactions of one write mostly reach the
// table without one.  The tables are observed, instrumented and computed
// on random steps; after every step the tables' events, the recorders'
// events, the instrumentors' logs, every cell and the counts of the bases
// and of the tables are the same on both sides.
TEST(WorksheetTableTransformer, TransactionCellsTakenWithoutTheirEventAnswerAsTheEvents)
{
    const char *const k_FORMULAS[] = {"v_a[row] * 2 + v_b[row]", "v_b[row] - v_a[row]",
                                      "v_a[0] + v_b[row]", "row()", "7"};
    int alone = 0;  // one-write transactions on a base observed by its table alone
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 random(seed * 6151);
        const int    rows     = 3 + int(random() % 10);
        Fixture      sides[2] = {Fixture(rows, 2), Fixture(rows, 2)};
        const char  *formulas[2] = {k_FORMULAS[random() % std::size(k_FORMULAS)],
                                    k_FORMULAS[random() % std::size(k_FORMULAS)]};
        tukpi::TestTableObserver silent, recorders[2];
        tukp::TestInstrumentor   instrumentors[2];
        sides[1].base.appendObserver(&silent);
        for (Fixture &side : sides) {
            side.table->setColumnFormula(2, formulas[0]);
            side.table->setColumnFormula(3, formulas[1]);
        }
        bool observed = true, recorded = false, instrumented = false;
        const auto toggleRecorders = [&] {
            recorded = !recorded;
            for (int s = 0; s < 2; ++s) {
                if (recorded) {
                    sides[s].base.appendObserver(&recorders[s]);
                }
                else {
                    sides[s].base.removeObserver(&recorders[s]);
                }
            }
        };
        for (int step = 0; step < 60; ++step) {
            const std::string where = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step);
            const unsigned choice = random() % 12;
            const int      row    = int(random() % unsigned(rows));
            const int      column = int(random() % 2);
            const Datum    value  = Datum::createInteger(int(random() % 6));
            if (choice == 0) {
                observed = !observed;
                for (Fixture &side : sides) {
                    if (observed) {
                        side.table->appendObserver(&side.observer);
                    }
                    else {
                        side.table->removeObserver(&side.observer);
                    }
                }
            }
            else if (choice == 1) {
                toggleRecorders();
            }
            else if (choice == 2) {
                instrumented = !instrumented;
                for (int s = 0; s < 2; ++s) {
                    sides[s].table->setInstrumentor(instrumented ? &instrumentors[s] : nullptr);
                }
            }
            else if (choice == 3) {
                for (Fixture &side : sides) {
                    side.table->compute(nullptr);
                }
            }
            else if (choice == 4) {
                for (int c = 0; c < 4; ++c) {
                    ASSERT_EQ(sides[0].cell(row, c), sides[1].cell(row, c)) << where;
                }
            }
            else {
                // Mostly one write; a second one, a nested transaction or a
                // recorder attached or removed in between now and then.
                const unsigned shape = random() % 8;
                alone += !recorded && !instrumented && shape > 3;
                for (Fixture &side : sides) {
                    side.base.beginTransaction();
                }
                if (shape == 0) {
                    toggleRecorders();
                }
                if (shape == 1) {
                    for (Fixture &side : sides) {
                        side.base.beginTransaction();
                    }
                }
                for (Fixture &side : sides) {
                    side.base.setValue(row, column, value);
                }
                if (shape == 1) {
                    for (Fixture &side : sides) {
                        side.base.endTransaction();
                    }
                }
                if (shape == 2) {
                    toggleRecorders();
                }
                if (shape == 3) {
                    for (Fixture &side : sides) {
                        side.base.setValue((row + 1) % rows, column, Datum::createInteger(9));
                    }
                }
                for (Fixture &side : sides) {
                    side.base.endTransaction();
                }
            }
            ASSERT_EQ(sides[0].events(), sides[1].events()) << where;
            ASSERT_EQ(recorders[0].events(), recorders[1].events()) << where;
            ASSERT_EQ(instrumentors[0].log(), instrumentors[1].log()) << where;
            ASSERT_EQ(sides[0].table->isEventPending(), sides[1].table->isEventPending())
                << where;
            ASSERT_EQ(counts(*sides[0].table->statistics()),
                      counts(*sides[1].table->statistics()))
                << where;
            ASSERT_EQ(counts(*sides[0].base.statistics()), counts(*sides[1].base.statistics()))
                << where;
        }
        for (int s = 0; s < 2; ++s) {
            sides[s].table->setInstrumentor(nullptr);
            if (recorded) {
                sides[s].base.removeObserver(&recorders[s]);
            }
        }
        sides[1].base.removeObserver(&silent);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(sides[0].cell(r, c), sides[1].cell(r, c)) << "seed " << seed;
            }
        }
    }
    EXPECT_LT(120, alone);
}


// What a listener of a base column hears of value changes, in order.
class HeardRows final : public ryhqiv::ArraySource_Listener {
  public:
    void valuesChanged(ryhqiv::ArraySource *, std::uint32_t first, std::uint32_t count) override
    {
        d_heard.push_back(std::to_string(first) + "+" + std::to_string(count));
    }
    void sourceDestroyed(ryhqiv::ArraySource *) override {}
    void rowsInserted(ryhqiv::ArraySource *, std::uint32_t, std::uint32_t) override {}
    bool rowsRemoved(ryhqiv::ArraySource *, std::uint32_t, std::uint32_t) override
    {
        return false;
    }
    void rowsMoved(ryhqiv::ArraySource *, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t, std::uint32_t) override
    {
    }
    std::vector<std::string> d_heard;
};

// Transactions of several writes, as `TransactionCellsTakenWithoutTheir...`
// above: the second base always has another observer, so that its table
// gets every transaction as an event; the first has its table alone, so
// that a transaction of distinct cells of one base column, while the table
// is not observed, reaches it as the cells in the order written.  The rows
// are scattered, neighbouring or repeated, the columns one or both, the
// formulas read one base column or both, and a cell formula now and then
// watches a base cell, the second formula may read the first, and on some
// seeds a listener of ours hears the first base or worksheet column.  After every step the events, the pending flags, the counts,
// the computes and emits of the worksheet columns and what our listeners
// heard are the same on both sides, and every cell is on random steps and
// at the end.
TEST(WorksheetTableTransformer, TransactionCellListsTakenWithoutTheirEventAnswerAsTheEvents)
{
    const char *const k_FORMULAS[] = {"v_a[row] * 2 + v_b[row]", "v_a[row] - 1", "v_b[row] * 3",
                                      "row()", "v_a[0] + v_b[row]"};
    int eligible = 0;  // unobserved transactions of distinct cells of one column
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed * 7919);
        const int    rows     = 3 + int(random() % 70);
        Fixture      sides[2] = {Fixture(rows, 2), Fixture(rows, 2)};
        // Ours hears the first base column or the first worksheet column;
        // the second formula may read the first ("w_x").  Where ours hears
        // the first worksheet column, the first formula alone reads "v_a".
        const bool  listening   = seed % 4 == 0;
        const int   heardColumn = seed % 8 == 0 ? 0 : 2;
        const bool  heardSheet  = listening && heardColumn == 2;
        const char *formulas[2] = {k_FORMULAS[random() % (heardSheet ? 2 : std::size(k_FORMULAS))],
                                   heardSheet            ? "v_b[row] * 3"
                                   : random() % 4 == 0 ? "w_x[row] + 1"
                                                       : k_FORMULAS[random() % std::size(k_FORMULAS)]};
        tukpi::TestTableObserver silent;
        sides[1].base.appendObserver(&silent);
        bool observed = random() % 4 == 0;
        for (Fixture &side : sides) {
            side.table->setColumnInfo(2, "w_x", tukp::ColumnType::e_UNKNOWN);
            side.table->setColumnFormula(2, formulas[0]);
            side.table->setColumnFormula(3, formulas[1]);
            if (!observed) {
                side.table->removeObserver(&side.observer);
            }
        }
        HeardRows  heard[2];
        const auto firstColumn = [&sides, heardColumn](int s) {
            return dynamic_cast<ryhqiv::ArraySource *>(sides[s].table->column(heardColumn));
        };
        if (listening) {
            for (int s = 0; s < 2; ++s) {
                firstColumn(s)->addListener(&heard[s]);
            }
        }
        const auto readAll = [&](const std::string &where) {
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < 4; ++c) {
                    ASSERT_EQ(sides[0].cell(r, c), sides[1].cell(r, c)) << where;
                }
            }
        };
        readAll("seed " + std::to_string(seed));
        for (int step = 0; step < 80; ++step) {
            const std::string where = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step);
            const unsigned choice = random() % 16;
            const int      row    = int(random() % unsigned(rows));
            const int      column = int(random() % 2);
            if (choice == 0) {
                observed = !observed;
                for (Fixture &side : sides) {
                    if (observed) {
                        side.table->appendObserver(&side.observer);
                    }
                    else {
                        side.table->removeObserver(&side.observer);
                    }
                }
            }
            else if (choice == 1) {
                for (Fixture &side : sides) {
                    side.table->compute(nullptr);
                }
            }
            else if (choice == 2) {
                readAll(where);
            }
            else if (choice == 3) {
                const char *text = random() % 2 ? "v_a[1] + 1" : "v_b[row] + 2";
                for (Fixture &side : sides) {
                    side.table->setCellFormula(row, 2 + column, text);
                }
            }
            else {
                // Rows scattered, next to each other or repeated; now and
                // then one write to the other column, or a number that is
                // not an integer.
                const int      count  = 1 + int(random() % 24);
                const unsigned shape  = random() % 4;
                const int      stride = shape == 0 ? 1 : 1 + int(random() % unsigned(rows));
                const bool     other  = random() % 6 == 0;
                const bool     repeat = random() % 5 == 0;
                std::vector<int> written;
                for (Fixture &side : sides) {
                    side.base.beginTransaction();
                }
                for (int i = 0; i < count; ++i) {
                    const int   r     = (row + i * stride) % rows;
                    const Datum value = shape == 3 ? Datum::createDouble(0.5 * double(random() % 9))
                                                   : Datum::createInteger(int(random() % 7));
                    const int   c     = other && i == count / 2 ? 1 - column : column;
                    for (Fixture &side : sides) {
                        side.base.setValue(r, c, value);
                    }
                    written.push_back(c == column ? r : -1 - r);
                    if (repeat && i == count - 1) {
                        for (Fixture &side : sides) {
                            side.base.setValue(row, column, value);
                        }
                        written.push_back(row);
                    }
                }
                for (Fixture &side : sides) {
                    side.base.endTransaction();
                }
                std::vector<int> sorted = written;
                std::sort(sorted.begin(), sorted.end());
                eligible += !observed && written.size() > 1
                            && std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()
                            && sorted.front() >= 0;
            }
            ASSERT_EQ(sides[0].events(), sides[1].events()) << where;
            ASSERT_EQ(heard[0].d_heard, heard[1].d_heard) << where;
            ASSERT_EQ(sides[0].table->isEventPending(), sides[1].table->isEventPending())
                << where;
            ASSERT_EQ(counts(*sides[0].table->statistics()),
                      counts(*sides[1].table->statistics()))
                << where;
            for (int c = 2; c < 4; ++c) {
                ASSERT_EQ(sides[0].table->columnComputes(c), sides[1].table->columnComputes(c))
                    << where;
                ASSERT_EQ(sides[0].table->columnEmits(c), sides[1].table->columnEmits(c))
                    << where;
            }
            if (random() % 4 == 0) {
                readAll(where);
            }
        }
        sides[1].base.removeObserver(&silent);
        if (observed) {
            for (Fixture &side : sides) {
                side.table->removeObserver(&side.observer);
            }
        }
        if (listening) {
            for (int s = 0; s < 2; ++s) {
                firstColumn(s)->removeListener(&heard[s]);
            }
        }
        readAll("seed " + std::to_string(seed) + " end");
    }
    EXPECT_LT(400, eligible);
}

// A listener that joins or leaves a base column beside a formula's reading
// of it, in any order, and a formula that stops reading it: a transaction
// of distinct cells of that column, out of row order and next to each
// other, is heard by the listener as the event tells it (the side whose
// base has another observer), and the cells read alike.
TEST(WorksheetTableTransformer, AListenerJoiningAFormulasBaseColumnHearsTransactionsAsEvents)
{
    struct Case {
        int  line;
        bool listens;         // our listener joins the column
        bool listenerFirst;   // before the formula reads it
        bool secondFormula;   // another formula reads the column too, then stops
        bool formulaLeaves;   // the formula then reads another column
    };
    const Case cases[] = {{__LINE__, true, false, false, false},
                          {__LINE__, true, true, false, false},
                          {__LINE__, true, false, true, false},
                          {__LINE__, true, true, true, false},
                          {__LINE__, true, true, false, true},
                          {__LINE__, false, false, false, true},
                          {__LINE__, false, false, true, true}};
    // The formulas compile, and so connect to the column, when read.
    const auto readAll = [](Fixture *side) {
        for (int r = 0; r < side->base.numRows(); ++r) {
            for (int c = 0; c < 4; ++c) {
                side->cell(r, c);
            }
        }
    };
    for (const Case &test : cases) {
        const int                rows = 12;
        Fixture                  sides[2] = {Fixture(rows, 2), Fixture(rows, 2)};
        tukpi::TestTableObserver silent;
        sides[1].base.appendObserver(&silent);
        HeardRows  heard[2];
        const auto baseColumn = [&sides](int s) {
            return dynamic_cast<ryhqiv::ArraySource *>(sides[s].table->column(0));
        };
        for (int s = 0; s < 2; ++s) {
            Fixture &side = sides[s];
            side.table->removeObserver(&side.observer);
            if (test.listens && test.listenerFirst) {
                baseColumn(s)->addListener(&heard[s]);
            }
            side.table->setColumnFormula(2, "v_a[row] * 2");
            readAll(&side);
            if (test.secondFormula) {
                side.table->setColumnFormula(3, "v_a[row] + 1");
                readAll(&side);
                side.table->setColumnFormula(3, "v_b[row] + 1");
                readAll(&side);
            }
            if (test.listens && !test.listenerFirst) {
                baseColumn(s)->addListener(&heard[s]);
            }
            if (test.formulaLeaves) {
                side.table->setColumnFormula(2, "v_b[row] * 2");
                readAll(&side);
            }
        }
        const int written[][4] = {{5, 3, 4, 9}, {7, 1, 0, 2}, {11, 10, 6, 8}};
        for (const auto &rowsWritten : written) {
            for (Fixture &side : sides) {
                side.base.beginTransaction();
                for (const int r : rowsWritten) {
                    side.base.setValue(r, 0, Datum::createInteger(3 * r + 1));
                }
                side.base.endTransaction();
            }
            ASSERT_EQ(heard[0].d_heard, heard[1].d_heard) << test.line;
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < 4; ++c) {
                    ASSERT_EQ(sides[0].cell(r, c), sides[1].cell(r, c)) << test.line;
                }
            }
        }
        EXPECT_EQ(test.listens, !heard[0].d_heard.empty()) << test.line;
        if (test.listens) {
            for (int s = 0; s < 2; ++s) {
                baseColumn(s)->removeListener(&heard[s]);
            }
        }
        sides[1].base.removeObserver(&silent);
    }
}

}  // namespace

namespace {

// An observer that keeps a copy of every cell of `table`, each read again
// when an event tells it changed (the events here change no structure).
class ShadowObserver : public tukp::TableObserver {
  public:
    explicit ShadowObserver(const tukp::Table *table)
    : d_table_p(table)
    {
        for (int r = 0; r < table->numRows(); ++r) {
            for (int c = 0; c < table->numColumns(); ++c) {
                read(r, c);
            }
        }
    }
    void setEventPending(const tukp::Table *) override { d_pending = true; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        d_pending = false;
        for (const tukt::CellRange &range : event.cellUpdates) {
            for (int r = range.rowStart; r < range.rowStart + range.rowCount; ++r) {
                for (int c = range.columnStart; c < range.columnStart + range.columnCount;
                     ++c) {
                    read(r, c);
                }
            }
        }
    }
    bool isEventPending() const override { return d_pending; }

    std::map<std::pair<int, int>, std::string> d_cells;

  private:
    void read(int row, int column)
    {
        kemd::ManagedDatum value;
        d_table_p->getValue(&value, row, column);
        d_cells[{row, column}] = printed(value.datum());
    }

    const tukp::Table *d_table_p;
    bool               d_pending = false;
};

// A base write while every allocation of the table from the k-th on fails,
// for each k until the write gets through: one write alone, or a few in one
// transaction, to a base column that a column formula reads, whose cells
// formula cells read in turn (enough of them that the cells listed for the
// translation outgrow their first room); the table observed or not.  The
// failure ends the write's translation at any point, and the process lives
// on; once the allocator heals and one more write arrives (to the column
// the formulas read or to one nobody reads, after a compute pass or not),
// an observer that read again every cell it was told of holds what a table
// built from scratch over the same base reads, and so does the table.
// Before, a failure after the first cells were listed ended the process,
// and one before lost the written cell and its formula cells for good.
TEST(WorksheetTableTransformer, AFailedTranslationEndsNoProcessAndLosesNoChange)
{
    const int k_ROWS = 80;
    enum { e_ONE, e_SEVERAL, e_EDITS };
    const auto setUp = [](WorksheetTableTransformer &table) {
        table.setColumnFormula(2, "v_a[row] * 2");
        for (int r = 0; r < k_ROWS; ++r) {
            const std::string n = std::to_string(r);
            table.setCellFormula(r, 3, ("B" + n + " + 1").c_str());
            table.setCellFormula(r, 4, ("v_a[1] + C" + n).c_str());
        }
    };
    const auto write = [](tukb::BasicTable &base, int edit, int row, int column, int value) {
        if (edit == e_ONE) {
            base.setValue(row, column, Datum::createInteger(value));
            return;
        }
        base.beginTransaction();
        for (int i = 0; i < 3; ++i) {
            base.setValue((row + 9 * i) % k_ROWS, column, Datum::createInteger(value + i));
        }
        base.endTransaction();
    };
    const auto allCells = [](const tukp::Table &table) {
        std::map<std::pair<int, int>, std::string> cells;
        for (int r = 0; r < table.numRows(); ++r) {
            for (int c = 0; c < table.numColumns(); ++c) {
                kemd::ManagedDatum value;
                table.getValue(&value, r, c);
                cells[{r, c}] = printed(value.datum());
            }
        }
        return cells;
    };
    for (const bool observed : {true, false})
    for (const bool pass : {false, true})
    for (const int next : {0, 1})
    for (int edit = 0; edit < e_EDITS; ++edit) {
        bool through = false;
        for (int limit = 0; !through; ++limit) {
            SCOPED_TRACE("observed " + std::to_string(observed) + ", pass "
                         + std::to_string(pass) + ", next " + std::to_string(next)
                         + ", edit " + std::to_string(edit) + ", limit "
                         + std::to_string(limit));
            kyrma::TestAllocator ta;
            ryhqiv::Neighborhood hood;
            tukb::BasicTable     base;
            const tukp::ColumnInfo columns[] = {
                tukp::ColumnInfo("v_a", tukp::ColumnType::e_UNKNOWN),
                tukp::ColumnInfo("v_b", tukp::ColumnType::e_UNKNOWN)};
            base.insertCols(0, columns, 2);
            base.appendRows(k_ROWS);
            for (int r = 0; r < k_ROWS; ++r) {
                base.setValue(r, 0, Datum::createInteger(r));
                base.setValue(r, 1, Datum::createInteger(10 * r));
            }
            {
                WorksheetTableTransformer table(
                    &hood, hood.rootNamespaceId(), 3, false, &ta,
                    kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr));
                setUp(table);
                ShadowObserver shadow(&table);
                if (observed) {
                    table.appendObserver(&shadow);
                }
                const std::int64_t before = ta.numAllocations();
                ta.setAllocationLimit(limit);
                try {
                    write(base, edit, 1, 0, 100);
                }
                catch (const std::bad_alloc &) {
                }
                // Through once the write took fewer than the limit.
                through = ta.numAllocations() - before < limit;
                ta.setAllocationLimit(-1);
                if (pass) {
                    table.compute(nullptr);
                }
                write(base, edit, 4, next, 200);
                {
                    WorksheetTableTransformer fresh(
                        &hood, hood.rootNamespaceId(), 3, false, nullptr,
                        kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr));
                    setUp(fresh);
                    const auto expected = allCells(fresh);
                    ASSERT_EQ(expected, allCells(table));
                    if (observed) {
                        ASSERT_EQ(expected, shadow.d_cells);
                    }
                }
                if (observed) {
                    table.removeObserver(&shadow);
                }
            }
        }
    }
}

// A change outside any base event (a variable that formulas read changes)
// while every allocation of the table from the k-th on fails, for each k
// until it gets through: the cells it marks could not all be kept dirty,
// yet once the allocator heals the next compute pass tells them, so that an
// observer that read again every cell it was told of holds what a table
// built from scratch reads, and so does the table.  Before, a cell that
// could not be kept was never told.
TEST(WorksheetTableTransformer, AChangeThatCannotBeKeptIsToldAtTheNextPass)
{
    const int k_ROWS = 80;
    const auto setUp = [](WorksheetTableTransformer &table) {
        table.setColumnFormula(2, "knob() * v_a[row]");
        for (int r = 0; r < k_ROWS; ++r) {
            table.setCellFormula(r, 3, ("B" + std::to_string(r) + " + 1").c_str());
        }
    };
    bool through = false;
    for (int limit = 0; !through; ++limit) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        kyrma::TestAllocator ta;
        ryhqiv::Neighborhood hood;
        Knob                 knob;
        hood.namespaces().addVariable(hood.rootNamespaceId(), "knob", &knob);
        tukb::BasicTable     base;
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("v_a", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("v_b", tukp::ColumnType::e_UNKNOWN)};
        base.insertCols(0, columns, 2);
        base.appendRows(k_ROWS);
        for (int r = 0; r < k_ROWS; ++r) {
            base.setValue(r, 0, Datum::createInteger(r));
        }
        {
            WorksheetTableTransformer table(
                &hood, hood.rootNamespaceId(), 2, false, &ta,
                kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr));
            setUp(table);
            table.compute(nullptr);
            ShadowObserver shadow(&table);
            table.appendObserver(&shadow);
            const std::int64_t before = ta.numAllocations();
            ta.setAllocationLimit(limit);
            try {
                knob.set(3);
            }
            catch (const std::bad_alloc &) {
            }
            through = ta.numAllocations() - before < limit;
            ta.setAllocationLimit(-1);
            table.compute(nullptr);
            WorksheetTableTransformer fresh(
                &hood, hood.rootNamespaceId(), 2, false, nullptr,
                kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr));
            setUp(fresh);
            std::map<std::pair<int, int>, std::string> expected;
            std::map<std::pair<int, int>, std::string> actual;
            for (int r = 0; r < k_ROWS; ++r) {
                for (int c = 0; c < fresh.numColumns(); ++c) {
                    kemd::ManagedDatum value;
                    fresh.getValue(&value, r, c);
                    expected[{r, c}] = printed(value.datum());
                    table.getValue(&value, r, c);
                    actual[{r, c}] = printed(value.datum());
                }
            }
            ASSERT_EQ("3", expected[std::make_pair(1, 2)]);
            ASSERT_EQ(expected, actual);
            ASSERT_EQ(expected, shadow.d_cells);
            table.removeObserver(&shadow);
        }
        hood.namespaces().removeVariable(hood.rootNamespaceId(), "knob");
    }
}

}  // namespace
