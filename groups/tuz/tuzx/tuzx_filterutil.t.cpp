/*
 * Checks the translation of filter equations from three sides: the form of the criterion, compared
 * as the text of its configuration datum; its behaviour on rows, compared with an equation
 * criterion for the same text; and its use in a filtered view whose base table changes. The
 * operator tables and the extraction of "column = literal" are tested directly. Test allocators
 * count the blocks still in use, to show that criteria give their memory back.
 */
#include <tuzx_filterutil.h>

#include <tuzx_comparisonfiltercriterion.h>
#include <tuzx_equationfiltercriterion.h>
#include <tuzx_testsupport.t.h>

#include <tukf_andfiltercriterion.h>
#include <tukf_orfiltercriterion.h>
#include <tukf_truthyfiltercriterion.h>

#include <tukx_filtertabletransformer.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace tuzx_filterutil_t {
namespace {

using kemd::Datum;
using tuzx::FilterUtil;
using namespace tuzx_testsupport;

// The configuration datum of the criterion of `equation`, "none" for no
// criterion, with the native flag after a bar.
std::string translation(const char *equation)
{
    bool native = false;
    auto criterion = FilterUtil::createCriterion(nullptr, equation, nullptr, 0,
                                                 &native);
    // "none" stands for an empty result; the flag after the bar still has to be right for it, as
    // in "none | native".
    std::string text = "none";
    if (criterion) {
        kemd::ManagedDatum datum;
        criterion->toDatum(&datum);
        text = describe(datum.datum());
    }
    return text + (native ? " | native" : " | equation");
}

std::string comparison(const char *lhs, const char *rhs, const char *operation)
{
    // The operands are passed as finished fragments such as {"columnId": "a"}, so a column and a
    // constant can stand on either side.
    return std::string(R"({"type": "comparison", "lh_operand": )") + lhs
           + R"(, "rh_operand": )" + rhs + R"(, "operation": ")" + operation
           + "\"}";
}

std::string equation(const char *text)
{
    // The text goes in without escaping, also when it contains quotes; the expected result for the
    // "[.]" case relies on this.
    return std::string(R"({"type": "equation", "equation": ")") + text + "\"}";
}

// Comparing whole configurations also fixes the order of operands and criteria: "5 < price" has to
// stay LESS_THAN with the constant on the left, not become "price > 5". Redundant parentheses, as
// in "(a) = ((1))", and a leading "=" must leave the result the same.
TEST(FilterUtil, TranslatesSimpleEquationsNatively)
{
    const std::string a1  = comparison(R"({"columnId": "a"})", R"({"value": 1})", "EQUALS");
    const std::string b2  = comparison(R"({"columnId": "b"})", R"({"value": 2})", "NOT_EQUAL");
    // The same operands as `b2` but with "=", for the nested cases, where every comparison is an
    // equality.
    const std::string b2e = comparison(R"({"columnId": "b"})", R"({"value": 2})", "EQUALS");
    const std::string c3  = comparison(R"({"columnId": "c"})", R"({"value": 3})", "EQUALS");
    struct Case {
        const char *equation;
        std::string expected;
    } const cases[] = {
        {"x", R"({"type": "truthy", "name": "x"} | native)"},
        {"1", "none | native"},
        {"true", "none | native"},
        {"\"7\"", "none | native"},   // a text with a true number
        {"0", R"({"type": "truthy", "value": false} | native)"},
        {"nil", R"({"type": "truthy", "value": false} | native)"},
        {"\"abc\"", R"({"type": "truthy", "value": false} | native)"},
        {"5 < price", comparison(R"({"value": 5})", R"({"columnId": "price"})",
                                 "LESS_THAN") + " | native"},
        {"a == 1", a1 + " | native"},
        {"(a) = ((1))", a1 + " | native"},
        {"=a = 1", a1 + " | native"},
        {"a != \"s\"", comparison(R"({"columnId": "a"})", R"({"value": "s"})",
                                  "NOT_EQUAL") + " | native"},
        {"a <= b", comparison(R"({"columnId": "a"})", R"({"columnId": "b"})",
                              "LESS_THAN_EQUAL") + " | native"},
        {"a > 1", comparison(R"({"columnId": "a"})", R"({"value": 1})",
                             "GREATER_THAN") + " | native"},
        {"a >= 1", comparison(R"({"columnId": "a"})", R"({"value": 1})",
                              "GREATER_THAN_EQUAL") + " | native"},
        {"(a = 1) && (b <> 2)",
         R"({"type": "and", "criteria": [)" + a1 + ", " + b2 + "]} | native"},
        {"a = 1 || b <> 2",
         R"({"type": "or", "criteria": [)" + a1 + ", " + b2 + "]} | native"},
        {"((a = 1) && (b = 2)) && (c = 3)",
         R"({"type": "and", "criteria": [{"type": "and", "criteria": [)" + a1
             + ", " + b2e + "]}, " + c3 + "]} | native"},
        {"(a = 1) || ((b = 2) && (c = 3))",
         R"({"type": "or", "criteria": [)" + a1 + R"(, {"type": "and", "criteria": [)"
             + b2e + ", " + c3 + "]}]} | native"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, translation(c.equation)) << c.equation;
    }
}

TEST(FilterUtil, FallsBackToTheEquationCriterion)
{
    // The cases fail at different steps. The first runs out of depth at "a = 1"; "a + 1 > 2" has a
    // call as an operand; "max(a, b)" has two arguments but no known operator; "-a" has one
    // argument; "a >" gives no usable tree; and the "[.]" text is stopped before parsing.
    const char *const equations[] = {
        "(((a = 1) && (b = 2)) && (c = 3)) && (d = 4)",   // four levels
        "a + 1 > 2",
        "x && (y > 1)",                                   // a bare name under &&
        "(y > 1) || 1",
        "max(a, b) = 3",
        "max(a, b)",
        "-a",
        "!a",
        "a < b < c",
        "a & b",
        "x := 1; x > 0",
        "a >",                                            // no parse
        "name = \"pe[.]ar\"",                             // "[.]" is removed
        "",
    };
    for (const char *text : equations) {
        // The criterion must hold the complete source text, even when parts of it could have been
        // translated.
        EXPECT_EQ(equation(text) + " | equation", translation(text)) << text;
    }
}

// The equation criterion serves as the reference, so no expected rows are listed. For "a = 0 || b
// = 2", for example, both must pass rows 0, 2 and 3.
TEST(FilterUtil, NativeCriteriaTestRowsLikeTheirEquations)
{
    Environment env;
    // The nil price in row 2 makes the comparisons with `price` meet a null as well as numbers.
    auto table = makeTable({"a", "b", "price"},
                           {{num(1), num(2), num(4)},
                            {num(1), num(3), num(6)},
                            {num(0), num(2), nil()},
                            {num(0), num(5), num(5)}});
    const char *const equations[] = {
        "a", "a = 1", "(a = 1) && (b <> 2)", "a = 0 || b = 2",
        "5 < price", "price <= 5", "((a = 1) && (b = 3)) || (price = 5)",
    };
    kyrma::TestAllocator ta;
    for (const char *text : equations) {
        bool native    = false;
        auto criterion = FilterUtil::createCriterion(&ta, text, env.environment,
                                                     env.namespaceId, &native);
        // Without the check of the flag, a fallback would compare the equation criterion with
        // itself and prove nothing.
        ASSERT_TRUE(criterion && native) << text;
        tuzx::EquationFilterCriterion reference(text, env.environment,
                                                env.namespaceId);
        // Both criteria are bound to the table before any row is evaluated, since they name their
        // columns by text.
        criterion->bind(*table);
        reference.bind(*table);
        for (int row = 0; row < table->numRows(); ++row) {
            const tukp::RowRef ref{table.get(), row};
            EXPECT_EQ(reference.evaluate(ref), criterion->evaluate(ref))
                << text << " row " << row;
        }
    }
    // The criteria made with `ta` end with their loop pass, so any block left now was not given
    // back.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(FilterUtil, ATextWithANulByteIsNotTranslated)
{
    // The equation criterion refuses such a text; translated, it would
    // pass rows the equation criterion rejects.
    const char        bytes[] = "(a = 2) || (b <> \"\0pear\")";
    // The length is given because construction from the pointer alone would stop at the inner NUL;
    // the 1 taken off is the terminator of the literal.
    const std::string text(bytes, sizeof bytes - 1);
    // Starts true, so that false can come only from the call.
    bool              native = true;
    auto criterion = FilterUtil::createCriterion(nullptr, text, nullptr, 0, &native);
    EXPECT_FALSE(native);
    ASSERT_TRUE(criterion);
    EXPECT_TRUE(criterion->isEqual(tuzx::EquationFilterCriterion(text, nullptr, 0)));
    // Row 0 meets "a = 2" and in row 1 the number in `b` differs from the text, so a native
    // translation would pass rows that must both be rejected here.
    auto table = makeTable({"a", "b"}, {{num(2), num(2)}, {num(0), num(1)}});
    criterion->bind(*table);
    EXPECT_FALSE(criterion->evaluate(tukp::RowRef{table.get(), 0}));
    EXPECT_FALSE(criterion->evaluate(tukp::RowRef{table.get(), 1}));

    const char         equality[] = "id == \"\0\"";
    std::string        column     = "unchanged";
    kemd::ManagedDatum value;
    EXPECT_FALSE(FilterUtil::extractEquality(
        nullptr, std::string_view(equality, sizeof equality - 1), &column, &value));
    EXPECT_EQ("unchanged", column);
    // `value` was never assigned, so null is its starting state, and finding it shows that the
    // refused call wrote nothing.
    EXPECT_EQ(Datum::createNull(), value.datum());
}

// Filtered views keep the rows for which the equation holds, natively or
// not, and follow updates of the columns it reads.
TEST(FilterUtil, FilteredViewsKeepTheRowsOfTheEquation)
{
    Environment env;
    // One text is translated and the other is not, yet both select rows with a = 1 and b = 3 from
    // this data: 1 * 10 + 3 = 13.
    for (const char *text : {"(a = 1) && (b <> 2)", "a * 10 + b = 13"}) {
        kyrma::Allocator *alloc = kyrma::DefaultAllocator::instance();
        auto              owned = makeTable({"a", "b"}, {{num(1), num(2)},
                                                         {num(1), num(3)},
                                                         {num(0), num(3)}});
        // The raw pointer is taken before `release` hands the table to the view. It is valid as
        // long as the view is, and the updates below go through it.
        tukb::BasicTable *base = owned.get();
        tukx::FilterTableTransformer view(
            alloc, kyrma::ManagedPtr<tukp::Table>(owned.release(), alloc));
        bool native = false;
        const tukx::FilterTableTransformer::CriterionPtr criteria[] = {
            kyrma::SharedPtrUtil::toShared(FilterUtil::createCriterion(
                alloc, text, env.environment, env.namespaceId, &native))};
        view.setFilterCriterion(
            tukt::Span<tukx::FilterTableTransformer::CriterionPtr>(criteria, 1));
        // Gives the rows of the view as row numbers of the base table, which shows which rows were
        // kept and not just how many.
        auto shown = [&] {
            std::vector<int> rows;
            for (int r = 0; r < view.numRows(); ++r) {
                rows.push_back(view.baseRow(r));
            }
            return rows;
        };
        // The base rows are (1, 2), (1, 3) and (0, 3), of which the second alone passes.
        EXPECT_EQ(std::vector<int>{1}, shown()) << text << (native ? " (native)" : "");
        // Row 2 becomes (1, 3) and has to appear without the filter being set again.
        base->setValue(2, 0, num(1));
        EXPECT_EQ((std::vector<int>{1, 2}), shown()) << text;
        // Row 1 becomes (1, 2) and has to vanish: `b` is 2 for the first text, and the second
        // gives 12.
        base->setValue(1, 1, num(2));
        EXPECT_EQ(std::vector<int>{2}, shown()) << text;
    }
}

TEST(FilterUtil, TheFormWithoutFlagGivesTheSameCriterion)
{
    kyrma::TestAllocator ta;
    // One text for each kind of result: a native criterion, an equation criterion and none at all.
    for (const char *text : {"a = 1", "a + 1", "1"}) {
        bool native = false;
        auto flagged = FilterUtil::createCriterion(&ta, text, nullptr, 0, &native);
        auto plain   = FilterUtil::createCriterion(&ta, text, nullptr, 0);
        // Has to stop the test on a mismatch, because `*plain` is dereferenced below whenever
        // `flagged` is set.
        ASSERT_EQ(bool(flagged), bool(plain)) << text;
        if (flagged) {
            EXPECT_TRUE(flagged->isEqual(*plain)) << text;
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse()) << "every criterion goes back";
}

TEST(FilterUtil, OperatorCodes)
{
    // The codes are written as numbers, so renumbering the enumeration would fail here. Near
    // misses such as "=<" and "===" must give 8.
    const std::pair<const char *, int> cases[] = {
        {"==", 0}, {"=", 0},  {"!=", 1}, {"<>", 1}, {"<", 2},  {"<=", 3},
        {">", 4},  {">=", 5}, {"&&", 6}, {"||", 7}, {"+", 8},  {"", 8},
        {"=<", 8}, {"===", 8}, {"max", 8}, {"&", 8}, {"|", 8}, {"!", 8}};
    for (const auto &[text, code] : cases) {
        EXPECT_EQ(code, FilterUtil::operatorCode(text)) << text;
    }
    // The view is three bytes long, so its trailing NUL counts and "==" does not match.
    EXPECT_EQ(8, FilterUtil::operatorCode(std::string_view("==\0", 3)))
        << "byte for byte, length included";
    // The second numbers are operations of `ComparisonFilterCriterion`. There -1 is a real one,
    // for "<", so the answer for codes that are no comparison has to be -2.
    const std::pair<int, int> operations[] = {
        {0, 0}, {1, 4}, {2, -1}, {3, 2}, {4, 1}, {5, 3}, {6, -2}, {8, -2}};
    for (const auto &[code, operation] : operations) {
        EXPECT_EQ(operation, FilterUtil::toOperation(code)) << code;
    }
}

TEST(FilterUtil, ExtractsColumnEqualsLiteral)
{
    // For refused equations `column` and `value` are mere fillers; the loop does not read them.
    struct Case {
        const char *equation;
        bool        accepted;
        const char *column;
        std::string value;
    } const cases[] = {
        {"id == 42", true, "id", "42"},
        {"42 = id", true, "id", "42"},
        {"=name = \"bob\"", true, "name", "\"bob\""},
        {"flag = true", true, "flag", "true"},
        {"id != 42", false, "", ""},
        {"id = other", false, "", ""},
        {"1 = 2", false, "", ""},
        {"id = 1 + 1", false, "", ""},
        {"id < 42", false, "", ""},
        {"(id = 42) && (x = 1)", false, "", ""},
        {"id", false, "", ""},
        {"id = \"4[.]2\"", false, "", ""},
        {"id = ", false, "", ""},
    };
    for (const Case &c : cases) {
        std::string        column = "unchanged";
        kemd::ManagedDatum value;
        // A value other than null is set first, so that a refused call which cleared the output
        // would be noticed.
        value.assign(Datum::createInteger(-1));
        EXPECT_EQ(c.accepted,
                  FilterUtil::extractEquality(nullptr, c.equation, &column, &value))
            << c.equation;
        if (c.accepted) {
            EXPECT_EQ(c.column, column) << c.equation;
            EXPECT_EQ(c.value, describe(value.datum())) << c.equation;
        }
        else {
            // Refusals come from different steps, such as the screen for "[.]", the operator for
            // "id < 42" and the operand kinds for "1 = 2"; both outputs have to survive each of
            // them.
            EXPECT_EQ("unchanged", column) << c.equation;
            EXPECT_EQ(Datum::createInteger(-1), value.datum()) << c.equation;
        }
    }
}

}  // namespace
}  // namespace tuzx_filterutil_t
