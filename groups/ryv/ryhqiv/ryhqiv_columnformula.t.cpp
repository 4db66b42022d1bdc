#include <ryhqiv_columnformula.h>

#include <ryhqiv_formulacell.h>
#include <ryhqiv_functionvariable.h>
#include <ryhqiv_worksheetcolumn.h>
#include <ryhqiv_worksheettest.t.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <set>

namespace {

using ryhqiv::ColumnFormula;
using ryhqiv::worksheettest::SheetFixture;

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

}  // namespace
