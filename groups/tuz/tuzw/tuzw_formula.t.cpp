/*
 * Compiles short texts into formulas and checks what each reports about itself and what it
 * computes. Three tables of cases cover the same-row names, the position reads and the row-only
 * answer, all gathered by `setText`, so those tests never bind. The others take a formula through
 * compiling, binding, evaluating and failing, with and without text.
 */
#include <tuzw_formula.h>

#include <jatx_evaluator.h>
#include <jatx_parser.h>
#include <jatx_simpleresolver.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The set is ordered, so the expected lists have to be in ascending order without repeats.
std::vector<std::string> names(const tuzw::Formula &formula)
{
    return {formula.sameRowNames().begin(), formula.sameRowNames().end()};
}

// The let case gives only "a" and "c": "x" is bound inside the formula, so its subscript reads no
// outside name, while the value given to it is walked like any other part.
TEST(TuzwFormula, SameRowNamesAreTheSubscriptsByTheCurrentRow)
{
    struct Case {
        // Printed with a failure to point at the case.
        int                      line;
        const char              *text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {__LINE__, "a[row()] * 2 + b[row()]", {"a", "b"}},
        {__LINE__, "a[.] + 1", {"a"}},
        {__LINE__, "a[row() - 1] + 1", {}},           // another row
        {__LINE__, "a[1] + b", {}},                   // not the current row
        {__LINE__, "sum(a[row()], max(b[row()], 3))", {"a", "b"}},
        {__LINE__, "x := a[row()]; x[row()] + c[row()]", {"a", "c"}},  // x local
        {__LINE__, "a::b[row()]", {}},                // qualified
        {__LINE__, "(a[row()])[row()]", {"a"}},       // walked into
        {__LINE__, "-a[row()]", {"a"}},
        {__LINE__, "a[ROW()]", {"a"}},
    };
    for (const Case &test : cases) {
        tuzw::Formula formula(test.text);
        ASSERT_TRUE(formula.isCompiled()) << test.line;
        EXPECT_EQ(test.expected, names(formula)) << test.line;
    }
}

// "COL() + Cols()" gives 4 | 8 = 12 and shows that the case of letters doesn't matter; "rowsum"
// shows that the whole name has to match. The "row()" inside a same-row subscript isn't walked
// into, so it sets no bit, unless the subject is a let name.
TEST(TuzwFormula, PositionReadsAreTheRowAndColumnCallsOutsideSameRowReads)
{
    using F = tuzw::Formula;
    struct Case {
        int         line;
        const char *text;
        unsigned    expected;
    };
    const Case cases[] = {
        {__LINE__, "a[row()] * 2 + b[.]", 0},  // same-row reads only
        {__LINE__, "row() * 2", F::e_ROW},
        {__LINE__, ". + 1", F::e_ROW},
        {__LINE__, "a[row() - 1]", F::e_ROW},  // another row
        {__LINE__, "a[rows() - 1]", F::e_ROW_COUNT},
        {__LINE__, "COL() + Cols()", F::e_COLUMN | F::e_COLUMN_COUNT},
        {__LINE__, "r := row(); a[r]", F::e_ROW},
        {__LINE__, "x := [1, 2]; x[row()]", F::e_ROW},  // a let value by the row
        {__LINE__, "sum(a[row()], rows())", F::e_ROW_COUNT},
        {__LINE__, "rowsum(1)", 0},
    };
    for (const Case &test : cases) {
        tuzw::Formula formula(test.text);
        ASSERT_TRUE(formula.isCompiled()) << test.line;
        EXPECT_EQ(test.expected, formula.positionReads()) << test.line;
    }
    // A good text comes first, so that the bit of "row()" is there for the failed `setText` to
    // clear.
    tuzw::Formula formula("row()");
    formula.setText("1 +");  // not compiled: reads nothing
    EXPECT_EQ(0u, formula.positionReads());
}

// Only literals, operators, same-row subscripts of plain names and the
// position functions read no other cell; a bare name, another subscript,
// a let, a function call or a property may.
TEST(TuzwFormula, WhatReadsOnlyItsRow)
{
    struct Case {
        int         line;
        const char *text;
        bool        expected;
    };
    const Case cases[] = {
        {__LINE__, "a[row()] * 2 + b[row()]", true},
        {__LINE__, "a[.] / (b[ROW()] - 30)", true},
        {__LINE__, "-a[row()] + 4%", true},
        {__LINE__, "a[row()] * rows() + col() - cols() + row()", true},
        {__LINE__, "7", true},
        {__LINE__, "a[row() - 1]", false},    // another row
        {__LINE__, "a[rows() - 1]", false},
        {__LINE__, "a", false},               // the whole sequence
        {__LINE__, "a[row()] + b", false},
        {__LINE__, "r := row(); a[r]", false},
        {__LINE__, "x := a; x[row()]", false},
        {__LINE__, "abs(a[row()])", false},   // a function may read anything
        {__LINE__, "IF(a[row()] > 2, a[row()], 0)", false},
        {__LINE__, "[a[row()], 1]", false},
        {__LINE__, "a.b", false},
        {__LINE__, "ns::a[row()]", false},    // not a plain name
    };
    for (const Case &test : cases) {
        tuzw::Formula formula(test.text);
        ASSERT_TRUE(formula.isCompiled()) << test.line;
        EXPECT_EQ(test.expected, formula.readsOnlyItsRow()) << test.line;
    }
    // The answer is true before the second text, so a stale one would show.
    tuzw::Formula formula("a[row()]");
    formula.setText("1 +");  // not compiled
    EXPECT_FALSE(formula.readsOnlyItsRow());
}

// One formula goes through good, bad and good text again, so the steps also check that `setText`
// drops what the last text left.
TEST(TuzwFormula, TextCompilesBindsAndEvaluates)
{
    kyrma::TestAllocator allocator;
    {
        // The block ends the formula and the value before the allocator is asked for blocks still
        // in use.
        tuzw::Formula formula("1 + 2 * 3", &allocator);
        EXPECT_TRUE(formula.isCompiled());
        EXPECT_EQ("1 + 2 * 3", std::string(formula.text()));
        EXPECT_EQ(0, formula.bind(&jatx::SimpleResolver::defaultResolver()));
        kemd::ManagedDatum value(&allocator);
        formula.evaluate(&value);
        EXPECT_EQ(7.0, value.datum().theDouble());

        // A bad text leaves it uncompiled, with the parser's messages.
        EXPECT_NE(0, formula.setText("1 +"));
        EXPECT_FALSE(formula.isCompiled());
        EXPECT_TRUE(formula.sameRowNames().empty());
        // The evaluator stays after a failed compile, so that its messages can be read.
        ASSERT_NE(nullptr, formula.evaluator());
        EXPECT_FALSE(formula.evaluator()->errors().empty());
        EXPECT_EQ(-1, formula.bind(&jatx::SimpleResolver::defaultResolver()));

        // An unknown name fails binding with the language's text.
        EXPECT_EQ(0, formula.setText("nosuch[row()]"));
        // Names are gathered from the text alone, so an unknown one is listed before binding
        // fails.
        EXPECT_EQ(std::vector<std::string>{"nosuch"}, names(formula));
        EXPECT_NE(0, formula.bind(&jatx::SimpleResolver::defaultResolver()));
        ASSERT_FALSE(formula.evaluator()->errors().empty());
        EXPECT_NE(std::string::npos, std::string(formula.evaluator()->errors()[0].message)
                                         .find(": undefined name"));
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(TuzwFormula, WithoutTextEvaluatesToNull)
{
    tuzw::Formula      formula;
    kemd::ManagedDatum value;
    // Holds 3 first, so the null has to come from `evaluate`.
    value.adopt(kemd::Datum::createInteger(3));
    formula.evaluate(&value);
    EXPECT_EQ(kemd::Datum::e_NIL, value.datum().type());
    EXPECT_FALSE(formula.isCompiled());
    EXPECT_EQ(nullptr, formula.evaluator());
    EXPECT_EQ(-1, formula.bind(&jatx::SimpleResolver::defaultResolver()));
}

}  // close unnamed namespace
