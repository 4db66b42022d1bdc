#include <ryhqiv_columnformula.h>

#include <ryhqiv_formulacell.h>
#include <ryhqiv_functionvariable.h>
#include <ryhqiv_testarraysource.t.h>
#include <ryhqiv_worksheetcolumn.h>
#include <ryhqiv_worksheettest.t.h>

#include <ryhzx_error.h>
#include <ryhzx_string.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using ryhqiv::ColumnFormula;
using ryhqiv::worksheettest::SheetFixture;
using ryhqiv::worksheettest::printedValue;

// A parametric function variable: its argument plus an offset that pushes
// can change.
class Offset : public rywqiv::Variable, public ryhqiv::FunctionParametricVariable {
  public:
    typedef ryhqiv::FunctionParametricVariable_ChangeListener Listener;

    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count,
                  Listener           *listener) override
    {
        d_subscribers.insert(listener);
        const double x = count && arguments[0].type() == kemd::Datum::e_DOUBLE
                             ? arguments[0].theDouble()
                             : 0;
        result->adopt(kemd::Datum::createDouble(x + d_offset));
        return true;
    }
    void addListener(Listener *) override {}
    void removeListener(Listener *listener) override { d_subscribers.erase(listener); }

    void push(double offset)
    {
        d_offset = offset;
        const std::set<Listener *> subscribers = d_subscribers;
        for (Listener *listener : subscribers) {
            listener->valueChanged(kemd::Datum::createDouble(offset));
        }
    }

    double               d_offset = 0;
    std::set<Listener *> d_subscribers;
};

TEST(ColumnFormula, ALiteralIsTheConstantOfEveryEmptyCell)
{
    SheetFixture fx(4, 2);
    fx.sheet->setColumnFormula(1, "12");
    for (std::uint32_t r = 0; r < 4; ++r) {
        EXPECT_EQ(fx.number(r, 1), 12);
        EXPECT_TRUE(fx.value(r, 1, true).isNil());
        EXPECT_EQ(fx.sheet->slot(r, 1), 0u);   // no block
    }
    const ColumnFormula &formula = fx.sheet->worksheetColumn(1)->formula();
    ASSERT_NE(formula.constant(), nullptr);
    EXPECT_EQ(formula.compiled(), nullptr);
    EXPECT_EQ(formula.extendedPool(), nullptr);

    fx.sheet->setColumnFormula(1, "1 +");   // a syntax error is an error literal
    EXPECT_TRUE(fx.value(0, 1).isError());
    EXPECT_EQ(formula.compiled(), nullptr);
}

TEST(ColumnFormula, BlocksGrowWithTheRowAndTheArgumentMakers)
{
    SheetFixture fx(4, 4);
    Offset       offset;
    fx.runtime.namespaces().addVariable(fx.runtime.rootNamespaceId(), "offset", &offset);
    fx.sheet->setColumnFormula(1, "row * 2");
    fx.sheet->setColumnFormula(2, "offset(1) + offset(2) + row");
    fx.sheet->setColumnFormula(3, "5 * 5");
    EXPECT_EQ(fx.number(3, 1), 6);
    EXPECT_EQ(fx.number(3, 2), 6);
    EXPECT_EQ(fx.number(0, 3), 25);

    const ColumnFormula &usesRow = fx.sheet->worksheetColumn(1)->formula();
    EXPECT_TRUE(usesRow.usesRow());
    EXPECT_EQ(usesRow.parameterCount(), 1u);
    EXPECT_EQ(usesRow.blockValueCount(), 2u);
    ASSERT_NE(usesRow.extendedPool(), nullptr);
    EXPECT_EQ(usesRow.extendedPool()->blockSize(),
              2 * sizeof(ryhzx::Value) + sizeof(ryhqiv::ColumnFormulaCell));

    const ColumnFormula &made = fx.sheet->worksheetColumn(2)->formula();
    EXPECT_EQ(made.parameterCount(), 3u);
    EXPECT_EQ(made.blockValueCount(), 5u);   // k + 3 for k = 2
    EXPECT_EQ(made.extendedPool()->blockSize(),
              5 * sizeof(ryhzx::Value) + sizeof(ryhqiv::ColumnFormulaCell));

    const ColumnFormula &plain = fx.sheet->worksheetColumn(3)->formula();
    EXPECT_FALSE(plain.extended());
    EXPECT_EQ(plain.extendedPool(), nullptr);

    // A pushed value marks the cells that subscribed stale.
    fx.listener.clear();
    offset.push(10);
    EXPECT_EQ(fx.listener.d_calls, 1);   // row 3 of column 2, once
    // Each subscription now answers the pushed 10: 10 + 10 + row.
    EXPECT_EQ(fx.number(3, 2), 23);
    fx.sheet->setColumnFormula(2, "");
    fx.runtime.namespaces().removeVariable(fx.runtime.rootNamespaceId(), "offset");
}

TEST(ColumnFormula, SourceConnectionsAreSharedExceptUnderPrev)
{
    SheetFixture fx(3, 4);
    fx.sheet->setCellText(1, 1, "4");
    fx.sheet->setColumnFormula(2, "A[row] + A[row] * 10");
    EXPECT_EQ(fx.number(1, 2), 44);
    EXPECT_EQ(fx.sheet->worksheetColumn(2)->formula().numConnections(), 1u);
    EXPECT_EQ(fx.sheet->worksheetColumn(1)->numListeners(), 1u);

    fx.sheet->setColumnFormula(3, "A[row] - prev(A[row])");
    fx.value(1, 3);   // compiles it
    EXPECT_EQ(fx.sheet->worksheetColumn(3)->formula().numConnections(), 1u);
    EXPECT_EQ(fx.sheet->worksheetColumn(1)->numListeners(), 3u);

    fx.sheet->setColumnFormula(3, "");   // the connections go with the formula
    EXPECT_EQ(fx.sheet->worksheetColumn(1)->numListeners(), 1u);
}

TEST(ColumnFormula, ASharedSourceConnectionFollowsItsSource)
{
    // Every read of a source goes through the one connection made for it:
    // each read sees the source's values, before and after a change.
    struct Case {
        const char *formula;
        double (*expected)(double a, double b);
    };
    const Case cases[] = {
        {"A[row] * B[row] + A[row] - B[row] + A[row]",
         [](double a, double b) { return a * b + a - b + a; }},
        {"B[row] - A[row] * (A[row] + B[row] * B[row])",
         [](double a, double b) { return b - a * (a + b * b); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.formula);
        SheetFixture fx(3, 4);
        const double a[] = {1, 4, -2};
        double       b[] = {3, 5, 7};
        for (std::uint32_t r = 0; r < 3; ++r) {
            fx.sheet->setCellText(r, 1, std::to_string(int(a[r])).c_str());
            fx.sheet->setCellText(r, 2, std::to_string(int(b[r])).c_str());
        }
        fx.sheet->setColumnFormula(3, c.formula);
        for (std::uint32_t r = 0; r < 3; ++r) {
            EXPECT_EQ(fx.number(r, 3), c.expected(a[r], b[r])) << "row " << r;
        }
        EXPECT_EQ(fx.sheet->worksheetColumn(3)->formula().numConnections(), 2u);
        EXPECT_EQ(fx.sheet->worksheetColumn(1)->numListeners(), 1u);
        EXPECT_EQ(fx.sheet->worksheetColumn(2)->numListeners(), 1u);

        fx.sheet->setCellText(1, 2, "-6");
        b[1] = -6;
        for (std::uint32_t r = 0; r < 3; ++r) {
            EXPECT_EQ(fx.number(r, 3), c.expected(a[r], b[r])) << "row " << r;
        }
        fx.sheet->setColumnFormula(3, "");
        EXPECT_EQ(fx.sheet->worksheetColumn(1)->numListeners(), 0u);
        EXPECT_EQ(fx.sheet->worksheetColumn(2)->numListeners(), 0u);
    }
}

TEST(ColumnFormula, InputsOfTheFormulaMarkTheWholeColumn)
{
    SheetFixture fx(3, 3);
    fx.sheet->setColumnName(0, "base");
    fx.sheet->setCellText(0, 0, "1");
    fx.sheet->setColumnFormula(1, "sum(base) + row");
    EXPECT_EQ(fx.number(0, 1), 1);
    EXPECT_EQ(fx.number(2, 1), 3);
    fx.listener.clear();
    fx.sheet->setCellText(1, 0, "5");
    EXPECT_EQ(fx.number(2, 1), 8);
    EXPECT_EQ(fx.number(0, 1), 6);
}

TEST(ColumnFormula, FailedCompilationBreaksTheColumn)
{
    SheetFixture fx(2, 2);
    fx.sheet->setColumnFormula(1, "nosuchname + row");
    const ryhzx::Value v = fx.value(0, 1);
    EXPECT_TRUE(v.isError());
    EXPECT_TRUE(fx.sheet->worksheetColumn(1)->formula().isBroken());
    EXPECT_NE(fx.sheet->worksheetColumn(1)->formula().compiled(), nullptr);
    fx.sheet->setColumnFormula(1, "row");   // the cells go first, then the state
    EXPECT_FALSE(fx.sheet->worksheetColumn(1)->formula().isBroken());
}

// A formula of `depth` levels at most over price[row], amount[row], row and
// constants (zero among them), with the four operators.
std::string randomFormula(std::mt19937 *random, int depth)
{
    static const char *const leaves[] = {"price[row]", "amount[row]", "row", "0", "2",
                                         "0.5", "-3", "price[row]", "amount[row]"};
    static const char *const operators[] = {" + ", " - ", " * ", " / "};
    if (depth == 0 || (*random)() % 3 == 0) {
        return leaves[(*random)() % (sizeof leaves / sizeof *leaves)];
    }
    return "(" + randomFormula(random, depth - 1) + operators[(*random)() % 4]
           + randomFormula(random, depth - 1) + ")";
}

// Numbers of every sort, and values that are not numbers.
ryhzx::Value randomValue(std::mt19937 *random, ryhzx::Runtime *runtime)
{
    ryhzx::Value value;
    switch ((*random)() % 12) {
      case 0:
        value.setNumber(0);
        break;
      case 1:
        value.setNumber(-0.0);
        break;
      case 2:
        value.setNumber(std::numeric_limits<double>::infinity());
        break;
      case 3:
        value.setNumber(std::numeric_limits<double>::quiet_NaN());
        break;
      case 4:
        value.setText(ryhzx::string(runtime->createString("7", 1)));
        break;
      case 5:
        value.setLogical((*random)() % 2 == 0);
        break;
      case 6:
        break;   // nil
      case 7:
        ryhzx::ErrorUtil::makeError(&value, nullptr, true, "test", "bad input");
        break;
      default:
        value.setNumber(double(int((*random)() % 2001) - 1000) / 8);
        break;
    }
    return value;
}

// The same value: kind, printed form, a number's bits.
void expectSame(const ryhzx::Value &fast, const ryhzx::Value &plain, const std::string &where)
{
    ASSERT_EQ(fast.kind(), plain.kind()) << where;
    EXPECT_EQ(printedValue(fast), printedValue(plain)) << where;
    if (plain.kind() == ryhzx::Value::e_NUMBER) {
        const double a = fast.number();
        const double b = plain.number();
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a)) << where;
    }
}

TEST(ColumnFormula, NumbersTheFastWayAgreeWithTheProgram)
{
    // Columns price and amount hold the inputs; the last rows of price are
    // empty.
    const std::uint32_t rows = 24;
    SheetFixture        fx(rows, 3);
    fx.sheet->setColumnName(0, "price");
    fx.sheet->setColumnName(1, "amount");

    std::mt19937 random(20261231);
    int          fast = 0;
    for (int round = 0; round < 120; ++round) {
        // Mostly numbers, now and then anything.
        const bool mixed = round % 3 == 0;
        for (std::uint32_t r = 0; r < rows; ++r) {
            ryhzx::Value numberValue;
            numberValue.setNumber(double(int(random() % 41) - 20) / 4);
            for (std::uint32_t c = 0; c < 2; ++c) {
                if (r + 2 >= rows && c == 0) {
                    fx.sheet->clearCell(r, c);
                    continue;
                }
                fx.sheet->setCellValue(
                    r, c, mixed && random() % 2 ? randomValue(&random, &fx.runtime)
                                                : numberValue);
            }
        }
        const std::string text = randomFormula(&random, 1 + round % 4);
        fx.sheet->setColumnFormula(2, text.c_str());
        ColumnFormula &formula = fx.sheet->worksheetColumn(2)->formula();
        formula.ensureCompiled(nullptr);
        if (formula.constant()) {
            continue;   // a literal: no evaluation
        }
        ASSERT_NE(formula.compiled(), nullptr) << text;
        fast += formula.hasKernel();
        for (std::uint32_t r = 0; r < rows; ++r) {
            ryhzx::Value rowNumber;
            rowNumber.setNumber(double(r));
            ryhzx::Value previous;
            previous.setNumber(-1);
            const ryhzx::CallContext context{true,      &fx.runtime, &rowNumber, 1,
                                             &previous, nullptr};
            const std::string where = text + " at row " + std::to_string(r);
            ryhzx::Value plain;
            const bool   plainOk = formula.compiled()->call(&plain, context);
            ryhzx::Value made;
            const bool   madeOk = formula.evaluate(&made, context);
            EXPECT_EQ(madeOk, plainOk) << where;
            expectSame(made, plain, where);
            // The worksheet's cells are computed the same way.
            expectSame(fx.value(r, 2), plain, where + " (cell)");
        }
        // New inputs (unlike any before) make the cells that read them
        // stale: computed again, each keeps its value before as its previous
        // one; the others are as they were.
        std::vector<ryhzx::Value> before;
        for (std::uint32_t r = 0; r < rows; ++r) {
            before.push_back(fx.value(r, 2));
            for (std::uint32_t c = 0; c < 2; ++c) {
                ryhzx::Value input;
                input.setNumber(1000 + double(random() % 17));
                fx.sheet->setCellValue(r, c, input);
            }
        }
        const bool reads = text.find("[row]") != std::string::npos;
        for (std::uint32_t r = 0; r < rows; ++r) {
            ryhzx::Value rowNumber;
            rowNumber.setNumber(double(r));
            const ryhzx::CallContext context{true, &fx.runtime, &rowNumber, 1, &before[r],
                                             nullptr};
            const std::string where = text + " again at row " + std::to_string(r);
            ryhzx::Value plain;
            formula.compiled()->call(&plain, context);
            expectSame(fx.value(r, 2), plain, where);
            expectSame(fx.value(r, 2, true), reads ? before[r] : ryhzx::Value(),
                       where + " (previous)");
        }
    }
    // Most random formulas read a column: those run the fast way.
    EXPECT_GT(fast, 60);
}

// The plain cells' store outlives a formula: the next one takes the blocks
// given back, and computes its own values in them.
TEST(ColumnFormula, ThePlainStoreServesTheNextFormula)
{
    SheetFixture fx(40, 2);
    fx.sheet->setColumnName(0, "price");
    for (std::uint32_t r = 0; r < 40; ++r) {
        ryhzx::Value price;
        price.setNumber(r);
        fx.sheet->setCellValue(r, 0, price);
    }
    const char *const formulas[] = {"price[row] * 2", "price[row] + 1", "price[row] * 2"};
    std::vector<std::uintptr_t> blocks;   // each row's block under the first formula
    for (const char *text : formulas) {
        fx.sheet->setColumnFormula(1, text);
        for (std::uint32_t r = 0; r < 40; ++r) {
            EXPECT_EQ(fx.number(r, 1), text[11] == '*' ? 2.0 * r : r + 1.0) << text;
            EXPECT_TRUE(fx.value(r, 1, true).isNil()) << text;   // fresh cells
            const std::uintptr_t block = fx.sheet->slot(r, 1) & ~std::uintptr_t(3);
            if (blocks.size() < 40) {
                blocks.push_back(block);
            }
            EXPECT_EQ(block, blocks[r]) << text << " row " << r;
        }
    }
    fx.sheet->setColumnFormula(1, "");   // no formula: the cells are gone
    EXPECT_TRUE(fx.value(3, 1).isNil());
}

// Setting a formula again gives back every block of the column, whatever
// else the column held: formula after formula, the cells take the memory
// given back, and each computes its own fresh value.
TEST(ColumnFormula, AFormulaSetAgainTakesTheBlocksGivenBack)
{
    const struct {
        const char *name;
        bool        others;   // a static value and a formula cell among the blocks
    } cases[] = {{"blocks only", false}, {"blocks and other cells", true}};
    for (const auto &c : cases) {
        const std::uint32_t rows = 30;
        SheetFixture        fx(rows, 2);
        fx.sheet->setColumnName(0, "price");
        for (std::uint32_t r = 0; r < rows; ++r) {
            ryhzx::Value price;
            price.setNumber(r);
            fx.sheet->setCellValue(r, 0, price);
        }
        std::set<std::uintptr_t> blocks;   // every block any formula took
        for (int round = 0; round < 8; ++round) {
            const bool twice = round % 2 == 0;
            fx.sheet->setColumnFormula(1, twice ? "price[row] * 2" : "price[row] + 1");
            if (c.others && round % 3 == 1) {
                fx.sheet->setCellText(4, 1, "7");
                fx.sheet->setCellText(9, 1, "price[row] + 100");
            }
            for (std::uint32_t r = 0; r < rows; ++r) {
                const std::string where = std::string(c.name) + " round "
                                          + std::to_string(round) + " row "
                                          + std::to_string(r);
                const std::uintptr_t slot = fx.sheet->slot(r, 1);
                if (slot != 0 && (slot & 3) < 2) {
                    EXPECT_EQ(fx.number(r, 1), r == 4 ? 7 : r + 100.0) << where;
                    continue;
                }
                EXPECT_EQ(fx.number(r, 1), twice ? 2.0 * r : r + 1.0) << where;
                EXPECT_TRUE(fx.value(r, 1, true).isNil()) << where;   // fresh
                blocks.insert(fx.sheet->slot(r, 1) & ~std::uintptr_t(3));
            }
        }
        // Blocks given back are taken again: no round needs a fresh set.
        EXPECT_LT(blocks.size(), 2 * rows) << c.name;
    }
}

TEST(ColumnFormula, WhatRunsTheFastWay)
{
    const struct {
        const char *formula;
        bool        fast;
    } cases[] = {
        {"price[row] * 2 + qty[row]", true},
        {"price[row]", true},
        {"row * 2", true},
        {"price[row] / 0", true},   // the handler decides, from the kernel's read
        {"row", false},             // nothing to speed up
        {"price[row] & \"x\"", false},
        {"price[row] + \"1\"", false},
        {"sum(price) + row", false},
        {"(price[row] - 0) * -3", true},
        {"if(price[row] > 1, 1, 2)", false},
    };
    SheetFixture fx(3, 3);
    fx.sheet->setColumnName(0, "price");
    fx.sheet->setColumnName(1, "qty");
    fx.sheet->setCellText(0, 0, "4");
    fx.sheet->setCellText(0, 1, "1");
    for (const auto &c : cases) {
        fx.sheet->setColumnFormula(2, c.formula);
        fx.value(0, 2);
        EXPECT_EQ(fx.sheet->worksheetColumn(2)->formula().hasKernel(), c.fast) << c.formula;
    }
    fx.sheet->setColumnFormula(2, "price[row] * 2 + qty[row]");
    EXPECT_EQ(fx.number(0, 2), 9);
}

// A source that reads ahead, or not: its reads counted as a base table
// counts them (each read of an element, and each read taken from the rows
// run ahead), and one word moving on every change, also on a change its
// listeners hear of only later (as a base's write inside a transaction).
class AheadSource : public rywqiv::Variable, public ryhqiv::TestArraySource {
  public:
    explicit AheadSource(bool ahead) : d_ahead(ahead) {}

    void value(ryhzx::Value     *result,
               kyrma::Allocator *allocator,
               std::uint32_t     index,
               bool              previous) override
    {
        ++d_reads;
        element(result, allocator, index, previous);
    }
    bool readAhead(ryhqiv::ArraySourceAhead *state,
                   double                   *numbers,
                   std::uint8_t             *isNumber,
                   std::uint32_t             first,
                   std::uint32_t             count,
                   bool                      previous) override
    {
        if (!d_ahead) {
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            ryhzx::Value read;
            element(&read, nullptr, first + i, previous);
            isNumber[i] = read.kind() == ryhzx::Value::e_NUMBER;
            numbers[i]  = isNumber[i] ? read.number() : 0;
        }
        for (std::size_t w = 0; w < ryhqiv::ArraySourceAhead::k_WORDS; ++w) {
            state->words[w] = &d_version;
            state->seen[w]  = d_version;
        }
        state->reads = &d_reads;
        return true;
    }
    // Row `index` made `value`, its listeners told now or (`quiet`) at
    // the next `announce`.
    void write(std::uint32_t index, const ryhzx::Value &value, bool quiet)
    {
        ++d_version;
        d_pending[index] = value;
        if (!quiet) {
            announce();
        }
    }
    void announce()
    {
        const std::map<std::uint32_t, ryhzx::Value> pending = std::move(d_pending);
        d_pending.clear();
        for (const auto &[index, value] : pending) {
            set(index, value);
        }
    }

    std::int64_t  d_reads   = 0;
    std::uint64_t d_version = 0;

  private:
    void element(ryhzx::Value     *result,
                 kyrma::Allocator *allocator,
                 std::uint32_t     index,
                 bool              previous)
    {
        const auto found = d_pending.find(index);
        if (!previous && found != d_pending.end()) {
            *result = found->second;
            return;
        }
        TestArraySource::value(result, allocator, index, previous);
    }

    bool                                   d_ahead;
    std::map<std::uint32_t, ryhzx::Value> d_pending;
};

// Resolves the names x_in and y_in to two sources, for a worksheet.
class TwoSources : public ryhqiv::WorksheetResolutionOverride {
  public:
    TwoSources(rywqiv::Variable *x, rywqiv::Variable *y) : d_x(x), d_y(y) {}
    rywqiv::Variable *resolveName(std::uint32_t, std::string_view name) override
    {
        return resolveName(name);
    }
    rywqiv::Variable *resolveColumn(std::uint32_t) override { return nullptr; }
    rywqiv::Variable *resolveName(std::string_view name) override
    {
        return name == "x_in" ? d_x : name == "y_in" ? d_y : nullptr;
    }

  private:
    rywqiv::Variable *d_x;
    rywqiv::Variable *d_y;
};

// Cells read in runs and alone, among edits of their sources, give the
// same values and count the same reads on every source whether the
// sources read ahead (rows run ahead and taken, from one source or
// several) or not (every cell computed as it is asked).
TEST(ColumnFormula, RowsRunAheadReadAsRowsComputedOneByOne)
{
    const char *const k_FORMULAS[] = {
        "x_in[row] * 2 + x_in[row]",      // one source
        "x_in[row] * 2 + y_in[row]",      // two
        "y_in[row] - x_in[row] / y_in[row] * 3",   // dividing by zero at times
        "x_in[row] + 1",
        "3 - x_in[row] / y_in[row]",      // a number first
        "x_in[row] / 0 + y_in[row]",      // always handed over
    };
    const std::uint32_t rows = 700;
    SheetFixture        ahead(rows, 1);
    SheetFixture        plain(rows, 1);
    AheadSource         aheadX(true), aheadY(true), plainX(false), plainY(false);
    AheadSource *const  sources[2][2] = {{&aheadX, &aheadY}, {&plainX, &plainY}};
    SheetFixture *const sheets[2]     = {&ahead, &plain};
    TwoSources          aheadNames(&aheadX, &aheadY), plainNames(&plainX, &plainY);
    ahead.sheet->setResolutionOverride(&aheadNames);
    plain.sheet->setResolutionOverride(&plainNames);
    for (int side = 0; side < 2; ++side) {
        sources[side][0]->insert(0, rows);
        sources[side][1]->insert(0, rows);
    }
    std::mt19937 random(20270103);
    const auto   write = [&](int which, std::uint32_t row, bool quiet) {
        const int pick = int(random() % 10);
        for (int side = 0; side < 2; ++side) {
            ryhzx::Value value;
            if (pick == 0) {
                value.setText(ryhzx::string(sheets[side]->runtime.createString("t", 1)));
            }
            else {
                value.setNumber(double(pick - 3));   // 0 at times
            }
            sources[side][which]->write(row, value, quiet);
        }
    };
    for (std::uint32_t r = 0; r < rows; ++r) {
        write(0, r, false);
        write(1, r, false);
    }
    int taken = 0;
    for (int round = 0; round < 30; ++round) {
        const char *formula = k_FORMULAS[round % 6];
        ahead.sheet->setColumnFormula(0, formula);
        plain.sheet->setColumnFormula(0, formula);
        std::uint32_t next = 0;   // the row after the last read
        for (int step = 0; step < 60; ++step) {
            // Runs go on where the last ended, or start anywhere.
            const std::uint32_t first  = random() % 2 ? next : std::uint32_t(random() % rows);
            const std::uint32_t length = random() % 3 ? std::uint32_t(random() % 300) : 1;
            next                       = std::min(rows - 1, first + length);
            for (std::uint32_t r = first; r < std::min(rows, first + length); ++r) {
                kemd::ManagedDatum fromAhead;
                kemd::ManagedDatum fromPlain;
                const std::int64_t before = aheadX.d_reads + aheadY.d_reads;
                ahead.sheet->cellDatum(&fromAhead, r, 0);
                plain.sheet->cellDatum(&fromPlain, r, 0);
                taken += aheadX.d_reads + aheadY.d_reads > before;
                std::ostringstream a;
                std::ostringstream p;
                a << fromAhead.datum();
                p << fromPlain.datum();
                ASSERT_EQ(p.str(), a.str()) << formula << " at row " << r;
                ASSERT_EQ(plainX.d_reads, aheadX.d_reads) << formula << " at row " << r;
                ASSERT_EQ(plainY.d_reads, aheadY.d_reads) << formula << " at row " << r;
            }
            // Edits, some told at once, some only after the next cells are
            // read.
            for (int side = 0; side < 2; ++side) {
                sources[side][0]->announce();
                sources[side][1]->announce();
            }
            for (int edits = int(random() % 3); edits > 0; --edits) {
                // Most near the rows read next, which may lie run ahead.
                const std::uint32_t row = random() % 4
                                              ? std::min(rows - 1, next + std::uint32_t(random() % 8))
                                              : std::uint32_t(random() % rows);
                write(int(random() % 2), row, random() % 2);
            }
        }
    }
    EXPECT_GT(taken, 10000);
    EXPECT_TRUE(ahead.sheet->worksheetColumn(0)->formula().hasKernel());
    ahead.sheet->setColumnFormula(0, "");
    plain.sheet->setColumnFormula(0, "");
}

}  // namespace
