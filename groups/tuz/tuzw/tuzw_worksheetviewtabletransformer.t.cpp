#include <tuzw_worksheetviewtabletransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukxi_cellupdateset.h>

#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tableobserver.h>
#include <tukp_tablestatistics.h>
#include <tukp_testinstrumentor.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tuzw_worksheetview_test {

using kemd::Datum;
using tuzw::WorksheetViewTableTransformer;
typedef std::vector<std::string> Lines;

std::string printed(const Datum &datum)
{
    std::ostringstream stream;
    datum.print(stream, 0, -1);
    return stream.str();
}

// A stored base table with "v_a" (= row) and "v_b" (= 10 * row) and a
// worksheet view over it, watched by one observer.
struct Fixture {
    explicit Fixture(int rows, kyrma::Allocator *allocator = nullptr)
    : base(allocator)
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
        view = std::make_unique<WorksheetViewTableTransformer>(
            kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr), allocator);
        view->appendObserver(&observer);
    }

    std::string cell(int row, int column)
    {
        kemd::ManagedDatum value;
        view->getValue(&value, row, column);
        return printed(value.datum());
    }
    // Every cell of `column`, read (and so observed), joined by blanks.
    std::string column(int column)
    {
        std::string out;
        for (int r = 0; r < view->numRows(); ++r) {
            out += (r ? " " : "") + cell(r, column);
        }
        return out;
    }
    const Lines &events() const { return observer.events(); }
    std::string  lastEvent() const { return events().empty() ? "" : events().back(); }

    tukb::BasicTable                               base;
    std::unique_ptr<WorksheetViewTableTransformer> view;
    tukpi::TestTableObserver                       observer;
};

// ---------------------------------------------------------------------------
// Set-up and the table facet

TEST(WorksheetViewTableTransformer, MirrorsTheBaseAndAppendsComputedColumns)
{
    kyrma::TestAllocator allocator;
    {
        Fixture fx(3, &allocator);
        EXPECT_EQ(3, fx.view->numRows());
        EXPECT_EQ(2, fx.view->numColumns());
        EXPECT_EQ("v_b", std::string(fx.view->columnInfo(1).name));
        EXPECT_EQ("20", fx.cell(2, 1));

        fx.view->appendColumn("twice", "v_a[row()] * 2 + v_b[row()]");
        EXPECT_EQ(3, fx.view->numColumns());
        EXPECT_EQ(1, fx.view->numComputedColumns());
        EXPECT_EQ(tukp::ColumnType::e_ANY, fx.view->columnInfo(2).type);
        EXPECT_EQ(9, int(fx.view->columnInfo(2).type));
        EXPECT_EQ(2, fx.view->columnIndex("twice"));
        EXPECT_EQ(Lines{"{ version 0 columnInserts [(2, 1)] }"}, fx.events());
        // Computed on creation: valid, not yet observed.
        EXPECT_EQ(unsigned(WorksheetViewTableTransformer::e_VALID),
                  fx.view->cellFlags(1, 2));
        EXPECT_EQ("0 12 24", fx.column(2));
        EXPECT_EQ(unsigned(WorksheetViewTableTransformer::e_VALID
                           | WorksheetViewTableTransformer::e_OBSERVED),
                  fx.view->cellFlags(1, 2));

        // valuePtr reads the stored cell; a base cell forwards.
        kemd::ManagedDatum buffer(&allocator);
        EXPECT_EQ("12", printed(*fx.view->valuePtr(&buffer, 1, 2)));
        EXPECT_EQ("10", printed(*fx.view->valuePtr(&buffer, 1, 1)));
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(WorksheetViewTableTransformer, RowColumnAndCountFunctions)
{
    Fixture fx(3);
    struct Case {
        int         line;
        const char *formula;
        const char *expected;  // the column, rows 0 to 2
    } cases[] = {
        {__LINE__, "row()", "0 1 2"},
        {__LINE__, "rows() * 10 + cols()", "34 34 34"},
        {__LINE__, "col()", "3 3 3"},
        {__LINE__, "v_b[.] + 1", "1 11 21"},
        {__LINE__, "ROW() + v_a[row()]", "0 2 4"},
        {__LINE__, "v_b[rows() - 1 - row()]", "20 10 0"},
        {__LINE__, "__trace(1) + 1", "2 2 2"},
    };
    fx.view->appendColumn("first", "1");
    fx.view->appendColumn("tested", "0");
    for (const Case &test : cases) {
        fx.view->setColumnFormula(3, test.formula);
        EXPECT_EQ(test.expected, fx.column(3)) << test.line;
    }
    // "rows" and "cols" are the counts at the time of the computation.
    fx.view->setColumnFormula(3, "rows() * 10 + cols()");
    fx.view->appendColumn("more", "0");
    EXPECT_EQ("35 35 35", fx.column(3));
}

TEST(WorksheetViewTableTransformer, BindingFailuresUseTheLanguageTexts)
{
    Fixture fx(2);
    struct Case {
        int         line;
        const char *formula;
        const char *message;
    } cases[] = {
        {__LINE__, "row(1) + 1", "row: argument count mismatch"},
        {__LINE__, "rows(2)", "rows: argument count mismatch"},
        {__LINE__, "nosuch[row()]", "nosuch: undefined name"},
        {__LINE__, "nosuch(1)", "nosuch: undefined function"},
    };
    fx.view->appendColumn("c", "1");
    for (const Case &test : cases) {
        fx.view->setColumnFormula(2, test.formula);
        const tuzw::Formula &formula = *fx.view->computedColumn(0).formula;
        ASSERT_TRUE(formula.isCompiled()) << test.line;
        ASSERT_FALSE(formula.evaluator()->errors().empty()) << test.line;
        EXPECT_EQ(test.message, std::string(formula.evaluator()->errors()[0].message))
            << test.line;
        EXPECT_EQ("error(6)", fx.cell(0, 2)) << test.line;  // "#NAME!"
    }
    fx.view->setColumnFormula(2, "1 +");  // does not compile
    EXPECT_FALSE(fx.view->computedColumn(0).formula->isCompiled());
    EXPECT_EQ("error(5)", fx.cell(1, 2));
}

TEST(WorksheetViewTableTransformer, CheckedFormsRefuseOutOfRange)
{
    Fixture fx(2);
    fx.view->appendColumn("c", "v_a[row()] + 1");
    kemd::ManagedDatum value;
    tukp::TableError   error;
    const int          bad[][2] = {{-1, 0}, {2, 0}, {0, -1}, {0, 3}};
    for (const auto &at : bad) {
        EXPECT_EQ(-1, fx.view->getValueChecked(&value, at[0], at[1]));
        EXPECT_EQ(nullptr, fx.view->valuePtrChecked(&value, at[0], at[1]));
        EXPECT_EQ(-1, fx.view->setValueChecked(&error, at[0], at[1],
                                               Datum::createInteger(1)));
    }
    EXPECT_EQ(0, fx.view->getValueChecked(&value, 1, 2));
    EXPECT_EQ("2", printed(value.datum()));
    EXPECT_EQ(0, fx.view->setValueChecked(&error, 1, 2, Datum::createInteger(7)));
    EXPECT_EQ("7", fx.cell(1, 2));
    // A base column writes through to the base.
    EXPECT_EQ(0, fx.view->setValueChecked(&error, 0, 1, Datum::createInteger(5)));
    kemd::ManagedDatum stored;
    fx.base.getValue(&stored, 0, 1);
    EXPECT_EQ("5", printed(stored.datum()));
    // The script operations refuse columns that are not computed.
    EXPECT_EQ(-1, fx.view->setColumnFormula(1, "1"));
    EXPECT_EQ(-1, fx.view->setColumnFormula(3, "1"));
    EXPECT_EQ(-1, fx.view->insertColumns(1, nullptr, 0));
    EXPECT_EQ(-1, fx.view->insertColumns(4, nullptr, 0));
    EXPECT_EQ(3, fx.view->numColumns());
}

// ---------------------------------------------------------------------------
// Lazy reads and reports

TEST(WorksheetViewTableTransformer, OnlyObservedCellsReportAndOnlyOnce)
{
    Fixture fx(3);
    fx.view->appendColumn("c", "v_a[row()] * 2");
    fx.observer.clear();

    // Never read: a base update emits the base rectangle alone.
    fx.base.setValue(1, 0, Datum::createInteger(5));
    EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 0, 1)] }", fx.lastEvent());
    EXPECT_EQ("10", fx.cell(1, 2));

    // Read: the next change reports the computed cell with the base one.
    fx.base.setValue(1, 0, Datum::createInteger(6));
    EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 0, 1) (1, 1, 2, 1)] }", fx.lastEvent());
    EXPECT_EQ(unsigned(WorksheetViewTableTransformer::e_VALID), fx.view->cellFlags(1, 2));

    // Reported and not read since: silent, though it changes again.
    fx.base.setValue(1, 0, Datum::createInteger(7));
    EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 0, 1)] }", fx.lastEvent());
    EXPECT_EQ("14", fx.cell(1, 2));

    // An input change that leaves the value as it was reports nothing.
    fx.view->setColumnFormula(2, "v_a[row()] * 0");
    EXPECT_EQ("0 0 0", fx.column(2));
    fx.base.setValue(1, 0, Datum::createInteger(8));
    EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 0, 1)] }", fx.lastEvent());
    // ... and the cell still reports the next real change.
    fx.view->setColumnFormula(2, "v_a[row()] * 1");
    EXPECT_EQ("0 8 2", fx.column(2));
    fx.base.setValue(1, 0, Datum::createInteger(9));
    EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 0, 1) (1, 1, 2, 1)] }", fx.lastEvent());
    // Another row's input does not touch the cell.
    EXPECT_EQ("0 9 2", fx.column(2));
    fx.base.setValue(2, 1, Datum::createInteger(1));
    EXPECT_EQ("{ version 0 cellUpdates [(2, 1, 1, 1)] }", fx.lastEvent());
}

// An observed cell is reported, and left unobserved, exactly when its new
// value is not `==` to the one read before the write: writes of numbers
// (both zeros, a NaN), integers, texts and nulls to the one input of
// formulas that pass values on, compute numbers, divide or make texts.
// The view observed takes each write alone (its event is compared); the
// view unseen takes transactions of a few writes to the row (its flags are
// compared), and a second base observer sends them as the merged event.
TEST(WorksheetViewTableTransformer, ACellIsReportedExactlyWhenItsValueChanged)
{
    static const char *const k_FORMULAS[] = {"v_a[row()]", "v_a[row()] * 2", "1 / v_a[row()]",
                                             "v_a[row()] & \"x\"", "-v_a[row()] + 0.5"};
    const unsigned observedFlags = WorksheetViewTableTransformer::e_VALID
                                   | WorksheetViewTableTransformer::e_OBSERVED;
    int reported = 0, silent = 0;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937             random(seed * 104729);
        const int                rows = 2 + int(random() % 5);
        Fixture                  fx(rows);
        tukpi::TestTableObserver other;
        fx.view->appendColumn("w_c", k_FORMULAS[seed % std::size(k_FORMULAS)]);
        const auto value = [&] {
            switch (random() % 8) {
              case 0: return Datum::createInteger(int(random() % 3));
              case 1: return Datum::createNull();
              case 2: return Datum::createStringRef("t", 1, nullptr);
              case 3: return Datum::createDouble(0.0);
              case 4: return Datum::createDouble(-0.0);
              case 5: return Datum::createDouble(std::nan(""));
              default: return Datum::createDouble(double(int(random() % 5)) / 2);
            }
        };
        bool observed = true, second = false;
        for (int step = 0; step < 80; ++step) {
            const std::string where = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step);
            if (random() % 8 == 0) {
                observed = !observed;
                if (observed) {
                    fx.view->appendObserver(&fx.observer);
                }
                else {
                    fx.view->removeObserver(&fx.observer);
                }
            }
            if (random() % 8 == 0) {
                second = !second;
                if (second) {
                    fx.base.appendObserver(&other);
                }
                else {
                    fx.base.removeObserver(&other);
                }
            }
            const int          row = int(random() % unsigned(rows));
            kemd::ManagedDatum before;
            fx.view->getValue(&before, row, 2);
            ASSERT_EQ(observedFlags, fx.view->cellFlags(row, 2)) << where;
            fx.observer.clear();
            const bool many = random() % 2 == 0;
            if (many) {
                fx.base.beginTransaction();
            }
            for (int n = many ? 1 + int(random() % 3) : 1; n > 0; --n) {
                fx.base.setValue(row, 0, value());
            }
            if (many) {
                fx.base.endTransaction();
            }
            const unsigned     flags = fx.view->cellFlags(row, 2);
            kemd::ManagedDatum after;
            fx.view->getValue(&after, row, 2);
            const bool changed = !(after.datum() == before.datum());
            (changed ? reported : silent) += 1;
            EXPECT_EQ(changed ? unsigned(WorksheetViewTableTransformer::e_VALID) : observedFlags,
                      flags)
                << where << " " << printed(before.datum()) << " -> " << printed(after.datum());
            if (observed) {
                const std::string cell = "(" + std::to_string(row) + ", 1, 2, 1)";
                ASSERT_EQ(1u, fx.events().size()) << where;
                EXPECT_EQ(changed, fx.lastEvent().find(cell) != std::string::npos)
                    << where << " " << fx.lastEvent();
            }
        }
        if (second) {
            fx.base.removeObserver(&other);
        }
        if (!observed) {
            fx.view->appendObserver(&fx.observer);
        }
    }
    EXPECT_LT(300, reported);
    EXPECT_LT(300, silent);
}

TEST(WorksheetViewTableTransformer, ChainsReportTheirObservedCellsInTheRow)
{
    Fixture fx(2);
    fx.view->appendColumn("c1", "v_a[row()] + 1");
    fx.view->appendColumn("c2", "c1[row()] * 10");
    fx.view->appendColumn("c3", "c2[row()] + c1[row()]");
    EXPECT_EQ("11 22", fx.column(4));
    EXPECT_EQ("10 20", fx.column(3));
    EXPECT_EQ("1 2", fx.column(2));
    fx.observer.clear();
    fx.base.setValue(1, 0, Datum::createInteger(4));
    EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 0, 1) (1, 1, 2, 3)] }", fx.lastEvent());
    EXPECT_EQ("5 50 55", fx.cell(1, 2) + " " + fx.cell(1, 3) + " " + fx.cell(1, 4));

    // A link that nobody reads still passes the change on to the cell that
    // reads it (it would otherwise stay stale for good).
    Fixture chain(2);
    chain.view->appendColumn("c1", "v_a[row()] + 1");
    chain.view->appendColumn("c2", "c1[row()] * 10");
    EXPECT_EQ("10 20", chain.column(3));
    chain.base.setValue(0, 0, Datum::createInteger(2));
    EXPECT_EQ("{ version 0 cellUpdates [(0, 1, 0, 1) (0, 1, 3, 1)] }", chain.lastEvent());
    EXPECT_EQ("30 20", chain.column(3));
    chain.base.setValue(0, 0, Datum::createInteger(3));
    EXPECT_EQ("{ version 0 cellUpdates [(0, 1, 0, 1) (0, 1, 3, 1)] }", chain.lastEvent());
    EXPECT_EQ("40 20", chain.column(3));
}

TEST(WorksheetViewTableTransformer, SameNameColumnsOnlyTheFirstCounts)
{
    Fixture fx(2);
    fx.view->appendColumn("dup", "v_a[row()] + 100");
    fx.view->appendColumn("dup", "v_a[row()] + 200");
    fx.view->appendColumn("reader", "dup[row()]");
    EXPECT_EQ(2, fx.view->columnIndex("dup"));
    EXPECT_EQ("100 101", fx.column(4));
    EXPECT_EQ("100 101", fx.column(2));
    EXPECT_EQ("200 201", fx.column(3));
    fx.observer.clear();
    // A change of the second "dup" does not reach the reader.
    fx.view->setValue(0, 3, Datum::createInteger(7));
    EXPECT_EQ("{ version 0 cellUpdates [(0, 1, 3, 1)] }", fx.lastEvent());
    EXPECT_EQ("100 101", fx.column(4));
    // A change of the first does.
    fx.view->setValue(0, 2, Datum::createInteger(8));
    EXPECT_EQ("{ version 0 cellUpdates [(0, 1, 2, 1) (0, 1, 4, 1)] }", fx.lastEvent());
    EXPECT_EQ("8 101", fx.column(4));
}

// ---------------------------------------------------------------------------
// Static values and formulas

TEST(WorksheetViewTableTransformer, StaticValuesAndTheColumnFormula)
{
    Fixture fx(3);
    fx.view->appendColumn("c", "v_a[row()] + 1");
    fx.view->appendColumn("d", "c[row()] * 2");
    EXPECT_EQ("1 2 3", fx.column(2));
    EXPECT_EQ("2 4 6", fx.column(3));
    fx.observer.clear();

    // A static value replaces the formula and reaches the observed readers.
    fx.view->setValue(1, 2, Datum::createInteger(50));
    EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 2, 2)] }", fx.lastEvent());
    EXPECT_EQ("1 50 3", fx.column(2));
    EXPECT_EQ("2 100 6", fx.column(3));

    // The static cell ignores its inputs.
    fx.base.setValue(1, 0, Datum::createInteger(9));
    EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 0, 1)] }", fx.lastEvent());
    EXPECT_EQ("50", fx.cell(1, 2));

    // A new column formula recomputes the others; the static cell stays.
    fx.view->setColumnFormula(2, "v_a[row()] + 1000");
    EXPECT_EQ("{ version 0 cellUpdates [(0, 3, 2, 2)] }", fx.lastEvent());
    EXPECT_EQ("1000 50 1002", fx.column(2));
    EXPECT_EQ("2000 100 2004", fx.column(3));

    // Null gives the cell its column formula back.
    fx.view->setValue(1, 2, Datum::createNull());
    EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 2, 2)] }", fx.lastEvent());
    EXPECT_EQ("1000 1009 1002", fx.column(2));
    EXPECT_EQ("2000 2018 2004", fx.column(3));

    // Writing the value a cell already has emits nothing.
    const std::size_t  seen = fx.events().size();
    kemd::ManagedDatum same;
    fx.view->getValue(&same, 0, 2);
    fx.view->setValue(0, 2, same.datum());
    EXPECT_EQ(seen, fx.events().size());
    // An unobserved cell is written without an event.
    fx.view->appendColumn("e", "1");
    const std::size_t after = fx.events().size();
    fx.view->setValue(0, 4, Datum::createInteger(3));
    EXPECT_EQ(after, fx.events().size());
    EXPECT_EQ("3", fx.cell(0, 4));
}

TEST(WorksheetViewTableTransformer, AFormulaNamingALaterColumnBindsOnItsAppend)
{
    Fixture fx(2);
    fx.view->appendColumn("early", "late[row()] + 1");
    EXPECT_EQ("error(6) error(6)", fx.column(2));
    fx.observer.clear();
    fx.view->appendColumn("late", "v_b[row()]");
    // The early cells were read: the append reports them.
    EXPECT_EQ("{ version 0 columnInserts [(3, 1)] cellUpdates [(0, 2, 2, 1)] }",
              fx.lastEvent());
    EXPECT_EQ("1 11", fx.column(2));
}

TEST(WorksheetViewTableTransformer, InsertColumnsWithoutFormulas)
{
    Fixture fx(2);
    fx.view->appendColumn("last", "mid[row()] + v_a[row()]");
    EXPECT_EQ("error(6) error(6)", fx.column(2));
    fx.observer.clear();
    const tukp::ColumnInfo infos[] = {
        tukp::ColumnInfo("mid", tukp::ColumnType::e_DOUBLE),
        tukp::ColumnInfo("other", tukp::ColumnType::e_ANY)};
    EXPECT_EQ(0, fx.view->insertColumns(2, infos, 2));
    EXPECT_EQ(5, fx.view->numColumns());
    EXPECT_EQ("mid", std::string(fx.view->columnInfo(2).name));
    EXPECT_EQ(tukp::ColumnType::e_DOUBLE, fx.view->columnInfo(2).type);
    EXPECT_EQ("last", std::string(fx.view->computedColumn(2).name));
    // The cells of "last" were read: the insert reports them.
    EXPECT_EQ("{ version 0 columnInserts [(2, 2)] cellUpdates [(0, 2, 4, 1)] }",
              fx.lastEvent());
    // The new cells hold null; the moved column binds to them.
    EXPECT_EQ("[nil] [nil]", fx.column(2));
    EXPECT_EQ("error(1) error(1)", fx.column(4));  // null + 0 is "#VALUE!"
    fx.view->setValue(1, 2, Datum::createInteger(40));
    EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 2, 1) (1, 1, 4, 1)] }", fx.lastEvent());
    EXPECT_EQ("41", fx.cell(1, 4));
    fx.view->setColumnFormula(3, "v_a[row()] * 3");
    EXPECT_EQ("0 3", fx.column(3));
}

// ---------------------------------------------------------------------------
// Cycles

TEST(WorksheetViewTableTransformer, SameRowCyclesReadAsCircularReference)
{
    const std::string circular = "error(1,'circular reference')";
    {
        // A column reading itself, bound once its own name is known.
        Fixture fx(2);
        fx.view->appendColumn("self", "1");
        fx.view->setColumnFormula(2, "self[row()] + 1");
        EXPECT_EQ(circular + " " + circular, fx.column(2));
        fx.base.setValue(0, 0, Datum::createInteger(3));  // nothing depends
        fx.view->setValue(0, 2, Datum::createInteger(4));  // queues itself once
        EXPECT_EQ("4", fx.cell(0, 2));
    }
    {
        // Two columns reading each other, after a rebinding.
        Fixture fx(2);
        fx.view->appendColumn("p", "q[row()] + v_a[row()]");
        fx.view->appendColumn("q", "p[row()] + 1");
        EXPECT_EQ(circular + " " + circular, fx.column(2));
        EXPECT_EQ(circular + " " + circular, fx.column(3));
        fx.observer.clear();
        fx.base.setValue(1, 0, Datum::createInteger(5));  // ends
        EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 0, 1)] }", fx.lastEvent());
        // Breaking the cycle with a static value computes the other.
        fx.view->setValue(1, 3, Datum::createInteger(10));
        EXPECT_EQ("15", fx.cell(1, 2));
        EXPECT_EQ(circular, fx.cell(0, 2));
    }
}

TEST(WorksheetViewTableTransformer, ANestedEvaluationKeepsTheReadersRow)
{
    // Each cell reads the cell above in its own column, then its own row.
    Fixture fx(4);
    fx.view->appendColumn("sum", "0");
    fx.view->setColumnFormula(2, "if(row() = 0, 0, sum[row() - 1]) + row()");
    EXPECT_EQ("6", fx.cell(3, 2));
    EXPECT_EQ("0 1 3 6", fx.column(2));
}

TEST(WorksheetViewTableTransformer, DeepReadsStopAtTheNestingLimit)
{
    // A running sum read from its last row first: each cell reads the one
    // above, not computed yet, down to the first row.
    const int rows = 2000;
    Fixture   fx(rows);
    fx.view->appendColumn("sum", "0");
    fx.view->setColumnFormula(2, "if(row() = 0, 0, sum[row() - 1]) + 1");
    EXPECT_EQ("error(1,'evaluation nested too deeply')", fx.cell(rows - 1, 2));
    EXPECT_EQ(unsigned(WorksheetViewTableTransformer::e_OBSERVED),
              fx.view->cellFlags(rows - 1, 2));  // not kept as valid
    // Read from the top, each cell finds the one above computed.
    for (int r = 0; r < rows; ++r) {
        ASSERT_EQ(std::to_string(r + 1), fx.cell(r, 2)) << r;
    }
    // Within the limit a first read nests and computes.
    fx.view->setColumnFormula(2, "if(row() = 0, 0, sum[row() - 1]) + 2");
    EXPECT_EQ("200", fx.cell(99, 2));
}

// ---------------------------------------------------------------------------
// Base events

TEST(WorksheetViewTableTransformer, BaseColumnChangesRebindTheFormulas)
{
    Fixture fx(2);
    fx.view->appendColumn("c", "v_b[row()] + 1");
    EXPECT_EQ("1 11", fx.column(2));
    fx.observer.clear();

    // Deleting the named column: the formula no longer binds.
    fx.base.removeCols({1, 1});
    EXPECT_EQ("{ version 0 columnDeletes [(1, 1)] cellUpdates [(0, 2, 1, 1)] }",
              fx.lastEvent());
    EXPECT_EQ(2, fx.view->numColumns());
    EXPECT_EQ(1, fx.view->numBaseColumns());
    EXPECT_EQ("c", std::string(fx.view->columnInfo(1).name));
    EXPECT_EQ("error(6) error(6)", fx.column(1));

    // Inserting a column of that name again binds it; the observed cells
    // report their new values.
    const tukp::ColumnInfo again("v_b", tukp::ColumnType::e_UNKNOWN);
    fx.base.insertCols(0, &again, 1);
    EXPECT_EQ("{ version 0 columnInserts [(0, 1)] cellUpdates [(0, 2, 2, 1)] }",
              fx.lastEvent());
    EXPECT_EQ(2, fx.view->numBaseColumns());
    EXPECT_EQ("v_b", std::string(fx.view->columnInfo(0).name));
    EXPECT_EQ("v_a", std::string(fx.view->columnInfo(1).name));
    EXPECT_EQ("error(1) error(1)", fx.column(2));  // the new cells are null
    fx.base.setValue(1, 0, Datum::createInteger(7));
    EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 0, 1) (1, 1, 2, 1)] }", fx.lastEvent());
    EXPECT_EQ("8", fx.cell(1, 2));
    EXPECT_EQ("1", fx.cell(1, 1));

    // A base column move keeps the binding by name.
    fx.base.moveCols(tukt::IndexMove{0, 1, 1});
    EXPECT_EQ("v_a", std::string(fx.view->columnInfo(0).name));
    EXPECT_EQ("8", fx.cell(1, 2));
    fx.base.setValue(1, 1, Datum::createInteger(70));
    EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 1, 2)] }", fx.lastEvent());
    EXPECT_EQ("71", fx.cell(1, 2));
}

TEST(WorksheetViewTableTransformer, BaseRowChangesMoveTheCells)
{
    Fixture fx(4);
    fx.view->appendColumn("c", "v_a[row()] * 2");
    fx.view->setValue(2, 2, Datum::createInteger(-1));  // static, travels
    EXPECT_EQ("0 2 -1 6", fx.column(2));
    fx.observer.clear();

    fx.base.insertRows(tukt::IndexRange{1, 2});
    EXPECT_EQ("{ version 0 rowInserts [(1, 2)] }", fx.lastEvent());
    EXPECT_EQ(6, fx.view->numRows());
    EXPECT_EQ(0u, fx.view->cellFlags(1, 2));  // computed on first read
    fx.base.setValue(1, 0, Datum::createInteger(20));
    EXPECT_EQ("0 40 error(1) 2 -1 6", fx.column(2));  // row 2's v_a is null

    fx.base.removeRows(tukt::IndexRange{0, 2});
    EXPECT_EQ(4, fx.view->numRows());
    EXPECT_EQ("2 -1 6", fx.cell(1, 2) + " " + fx.cell(2, 2) + " " + fx.cell(3, 2));

    fx.base.moveRows(tukt::IndexMove{0, 3, 1});
    EXPECT_EQ("6 2 -1", fx.cell(0, 2) + " " + fx.cell(2, 2) + " " + fx.cell(3, 2));
    fx.observer.clear();
    fx.base.setValue(0, 0, Datum::createInteger(5));
    EXPECT_EQ("{ version 0 cellUpdates [(0, 1, 0, 1) (0, 1, 2, 1)] }", fx.lastEvent());
    EXPECT_EQ("10", fx.cell(0, 2));
}

TEST(WorksheetViewTableTransformer, CellsReadingTheirRowFollowRowChanges)
{
    struct Case {
        int                                    line;
        const char                            *formula;
        int                                    rows;
        std::function<void(tukb::BasicTable *)> change;
        const char                            *before;
        const char                            *after;
        const char                            *event;
    } cases[] = {
        {__LINE__, "row()", 4, [](auto *b) { b->moveRows(tukt::IndexMove{0, 3, 1}); },
         "0 1 2 3", "0 1 2 3", "{ version 0 rowMoves [(0, 3, 1)] cellUpdates [(0, 4, 2, 1)] }"},
        {__LINE__, ". * 10", 4, [](auto *b) { b->removeRows(tukt::IndexRange{1, 1}); },
         "0 10 20 30", "0 10 20", "{ version 0 rowDeletes [(1, 1)] cellUpdates [(1, 2, 2, 1)] }"},
        {__LINE__, "rows()", 3, [](auto *b) { b->insertRows(tukt::IndexRange{1, 2}); },
         "3 3 3", "5 5 5 5 5",
         "{ version 0 rowInserts [(1, 2)] cellUpdates [(0, 1, 2, 1) (3, 2, 2, 1)] }"},
        // Another row's value, found through the row functions.
        {__LINE__, "v_b[rows() - 1 - row()]", 4,
         [](auto *b) { b->moveRows(tukt::IndexMove{0, 3, 1}); }, "30 20 10 0",
         "20 10 0 30", "{ version 0 rowMoves [(0, 3, 1)] cellUpdates [(0, 4, 2, 1)] }"},
        // A same-row read travels with its row: nothing to recompute.
        {__LINE__, "v_b[row()] + 1", 4, [](auto *b) { b->moveRows(tukt::IndexMove{0, 3, 1}); },
         "1 11 21 31", "31 1 11 21", "{ version 0 rowMoves [(0, 3, 1)] }"},
    };
    for (const Case &test : cases) {
        Fixture fx(test.rows);
        fx.view->appendColumn("c", test.formula);
        EXPECT_EQ(test.before, fx.column(2)) << test.line;
        fx.observer.clear();
        test.change(&fx.base);
        EXPECT_EQ(test.event, fx.lastEvent()) << test.line;
        EXPECT_EQ(test.after, fx.column(2)) << test.line;
    }
}

TEST(WorksheetViewTableTransformer, TheRowCountAfterInsertsThenDeletes)
{
    Fixture fx(3);
    fx.view->appendColumn("n", "rows()");
    fx.view->appendColumn("reader", "n[row()] + 100");  // follows it in its row
    EXPECT_EQ("3 3 3", fx.column(2));
    EXPECT_EQ("103 103 103", fx.column(3));
    fx.base.insertRows(tukt::IndexRange{1, 2});
    EXPECT_EQ("{ version 0 rowInserts [(1, 2)] cellUpdates [(0, 1, 2, 2) (3, 2, 2, 2)] }",
              fx.lastEvent());
    EXPECT_EQ("5 5 5 5 5", fx.column(2));
    EXPECT_EQ("105 105 105 105 105", fx.column(3));
    fx.base.removeRows(tukt::IndexRange{0, 4});
    EXPECT_EQ("{ version 0 rowDeletes [(0, 4)] cellUpdates [(0, 1, 2, 2)] }", fx.lastEvent());
    EXPECT_EQ("1", fx.column(2));
    EXPECT_EQ("101", fx.column(3));
    // A static value ignores the count.
    fx.view->setValue(0, 2, Datum::createInteger(7));
    fx.base.appendRows(1);
    EXPECT_EQ("7 2", fx.column(2));
}

TEST(WorksheetViewTableTransformer, CellsReadingTheirColumnFollowColumnChanges)
{
    Fixture fx(2);
    fx.view->appendColumn("where", "col() * 10 + cols()");
    EXPECT_EQ("23 23", fx.column(2));
    fx.observer.clear();

    const tukp::ColumnInfo inserted("v_n", tukp::ColumnType::e_UNKNOWN);
    fx.base.insertCols(0, &inserted, 1);
    EXPECT_EQ("{ version 0 columnInserts [(0, 1)] cellUpdates [(0, 2, 3, 1)] }",
              fx.lastEvent());
    EXPECT_EQ("34 34", fx.column(3));

    fx.base.removeCols({0, 2});
    EXPECT_EQ("{ version 0 columnDeletes [(0, 2)] cellUpdates [(0, 2, 1, 1)] }",
              fx.lastEvent());
    EXPECT_EQ("12 12", fx.column(1));

    // The view's own columns count too.
    fx.view->appendColumn("more", "cols()");
    EXPECT_EQ("{ version 0 columnInserts [(2, 1)] cellUpdates [(0, 2, 1, 1)] }",
              fx.lastEvent());
    EXPECT_EQ("13 13", fx.column(1));
    EXPECT_EQ("3 3", fx.column(2));
    const tukp::ColumnInfo first("first", tukp::ColumnType::e_ANY);
    EXPECT_EQ(0, fx.view->insertColumns(1, &first, 1));
    EXPECT_EQ("{ version 0 columnInserts [(1, 1)] cellUpdates [(0, 2, 2, 2)] }",
              fx.lastEvent());
    EXPECT_EQ("24 24", fx.column(2));
    EXPECT_EQ("4 4", fx.column(3));
    // A column inserted after "at" leaves its col() as it was.
    fx.view->appendColumn("at", "col()");
    EXPECT_EQ("4 4", fx.column(4));
    EXPECT_EQ("5 5", fx.column(3));
    EXPECT_EQ("25 25", fx.column(2));
    const tukp::ColumnInfo last("last", tukp::ColumnType::e_ANY);
    EXPECT_EQ(0, fx.view->insertColumns(5, &last, 1));
    EXPECT_EQ("{ version 0 columnInserts [(5, 1)] cellUpdates [(0, 2, 2, 2)] }",
              fx.lastEvent());
    EXPECT_EQ("26 26", fx.column(2));
    EXPECT_EQ("6 6", fx.column(3));
    EXPECT_EQ("4 4", fx.column(4));
}

TEST(WorksheetViewTableTransformer, RowDeletesInTheMiddleKeepTheOtherRows)
{
    tukx::TestScriptedTable base({"v_a"});
    for (int r = 0; r < 6; ++r) {
        base.appendRow({Datum::createInteger(r)});
    }
    WorksheetViewTableTransformer view(
        kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr));
    view.appendColumn("c", "v_a[row()] + 100");
    // Two ranges in one event, highest first, none at the ends.
    const tukt::IndexRange deletes[] = {{4, 1}, {1, 2}};
    tukt::TableEvent       event;
    event.rowDeletes = tukt::Span<tukt::IndexRange>(deletes, 2);
    ASSERT_TRUE(base.applyAndEmit(event));
    ASSERT_EQ(3, view.numRows());
    const char *expected[] = {"100", "103", "105"};
    for (int r = 0; r < 3; ++r) {
        kemd::ManagedDatum value;
        view.getValue(&value, r, 1);
        EXPECT_EQ(expected[r], printed(value.datum())) << r;
    }
}

TEST(WorksheetViewTableTransformer, ACompoundEventAppliesEachPartInTurn)
{
    tukx::TestScriptedTable base({"v_a", "v_x"});
    for (int r = 0; r < 3; ++r) {
        base.appendRow({Datum::createInteger(r), Datum::createInteger(-r)});
    }
    WorksheetViewTableTransformer view(
        kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr));
    tukpi::TestTableObserver observer;
    view.appendObserver(&observer);
    view.appendColumn("c", "v_a[row()] + 1");
    kemd::ManagedDatum value;
    for (int r = 0; r < 3; ++r) {
        view.getValue(&value, r, 2);
    }
    // Drop "v_x" and row 0, insert a row at 1, then update the new row 0.
    const tukt::IndexRange columnDeletes[] = {{1, 1}};
    const tukt::IndexRange rowDeletes[]    = {{0, 1}};
    const tukt::IndexRange rowInserts[]    = {{1, 1}};
    const tukt::CellRange  updates[]       = {{0, 1, 0, 1}};
    tukt::TableEvent       event;
    event.columnDeletes = tukt::Span<tukt::IndexRange>(columnDeletes, 1);
    event.rowDeletes    = tukt::Span<tukt::IndexRange>(rowDeletes, 1);
    event.rowInserts    = tukt::Span<tukt::IndexRange>(rowInserts, 1);
    event.cellUpdates   = tukt::Span<tukt::CellRange>(updates, 1);
    ASSERT_TRUE(base.apply(event));
    base.put(0, 0, Datum::createInteger(50));
    base.put(1, 0, Datum::createInteger(7));
    base.emit(event);
    EXPECT_EQ("{ version 0 columnDeletes [(1, 1)] rowDeletes [(0, 1)] rowInserts [(1, 1)] "
              "cellUpdates [(0, 1, 0, 2)] }",
              observer.events().back());
    ASSERT_EQ(2, view.numColumns());
    ASSERT_EQ(3, view.numRows());
    EXPECT_EQ(0u, view.cellFlags(1, 1));  // the new row, not computed yet
    const char *expected[] = {"51", "8", "3"};
    for (int r = 0; r < 3; ++r) {
        view.getValue(&value, r, 1);
        EXPECT_EQ(expected[r], printed(value.datum())) << r;
    }
}

// The view over the scripted base in either moves encoding follows a
// mirror of the base that applies the same events.
TEST(WorksheetViewTableTransformer, RangeFormMovesAreAppliedAsTriples)
{
    for (int version : {0, 1}) {
        tukx::TestScriptedTable base({"v_a", "v_b"});
        for (int r = 0; r < 5; ++r) {
            base.appendRow({Datum::createInteger(r), Datum::createInteger(100 + r)});
        }
        WorksheetViewTableTransformer view(
            kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr));
        tukpi::TestTableObserver observer;
        view.appendObserver(&observer);
        view.appendColumn("c", "v_a[row()] * 10");
        kemd::ManagedDatum value;
        for (int r = 0; r < 5; ++r) {
            view.getValue(&value, r, 2);
        }
        view.setValue(4, 2, Datum::createInteger(-4));  // static: travels with its row
        tukx::TestTableShadow mirror(&view);  // replays the view's events
        view.appendObserver(&mirror);
        ASSERT_TRUE(base.moveRows({4, 0, 3, 1, 2}, version));
        EXPECT_EQ("", mirror.failure()) << version;
        const std::string expected[] = {"-4", "0", "30", "10", "20"};
        for (int r = 0; r < 5; ++r) {
            view.getValue(&value, r, 2);
            EXPECT_EQ(expected[r], printed(value.datum())) << version << " " << r;
            kemd::ManagedDatum key;
            view.getValue(&key, r, 0);
            kemd::ManagedDatum mirror;
            base.getValue(&mirror, r, 0);
            EXPECT_EQ(printed(mirror.datum()), printed(key.datum()));
        }
        // The translated event carries the moves as triples.
        EXPECT_NE(std::string::npos, observer.events().back().find("rowMoves"))
            << observer.events().back();
        EXPECT_EQ(std::string::npos, observer.events().back().find("rowMoveRanges"));

        ASSERT_TRUE(base.moveColumns({1, 0}, version));
        EXPECT_EQ("v_b", std::string(view.columnInfo(0).name));
        view.getValue(&value, 1, 2);
        EXPECT_EQ("0", printed(value.datum()));
        ASSERT_TRUE(base.setCells(1, 1, {Datum::createInteger(3)}));
        EXPECT_EQ("{ version 0 cellUpdates [(1, 1, 1, 2)] }", observer.events().back());
        view.getValue(&value, 1, 2);
        EXPECT_EQ("30", printed(value.datum()));
        EXPECT_EQ("", mirror.failure()) << version;
        EXPECT_TRUE(mirror.check("end"));
        view.removeObserver(&mirror);
    }
}

// Random events of cell updates only (overlapping, empty, out of order)
// reach two views alike; the second view's copy carries an identity row
// order as well, which takes the general translation.  Both emit the same
// events and read the same cells.
TEST(WorksheetViewTableTransformer, CellUpdatesTranslateAsTheGeneralPath)
{
    const int k_ROWS = 7;
    struct Side {
        tukx::TestScriptedTable                        base{{"v_a", "v_b", "v_c"}};
        std::unique_ptr<WorksheetViewTableTransformer> view;
        tukpi::TestTableObserver                       observer;
    };
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        Side         sides[2];
        for (Side &side : sides) {
            for (int r = 0; r < k_ROWS; ++r) {
                side.base.appendRow({Datum::createInteger(r), Datum::createInteger(10 * r),
                                     Datum::createInteger(100 * r)});
            }
            side.view = std::make_unique<WorksheetViewTableTransformer>(
                kyrma::ManagedPtr<tukp::Table>(&side.base, nullptr, nullptr));
            side.view->appendColumn("w_d", "v_a[row()] * 2 + v_b[row()]");
            side.view->appendColumn("w_e", "w_d[row()] + v_c[row()]");
            side.view->appendColumn("w_f", "v_c[row()] - v_a[row()]");
            side.view->setValue(3, 5, Datum::createInteger(-3));  // static
            side.view->appendObserver(&side.observer);
        }
        const tukt::IndexRange identity{0, k_ROWS};
        for (int step = 0; step < 40; ++step) {
            std::vector<tukt::CellRange> updates;
            for (int n = int(random() % 6); n > 0; --n) {
                const int row    = int(random() % k_ROWS);
                const int column = int(random() % 3);
                updates.push_back(tukt::CellRange{
                    row, random() % 8 == 0 ? 0 : 1 + int(random() % unsigned(k_ROWS - row)),
                    column, 1 + int(random() % unsigned(3 - column))});
            }
            std::vector<std::pair<int, int>> reads;
            for (int n = int(random() % 12); n > 0; --n) {
                reads.emplace_back(int(random() % k_ROWS), 3 + int(random() % 3));
            }
            const int value = int(random() % 50);
            for (int s = 0; s < 2; ++s) {
                Side &side = sides[s];
                side.observer.clear();
                kemd::ManagedDatum cell;
                for (const auto &[r, c] : reads) {
                    side.view->getValue(&cell, r, c);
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
                event.cellUpdates = tukt::Span<tukt::CellRange>(updates.data(), updates.size());
                if (s == 1) {
                    event.rowMoveRanges = tukt::Span<tukt::IndexRange>(&identity, 1);
                }
                side.base.emit(event);
            }
            ASSERT_EQ(sides[0].observer.events(), sides[1].observer.events())
                << "seed " << seed << " step " << step;
            for (int r = 0; r < k_ROWS; ++r) {
                for (int c = 3; c < 6; ++c) {
                    // Read without observing, so that silent cells stay so.
                    kemd::ManagedDatum a, b;
                    a.adopt(sides[0].view->sequenceValue(r, c, a.allocator()));
                    b.adopt(sides[1].view->sequenceValue(r, c, b.allocator()));
                    ASSERT_EQ(printed(a.datum()), printed(b.datum()))
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                }
            }
        }
        for (Side &side : sides) {
            side.view->removeObserver(&side.observer);
        }
    }
}

// Random formulas (chains, same-row cycles, reads of other rows and of the
// row number), static cells, reads and base changes reach two views alike:
// cell updates of several rectangles, often reaching one dependant from two
// of them, go to the first view as they are (one invalidation pass for the
// whole event) and to the second with an identity row order (one pass per
// rectangle); row inserts, removes and moves go to both.  Both emit the
// same events, keep the same flags on every cell and read the same values.
TEST(WorksheetViewTableTransformer, OneInvalidationPassAnswersAsOnePerRectangle)
{
    static const char *const k_FORMULAS[] = {
        "v_a[row()] * 2 + v_b[row()]", "w_d[row()] + v_c[row()]", "w_e[row()] - 1",
        "w_g[row()] + v_a[row()]",     "w_f[row()] + 1",          "v_a[row() - 1] + v_b[.]",
        "row() + v_c[row()]",          "w_d[row()] * w_e[row()]", "v_b[row()]"};
    const int k_FORMULA_COUNT = int(sizeof k_FORMULAS / sizeof *k_FORMULAS);
    const int k_COMPUTED      = 4;  // w_d, w_e, w_f, w_g at 3 to 6
    // Keeps the cells of the last event's cell updates as well.
    struct Observer : tukpi::TestTableObserver {
        void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
        {
            TestTableObserver::processEvent(table, event);
            updated.clear();
            for (const tukt::CellRange &range : event.cellUpdates) {
                for (int r = range.rowStart; r < range.rowStart + range.rowCount; ++r) {
                    for (int c = range.columnStart; c < range.columnStart + range.columnCount;
                         ++c) {
                        updated.emplace_back(r, c);
                    }
                }
            }
        }
        std::vector<std::pair<int, int>> updated;
    };
    struct Side {
        tukx::TestScriptedTable                        base{{"v_a", "v_b", "v_c"}};
        std::unique_ptr<WorksheetViewTableTransformer> view;
        Observer                                       observer;
    };
    int reached = 0;  // events whose rectangles reached one observed cell twice
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 random(seed);
        const int    rows = 3 + int(random() % 6);
        const char  *formulas[k_COMPUTED];
        for (const char *&formula : formulas) {
            formula = k_FORMULAS[random() % unsigned(k_FORMULA_COUNT)];
        }
        Side sides[2];
        for (Side &side : sides) {
            for (int r = 0; r < rows; ++r) {
                side.base.appendRow({Datum::createInteger(r), Datum::createInteger(10 * r),
                                     Datum::createInteger(100 * r)});
            }
            side.view = std::make_unique<WorksheetViewTableTransformer>(
                kyrma::ManagedPtr<tukp::Table>(&side.base, nullptr, nullptr));
            const char *const names[k_COMPUTED] = {"w_d", "w_e", "w_f", "w_g"};
            for (int k = 0; k < k_COMPUTED; ++k) {
                side.view->appendColumn(names[k], formulas[k]);
            }
            side.view->appendObserver(&side.observer);
        }
        for (int step = 0; step < 60; ++step) {
            const int rowCount = sides[0].base.numRows();
            const unsigned kind = random() % 10;
            std::vector<std::pair<int, int>> reads;
            for (int n = int(random() % 10); n > 0 && rowCount > 0; --n) {
                reads.emplace_back(int(random() % unsigned(rowCount)),
                                   3 + int(random() % unsigned(k_COMPUTED)));
            }
            std::vector<tukt::CellRange> updates;
            for (int n = 1 + int(random() % 5); n > 0 && rowCount > 0; --n) {
                const int row    = int(random() % unsigned(rowCount));
                const int column = int(random() % 3);
                updates.push_back(tukt::CellRange{
                    row, 1 + int(random() % unsigned(std::min(2, rowCount - row))), column,
                    1 + int(random() % unsigned(3 - column))});
            }
            const int value    = int(random() % 50);
            const int position = rowCount > 0 ? int(random() % unsigned(rowCount)) : 0;
            std::vector<int> order(std::size_t(rowCount), 0);
            for (int r = 0; r < rowCount; ++r) {
                order[std::size_t(r)] = r;
            }
            std::shuffle(order.begin(), order.end(), random);
            const int staticRow    = position;
            const int staticColumn = 3 + int(random() % unsigned(k_COMPUTED));
            for (int s = 0; s < 2; ++s) {
                Side &side = sides[s];
                side.observer.clear();
                kemd::ManagedDatum cell;
                for (const auto &[r, c] : reads) {
                    side.view->getValue(&cell, r, c);
                }
                if (kind == 0) {
                    side.base.insertRows(position, {{Datum::createInteger(value)}});
                }
                else if (kind == 1 && rowCount > 1) {
                    side.base.removeRows(position, 1);
                }
                else if (kind == 2) {
                    side.base.moveRows(order, 0);
                }
                else if (kind == 3 && rowCount > 0) {
                    side.view->setValue(staticRow, staticColumn,
                                        value % 3 == 0 ? Datum::createNull()
                                                       : Datum::createInteger(value));
                }
                else if (!updates.empty()) {
                    for (const tukt::CellRange &range : updates) {
                        for (int r = range.rowStart; r < range.rowStart + range.rowCount; ++r) {
                            for (int c = range.columnStart;
                                 c < range.columnStart + range.columnCount; ++c) {
                                side.base.put(r, c, Datum::createInteger(value + r - c));
                            }
                        }
                    }
                    const tukt::IndexRange identity{0, rowCount};
                    tukt::TableEvent       event(s);
                    event.cellUpdates =
                        tukt::Span<tukt::CellRange>(updates.data(), updates.size());
                    if (s == 1) {
                        event.rowMoveRanges = tukt::Span<tukt::IndexRange>(&identity, 1);
                    }
                    if (s == 0) {
                        // Two rectangles on one row whose dependants are observed.
                        for (std::size_t i = 0; i < updates.size(); ++i) {
                            for (std::size_t j = i + 1; j < updates.size(); ++j) {
                                const tukt::CellRange &a = updates[i], &b = updates[j];
                                reached += a.rowStart < b.rowStart + b.rowCount
                                           && b.rowStart < a.rowStart + a.rowCount
                                           && !reads.empty();
                            }
                        }
                    }
                    side.base.emit(event);
                }
            }
            ASSERT_EQ(sides[0].observer.events(), sides[1].observer.events())
                << "seed " << seed << " step " << step;
            if (kind > 3 && !updates.empty()) {
                // Every base cell written is passed on, each once.
                std::vector<std::pair<int, int>> written, updated = sides[0].observer.updated;
                for (const tukt::CellRange &range : updates) {
                    for (int r = range.rowStart; r < range.rowStart + range.rowCount; ++r) {
                        for (int c = range.columnStart;
                             c < range.columnStart + range.columnCount; ++c) {
                            written.emplace_back(r, c);
                        }
                    }
                }
                std::sort(written.begin(), written.end());
                written.erase(std::unique(written.begin(), written.end()), written.end());
                std::sort(updated.begin(), updated.end());
                ASSERT_TRUE(std::adjacent_find(updated.begin(), updated.end()) == updated.end())
                    << "seed " << seed << " step " << step;
                ASSERT_TRUE(std::includes(updated.begin(), updated.end(), written.begin(),
                                          written.end()))
                    << "seed " << seed << " step " << step;
            }
            ASSERT_EQ(sides[0].view->numRows(), sides[1].view->numRows());
            for (int r = 0; r < sides[0].view->numRows(); ++r) {
                for (int c = 3; c < 3 + k_COMPUTED; ++c) {
                    ASSERT_EQ(sides[0].view->cellFlags(r, c), sides[1].view->cellFlags(r, c))
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                    kemd::ManagedDatum a, b;
                    a.adopt(sides[0].view->sequenceValue(r, c, a.allocator()));
                    b.adopt(sides[1].view->sequenceValue(r, c, b.allocator()));
                    ASSERT_EQ(printed(a.datum()), printed(b.datum()))
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                }
            }
        }
        for (Side &side : sides) {
            side.view->removeObserver(&side.observer);
        }
    }
    EXPECT_LT(100, reached);
}

// Updates of many cells of one base column, in row order, reach two views
// alike: the first gets each event as it is, the second with an identity
// row order, which takes it through the general translation.  The column's
// one reader ("w_c") reads its own column at other rows too (the cells
// after it, deeper than the nesting limit on a long view), has static cells
// and cells never read; the other computed column reads it only at other
// rows.  Events of other shapes (another column, rows out of order) come in
// between.  Both views emit the same events, keep the same flags on every
// cell and read the same values.
TEST(WorksheetViewTableTransformer, OneColumnUpdatesAnswerAsTheGeneralPath)
{
    static const char *const k_READERS[] = {
        "v_a[row()] * 2 + v_b[row()]", "v_a[row()] + w_c[row() - 1]",
        "IF(v_a[row()] > 20, v_a[row()], v_b[row()])", "v_a[row()] / (v_b[row()] - 30)",
        "w_c[row() + 1] + v_a[.]"};
    static const char *const k_OTHERS[] = {"v_b[row()] - 1", "w_c[row() - 1] * 3",
                                           "rows() + w_c[row() + 1]"};
    struct Side {
        tukx::TestScriptedTable                        base{{"v_a", "v_b"}};
        std::unique_ptr<WorksheetViewTableTransformer> view;
        tukpi::TestTableObserver                       observer;
    };
    int ordered = 0;  // one-column events in row order that reached an observed cell
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 random(seed);
        const int    rows   = seed % 6 == 0 ? 300 : 4 + int(random() % 12);
        const char  *reader = k_READERS[random() % 5];
        const char  *other  = k_OTHERS[random() % 3];
        Side         sides[2];
        for (Side &side : sides) {
            for (int r = 0; r < rows; ++r) {
                side.base.appendRow(
                    {Datum::createInteger(r % 40), Datum::createInteger(10 * (r % 7))});
            }
            side.view = std::make_unique<WorksheetViewTableTransformer>(
                kyrma::ManagedPtr<tukp::Table>(&side.base, nullptr, nullptr));
            side.view->appendColumn("w_c", reader);
            side.view->appendColumn("w_d", other);
            side.view->appendObserver(&side.observer);
        }
        for (int step = 0; step < 40; ++step) {
            const unsigned kind = random() % 8;
            std::vector<std::pair<int, int>> reads;
            for (int n = int(random() % unsigned(rows)); n > 0; --n) {
                reads.emplace_back(int(random() % unsigned(rows)), 2 + int(random() % 2));
            }
            std::vector<tukt::CellRange> updates;
            if (kind < 5) {
                // Column 0 (rarely 1) in row order, apart or touching.
                const int column = random() % 10 == 0 ? 1 : 0;
                for (int row = int(random() % 3); row < rows; row += int(random() % 4)) {
                    const int count = random() % 8 == 0 ? rows - row
                                                        : 1 + int(random() % 3u);
                    updates.push_back({row, std::min(count, rows - row), column, 1});
                    row += updates.back().rowCount;
                }
            }
            else {
                for (int n = 1 + int(random() % 4); n > 0; --n) {
                    const int row = int(random() % unsigned(rows));
                    updates.push_back(
                        {row, 1 + int(random() % unsigned(std::min(3, rows - row))),
                         int(random() % 2), 1 + int(random() % 2)});
                    updates.back().columnCount =
                        std::min(updates.back().columnCount, 2 - updates.back().columnStart);
                }
            }
            const int value        = int(random() % 50);
            const int staticRow    = int(random() % unsigned(rows));
            const int staticChoice = int(random() % 6);
            for (int s = 0; s < 2; ++s) {
                Side &side = sides[s];
                side.observer.clear();
                kemd::ManagedDatum cell;
                for (const auto &[r, c] : reads) {
                    side.view->getValue(&cell, r, c);
                }
                if (staticChoice == 0) {
                    side.view->setValue(staticRow, 2,
                                        value % 2 ? Datum::createNull()
                                                  : Datum::createInteger(value));
                }
                for (const tukt::CellRange &range : updates) {
                    for (int r = range.rowStart; r < range.rowStart + range.rowCount; ++r) {
                        for (int c = range.columnStart;
                             c < range.columnStart + range.columnCount; ++c) {
                            side.base.put(r, c,
                                          value % 9 == 0 ? Datum::createDouble(value / 4.0)
                                                         : Datum::createInteger(value + r));
                        }
                    }
                }
                const tukt::IndexRange identity{0, rows};
                tukt::TableEvent       event(s);
                event.cellUpdates = tukt::Span<tukt::CellRange>(updates.data(), updates.size());
                if (s == 1) {
                    event.rowMoveRanges = tukt::Span<tukt::IndexRange>(&identity, 1);
                }
                side.base.emit(event);
            }
            ordered += kind < 5 && !updates.empty() && updates[0].columnStart == 0
                       && !reads.empty();
            ASSERT_EQ(sides[0].observer.events(), sides[1].observer.events())
                << "seed " << seed << " step " << step;
            for (int r = 0; r < rows; ++r) {
                for (int c = 2; c < 4; ++c) {
                    ASSERT_EQ(sides[0].view->cellFlags(r, c), sides[1].view->cellFlags(r, c))
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                    kemd::ManagedDatum a, b;
                    a.adopt(sides[0].view->sequenceValue(r, c, a.allocator()));
                    b.adopt(sides[1].view->sequenceValue(r, c, b.allocator()));
                    ASSERT_EQ(printed(a.datum()), printed(b.datum()))
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                }
            }
        }
        for (Side &side : sides) {
            side.view->removeObserver(&side.observer);
        }
    }
    EXPECT_LT(400, ordered);
}

// A view over a scripted base with an observer that reads random cells of
// the view on every event and, on some, writes base cells and sends their
// event from inside, once deep; `index` 1 sends every event with an
// identity row order (the general path), 0 as it is.
struct WritingSide : tukp::TableObserver {
    tukx::TestScriptedTable                        base{{"v_a", "v_b"}};
    std::unique_ptr<WorksheetViewTableTransformer> view;
    tukpi::TestTableObserver                       observer;
    int                                            index   = 0;
    int                                            rows    = 0;
    std::mt19937                                   random;
    bool                                           pending = false;
    int                                            sent    = 0;   // from inside

    // Rectangles of column 0 in row order, apart or touching.
    static std::vector<tukt::CellRange> columnUpdates(std::mt19937 &random, int rows)
    {
        std::vector<tukt::CellRange> updates;
        for (int row = int(random() % 3); row < rows; row += int(random() % 5)) {
            const int count = random() % 10 == 0 ? rows - row : 1 + int(random() % 3u);
            updates.push_back({row, std::min(count, rows - row), 0, 1});
            row += updates.back().rowCount;
        }
        return updates;
    }

    // Writes the cells of `updates` from `value` and sends their event.
    void send(const std::vector<tukt::CellRange> &updates, int value)
    {
        for (const tukt::CellRange &range : updates) {
            for (int r = range.rowStart; r < range.rowStart + range.rowCount; ++r) {
                for (int c = range.columnStart; c < range.columnStart + range.columnCount; ++c) {
                    base.put(r, c,
                             value % 9 == 0    ? Datum::createDouble(value / 4.0)
                             : value % 13 == 0 ? Datum::createStringRef("x", 1, nullptr)
                                               : Datum::createInteger(value + r));
                }
            }
        }
        const tukt::IndexRange identity{0, rows};
        tukt::TableEvent       event(index);
        event.cellUpdates = tukt::Span<tukt::CellRange>(updates.data(), updates.size());
        if (index == 1) {
            event.rowMoveRanges = tukt::Span<tukt::IndexRange>(&identity, 1);
        }
        base.emit(event);
    }

    void setEventPending(const tukp::Table *) override { pending = true; }
    bool isEventPending() const override { return pending; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &) override
    {
        pending = false;
        kemd::ManagedDatum cell;
        for (int n = int(random() % 4); n > 0; --n) {
            view->getValue(&cell, int(random() % unsigned(rows)), 2 + int(random() % 2));
        }
        if (sent == 0 && random() % 3 == 0) {
            ++sent;   // the event sent here comes back here: no more from it
            send(columnUpdates(random, rows), int(random() % 60));
        }
    }
};

// Base updates of one column reach two views alike: the first gets each
// event as it is, the second with an identity row order (the general
// path).  The written column's one reader reads only its base row (one
// pass marks and recomputes its cells) or not; a second computed column
// reads the first at other rows, or another base column.  An observer of
// each view reads cells of it on every event and writes and sends from
// inside on some (`WritingSide`).  Both views emit the same events, keep
// the same flags on every cell and read the same values.
TEST(WorksheetViewTableTransformer, OnePassLeafColumnsAnswerAsTheGeneralPathUnderObserversThatWrite)
{
    static const char *const k_READERS[] = {
        "v_a[row()] * 2 + v_b[row()]", "v_a[row()] / (v_b[row()] - 30)",
        "-v_a[.] + 3 * v_b[row()] - row()", "v_b[row()] - v_a[row()] * v_a[row()]",
        "v_a[row()] + rows() + cols()", "v_a[row()] + w_c[row() - 1]",
        "w_c[row() + 1] + v_a[.]"};
    static const char *const k_OTHERS[] = {"w_c[row() + 1] * 2", "rows() + w_c[row() - 1]",
                                           "v_b[row()] - 1"};
    int sent = 0;   // events sent from inside an observer
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937 random(seed * 7919);
        const int    rows   = seed % 5 == 0 ? 300 : 4 + int(random() % 16);
        const char  *reader = k_READERS[random() % std::size(k_READERS)];
        const char  *other  = k_OTHERS[random() % std::size(k_OTHERS)];
        WritingSide  sides[2];
        for (int s = 0; s < 2; ++s) {
            WritingSide &side = sides[s];
            side.index        = s;
            side.rows         = rows;
            for (int r = 0; r < rows; ++r) {
                side.base.appendRow(
                    {Datum::createInteger(r % 40), Datum::createInteger(10 * (r % 7))});
            }
            side.view = std::make_unique<WorksheetViewTableTransformer>(
                kyrma::ManagedPtr<tukp::Table>(&side.base, nullptr, nullptr));
            side.view->appendColumn("w_c", reader);
            side.view->appendColumn("w_d", other);
            side.view->appendObserver(&side.observer);
            side.view->appendObserver(&side);
        }
        for (int step = 0; step < 40; ++step) {
            std::vector<std::pair<int, int>> reads;
            for (int n = int(random() % unsigned(rows)); n > 0; --n) {
                reads.emplace_back(int(random() % unsigned(rows)), 2 + int(random() % 2));
            }
            const std::vector<tukt::CellRange> updates = WritingSide::columnUpdates(random, rows);
            const int                          value   = int(random() % 60);
            const unsigned                     inside  = unsigned(random());
            for (WritingSide &side : sides) {
                side.observer.clear();
                side.random.seed(inside);
                side.sent = 0;
                kemd::ManagedDatum cell;
                for (const auto &[r, c] : reads) {
                    side.view->getValue(&cell, r, c);
                }
                side.send(updates, value);
            }
            ASSERT_EQ(sides[0].observer.events(), sides[1].observer.events())
                << "seed " << seed << " step " << step;
            ASSERT_EQ(sides[0].sent, sides[1].sent) << "seed " << seed << " step " << step;
            for (int r = 0; r < rows; ++r) {
                for (int c = 2; c < 4; ++c) {
                    ASSERT_EQ(sides[0].view->cellFlags(r, c), sides[1].view->cellFlags(r, c))
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                    kemd::ManagedDatum a, b;
                    a.adopt(sides[0].view->sequenceValue(r, c, a.allocator()));
                    b.adopt(sides[1].view->sequenceValue(r, c, b.allocator()));
                    ASSERT_EQ(printed(a.datum()), printed(b.datum()))
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                }
            }
            sent += sides[0].sent;
        }
        for (WritingSide &side : sides) {
            side.view->removeObserver(&side);
            side.view->removeObserver(&side.observer);
        }
    }
    EXPECT_LT(100, sent);
}

// Transactions of writes to one column of a stored base reach a view
// whose written column's one reader reads only its base row (one pass
// marks and recomputes its cells), observed or not, as the same updates
// reach a view over a scripted base with an identity row order (the
// general path).  Both views emit the same events while observed, and keep
// the same flags and values on every cell either way.
TEST(WorksheetViewTableTransformer, StoredBaseOnePassAnswersAsTheGeneralPathObservedOrNot)
{
    static const char *const k_READERS[] = {"v_a[row()] * 2 + v_b[row()]",
                                            "v_a[row()] / (v_b[row()] - 30)",
                                            "-v_a[.] + 3 * v_b[row()] - row()"};
    int unseen = 0;  // one-column events while the views were not observed
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937                 random(seed * 104729);
        const int                    rows   = seed % 5 == 0 ? 300 : 4 + int(random() % 16);
        const char                  *reader = k_READERS[random() % std::size(k_READERS)];
        tukb::BasicTable             stored;
        tukx::TestScriptedTable      scripted{{"v_a", "v_b"}};
        const tukp::ColumnInfo       columns[] = {
            tukp::ColumnInfo("v_a", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("v_b", tukp::ColumnType::e_UNKNOWN)};
        stored.insertCols(0, columns, 2);
        stored.appendRows(rows);
        for (int r = 0; r < rows; ++r) {
            const Datum a = Datum::createInteger(r % 40), b = Datum::createInteger(10 * (r % 7));
            stored.setValue(r, 0, a);
            stored.setValue(r, 1, b);
            scripted.appendRow({a, b});
        }
        WorksheetViewTableTransformer views[2] = {
            WorksheetViewTableTransformer(kyrma::ManagedPtr<tukp::Table>(&stored, nullptr, nullptr)),
            WorksheetViewTableTransformer(
                kyrma::ManagedPtr<tukp::Table>(&scripted, nullptr, nullptr))};
        tukpi::TestTableObserver observers[2];
        bool                     observed = random() % 2 == 0;
        for (int s = 0; s < 2; ++s) {
            views[s].appendColumn("w_c", reader);
            if (observed) {
                views[s].appendObserver(&observers[s]);
            }
        }
        for (int step = 0; step < 50; ++step) {
            const unsigned choice = random() % 8;
            if (choice == 0) {
                observed = !observed;
                for (int s = 0; s < 2; ++s) {
                    if (observed) {
                        views[s].appendObserver(&observers[s]);
                    }
                    else {
                        views[s].removeObserver(&observers[s]);
                    }
                }
                continue;
            }
            // Some cells read (observed) first, on both sides alike.
            for (int n = int(random() % unsigned(rows)); n > 0; --n) {
                const int          r = int(random() % unsigned(rows));
                kemd::ManagedDatum a, b;
                views[0].getValue(&a, r, 2);
                views[1].getValue(&b, r, 2);
                ASSERT_EQ(printed(a.datum()), printed(b.datum()))
                    << "seed " << seed << " step " << step << " row " << r;
            }
            observers[0].clear();
            observers[1].clear();
            // Cells of column 0 in row order, apart or touching; a value
            // written may equal the one it replaces.
            std::vector<tukt::CellRange> updates;
            stored.beginTransaction();
            for (int row = int(random() % 3); row < rows; row += 1 + int(random() % 6)) {
                const int   value = int(random() % 12);
                const Datum datum = value == 11 ? Datum::createDouble(2.5)
                                                : Datum::createInteger(value);
                stored.setValue(row, 0, datum);
                scripted.put(row, 0, datum);
                updates.push_back({row, 1, 0, 1});
            }
            stored.endTransaction();
            const tukt::IndexRange identity{0, rows};
            tukt::TableEvent       event(0);
            event.cellUpdates   = tukt::Span<tukt::CellRange>(updates.data(), updates.size());
            event.rowMoveRanges = tukt::Span<tukt::IndexRange>(&identity, 1);
            scripted.emit(event);
            unseen += !observed;
            ASSERT_EQ(observers[0].events(), observers[1].events())
                << "seed " << seed << " step " << step;
            for (int r = 0; r < rows; ++r) {
                ASSERT_EQ(views[0].cellFlags(r, 2), views[1].cellFlags(r, 2))
                    << "seed " << seed << " step " << step << " row " << r;
                kemd::ManagedDatum a, b;
                a.adopt(views[0].sequenceValue(r, 2, a.allocator()));
                b.adopt(views[1].sequenceValue(r, 2, b.allocator()));
                ASSERT_EQ(printed(a.datum()), printed(b.datum()))
                    << "seed " << seed << " step " << step << " row " << r;
            }
        }
        if (observed) {
            for (int s = 0; s < 2; ++s) {
                views[s].removeObserver(&observers[s]);
            }
        }
    }
    EXPECT_LT(200, unseen);
}

// Writes of one base cell (the usual edit) reach two views alike: the
// first gets each event as it is, the second with an identity row order,
// which takes it through the invalidation queue.  The formulas give a
// written column no reader, one reader read by none, one reader read by
// another, two readers, or a reader in a same-row cycle; static cells and
// cells never read come in between.  Both views emit the same events,
// keep the same flags on every cell and read the same values.
TEST(WorksheetViewTableTransformer, OneCellWritesAnswerAsTheGeneralPath)
{
    // Each formula with the view columns it reads in its row (bit i:
    // column i; 0 to 2 base, 3 to 5 computed).
    static const struct {
        const char *text;
        unsigned    reads;
    } k_FORMULAS[] = {{"v_a[row()] * 2 + v_b[row()]", 1 | 2},
                      {"v_b[row()] - 1", 2},
                      {"v_c[row()]", 4},
                      {"w_d[row()] + v_c[row()]", 8 | 4},
                      {"w_e[row()] * 2", 16},
                      {"v_a[row() - 1] + 1", 0},
                      {"row() + v_a[.]", 1},
                      {"w_f[row()] + v_a[row()]", 32 | 1},
                      {"IF(v_c[row()] > 5, w_d[row()], 0)", 4 | 8},
                      {"7", 0}};
    const int   k_FORMULA_COUNT = int(sizeof k_FORMULAS / sizeof *k_FORMULAS);
    const int   k_COMPUTED      = 3;  // w_d, w_e, w_f at 3 to 5
    const char *k_NAMES[]       = {"w_d", "w_e", "w_f"};
    struct Side {
        tukx::TestScriptedTable                        base{{"v_a", "v_b", "v_c"}};
        std::unique_ptr<WorksheetViewTableTransformer> view;
        tukpi::TestTableObserver                       observer;
    };
    int alone = 0;  // writes whose column one observed leaf cell reads
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        const int    rows = 2 + int(random() % 5);
        int          chosen[k_COMPUTED];
        for (int &formula : chosen) {
            formula = int(random() % unsigned(k_FORMULA_COUNT));
        }
        Side sides[2];
        for (Side &side : sides) {
            for (int r = 0; r < rows; ++r) {
                side.base.appendRow({Datum::createInteger(r), Datum::createInteger(10 * r),
                                     Datum::createInteger(100 * r)});
            }
            side.view = std::make_unique<WorksheetViewTableTransformer>(
                kyrma::ManagedPtr<tukp::Table>(&side.base, nullptr, nullptr));
            for (int k = 0; k < k_COMPUTED; ++k) {
                side.view->appendColumn(k_NAMES[k], k_FORMULAS[chosen[k]].text);
            }
            side.view->appendObserver(&side.observer);
        }
        // The computed columns reading view column `column` in their row.
        const auto readers = [&](int column) {
            std::vector<int> out;
            for (int k = 0; k < k_COMPUTED; ++k) {
                if (k_FORMULAS[chosen[k]].reads & (1u << column)) {
                    out.push_back(3 + k);
                }
            }
            return out;
        };
        for (int step = 0; step < 50; ++step) {
            std::vector<std::pair<int, int>> reads;
            for (int n = int(random() % 8); n > 0; --n) {
                reads.emplace_back(int(random() % unsigned(rows)),
                                   3 + int(random() % unsigned(k_COMPUTED)));
            }
            const unsigned kind   = random() % 12;
            const int      row    = int(random() % unsigned(rows));
            const int      column = int(random() % 3);
            const int      value  = int(random() % 7);
            // Now and then a write of no cell or of two: not one cell.
            const tukt::CellRange written{row, kind == 0 ? 0 : kind == 1 && row + 1 < rows ? 2 : 1,
                                          column, 1};
            const int staticColumn = 3 + int(random() % unsigned(k_COMPUTED));
            for (int s = 0; s < 2; ++s) {
                Side &side = sides[s];
                side.observer.clear();
                kemd::ManagedDatum cell;
                for (const auto &[r, c] : reads) {
                    side.view->getValue(&cell, r, c);
                }
                if (kind == 2) {
                    side.view->setValue(row, staticColumn,
                                        value % 2 ? Datum::createNull()
                                                  : Datum::createInteger(value));
                }
                if (s == 0 && written.rowCount == 1) {
                    const std::vector<int> direct = readers(column);
                    alone += direct.size() == 1 && readers(direct[0]).empty()
                             && (side.view->cellFlags(row, direct[0])
                                 & WorksheetViewTableTransformer::e_OBSERVED);
                }
                for (int r = row; r < row + written.rowCount; ++r) {
                    side.base.put(r, column, Datum::createInteger(value + r));
                }
                const tukt::IndexRange identity{0, rows};
                tukt::TableEvent       event(s);
                event.cellUpdates = tukt::Span<tukt::CellRange>(&written, 1);
                if (s == 1) {
                    event.rowMoveRanges = tukt::Span<tukt::IndexRange>(&identity, 1);
                }
                side.base.emit(event);
            }
            ASSERT_EQ(sides[0].observer.events(), sides[1].observer.events())
                << "seed " << seed << " step " << step;
            for (int r = 0; r < rows; ++r) {
                for (int c = 3; c < 3 + k_COMPUTED; ++c) {
                    ASSERT_EQ(sides[0].view->cellFlags(r, c), sides[1].view->cellFlags(r, c))
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                    // Read without observing, so that silent cells stay so.
                    kemd::ManagedDatum a, b;
                    a.adopt(sides[0].view->sequenceValue(r, c, a.allocator()));
                    b.adopt(sides[1].view->sequenceValue(r, c, b.allocator()));
                    ASSERT_EQ(printed(a.datum()), printed(b.datum()))
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                }
            }
        }
        for (Side &side : sides) {
            side.view->removeObserver(&side.observer);
        }
    }
    EXPECT_LT(200, alone);
}

// Updates of many base cells in one event (a transaction's scattered
// writes) reach two views alike: the first gets each event as it is, the
// second with an identity row order, which takes it through the
// invalidation queue.  The formulas mostly give the written columns
// readers that no column reads in its row (each reached cell found from
// the written one), now and then a chain or a same-row cycle; rectangles
// repeat cells, span columns, hold no row or reach past the last row, and
// two of them often reach one dependant.  Static cells and cells never read
// come in between.  Both views emit the same events, keep the same flags
// on every cell and read the same values.
TEST(WorksheetViewTableTransformer, ManyCellWritesAnswerAsTheGeneralPath)
{
    // Each formula with the view columns it reads in its row (bit i:
    // column i; 0 to 2 base, 3 to 5 computed).
    static const struct {
        const char *text;
        unsigned    reads;
    } k_FORMULAS[] = {{"v_a[row()] * 2 + v_b[row()]", 1 | 2},
                      {"v_b[row()] - 1", 2},
                      {"v_c[row()] + v_a[row()]", 4 | 1},
                      {"IF(v_c[row()] > 150, v_a[row()], v_b[row()])", 4 | 1 | 2},
                      {"row() + v_a[.]", 1},
                      {"v_a[row() - 1] + v_c[row()]", 4},
                      {"7", 0},
                      {"w_d[row()] + v_c[row()]", 8 | 4},
                      {"w_f[row()] * 2", 32}};
    const int   k_FORMULA_COUNT = int(sizeof k_FORMULAS / sizeof *k_FORMULAS);
    const int   k_LEAF_FORMULAS = 7;  // the first ones read no computed column
    const int   k_COMPUTED      = 3;  // w_d, w_e, w_f at 3 to 5
    const char *k_NAMES[]       = {"w_d", "w_e", "w_f"};
    struct Side {
        tukx::TestScriptedTable                        base{{"v_a", "v_b", "v_c"}};
        std::unique_ptr<WorksheetViewTableTransformer> view;
        tukpi::TestTableObserver                       observer;
    };
    int leaves = 0;  // events whose readers are all leaves, reaching an observed cell
    int chains = 0;  // events reaching a reader that is read in its row
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        const int    rows = 2 + int(random() % 9);
        int          chosen[k_COMPUTED];
        for (int &formula : chosen) {
            // Mostly leaves, so that most events take the direct way.
            formula = int(random() % unsigned(random() % 4 ? k_LEAF_FORMULAS : k_FORMULA_COUNT));
        }
        Side sides[2];
        for (Side &side : sides) {
            for (int r = 0; r < rows; ++r) {
                side.base.appendRow({Datum::createInteger(r), Datum::createInteger(10 * r),
                                     Datum::createInteger(100 * r)});
            }
            side.view = std::make_unique<WorksheetViewTableTransformer>(
                kyrma::ManagedPtr<tukp::Table>(&side.base, nullptr, nullptr));
            for (int k = 0; k < k_COMPUTED; ++k) {
                side.view->appendColumn(k_NAMES[k], k_FORMULAS[chosen[k]].text);
            }
            side.view->appendObserver(&side.observer);
        }
        // Whether a computed column reading view column `column` in its
        // row is read in its row by another.
        const auto chained = [&](int column) {
            for (int k = 0; k < k_COMPUTED; ++k) {
                if (!(k_FORMULAS[chosen[k]].reads & (1u << column))) {
                    continue;
                }
                for (int j = 0; j < k_COMPUTED; ++j) {
                    if (k_FORMULAS[chosen[j]].reads & (8u << k)) {
                        return true;
                    }
                }
            }
            return false;
        };
        for (int step = 0; step < 40; ++step) {
            std::vector<std::pair<int, int>> reads;
            for (int n = int(random() % 12); n > 0; --n) {
                reads.emplace_back(int(random() % unsigned(rows)),
                                   3 + int(random() % unsigned(k_COMPUTED)));
            }
            std::vector<tukt::CellRange> updates;
            for (int n = 2 + int(random() % 10); n > 0; --n) {
                const int row    = int(random() % unsigned(rows));
                const int column = int(random() % 3);
                const int width  = random() % 4 == 0 ? 1 + int(random() % unsigned(3 - column)) : 1;
                // Now and then no row, or rows past the last.
                const int height = random() % 10 == 0 ? int(random() % 3) * (rows - row + 1) : 1;
                updates.push_back(tukt::CellRange{row, height, column, width});
            }
            const int  value        = int(random() % 9);
            const bool makeStatic   = random() % 6 == 0;
            const int  staticRow    = int(random() % unsigned(rows));
            const int  staticColumn = 3 + int(random() % unsigned(k_COMPUTED));
            bool       anyChain = false, anyObserved = false;
            for (const tukt::CellRange &range : updates) {
                for (int c = range.columnStart; c < range.columnStart + range.columnCount; ++c) {
                    anyChain = anyChain || chained(c);
                }
            }
            for (int s = 0; s < 2; ++s) {
                Side &side = sides[s];
                side.observer.clear();
                if (makeStatic) {
                    side.view->setValue(staticRow, staticColumn,
                                        value % 2 ? Datum::createNull()
                                                  : Datum::createInteger(value));
                }
                kemd::ManagedDatum cell;
                for (const auto &[r, c] : reads) {
                    side.view->getValue(&cell, r, c);
                }
                if (s == 0) {
                    for (int r = 0; r < rows; ++r) {
                        for (int c = 3; c < 3 + k_COMPUTED; ++c) {
                            anyObserved = anyObserved
                                          || (side.view->cellFlags(r, c)
                                              & WorksheetViewTableTransformer::e_OBSERVED);
                        }
                    }
                }
                for (const tukt::CellRange &range : updates) {
                    const int rowEnd = std::min(range.rowStart + range.rowCount, rows);
                    for (int r = range.rowStart; r < rowEnd; ++r) {
                        for (int c = range.columnStart; c < range.columnStart + range.columnCount;
                             ++c) {
                            side.base.put(r, c, Datum::createInteger(value * (r + 1) - c));
                        }
                    }
                }
                const tukt::IndexRange identity{0, rows};
                tukt::TableEvent       event(s);
                event.cellUpdates = tukt::Span<tukt::CellRange>(updates.data(), updates.size());
                if (s == 1) {
                    event.rowMoveRanges = tukt::Span<tukt::IndexRange>(&identity, 1);
                }
                side.base.emit(event);
            }
            leaves += !anyChain && anyObserved;
            chains += anyChain;
            ASSERT_EQ(sides[0].observer.events(), sides[1].observer.events())
                << "seed " << seed << " step " << step;
            for (int r = 0; r < rows; ++r) {
                for (int c = 3; c < 3 + k_COMPUTED; ++c) {
                    ASSERT_EQ(sides[0].view->cellFlags(r, c), sides[1].view->cellFlags(r, c))
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                    // Read without observing, so that silent cells stay so.
                    kemd::ManagedDatum a, b;
                    a.adopt(sides[0].view->sequenceValue(r, c, a.allocator()));
                    b.adopt(sides[1].view->sequenceValue(r, c, b.allocator()));
                    ASSERT_EQ(printed(a.datum()), printed(b.datum()))
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                }
            }
        }
        for (Side &side : sides) {
            side.view->removeObserver(&side.observer);
        }
    }
    EXPECT_LT(1000, leaves);
    EXPECT_LT(100, chains);
}

// The dependants a base update reaches follow formula and column edits
// made after they were last looked up: a view edited after an update
// reports a later update as a view built in the final state does.
// A view nobody observes makes no event of its own, and keeps what an
// observed one keeps: side by side over the same random steps (one-cell
// and larger base transactions, writes outside one, row inserts, reads
// that observe cells), with one computed column or a chain of two, a view
// that is observed at times holds the same cells with the same flags, and
// while observed tells its observer what the other tells its own.
TEST(WorksheetViewTableTransformer, AnUnobservedViewKeepsWhatAnObservedOneKeeps)
{
    int unseen = 0;  // base events while the second view was not observed
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 random(seed);
        Fixture      sides[2] = {Fixture(10), Fixture(10)};
        bool         observed = random() % 2 == 0;  // the second view
        const bool   chain    = random() % 2 == 0;
        for (Fixture &side : sides) {
            side.view->appendColumn("c", "v_a[row()] * 2 + v_b[row()]");
            if (chain) {
                side.view->appendColumn("d", "c[row()] + v_b[row()]");
            }
        }
        // A second observer of each: events then go through the walk,
        // which announces them first unless that was done.
        tukpi::TestTableObserver seconds[2];
        for (int s = 0; s < 2; ++s) {
            sides[s].view->appendObserver(&seconds[s]);
        }
        if (!observed) {
            sides[1].view->removeObserver(&sides[1].observer);
            sides[1].view->removeObserver(&seconds[1]);
        }
        const int  columns  = chain ? 4 : 3;
        const auto readBoth = [&](int step, int row) {
            for (int c = 0; c < columns; ++c) {
                ASSERT_EQ(sides[0].cell(row, c), sides[1].cell(row, c))
                    << "seed " << seed << " step " << step << " cell " << row << "," << c;
            }
        };
        const auto compareAll = [&](int step) {
            for (int r = 0; r < sides[0].view->numRows(); ++r) {
                for (int c = 2; c < columns; ++c) {
                    ASSERT_EQ(sides[0].view->cellFlags(r, c), sides[1].view->cellFlags(r, c))
                        << "seed " << seed << " step " << step << " cell " << r << "," << c;
                }
                readBoth(step, r);
            }
        };
        for (int step = 0; step < 60; ++step) {
            for (int s = 0; s < 2; ++s) {
                sides[s].observer.clear();
                seconds[s].clear();
            }
            const int rows   = sides[0].base.numRows();
            const int choice = int(random() % 11);
            const int row = int(random() % unsigned(rows)), column = int(random() % 2);
            const int value = int(random() % 50);
            if (choice == 0) {
                observed = !observed;
                if (observed) {
                    sides[1].view->appendObserver(&sides[1].observer);
                    sides[1].view->appendObserver(&seconds[1]);
                }
                else {
                    sides[1].view->removeObserver(&sides[1].observer);
                    sides[1].view->removeObserver(&seconds[1]);
                }
                continue;
            }
            if (choice == 1) {
                readBoth(step, row);  // observes the row's computed cells
                continue;
            }
            for (Fixture &side : sides) {
                if (choice == 2) {
                    side.base.insertRows(tukt::IndexRange{row, 1});
                }
                else if (choice == 3) {
                    side.base.beginTransaction();
                    for (int i = 0; i < 3; ++i) {
                        side.base.setValue((row + 3 * i) % rows, (column + i) % 2,
                                           Datum::createInteger(value + i));
                    }
                    side.base.endTransaction();
                }
                else if (choice == 4) {
                    side.base.setValue(row, column, Datum::createInteger(value));
                }
                else if (choice == 10) {
                    // Cells of one column: the leaf reader's one pass.
                    side.base.beginTransaction();
                    for (int i = 0; i < 3; ++i) {
                        side.base.setValue((row + 4 * i) % rows, column,
                                           Datum::createInteger(value + i));
                    }
                    side.base.endTransaction();
                }
                else {
                    side.base.beginTransaction();
                    side.base.setValue(row, column, Datum::createInteger(value));
                    side.base.endTransaction();
                }
            }
            unseen += !observed;
            if (observed) {
                ASSERT_EQ(sides[0].observer.log(), sides[1].observer.log())
                    << "seed " << seed << " step " << step;
                ASSERT_EQ(seconds[0].log(), seconds[1].log())
                    << "seed " << seed << " step " << step;
            }
            if (random() % 4 == 0) {
                compareAll(step);
            }
        }
        compareAll(60);
        for (int s = 0; s < 2; ++s) {
            sides[s].view->removeObserver(&seconds[s]);
        }
        if (observed) {
            sides[1].view->removeObserver(&sides[1].observer);
        }
    }
    EXPECT_LT(200, unseen);
}

TEST(WorksheetViewTableTransformer, DependantsFollowEditsAfterAnUpdate)
{
    typedef std::function<void(WorksheetViewTableTransformer &)> Edit;
    const tukp::ColumnInfo inserted("w_x", tukp::ColumnType::e_ANY);
    struct Case {
        const char *name;
        Edit        before;  // then an update, then `after`
        Edit        after;
        Edit        fresh;   // the final state directly
        int         column;  // the base column updated
    } cases[] = {
        {"new formula",
         [](auto &v) { v.appendColumn("w_d", "v_a[row()] * 2"); },
         [](auto &v) { v.setColumnFormula(3, "v_b[row()] * 2"); },
         [](auto &v) { v.appendColumn("w_d", "v_b[row()] * 2"); },
         1},
        {"appended reader",
         [](auto &v) { v.appendColumn("w_d", "v_a[row()] * 2"); },
         [](auto &v) { v.appendColumn("w_e", "w_d[row()] + v_b[row()]"); },
         [](auto &v) {
             v.appendColumn("w_d", "v_a[row()] * 2");
             v.appendColumn("w_e", "w_d[row()] + v_b[row()]");
         },
         1},
        {"inserted column",
         [](auto &v) { v.appendColumn("w_d", "v_a[row()] * 2"); },
         [&](auto &v) { v.insertColumns(3, &inserted, 1); },
         [&](auto &v) {
             v.insertColumns(3, &inserted, 1);
             v.appendColumn("w_d", "v_a[row()] * 2");
         },
         0},
    };
    const auto makeBase = [](tukx::TestScriptedTable *base) {
        for (int r = 0; r < 4; ++r) {
            base->appendRow({Datum::createInteger(r), Datum::createInteger(10 * r),
                             Datum::createInteger(100 * r)});
        }
    };
    const auto observeAll = [](WorksheetViewTableTransformer &view) {
        kemd::ManagedDatum cell;
        for (int r = 0; r < view.numRows(); ++r) {
            for (int c = 3; c < view.numColumns(); ++c) {
                view.getValue(&cell, r, c);
            }
        }
    };
    for (const Case &test : cases) {
        const tukt::CellRange written{0, 4, test.column, 1};
        tukt::TableEvent      update;
        update.cellUpdates = tukt::Span<tukt::CellRange>(&written, 1);
        tukx::TestScriptedTable edited({"v_a", "v_b", "v_c"}), built({"v_a", "v_b", "v_c"});
        makeBase(&edited);
        makeBase(&built);
        WorksheetViewTableTransformer editedView(
            kyrma::ManagedPtr<tukp::Table>(&edited, nullptr, nullptr));
        WorksheetViewTableTransformer builtView(
            kyrma::ManagedPtr<tukp::Table>(&built, nullptr, nullptr));
        test.before(editedView);
        observeAll(editedView);
        edited.emit(update);  // looks the dependants up
        test.after(editedView);
        test.fresh(builtView);
        tukpi::TestTableObserver editedEvents, builtEvents;
        editedView.appendObserver(&editedEvents);
        builtView.appendObserver(&builtEvents);
        observeAll(editedView);
        observeAll(builtView);
        for (tukx::TestScriptedTable *base : {&edited, &built}) {
            for (int r = 0; r < 4; ++r) {
                base->put(r, test.column, Datum::createInteger(7 * r + 1));
            }
        }
        edited.emit(update);
        built.emit(update);
        EXPECT_EQ(builtEvents.events(), editedEvents.events()) << test.name;
        ASSERT_EQ(1u, builtEvents.events().size()) << test.name;
        // Some dependant is reported besides the base's cells.
        EXPECT_NE("{ version 0 cellUpdates [(0, 4, " + std::to_string(test.column) + ", 1)] }",
                  builtEvents.events()[0])
            << test.name;
        editedView.removeObserver(&editedEvents);
        builtView.removeObserver(&builtEvents);
    }
}

TEST(WorksheetViewTableTransformer, ProcessEventScopeAndStatistics)
{
    Fixture                fx(2);
    tukp::TestInstrumentor recorder;
    fx.view->setInstrumentor(&recorder);
    fx.view->appendColumn("c", "v_a[row()]");
    recorder.log();
    const std::size_t before = recorder.log().size();
    fx.base.setValue(0, 0, Datum::createInteger(1));
    const Lines tail(recorder.log().begin() + std::ptrdiff_t(before), recorder.log().end());
    ASSERT_LE(2u, tail.size());
    EXPECT_EQ("beginEvent processEvent", tail.front());
    EXPECT_EQ("end", tail.back());
    EXPECT_EQ(1, fx.view->statistics()->cellUpdatesCount);
    EXPECT_LE(1, fx.view->statistics()->eventsCount);
    EXPECT_FALSE(fx.view->isEventPending());
}


TEST(WorksheetViewTableTransformer, SubscriptsByThePositionFunctionsAsTheGeneralOnes)
{
    // Each formula in its one-step form and its general form, over
    // "v_a" = row and "v_b" = 10 * row: the same cells, these ones.
    struct Case {
        int         line;
        const char *fast;
        const char *general;
        const char *expected;  // the column
    };
    const Case k_CASES[] = {
        {__LINE__, "v_a[row()] * 2 + v_b[.]", "v_a[row() + 0] * 2 + v_b[row() + 0]",
         "0 12 24"},
        {__LINE__, "v_b[rows()]", "v_b[rows() + 0]", "error(4) error(4) error(4)"},
        {__LINE__, "v_b[col()]", "v_b[col() + 0]", "20 20 20"},
        {__LINE__, "v_b[cols()] & v_a[row()]", "v_b[cols() + 0] & v_a[row() + 0]",
         "error(4) error(4) error(4)"},
        {__LINE__, "v_a[rows() - 1]", "v_a[rows() - 1 + 0]", "2 2 2"},
    };
    for (const Case &c : k_CASES) {
        Fixture fast(3), general(3);
        fast.view->appendColumn("k", c.fast);
        general.view->appendColumn("k", c.general);
        EXPECT_EQ(c.expected, fast.column(2)) << c.line;
        EXPECT_EQ(c.expected, general.column(2)) << c.line;
    }
}

// ---------------------------------------------------------------------------
// Same-row subscripts read in one step against the general subscript

// Random formulas over the base columns "a", "b", "c" and the computed
// columns before them: subscripts by "row()" and "." (read as one
// element), by other positions (in range or past either end), and the
// same formulas with every subscript by a position function written as
// "[row() + 0]" (or "[rows() + 0]"), which the general subscript
// evaluates.
class FormulaGenerator {
  public:
    explicit FormulaGenerator(unsigned seed)
    : d_random(seed)
    {}

    int pick(int n) { return int(d_random() % unsigned(n)); }

    // A formula for computed column `index` (named "k<index>"); only
    // same-row subscripts when `sameRowOnly`, only "+", "-", "*", "/",
    // negation and numbers besides the subscripts when `arithmeticOnly`.
    std::string formula(int index, bool sameRowOnly, bool arithmeticOnly = false)
    {
        d_index          = index;
        d_sameRowOnly    = sameRowOnly;
        d_arithmeticOnly = arithmeticOnly;
        // A subscript alone now and then: its value is the cell's.
        return pick(4) ? term(3) : subscript();
    }

    static std::string general(std::string text)
    {
        // "[row()]", "[rows()]" and "[.]": every subscript by a position
        // function alone.
        const struct {
            const char *from;
            const char *to;
        } k_FORMS[] = {{"()]", "() + 0]"}, {"[.]", "[row() + 0]"}};
        for (const auto &form : k_FORMS) {
            const std::string from(form.from);
            for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
                text.replace(at, from.size(), form.to);
            }
        }
        return text;
    }

  private:
    std::string column()
    {
        // A formula naming its own column binds only when a later column
        // is appended: the columns before it only.
        const int choice = pick(3 + d_index);
        return choice < 3 ? std::string(1, char('a' + choice))
                          : "k" + std::to_string(choice - 3);
    }
    std::string subscript()
    {
        static const char *const k_SAME[]  = {"[row()]", "[.]"};
        static const char *const k_OTHER[] = {"[row() - 1]", "[row() + 2]", "[0]",
                                              "[rows()]",    "[-1]",        "[1.5]"};
        const std::string name = column();
        if (d_sameRowOnly || pick(3)) {
            return name + k_SAME[pick(2)];
        }
        // A computed column one row on: nested reads stay shallow.
        return name[0] == 'k' ? name + "[row() + 1]" : name + k_OTHER[pick(6)];
    }
    std::string term(int depth)
    {
        static const char *const k_BINARY[] = {"+", "-", "*", "/", "<", "=", "&"};
        static const char *const k_LEAVES[] = {"2", "0.5", "0", "'x'", "TRUE"};
        const int                binaries   = d_arithmeticOnly ? 4 : 7;
        if (depth == 0 || pick(3) == 0) {
            return pick(4) ? subscript() : k_LEAVES[pick(d_arithmeticOnly ? 3 : 5)];
        }
        if (d_arithmeticOnly) {
            return pick(4) == 0 ? "-(" + term(depth - 1) + ")"
                                : "(" + term(depth - 1) + " " + k_BINARY[pick(binaries)] + " "
                                      + term(depth - 1) + ")";
        }
        switch (pick(4)) {
          case 0:
            return "IF(" + term(depth - 1) + ", " + term(depth - 1) + ", "
                   + term(depth - 1) + ")";
          case 1:
            return "-(" + term(depth - 1) + ")";
          default:
            return "(" + term(depth - 1) + " " + k_BINARY[pick(binaries)] + " "
                   + term(depth - 1) + ")";
        }
    }

    std::mt19937 d_random;
    int          d_index          = 0;
    bool         d_sameRowOnly    = false;
    bool         d_arithmeticOnly = false;
};

// Every cell of `view`, printed and read (observed), row by row.
std::vector<std::string> allCells(const WorksheetViewTableTransformer &view)
{
    std::vector<std::string> cells;
    kemd::ManagedDatum       value;
    for (int r = 0; r < view.numRows(); ++r) {
        for (int c = 0; c < view.numColumns(); ++c) {
            view.getValue(&value, r, c);
            cells.push_back(printed(value.datum()));
        }
    }
    return cells;
}

std::unique_ptr<WorksheetViewTableTransformer>
viewWith(tukb::BasicTable *base, const std::vector<std::string> &formulas, bool general)
{
    auto view = std::make_unique<WorksheetViewTableTransformer>(
        kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
    for (std::size_t i = 0; i < formulas.size(); ++i) {
        view->appendColumn("k" + std::to_string(i),
                           general ? FormulaGenerator::general(formulas[i]) : formulas[i]);
    }
    return view;
}

TEST(WorksheetViewTableTransformer, SameRowSubscriptsReadAsTheGeneralSubscript)
{
    // A value of every kind a base cell may hold.
    std::vector<kemd::ManagedDatum> values(9);
    values[0].assign(Datum::createInteger(7));
    values[1].assign(Datum::createInteger(0));
    values[2].assign(Datum::createDouble(-2.5));
    values[3].assign(Datum::createDouble(std::nan("")));
    values[4].assign(Datum::createBoolean(true));
    values[5].assign(Datum::createNull());
    values[6].adopt(Datum::copyString("ab", 2, values[6].allocator()));
    values[7].adopt(Datum::createInteger64(5000000000LL, values[7].allocator()));
    values[8].adopt(Datum::createError(3, "bad", values[8].allocator()));

    FormulaGenerator generator(20270101);
    int              compared = 0;
    for (int trial = 0; trial < 12; ++trial) {
        tukb::BasicTable       base;
        const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN),
                                            tukp::ColumnInfo("b", tukp::ColumnType::e_UNKNOWN),
                                            tukp::ColumnInfo("c", tukp::ColumnType::e_UNKNOWN)};
        base.insertCols(0, columns, 3);
        base.appendRows(6 + generator.pick(8));
        const auto write = [&](int row, int column) {
            base.setValue(row, column,
                          values[std::size_t(generator.pick(int(values.size())))].datum());
        };
        for (int r = 0; r < base.numRows(); ++r) {
            for (int c = 0; c < 3; ++c) {
                write(r, c);
            }
        }
        std::vector<std::string> formulas, sameRow;
        for (int i = 0; i < 3; ++i) {
            formulas.push_back(generator.formula(i, false));
            sameRow.push_back(generator.formula(i, true));
        }
        // A view kept through the edits (same-row reads only, which the
        // edits invalidate) and views made anew after each edit.
        const auto kept = viewWith(&base, sameRow, false);
        allCells(*kept);
        for (int edit = 0; edit < 10; ++edit) {
            const int choice = generator.pick(10);
            if (choice == 0) {
                base.insertRows(tukt::IndexRange{generator.pick(base.numRows() + 1), 1});
            }
            else if (choice == 1 && base.numRows() > 2) {
                base.removeRows(tukt::IndexRange{generator.pick(base.numRows()), 1});
            }
            else {
                base.beginTransaction();
                for (int i = generator.pick(3); i >= 0; --i) {
                    write(generator.pick(base.numRows()), generator.pick(3));
                }
                base.endTransaction();
            }
            const auto fast    = viewWith(&base, formulas, false);
            const auto general = viewWith(&base, formulas, true);
            EXPECT_EQ(allCells(*general), allCells(*fast))
                << formulas[0] << " | " << formulas[1] << " | " << formulas[2];
            EXPECT_EQ(allCells(*viewWith(&base, sameRow, true)), allCells(*kept))
                << sameRow[0] << " | " << sameRow[1] << " | " << sameRow[2];
            ++compared;
        }
    }
    EXPECT_EQ(120, compared);
}

TEST(WorksheetViewTableTransformer, ArithmeticOfBaseCellsReadsAsTheGeneralSubscript)
{
    // Arithmetic over same-row subscripts, whose base cells are read as
    // numbers while they are plain ones, against the general subscript:
    // the same cells, the same base reads counted, base cells of other
    // kinds (and zero divisors, infinities) now and then.
    std::vector<kemd::ManagedDatum> values(8);
    values[0].assign(Datum::createInteger(7));
    values[1].assign(Datum::createDouble(std::nan("")));
    values[2].assign(Datum::createDouble(std::numeric_limits<double>::infinity()));
    values[3].assign(Datum::createDouble(0));
    values[4].assign(Datum::createDouble(-0.0));
    values[5].assign(Datum::createNull());
    values[6].adopt(Datum::copyString("ab", 2, values[6].allocator()));
    values[7].assign(Datum::createDouble(1e308));

    FormulaGenerator generator(20270102);
    int              compared = 0;
    for (int trial = 0; trial < 40; ++trial) {
        tukb::BasicTable       base;
        const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN),
                                            tukp::ColumnInfo("b", tukp::ColumnType::e_UNKNOWN),
                                            tukp::ColumnInfo("c", tukp::ColumnType::e_UNKNOWN)};
        base.insertCols(0, columns, 3);
        base.appendRows(4 + generator.pick(6));
        for (int r = 0; r < base.numRows(); ++r) {
            for (int c = 0; c < 3; ++c) {
                if (generator.pick(6) == 0) {
                    base.setValue(r, c,
                                  values[std::size_t(generator.pick(int(values.size())))].datum());
                }
                else {
                    base.setValue(r, c, Datum::createDouble((generator.pick(41) - 20) / 4.0));
                }
            }
        }
        std::vector<std::string> formulas;
        for (int i = 0; i < 3; ++i) {
            formulas.push_back(generator.formula(i, true, true));
        }
        // Each view's reads: its cells computed as its columns come, then
        // read.
        const std::int64_t fastFrom  = base.statistics()->getValueCount;
        const auto         fast      = viewWith(&base, formulas, false);
        const auto         fastCells = allCells(*fast);
        const std::int64_t fastReads = base.statistics()->getValueCount - fastFrom;
        const std::int64_t from      = base.statistics()->getValueCount;
        const auto         general   = viewWith(&base, formulas, true);
        EXPECT_EQ(allCells(*general), fastCells)
            << formulas[0] << " | " << formulas[1] << " | " << formulas[2];
        EXPECT_EQ(base.statistics()->getValueCount - from, fastReads)
            << formulas[0] << " | " << formulas[1] << " | " << formulas[2];
        ++compared;
    }
    EXPECT_EQ(40, compared);
}

// A basic table whose reads answer an integer negated: a type derived from
// the basic table may read its cells its own way.
class NegatingTable : public tukb::BasicTable {
  public:
    void getValue(kemd::ManagedDatum *result, int row, int column) const override
    {
        BasicTable::getValue(result, row, column);
        if (result->datum().type() == Datum::e_INTEGER) {
            result->assign(Datum::createInteger(-result->datum().theInteger()));
        }
    }
};

// A formula's read of a base cell is the base's getValue: counted as one,
// a copy of its own (a string outlives the base cell it came from), and
// through the base's own reads when its type is derived from the basic
// table.
TEST(WorksheetViewTableTransformer, FormulasReadTheBaseThroughItsGetValue)
{
    kyrma::TestAllocator allocator;
    {
        Fixture            fx(4, &allocator);
        const std::int64_t reads    = fx.base.statistics()->getValueCount;
        const std::int64_t pointers = fx.base.statistics()->valuePtrCount;
        fx.view->appendColumn("s", "v_a[row()] + v_b[row()] + v_a[row()]");
        EXPECT_EQ(reads + 12, fx.base.statistics()->getValueCount);
        EXPECT_EQ(pointers, fx.base.statistics()->valuePtrCount);
        EXPECT_EQ("0 12 24 36", fx.column(2));

        fx.view->appendColumn("t", "v_a[row()]");
        kemd::ManagedDatum text(&allocator);
        text.adopt(Datum::copyString("a longer text than fits in a word", 33, &allocator));
        fx.base.setValue(1, 0, text.datum());
        text.clear();
        kemd::ManagedDatum copy(&allocator);
        copy.adopt(fx.view->sequenceValue(1, 3, &allocator));
        fx.base.setValue(1, 0, Datum::createInteger(5));
        EXPECT_EQ(printed(copy.datum()).find("a longer text"), std::size_t(1))
            << printed(copy.datum());
        EXPECT_EQ("5", fx.cell(1, 3));
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());

    NegatingTable          base;
    const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("v_a", tukp::ColumnType::e_UNKNOWN)};
    base.insertCols(0, columns, 1);
    base.appendRows(3);
    for (int r = 0; r < 3; ++r) {
        base.setValue(r, 0, Datum::createInteger(r + 1));
    }
    WorksheetViewTableTransformer view(kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr));
    view.appendColumn("n", "v_a[row()] * 10");
    kemd::ManagedDatum value;
    const char *const  expected[] = {"-10", "-20", "-30"};
    for (int r = 0; r < 3; ++r) {
        view.getValue(&value, r, 1);
        EXPECT_EQ(expected[r], printed(value.datum())) << r;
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

// Two stored bases alike, each under a view with the same computed
// columns.  The second base always has another observer, so that its view
// gets every write as an event; the first has the view alone except on the
// random steps a recorder is attached (to both bases, also in the middle of
// a transaction), so that its one-cell writes, alone or as a transaction's
// only change, mostly reach the view without one, and so do its
// transactions of many writes (rows repeated) while nobody observes the
// view.  The views are observed
// and instrumented on random steps, the bases gain columns; after every step
// the views' events, the recorders' events, the flags and values of every
// computed cell, the instrumentors' logs and the counts of the bases and of
// the views are the same on both sides.
TEST(WorksheetViewTableTransformer, BaseCellsTakenWithoutTheirEventAnswerAsTheEvents)
{
    static const char *const k_FIRSTS[] = {"v_a[row()] * 2 + v_b[row()]", "v_a[row()] - 1",
                                           "v_b[row()] + 1", "v_a[row() - 1] + 1"};
    static const char *const k_SECONDS[] = {nullptr, "w_c[row()] * 2",
                                            "v_a[row()] + v_b[row()]", "v_b[row()] / 2"};
    int alone = 0;  // steps that wrote to a base observed by its view alone
    int lists = 0;  // of them, transactions of many writes of an unseen view
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed * 7919);
        const int    rows = 3 + int(random() % 10);
        Fixture      sides[2] = {Fixture(rows), Fixture(rows)};
        const char  *first    = k_FIRSTS[random() % std::size(k_FIRSTS)];
        const char  *second   = k_SECONDS[random() % std::size(k_SECONDS)];
        tukpi::TestTableObserver silent, recorders[2];
        tukp::TestInstrumentor   instrumentors[2];
        sides[1].base.appendObserver(&silent);
        bool observed = true, recorded = false, instrumented = false;
        for (Fixture &side : sides) {
            side.view->appendColumn("w_c", first);
            if (second) {
                side.view->appendColumn("w_d", second);
            }
        }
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
        const auto write = [&](int row, int column, const Datum &value) {
            for (Fixture &side : sides) {
                side.base.setValue(row, column, value);
            }
        };
        for (int step = 0; step < 60; ++step) {
            const std::string where = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step);
            const int columns = sides[0].view->numColumns();
            const int bases   = sides[0].view->numBaseColumns();
            // Some cells read (observed) first, on both sides alike.
            for (int n = int(random() % unsigned(rows)); n > 0; --n) {
                const int r = int(random() % unsigned(rows));
                const int c = bases + int(random() % unsigned(columns - bases));
                ASSERT_EQ(sides[0].cell(r, c), sides[1].cell(r, c)) << where;
            }
            const unsigned choice = random() % 16;
            const int      row    = int(random() % unsigned(rows));
            const int      column = int(random() % unsigned(bases));
            const int      number = int(random() % 6);
            const Datum    value  = number == 5 ? Datum::createDouble(2.5)
                                                : Datum::createInteger(number);
            alone += !recorded && !instrumented;
            if (choice == 0) {
                observed = !observed;
                for (Fixture &side : sides) {
                    if (observed) {
                        side.view->appendObserver(&side.observer);
                    }
                    else {
                        side.view->removeObserver(&side.observer);
                    }
                }
            }
            else if (choice == 1) {
                toggleRecorders();
            }
            else if (choice == 2) {
                instrumented = !instrumented;
                for (int s = 0; s < 2; ++s) {
                    sides[s].view->setInstrumentor(instrumented ? &instrumentors[s] : nullptr);
                }
            }
            else if (choice == 3 && bases < 4) {
                const tukp::ColumnInfo info("v_" + std::to_string(bases),
                                            tukp::ColumnType::e_UNKNOWN);
                for (Fixture &side : sides) {
                    side.base.insertCols(bases, &info, 1);
                }
            }
            else if (choice < 7) {
                write(row, column, value);  // outside a transaction
            }
            else {
                // Mostly one write; a nested transaction, a second write or
                // a recorder attached or removed in between now and then.
                const unsigned shape = random() % 8;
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
                write(row, column, value);
                if (shape == 1) {
                    for (Fixture &side : sides) {
                        side.base.endTransaction();
                    }
                }
                if (shape == 2) {
                    toggleRecorders();
                }
                if (shape == 3) {
                    write(int(random() % unsigned(rows)), column, Datum::createInteger(7));
                }
                if (shape >= 4 && shape < 7) {
                    // Many writes of the column, rows repeated, values of
                    // every kind; now and then one of another column.
                    lists += !recorded && !instrumented && !observed;
                    for (int n = 1 + int(random() % unsigned(2 * rows)); n > 0; --n) {
                        const int   number = int(random() % 8);
                        const Datum more   = number == 6   ? Datum::createDouble(2.5)
                                             : number == 7 ? Datum::createNull()
                                                           : Datum::createInteger(number);
                        write(int(random() % unsigned(rows)), column, more);
                    }
                    if (shape == 6) {
                        write(int(random() % unsigned(rows)),
                              int(random() % unsigned(bases)), Datum::createInteger(3));
                    }
                }
                for (Fixture &side : sides) {
                    side.base.endTransaction();
                }
            }
            ASSERT_EQ(sides[0].events(), sides[1].events()) << where;
            ASSERT_EQ(recorders[0].events(), recorders[1].events()) << where;
            ASSERT_EQ(instrumentors[0].log(), instrumentors[1].log()) << where;
            for (int s = 0; s < 2; ++s) {
                ASSERT_EQ(sides[s].view->isEventPending(), false) << where;
            }
            for (int r = 0; r < rows; ++r) {
                for (int c = sides[0].view->numBaseColumns(); c < sides[0].view->numColumns();
                     ++c) {
                    ASSERT_EQ(sides[0].view->cellFlags(r, c), sides[1].view->cellFlags(r, c))
                        << where << " cell " << r << "," << c;
                    kemd::ManagedDatum a, b;
                    a.adopt(sides[0].view->sequenceValue(r, c, a.allocator()));
                    b.adopt(sides[1].view->sequenceValue(r, c, b.allocator()));
                    ASSERT_EQ(printed(a.datum()), printed(b.datum()))
                        << where << " cell " << r << "," << c;
                }
            }
            ASSERT_EQ(counts(*sides[0].view->statistics()), counts(*sides[1].view->statistics()))
                << where;
            ASSERT_EQ(counts(*sides[0].base.statistics()), counts(*sides[1].base.statistics()))
                << where;
        }
        for (int s = 0; s < 2; ++s) {
            sides[s].view->setInstrumentor(nullptr);
            if (recorded) {
                sides[s].base.removeObserver(&recorders[s]);
            }
        }
        sides[1].base.removeObserver(&silent);
    }
    EXPECT_LT(300, alone);
    EXPECT_LT(40, lists);
}

// Two stored bases of doubles alike (some cells integers, texts, nulls or
// zeros), each under a view with the same computed column.  The second base
// always has another observer, so that its view gets every transaction as
// its merged event; the first has its view alone, which, unobserved, takes
// a transaction of many writes (rows repeated, of one column or two) without
// the event and computes its formula's rows in runs of the kernel.  Views
// observed, base recorders and instrumentors come and go on random steps,
// some computed cells are given static values.  After every step the flags
// and the values (bit for bit) of every computed cell, the events, and the
// counts of both bases (the formulas' reads) and both views are the same on
// both sides.
TEST(WorksheetViewTableTransformer, TransactionsOfManyWritesAnswerAsTheirEvents)
{
    static const char *const k_FORMULAS[] = {
        "v_a[row()] * 2 + v_b[row()]", "v_a[row()] / v_b[.] - 1.5",
        "-(v_a[row()] - 2.5) * v_b[row()] / 4", "v_a[row()] * 1e300 * v_b[row()]",
        "v_b[row()] - v_a[row()] + v_a[row()] * v_a[row()]", "3 - v_a[row()]",
        "v_a[row()] + row()", "v_a[row() - 1] + 1", "v_a[row()] & \"x\""};
    int eligible = 0;  // many-write transactions of an unseen view alone
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed * 31337);
        const int    rows    = seed % 8 == 0 ? 300 : 2 + int(random() % 40);
        const char  *formula = k_FORMULAS[seed % std::size(k_FORMULAS)];
        const auto   value   = [&] {
            const unsigned kind = random() % 16;
            return kind == 0   ? Datum::createInteger(int(random() % 5))
                   : kind == 1 ? Datum::createNull()
                   : kind == 2 ? Datum::createStringRef("t", 1, nullptr)
                   : kind == 3 ? Datum::createDouble(0.0)
                   : kind == 4 ? Datum::createDouble(-0.0)
                               : Datum::createDouble(double(int(random() % 2001) - 1000) / 8);
        };
        Fixture                  sides[2] = {Fixture(rows), Fixture(rows)};
        tukpi::TestTableObserver silent, recorders[2];
        tukp::TestInstrumentor   instrumentors[2];
        sides[1].base.appendObserver(&silent);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < 2; ++c) {
                const Datum v = value();
                for (Fixture &side : sides) {
                    side.base.setValue(r, c, v);
                }
            }
        }
        bool observed = true, recorded = false, instrumented = false;
        for (Fixture &side : sides) {
            side.view->appendColumn("w_c", formula);
            side.view->removeObserver(&side.observer);
        }
        observed = false;
        for (int step = 0; step < 60; ++step) {
            const std::string where = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step) + " " + formula;
            // Most cells read (observed) first, on both sides alike.
            for (int n = int(random() % unsigned(2 * rows)); n > 0; --n) {
                const int r = int(random() % unsigned(rows));
                ASSERT_EQ(sides[0].cell(r, 2), sides[1].cell(r, 2)) << where;
            }
            const unsigned choice = random() % 16;
            if (choice == 0) {
                observed = !observed;
                for (Fixture &side : sides) {
                    if (observed) {
                        side.view->appendObserver(&side.observer);
                    }
                    else {
                        side.view->removeObserver(&side.observer);
                    }
                }
            }
            else if (choice == 1) {
                recorded = !recorded;
                for (int s = 0; s < 2; ++s) {
                    if (recorded) {
                        sides[s].base.appendObserver(&recorders[s]);
                    }
                    else {
                        sides[s].base.removeObserver(&recorders[s]);
                    }
                }
            }
            else if (choice == 2) {
                instrumented = !instrumented;
                for (int s = 0; s < 2; ++s) {
                    sides[s].view->setInstrumentor(instrumented ? &instrumentors[s] : nullptr);
                }
            }
            else if (choice == 3) {
                // A static value, or the formula back.
                const int   r = int(random() % unsigned(rows));
                const Datum v = random() % 2 ? Datum::createNull() : Datum::createDouble(7);
                for (Fixture &side : sides) {
                    side.view->setValue(r, 2, v);
                }
            }
            else {
                const int column = int(random() % 2);
                const int writes = 2 + int(random() % unsigned(2 * rows));
                eligible += !observed && !recorded && !instrumented;
                for (Fixture &side : sides) {
                    side.base.beginTransaction();
                }
                for (int n = 0; n < writes; ++n) {
                    const int   r = int(random() % unsigned(rows));
                    const int   c = random() % 10 == 0 ? 1 - column : column;
                    const Datum v = value();
                    for (Fixture &side : sides) {
                        side.base.setValue(r, c, v);
                    }
                }
                for (Fixture &side : sides) {
                    side.base.endTransaction();
                }
            }
            ASSERT_EQ(sides[0].events(), sides[1].events()) << where;
            ASSERT_EQ(recorders[0].events(), recorders[1].events()) << where;
            ASSERT_EQ(instrumentors[0].log(), instrumentors[1].log()) << where;
            for (int r = 0; r < rows; ++r) {
                ASSERT_EQ(sides[0].view->cellFlags(r, 2), sides[1].view->cellFlags(r, 2))
                    << where << " row " << r;
                kemd::ManagedDatum a, b;
                a.adopt(sides[0].view->sequenceValue(r, 2, a.allocator()));
                b.adopt(sides[1].view->sequenceValue(r, 2, b.allocator()));
                ASSERT_EQ(printed(a.datum()), printed(b.datum())) << where << " row " << r;
                ASSERT_EQ(a.datum().isTagged(), b.datum().isTagged()) << where << " row " << r;
                if (!a.datum().isTagged()) {
                    ASSERT_EQ(a.datum().word(), b.datum().word()) << where << " row " << r;
                }
            }
            ASSERT_EQ(counts(*sides[0].view->statistics()), counts(*sides[1].view->statistics()))
                << where;
            ASSERT_EQ(counts(*sides[0].base.statistics()), counts(*sides[1].base.statistics()))
                << where;
        }
        for (int s = 0; s < 2; ++s) {
            sides[s].view->setInstrumentor(nullptr);
            if (recorded) {
                sides[s].base.removeObserver(&recorders[s]);
            }
            if (observed) {
                sides[s].view->removeObserver(&sides[s].observer);
            }
        }
        sides[1].base.removeObserver(&silent);
    }
    EXPECT_LT(250, eligible);
}

// Transactions of writes to one column, many more cells than one run of
// the kernel computes, reach a view alone over its base that has observed
// most of its cells (some static), beside a twin whose base has another
// observer, so that its view gets every transaction as its merged event:
// the view alone marks and computes its cells in runs that stop and resume
// inside the cells, with a formula the kernel runs and one it does not.
// After every transaction the flags and the values (bit for bit) of every
// computed cell and the counts of both bases and both views are the same
// on both sides.
TEST(WorksheetViewTableTransformer, LongTransactionsOfOneColumnAnswerAsTheirEvents)
{
    static const char *const k_FORMULAS[] = {"v_a[row()] * 2 + v_b[row()]",
                                             "v_b[row()] - v_a[row()] / 4", "v_a[row()] + row()"};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed * 104729);
        const int    rows    = 40 + int(random() % 160);
        const char  *formula = k_FORMULAS[seed % std::size(k_FORMULAS)];
        const auto   value   = [&] {
            const unsigned kind = random() % 12;
            return kind == 0   ? Datum::createInteger(int(random() % 5))
                   : kind == 1 ? Datum::createNull()
                   : kind == 2 ? Datum::createDouble(-0.0)
                               : Datum::createDouble(double(int(random() % 2001) - 1000) / 8);
        };
        Fixture                  sides[2] = {Fixture(rows), Fixture(rows)};
        tukpi::TestTableObserver silent;
        sides[1].base.appendObserver(&silent);
        for (Fixture &side : sides) {
            side.view->appendColumn("w_c", formula);
            side.view->removeObserver(&side.observer);
        }
        for (int step = 0; step < 25; ++step) {
            const std::string where = "seed " + std::to_string(seed) + " step "
                                      + std::to_string(step) + " " + formula;
            for (int r = 0; r < rows; ++r) {
                if (random() % 8 != 0) {
                    ASSERT_EQ(sides[0].cell(r, 2), sides[1].cell(r, 2)) << where;
                }
            }
            if (random() % 4 == 0) {
                // A static value, or the formula back.
                const int   r = int(random() % unsigned(rows));
                const Datum v = random() % 2 ? Datum::createNull() : Datum::createDouble(7);
                for (Fixture &side : sides) {
                    side.view->setValue(r, 2, v);
                }
            }
            const int column = int(random() % 2);
            const int writes = 17 + int(random() % unsigned(3 * rows));
            for (Fixture &side : sides) {
                side.base.beginTransaction();
            }
            for (int n = 0; n < writes; ++n) {
                const int   r = int(random() % unsigned(rows));
                const Datum v = value();
                for (Fixture &side : sides) {
                    side.base.setValue(r, column, v);
                }
            }
            for (Fixture &side : sides) {
                side.base.endTransaction();
            }
            for (int r = 0; r < rows; ++r) {
                ASSERT_EQ(sides[0].view->cellFlags(r, 2), sides[1].view->cellFlags(r, 2))
                    << where << " row " << r;
                kemd::ManagedDatum a, b;
                a.adopt(sides[0].view->sequenceValue(r, 2, a.allocator()));
                b.adopt(sides[1].view->sequenceValue(r, 2, b.allocator()));
                ASSERT_EQ(printed(a.datum()), printed(b.datum())) << where << " row " << r;
                ASSERT_EQ(a.datum().isTagged(), b.datum().isTagged()) << where << " row " << r;
                if (!a.datum().isTagged()) {
                    ASSERT_EQ(a.datum().word(), b.datum().word()) << where << " row " << r;
                }
            }
            ASSERT_EQ(counts(*sides[0].view->statistics()), counts(*sides[1].view->statistics()))
                << where;
            ASSERT_EQ(counts(*sides[0].base.statistics()), counts(*sides[1].base.statistics()))
                << where;
        }
        sides[1].base.removeObserver(&silent);
    }
}

// A view of four rows alone over its base takes more transactions of
// repeated writes than there are pass numbers, beside a twin whose base has
// a second observer (the merged event).  Row 0 is written by the first
// transaction and then first in the pass after the numbers ran out, when
// a cell marked in the first pass must count and compute again; every step
// compares the events, the flags, the values and the counts of both sides.
TEST(WorksheetViewTableTransformer, TransactionsPastTheLastPassNumberAnswerAsTheirEvents)
{
    const int                rows = 4;
    Fixture                  sides[2] = {Fixture(rows), Fixture(rows)};
    tukpi::TestTableObserver silent;
    sides[1].base.appendObserver(&silent);
    for (Fixture &side : sides) {
        side.view->appendColumn("w_c", "v_a[row()] * 2 + v_b[row()]");
        side.view->removeObserver(&side.observer);
        side.column(2);
    }
    std::mt19937 random(2027);
    const int    k_STEPS = 70000;  // past 65,535 passes
    for (int step = 0; step < k_STEPS; ++step) {
        const std::string where = "step " + std::to_string(step);
        // Row 0 alone in the first pass and in the first after the wrap
        // (step 65,535 is pass 65,536), then any row; between, not row 0.
        const bool first  = step == 0 || step == 65535;
        const bool anyRow = step > 65535;
        for (Fixture &side : sides) {
            side.base.beginTransaction();
        }
        for (int n = 2 + int(random() % 3); n > 0; --n) {
            const int    r = first ? 0 : anyRow ? int(random() % 4) : 1 + int(random() % 3);
            const double v = double(int(random() % 9)) + (first ? 100 : 0);
            for (Fixture &side : sides) {
                side.base.setValue(r, 0, Datum::createDouble(v));
            }
        }
        for (Fixture &side : sides) {
            side.base.endTransaction();
        }
        for (int r = 0; r < rows; ++r) {
            ASSERT_EQ(sides[0].view->cellFlags(r, 2), sides[1].view->cellFlags(r, 2))
                << where << " row " << r;
        }
        ASSERT_EQ(counts(*sides[0].view->statistics()), counts(*sides[1].view->statistics()))
            << where;
        ASSERT_EQ(sides[0].column(2), sides[1].column(2)) << where;
    }
    sides[1].base.removeObserver(&silent);
}

// A formula changed after one-cell writes changes what the next one-cell
// write reaches: a chain that appears, a reader lost, a reader gained, a
// second reader, a reader of another row.  After the change the view
// answers every write as a view made afresh with the final formulas over
// the same base: the same events, the same cells.
TEST(WorksheetViewTableTransformer, OneCellWritesFollowFormulaChanges)
{
    const struct {
        const char *first;
        const char *second;
        int         changed;  // the view column given `formula`
        const char *formula;
    } cases[] = {
        {"v_a[row()]", "v_b[row()]", 3, "w_c[row()] + 1"},
        {"v_a[row()] * 2", "v_b[row()]", 2, "v_b[row()] + 1"},
        {"v_b[row()]", "v_b[row()] * 2", 3, "v_a[row()] - 1"},
        {"v_a[row()]", "v_b[row()]", 3, "v_a[row()] + 5"},
        {"v_a[row()] * 2", "v_b[row()]", 2, "v_a[row()] + v_a[row() - 1]"},
    };
    for (const auto &c : cases) {
        Fixture    changed(4);
        int        value  = 100;
        const auto write = [&value](Fixture *side, int row) {
            side->column(2);
            side->column(3);
            side->observer.clear();
            side->base.beginTransaction();
            side->base.setValue(row, 0, Datum::createInteger(value));
            side->base.endTransaction();
        };
        changed.view->appendColumn("w_c", c.first);
        changed.view->appendColumn("w_d", c.second);
        for (const int row : {1, 2}) {
            write(&changed, row);
            ++value;
        }
        changed.view->setColumnFormula(c.changed, c.formula);
        Fixture fresh(4);
        fresh.base.setValue(1, 0, Datum::createInteger(100));
        fresh.base.setValue(2, 0, Datum::createInteger(101));
        fresh.view->appendColumn("w_c", c.changed == 2 ? c.formula : c.first);
        fresh.view->appendColumn("w_d", c.changed == 3 ? c.formula : c.second);
        for (const int row : {2, 1, 3}) {
            write(&changed, row);
            write(&fresh, row);
            ++value;
            EXPECT_EQ(fresh.events(), changed.events()) << c.formula << " row " << row;
            EXPECT_EQ(fresh.column(2), changed.column(2)) << c.formula << " row " << row;
            EXPECT_EQ(fresh.column(3), changed.column(3)) << c.formula << " row " << row;
        }
    }
}
TEST(WorksheetViewTableTransformer, TheKeptStoredBaseReadsAnswerAsTheirCheckAfresh)
{
    // Formulas set, reset and added, computed columns inserted, base
    // columns inserted, removed and moved (rebinding every formula), base
    // cells written and cells read: after each step the kept answer of
    // every computed column is the one worked out again.
    const char *const formulas[] = {
        "v_a[row()] + 1", "v_b[row()] * 2", "v_a[row()] + v_b[row()]", "v_c[row()] - v_a[.]",
        "w_0[row()] + 1", "v_a[row() - 1]", "2 * 3", "v_b[row()] / w_1[row()]", "v_a + 1",
    };
    const char *const names[] = {"v_a", "v_b", "v_c", "v_d"};
    int               readsSeen = 0;  // the checks met both answers
    int               othersSeen = 0;
    for (unsigned seed = 0; seed < 60; ++seed) {
        std::mt19937 random(seed);
        const auto   pick = [&random](int n) { return int(random() % unsigned(n)); };
        Fixture      fx(4);
        int          appended = 0;
        for (int step = 0; step < 80; ++step) {
            const int computed = fx.view->numColumns() - fx.view->numBaseColumns();
            const int base     = fx.view->numBaseColumns();
            switch (pick(7)) {
              case 0: {
                const std::string name = "w_" + std::to_string(appended++);
                fx.view->appendColumn(name, formulas[pick(9)]);
              } break;
              case 1:
                if (computed > 0) {
                    fx.view->setColumnFormula(base + pick(computed), formulas[pick(9)]);
                }
                break;
              case 2: {
                const tukp::ColumnInfo info("w_x", tukp::ColumnType::e_UNKNOWN);
                fx.view->insertColumns(base + pick(computed + 1), &info, 1);
              } break;
              case 3: {
                const tukp::ColumnInfo info(names[pick(4)], tukp::ColumnType::e_UNKNOWN);
                fx.base.insertCols(pick(base + 1), &info, 1);
              } break;
              case 4:
                if (base > 1) {
                    fx.base.removeCols({pick(base), 1});
                }
                break;
              case 5:
                if (base > 1) {
                    fx.base.moveCols(tukt::IndexMove{pick(base), 1, pick(base)});
                }
                break;
              default:
                fx.base.setValue(pick(4), pick(base), Datum::createInteger(pick(50)));
                if (computed > 0) {
                    fx.cell(pick(4), base + pick(computed));
                }
                break;
            }
            for (int column = fx.view->numBaseColumns(); column < fx.view->numColumns();
                 ++column) {
                int        kept[tuzw::FormulaKernel::k_MAX_READS]   = {};
                int        afresh[tuzw::FormulaKernel::k_MAX_READS] = {};
                const bool keptReads   = fx.view->readsStoredBaseAlone(column, kept, true);
                const bool afreshReads = fx.view->readsStoredBaseAlone(column, afresh, false);
                ASSERT_EQ(afreshReads, keptReads) << "seed " << seed << " step " << step;
                ++(afreshReads ? readsSeen : othersSeen);
                for (int i = 0; afreshReads && i < tuzw::FormulaKernel::k_MAX_READS; ++i) {
                    ASSERT_EQ(afresh[i], kept[i]) << "seed " << seed << " step " << step;
                }
            }
        }
    }
    EXPECT_GT(readsSeen, 0);
    EXPECT_GT(othersSeen, 0);
}
}  // close namespace tuzw_worksheetview_test
