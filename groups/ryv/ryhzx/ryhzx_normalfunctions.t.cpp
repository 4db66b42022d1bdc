/*
 * Tests the numeric functions directly against the C library's erfc, then the four handlers
 * through the function table. The inverses are checked by a round trip: a probability goes to z
 * and back through the library's distribution, so an error in the code's own erfc cannot cancel
 * itself out. The handler cases are rows of one table, in which a message marks an expected
 * failure and a NaN marks an expected NaN.
 */
#include <ryhzx_normalfunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::NormalDistributionUtil;
using ryhzx::Value;

// The standard normal distribution by the C library.
double libraryCumulative(double z)
{
    // The same formula as NormalDistributionUtil::cumulative, but on std::erfc, so it serves as an
    // independent reference.
    return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

TEST(NormalFunctionsTest, TheErrorFunctionMatchesTheLibrary)
{
    // A step of 0.125 is exact in binary, so x does not drift. The range takes in both signs and
    // ends where erfc is about 1e-295; by 27 it would be subnormal, too coarse for a relative
    // bound.
    for (double x = -6; x <= 26; x += 0.125) {
        const double expected = std::erfc(x);
        EXPECT_NEAR(expected, NormalDistributionUtil::erfc(x),
                    2e-13 * expected + 1e-300)
            << x;
    }
}

TEST(NormalFunctionsTest, BothInversesInvertTheDistribution)
{
    // Points in each region of both algorithms: the tails below 0.02425
    // and beyond e^-25 (AS 241's third region), the centre.
    for (double p : {1e-300, 1e-20, 1e-10, 1e-5, 0.001, 0.02, 0.0243, 0.1,
                     0.3, 0.5, 0.7, 0.9, 0.975, 0.98, 0.999, 0.9999999}) {
        // 0 is the refined Acklam estimate, 1 is AS 241.
        for (int algorithm = 0; algorithm < 2; ++algorithm) {
            const double z = algorithm
                                 ? NormalDistributionUtil::inverseWichura(p)
                                 : NormalDistributionUtil::inverseRefined(p);
            // Compare the smaller tail, where the relative error shows.
            const double tail     = p < 0.5 ? p : 1 - p;
            // For p of 0.5 or more the upper tail is taken as the distribution at -z, since 1 -
            // libraryCumulative(z) would lose the digits being compared. For p = 0.975 both sides
            // are near 0.025.
            const double computed = p < 0.5 ? libraryCumulative(z)
                                            : libraryCumulative(-z);
            // The refinement subtracts p from a value near 1 in the upper
            // tail, which costs digits there.
            EXPECT_NEAR(tail, computed, (algorithm ? 1e-13 : 1e-9) * tail)
                << (algorithm ? "AS 241 " : "refined ") << p;
        }
    }
}

// The calls go by function id, so the table's link from id to handler is tested along with the
// arithmetic.
TEST(NormalFunctionsTest, Handlers)
{
    HandlerTest              t;
    const ryhzx::TestValues &m   = t.values();
    const double             nan = std::nan("");
    // When message is set, expected and tolerance are not looked at. A tolerance of 0 asks for the
    // exact double, as for normsdist of 40, which must be 1.
    struct Case {
        const char        *label;
        unsigned           id;
        std::vector<Value> arguments;
        double             expected;
        double             tolerance;
        const char        *message;   // null for a success
    } cases[] = {
        {"normsdist of 0 (the expansion is one ulp short)",
         FunctionTable::e_NORMSDIST, {m.number(0)}, 0.5, 1e-16, nullptr},
        {"normsdist of 1.96", FunctionTable::e_NORMSDIST, {m.number(1.96)},
         0.9750021048517795, 1e-15, nullptr},
        {"normsdist ignores more arguments", FunctionTable::e_NORMSDIST,
         {m.number(1.96), m.text("x")}, 0.9750021048517795, 1e-15, nullptr},
        {"normsdist of -40", FunctionTable::e_NORMSDIST, {m.number(-40)}, 0,
         1e-300, nullptr},
        {"normsdist of 40", FunctionTable::e_NORMSDIST, {m.number(40)}, 1, 0,
         nullptr},
        {"normsinv of 0.5", FunctionTable::e_NORMSINV, {m.number(0.5)}, 0,
         1e-15, nullptr},
        {"normsinv of 0.975", FunctionTable::e_NORMSINV, {m.number(0.975)},
         1.959963984540054, 1e-9, nullptr},
        {"normsinv of 0", FunctionTable::e_NORMSINV, {m.number(0)}, 0, 0,
         "norminv(prob): where 0 < prob < 1"},
        {"normsinv of 1", FunctionTable::e_NORMSINV, {m.number(1)}, 0, 0,
         "norminv(prob): where 0 < prob < 1"},
        {"normsinv of NaN", FunctionTable::e_NORMSINV, {m.number(nan)}, nan, 0,
         nullptr},
        {"density", FunctionTable::e_NORMDIST,
         {m.number(1), m.number(0), m.number(1), m.logical(false)},
         0.24197072451914337, 1e-15, nullptr},
        {"cumulative by default", FunctionTable::e_NORMDIST,
         {m.number(1), m.number(0), m.number(1)}, 0.8413447460685429, 1e-15,
         nullptr},
        {"shifted and scaled", FunctionTable::e_NORMDIST,
         {m.number(13), m.number(10), m.number(2), m.logical(true)},
         0.9331927987311419, 1e-15, nullptr},
        {"normdist of two", FunctionTable::e_NORMDIST,
         {m.number(1), m.number(0)}, 0, 0,
         "normdist(x, mu, sigma, (optional) cdf)"},
        {"normdist with a number for cdf", FunctionTable::e_NORMDIST,
         {m.number(1), m.number(0), m.number(1), m.number(1)}, 0, 0,
         "Argument 3 is not the expected type. Expected bool, but got: "
         "double"},
        {"normdist of NaN", FunctionTable::e_NORMDIST,
         {m.number(nan), m.number(0), m.number(1)}, nan, 0, nullptr},
        {"norminv of 0.5", FunctionTable::e_NORMINV,
         {m.number(0.5), m.number(10), m.number(2)}, 10, 0, nullptr},
        {"norminv of 0.975", FunctionTable::e_NORMINV,
         {m.number(0.975), m.number(0), m.number(1)}, 1.959963984540054,
         1e-14, nullptr},
        {"norminv with sigma 0", FunctionTable::e_NORMINV,
         {m.number(0.5), m.number(0), m.number(0)}, 0, 0,
         "norminv(p, mu, sigma), where 0<p<1 and sigma>0"},
        {"norminv of 1", FunctionTable::e_NORMINV,
         {m.number(1), m.number(0), m.number(1)}, 0, 0,
         "norminv(p, mu, sigma), where 0<p<1 and sigma>0"},
        {"norminv of NaN", FunctionTable::e_NORMINV,
         {m.number(nan), m.number(0), m.number(1)}, nan, 0, nullptr},
    };
    // The label is attached to the checks, since the loop would otherwise not tell which row
    // failed.
    for (const Case &c : cases) {
        Value     result;
        const int rc = t.call(&result, c.id, c.arguments);
        if (c.message) {
            EXPECT_EQ(-1, rc) << c.label;
            EXPECT_EQ(c.message, HandlerTest::message(result)) << c.label;
            // The one row left out is normdist with a number for cdf: its error comes from reading
            // the argument, not from a range or count check, and its text names the kinds
            // involved.
            if (c.id != FunctionTable::e_NORMDIST || c.arguments.size() != 4) {
                EXPECT_EQ(0u, HandlerTest::numArguments(result))
                    << c.label << ": the range errors carry no values";
            }
            // The result holds an error here, so the number checks below do not apply.
            continue;
        }
        EXPECT_EQ(0, rc) << c.label;
        // An ASSERT, so that number() is not read from a value of another kind; a failure ends the
        // whole test, not just this row.
        ASSERT_EQ(Value::e_NUMBER, result.kind()) << c.label;
        // A NaN needs its own branch because it is not near anything, itself included, and
        // EXPECT_NEAR would fail.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(result.number())) << c.label;
        }
        else {
            EXPECT_NEAR(c.expected, result.number(), c.tolerance) << c.label;
        }
    }
    // Standard and general forms must agree to the last bit. With mu 0 and sigma 1, subtracting 0
    // and dividing by 1 change nothing, so erfc receives the same argument both times. Reordering
    // the multiplication and division in either one could break this for other parameters.
    Value same;
    ASSERT_EQ(0, t.call(&same, FunctionTable::e_NORMSDIST, {m.number(1)}));
    Value general;
    ASSERT_EQ(0, t.call(&general, FunctionTable::e_NORMDIST,
                        {m.number(1), m.number(0), m.number(1)}));
    EXPECT_EQ(same.number(), general.number());
}

}  // namespace
