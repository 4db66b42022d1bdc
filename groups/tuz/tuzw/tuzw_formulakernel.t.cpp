#include <tuzw_formulakernel.h>

#include <tuzw_formula.h>

#include <jatx_evaluator.h>
#include <jatx_functionrecord.h>
#include <jatx_resolver.h>
#include <jatx_simpleresolver.h>
#include <jatx_stackresolver.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Four columns "a" .. "d" of a few rows, read as a view's columns are: an
// element read counts, a number read does not (its take is counted by the
// code that takes it), both in one count; and the current row.
class Columns : public jatx::Resolver {
  public:
    enum { k_COLUMNS = 4, k_ROWS = 4 };

    Columns()
    {
        for (auto &column : d_cells) {
            column.resize(k_ROWS);
        }
    }

    kemd::ManagedDatum &cell(int column, int row) { return d_cells[column][row]; }

    int          d_row       = 0;
    std::int64_t d_reads     = 0;  // of "a" and "b"
    std::int64_t d_moreReads = 0;  // of "c"; "d" counts none

    // The count of `column`'s reads, or null.
    std::int64_t *counter(int column)
    {
        return column < 2 ? &d_reads : column == 2 ? &d_moreReads : nullptr;
    }

    int resolveVariable(jatx::VariableGetter *getter, const char *name) override
    {
        const std::string text(name);
        if (text.size() != 1 || text[0] < 'a' || text[0] >= 'a' + k_COLUMNS) {
            return e_NOT_FOUND;
        }
        const int column = text[0] - 'a';
        *getter = jatx::VariableReader{&readSequence, this,        column,         nullptr,
                                       &readElement,  &readNumber, counter(column)};
        return e_RESOLVED;
    }

    int resolveFunction(jatx::FunctionHandler *handler, const char *name, int count) override
    {
        const std::string text(name);
        if (text != "." && text != "row" && text != "ROW") {
            return e_NOT_FOUND;
        }
        if (count != 0) {
            return e_ARITY_MISMATCH;
        }
        *handler = jatx::PositionFunction{
            [](const void *context) { return static_cast<const Columns *>(context)->d_row; },
            this};
        return e_RESOLVED;
    }

  private:
    static kemd::Datum readSequence(const void *, int, kyrma::Allocator *)
    {
        return jatx::ValueUtil::makeError(jatx::Value::e_VALUE);
    }

    static kemd::Datum readElement(const void       *context,
                                   int               column,
                                   int               position,
                                   kyrma::Allocator *allocator)
    {
        Columns &columns = *const_cast<Columns *>(static_cast<const Columns *>(context));
        if (position < 0 || position >= k_ROWS) {
            return jatx::ValueUtil::makeError(jatx::Value::e_NA);
        }
        if (std::int64_t *count = columns.counter(column)) {
            ++*count;
        }
        return kemd::Datum::clone(columns.d_cells[column][position].datum(), allocator);
    }

    static bool readNumber(const void *context, int column, int position, double *value)
    {
        const Columns &columns = *static_cast<const Columns *>(context);
        if (position < 0 || position >= k_ROWS) {
            return false;
        }
        const kemd::Datum &cell = columns.d_cells[column][position].datum();
        if (cell.isTagged()) {
            return false;
        }
        *value = std::bit_cast<double>(cell.word());
        return true;
    }

    std::vector<kemd::ManagedDatum> d_cells[k_COLUMNS];
};

// The resolver a view binds with: its columns over the built-ins.
struct Resolvers {
    Columns             columns;
    jatx::StackResolver stack;

    Resolvers()
    {
        stack.append(&jatx::SimpleResolver::defaultResolver());
        stack.append(&columns);
    }
};

// Whether two values are the same: doubles (NaNs too) bit for bit, others
// equal.
bool same(const kemd::Datum &lhs, const kemd::Datum &rhs)
{
    if (!lhs.isTagged() || !rhs.isTagged() || lhs.type() == kemd::Datum::e_DOUBLE) {
        return lhs.word() == rhs.word();
    }
    return lhs == rhs;
}

std::string text(const kemd::Datum &value)
{
    if (!value.isTagged()) {
        return std::to_string(std::bit_cast<double>(value.word())) + " (word "
               + std::to_string(value.word()) + ")";
    }
    return "a tagged value of type " + std::to_string(int(value.type()));
}

TEST(TuzwFormulaKernel, RunsFormulasOfArithmeticOverSameRowNumbersOnly)
{
    struct Case {
        int         line;
        const char *text;
        bool        kernel;
    };
    const Case cases[] = {
        {__LINE__, "a[row()] * 2 + b[row()]", true},
        {__LINE__, "a[.] - b[.] / c[ROW()]", true},
        {__LINE__, "-a[.]", true},
        {__LINE__, "(a[.] + 1) * (b[.] - 2.5)", true},
        {__LINE__, "1 + 2 * 3", true},           // no read: constants alone
        {__LINE__, "a[.]", false},               // no operator: the cell as it is
        {__LINE__, "a[.] ^ 2", false},           // not one of the four
        {__LINE__, "a[.] % + 1", false},
        {__LINE__, "+a[.] * 2", false},          // a prefix "+" is a handler's
        {__LINE__, "a[row() - 1] * 2", false},   // another row
        {__LINE__, "a * 2", false},              // the whole column
        {__LINE__, "x[.] * 2", false},           // not a column
        {__LINE__, "abs(a[.]) * 2", false},
        {__LINE__, "a[.] * \"2\"", false},       // a text literal
        {__LINE__, "a[.] * true", false},
    };
    for (const Case &test : cases) {
        Resolvers     resolvers;
        tuzw::Formula formula(test.text);
        formula.bind(&resolvers.stack);
        EXPECT_EQ(test.kernel, formula.runsKernel()) << test.line << ": " << test.text;
    }
}

TEST(TuzwFormulaKernel, TextsChangeAndUnboundFormulasRunNoKernel)
{
    Resolvers     resolvers;
    tuzw::Formula formula("a[.] * 2");
    EXPECT_FALSE(formula.runsKernel());  // not bound yet
    formula.bind(&resolvers.stack);
    EXPECT_TRUE(formula.runsKernel());
    formula.setText("a[.] ^ 2");
    formula.bind(&resolvers.stack);
    EXPECT_FALSE(formula.runsKernel());
    formula.setText("q[.] * 2");
    EXPECT_NE(0, formula.bind(&resolvers.stack));
    EXPECT_FALSE(formula.runsKernel());
    formula.setText("b[.] / 2");
    formula.bind(&resolvers.stack);
    resolvers.columns.cell(1, 0).adopt(kemd::Datum::createDouble(3));
    kemd::ManagedDatum value;
    formula.evaluate(&value);
    EXPECT_EQ(1.5, value.datum().theDouble());
    EXPECT_EQ(1, resolvers.columns.d_reads);
}

// A random formula over the columns: every operator, negation, literals of
// every magnitude, reads by each form of the row, written with and without
// parentheses (so precedence decides), and now and then a part no kernel
// takes.
class FormulaMaker {
  public:
    explicit FormulaMaker(unsigned seed) : d_random(seed) {}

    std::string make(int depth)
    {
        if (depth == 0 || pick(10) < 3) {
            return leaf();
        }
        const int choice = pick(40);
        if (choice < 4) {
            return "-" + operand(depth);
        }
        if (choice == 4) {
            return operand(depth) + " ^ " + operand(depth);
        }
        if (choice == 5) {
            return "abs(" + make(depth - 1) + ")";
        }
        static const char *const k_OPERATORS[] = {" + ", " - ", " * ", " / "};
        return operand(depth) + k_OPERATORS[pick(4)] + operand(depth);
    }

  private:
    int pick(int bound) { return int(d_random() % unsigned(bound)); }

    std::string operand(int depth)
    {
        const std::string inner = make(depth - 1);
        return pick(2) ? "(" + inner + ")" : inner;
    }

    std::string leaf()
    {
        static const char *const k_LITERALS[] = {"0",    "1",      "2",    "2.5",   "0.1",
                                                 "3e-320", "1e308", "1e300", "7", "1e999"};
        static const char *const k_ROWS[]     = {"[row()]", "[.]", "[ROW()]"};
        if (pick(3) == 0) {
            return k_LITERALS[pick(10)];
        }
        return std::string(1, char('a' + pick(Columns::k_COLUMNS))) + k_ROWS[pick(3)];
    }

    std::mt19937 d_random;
};

// A random cell: numbers of every kind (signed zeros, infinities, NaNs of
// both signs, the extremes), and text, an error, null, a boolean, an
// integer.
kemd::Datum randomCell(std::mt19937 *random, kyrma::Allocator *allocator)
{
    const double k_NUMBERS[] = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                2.0,
                                0.5,
                                3.0e-320,
                                1.0e308,
                                -1.0e308,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max()};
    const unsigned choice = (*random)() % 40;
    if (choice < 15) {
        return kemd::Datum::createDouble(k_NUMBERS[choice]);
    }
    switch (choice) {
      case 15: return kemd::Datum::copyString("12", allocator);
      case 16: return kemd::Datum::copyString("text", allocator);
      case 17: return jatx::ValueUtil::makeError(jatx::Value::e_DIV0);
      case 18: return kemd::Datum::createNull();
      case 19: return kemd::Datum::createBoolean(true);
      case 20: return kemd::Datum::createInteger(int((*random)() % 7) - 3);
      default: {
        // Plain numbers mostly, so that whole rows run on doubles.
        const double value = double(int((*random)() % 2001) - 1000) / 8;
        return kemd::Datum::createDouble(value);
      }
    }
}

// The formula against its evaluator run alone, which computes every row
// the general way: the same value, bit for bit, and the same reads, row
// after row of random cells, at rows in and out of the columns.
TEST(TuzwFormulaKernel, GivesTheValuesAndReadsOfTheGeneralEvaluator)
{
    std::mt19937 random(20270103);
    int          kernels = 0;
    int          rows    = 0;
    for (unsigned seed = 0; seed < 1500; ++seed) {
        FormulaMaker      maker(seed);
        const std::string formulaText = maker.make(1 + int(seed % 4));
        Resolvers         ours;
        Resolvers         theirs;
        tuzw::Formula     formula(formulaText);
        jatx::Evaluator   evaluator;
        ASSERT_EQ(0, evaluator.compile(formulaText)) << formulaText;
        ASSERT_TRUE(formula.isCompiled()) << formulaText;
        ASSERT_EQ(evaluator.bind(&theirs.stack), formula.bind(&ours.stack)) << formulaText;
        kernels += formula.runsKernel();
        for (int round = 0; round < 12; ++round) {
            for (int c = 0; c < Columns::k_COLUMNS; ++c) {
                for (int r = 0; r < Columns::k_ROWS; ++r) {
                    ours.columns.cell(c, r).adopt(randomCell(&random, nullptr));
                    theirs.columns.cell(c, r).adopt(
                        kemd::Datum::clone(ours.columns.cell(c, r).datum(), nullptr));
                }
            }
            const int row      = int(random() % (Columns::k_ROWS + 1));  // one past the end
            ours.columns.d_row = theirs.columns.d_row = row;
            kemd::ManagedDatum value;
            formula.evaluate(&value);
            evaluator.arena().rewind();
            kemd::ManagedDatum expected;
            jatx::ValueUtil::materialize(&expected, evaluator.evaluate(&evaluator.arena()));
            ASSERT_TRUE(same(expected.datum(), value.datum()))
                << formulaText << " at row " << row << ": " << text(value.datum())
                << " where the evaluator gives " << text(expected.datum());
            ASSERT_EQ(theirs.columns.d_reads, ours.columns.d_reads)
                << formulaText << " at row " << row;
            ASSERT_EQ(theirs.columns.d_moreReads, ours.columns.d_moreReads)
                << formulaText << " at row " << row;
            ++rows;
        }
    }
    // Most formulas are the kernel's: the comparison is of its rows.
    EXPECT_GT(kernels, 600);
    EXPECT_EQ(1500 * 12, rows);
}

// A run of rows, and a run of one row with its loads in line, against
// `run` of each row alone: random formulas, cells and lanes (1 to 16 rows,
// repeated, one past the end), loads through the reads' own number
// functions.  The lanes and rows computed are the rows `run` computes,
// with the same values bit for bit, and the reads counted are the same.
TEST(TuzwFormulaKernel, ARunOfRowsGivesWhatEachRowsRunGives)
{
    std::mt19937 random(20270104);
    int          runs = 0, computed = 0, handed = 0, rowsTaken = 0, rowsHanded = 0;
    for (unsigned seed = 0; seed < 1500; ++seed) {
        FormulaMaker      maker(seed);
        const std::string formulaText = maker.make(1 + int(seed % 4));
        Resolvers         ours;
        Resolvers         theirs;
        tuzw::Formula     lanes(formulaText);
        tuzw::Formula     alone(formulaText);
        lanes.bind(&ours.stack);
        alone.bind(&theirs.stack);
        if (!lanes.runsKernel()) {
            continue;
        }
        tuzw::FormulaKernel &kernel = lanes.kernel();
        for (int round = 0; round < 6; ++round) {
            for (int c = 0; c < Columns::k_COLUMNS; ++c) {
                for (int r = 0; r < Columns::k_ROWS; ++r) {
                    ours.columns.cell(c, r).adopt(randomCell(&random, nullptr));
                    theirs.columns.cell(c, r).adopt(
                        kemd::Datum::clone(ours.columns.cell(c, r).datum(), nullptr));
                }
            }
            const int count = 1 + int(random() % tuzw::FormulaKernel::k_RUN_ROWS);
            int       rows[tuzw::FormulaKernel::k_RUN_ROWS];
            for (int j = 0; j < count; ++j) {
                rows[j] = int(random() % (Columns::k_ROWS + 1));
            }
            double              values[tuzw::FormulaKernel::k_RUN_ROWS];
            const std::uint32_t done = kernel.runRows(
                count,
                [&](int i, int j, double *value) {
                    return kernel.readNumber(i)(kernel.readContext(i), kernel.readIndex(i),
                                                rows[j], value);
                },
                values);
            ASSERT_EQ(0u, done >> count) << formulaText;
            for (int j = 0; j < count; ++j) {
                theirs.columns.d_row = rows[j];
                double     value     = 0;
                const bool ran       = alone.kernel().run(&value);
                ASSERT_EQ(ran, bool(done >> j & 1)) << formulaText << " lane " << j;
                if (ran) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(value),
                              std::bit_cast<std::uint64_t>(values[j]))
                        << formulaText << " lane " << j;
                }
                computed += ran;
                handed += !ran;
            }
            ASSERT_EQ(theirs.columns.d_reads, ours.columns.d_reads) << formulaText;
            ASSERT_EQ(theirs.columns.d_moreReads, ours.columns.d_moreReads) << formulaText;
            ++runs;
            // One row run with its loads in line, against `run` of it.
            const int row = rows[0];
            double    inLine = 0, value = 0;
            const bool took = kernel.runRow(
                [&](int i, double *number) {
                    return kernel.readNumber(i)(kernel.readContext(i), kernel.readIndex(i), row,
                                                number);
                },
                &inLine);
            theirs.columns.d_row = row;
            ASSERT_EQ(alone.kernel().run(&value), took) << formulaText << " row " << row;
            if (took) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(inLine))
                    << formulaText << " row " << row;
            }
            ASSERT_EQ(theirs.columns.d_reads, ours.columns.d_reads) << formulaText;
            ASSERT_EQ(theirs.columns.d_moreReads, ours.columns.d_moreReads) << formulaText;
            rowsTaken += took;
            rowsHanded += !took;
        }
    }
    // Both answers are taken many times, by the runs of rows and by the
    // runs of one row.
    EXPECT_GT(runs, 3000);
    EXPECT_GT(computed, 5000);
    EXPECT_GT(handed, 5000);
    EXPECT_GT(rowsTaken, 500);
    EXPECT_GT(rowsHanded, 500);
}

}  // namespace
