/*
 * Checks the formula parser by parsing short texts and comparing the tree, messages, positions or
 * memory use with expected ones. A recursive printer turns a tree into one line of text, so that
 * tables of cases can state the wanted shape as a string. The fixture holds the text, tree,
 * messages and runtime of its latest parse together, because positions in the tree point into the
 * text. Its next parse replaces them, so what a test reads from the tree has to be read before
 * then. The memory tests stand apart from the fixture and set up their own allocators, so that the
 * requests they count come from known parses.
 */
#include <ryhqiv_formulaparser.h>

#include <ryhqiv_intrinsictable.h>
#include <ryhqiv_syntax.h>

#include <ryhzx_runtime.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace ryhqiv_formulaparser_t {
namespace {

namespace syntax = ryhqiv::syntax;

// A compact print of a tree, for comparing shapes:
//   numbers as written by the stream, texts quoted, true false nil error;
//   var([::]ns::id)  prop(var.p)  ref([var!]cell(c,r)|col(c)|name(n))
//   tuple(...)  sub(lhs, offset)  fn(name; args)  <intrinsic name>(args)
//   range(begin, end)  slippy(begin, offset, end, offset)  unset  null;
// a '$' marks an absolute row or column.
class Shape {
  public:
    // Empties the stream first, so one object can print several trees in turn. The methods below
    // append to the same stream while they recurse, so they call `expressionShape` and not this
    // operator, which would wipe the part already printed.
    std::string operator()(const syntax::Expression &expression)
    {
        d_out.str("");
        expressionShape(expression);
        return d_out.str();
    }

  private:
    // Writes "::" after each namespace part as well as in front of an absolute name: ns::A1 gives
    // var(ns::A1) and ::a::b gives var(::a::b).
    void variable(const syntax::Variable &v)
    {
        d_out << "var(" << (v.relative ? "" : "::");
        for (const syntax::String &part : v.nameSpace) {
            d_out << part.view() << "::";
        }
        d_out << v.id.view() << ')';
    }

    void reference(const syntax::VariableBang &r)
    {
        d_out << "ref(";
        // `variable` is read only under this flag; without it the reference prints no '!' part, as
        // in ref(cell(1,1)) for A1.
        if (r.hasVariable) {
            variable(r.variable);
            d_out << '!';
        }
        // The case labels are positions in the variant's list of alternatives and must agree with
        // the `std::get` index beneath them, which throws when another alternative is held.
        // Reordering the alternatives means changing both here.
        switch (r.id.index()) {
          case 1: {
            const syntax::CellId &cell = std::get<1>(r.id);
            // Column and row carry separate marks: $A1 prints cell($1,1) and A$1 prints
            // cell(1,$1).
            d_out << "cell(" << (cell.columnRelative ? "" : "$") << cell.column
                  << ',' << (cell.rowRelative ? "" : "$") << cell.row << ')';
          } break;
          case 2:
            // Prints the index alone, so a column written with '$' looks like one without it: $Ax
            // appears as col(50).
            d_out << "col(" << std::get<2>(r.id).index << ')';
            break;
          case 3:
            d_out << "name(" << std::get<3>(r.id).view() << ')';
            break;
          default:
            d_out << "unset";
        }
        d_out << ')';
    }

    // Closes the recursion between arguments and expressions. A null pointer is printed as a word,
    // so an absent operand shows up in a comparison instead of crashing the test.
    void pointer(const syntax::ExpressionPtr &e)
    {
        if (e) {
            expressionShape(*e);
        }
        else {
            d_out << "null";
        }
    }

    void argument(const syntax::Argument &a)
    {
        // An argument is either an expression, a plain range or a range with offsets. Index 0, an
        // argument never filled in, reaches the default branch.
        switch (a.data.index()) {
          case 1:
            pointer(std::get<1>(a.data));
            break;
          case 2:
            d_out << "range(";
            reference(std::get<2>(a.data).begin);
            d_out << ", ";
            reference(std::get<2>(a.data).end);
            d_out << ')';
            break;
          case 3: {
            const syntax::SlippyCellRange &s = std::get<3>(a.data);
            d_out << "slippy(";
            reference(s.begin);
            d_out << ", ";
            pointer(s.beginOffset);
            d_out << ", ";
            reference(s.end);
            d_out << ", ";
            pointer(s.endOffset);
            d_out << ')';
          } break;
          default:
            d_out << "unset";
        }
    }

    void arguments(const std::pmr::vector<syntax::Argument> &list)
    {
        for (std::size_t i = 0; i < list.size(); ++i) {
            d_out << (i ? ", " : "");
            argument(list[i]);
        }
    }

    void value(const ryhzx::Value &v)
    {
        switch (v.kind()) {
          case ryhzx::Value::e_NIL:     d_out << "nil"; break;
          // The stream's default precision is six significant digits, so 9007199254740993 prints
          // as 9.0072e+15 and close large numbers print alike. Tests that need the exact value
          // read `number()` from the tree instead.
          case ryhzx::Value::e_NUMBER:  d_out << v.number(); break;
          case ryhzx::Value::e_TEXT:    d_out << '"' << v.textView() << '"'; break;
          case ryhzx::Value::e_LOGICAL: d_out << (v.logical() ? "true" : "false"); break;
          case ryhzx::Value::e_ERROR:   d_out << "error"; break;
          default:                      d_out << "?";
        }
    }

    void expressionShape(const syntax::Expression &e)
    {
        // As in `reference`, the labels are variant positions tied to the `std::get` index in
        // their branch; an index without a label here prints as unset.
        switch (e.data.index()) {
          case 1:
            value(std::get<1>(e.data).value);
            break;
          case 2:
            variable(std::get<2>(e.data));
            break;
          case 3:
            d_out << "prop(";
            variable(std::get<3>(e.data).variable);
            d_out << '.' << std::get<3>(e.data).property.view() << ')';
            break;
          case 4:
            reference(std::get<4>(e.data));
            break;
          case 6:
            d_out << "tuple(";
            arguments(std::get<6>(e.data).elements);
            d_out << ')';
            break;
          case 7:
            d_out << "sub(";
            pointer(std::get<7>(e.data).lhs);
            d_out << ", ";
            pointer(std::get<7>(e.data).offset);
            d_out << ')';
            break;
          case 8:
            // The ';' ends the name even when no argument follows, so a call without arguments
            // reads fn(row;) and one with an argument fn(foo; 1).
            d_out << "fn(" << std::get<8>(e.data).id.id.view() << ';';
            if (!std::get<8>(e.data).args.empty()) {
                d_out << ' ';
            }
            arguments(std::get<8>(e.data).args);
            d_out << ')';
            break;
          case 9: {
            const syntax::IntrinsicFunction &call = std::get<9>(e.data);
            // The name comes from the table row the call refers to, not from the formula text.
            // That is why SUM(1,2) and Sum(1,2) both print as sum(1, 2), and why operators appear
            // under names such as ##plus.
            d_out << ryhqiv::IntrinsicTable::record(unsigned(call.id)).name << '(';
            arguments(call.args);
            d_out << ')';
          } break;
          default:
            d_out << "unset";
        }
    }

    std::ostringstream d_out;
};

// Member order matters: the allocator is declared first because the runtime and the tree are built
// on it and must be destroyed before it. The text precedes the tree for the same reason, as the
// tree's positions point into it.
class FormulaParserTest : public ::testing::Test {
  protected:
    FormulaParserTest() : d_runtime(&d_allocator), d_result(&d_allocator) {}

    // Parses `text` (kept in `d_text`) into `d_result`; true on success.
    bool parse(const std::string &text)
    {
        // The text is copied into the fixture because positions keep its address; a caller's
        // temporary string would be gone by the time a test looks at them.
        d_text = text;
        // A failed parse leaves its output as it was, so without this reset the tree of an earlier
        // text would remain and could be taken for the new one. The errors need no reset, since a
        // successful parse makes them absent.
        d_result.reset();
        return 0 == syntax::parse(&d_result, &d_errors, d_text.c_str(),
                                  &d_runtime, &d_allocator);
    }

    // On failure the messages take the place of the shape, behind a prefix that no expected shape
    // starts with, so the comparison fails and its output tells why.
    std::string shape(const std::string &text)
    {
        if (!parse(text)) {
            return "failed: " + messages();
        }
        return Shape()(d_result);
    }

    // Joins the messages in the order recorded, with " | " between them, and gives an empty string
    // when the errors are absent.
    std::string messages() const
    {
        std::string all;
        if (d_errors) {
            for (const syntax::ParseError &error : *d_errors) {
                all += (all.empty() ? "" : " | ");
                all += error.message.view();
            }
        }
        return all;
    }

    kyrma::TestAllocator d_allocator;
    ryhzx::Runtime       d_runtime;
    std::string          d_text;
    syntax::Expression   d_result;
    syntax::ParseErrors  d_errors;
};

// One row of a table. In the tables of failing texts the second field holds the expected messages
// instead of a shape.
struct ShapeCase {
    const char *text;
    const char *shape;
};

TEST_F(FormulaParserTest, OperatorsBecomeIntrinsics)
{
    // The long row shows precedence and grouping: '^' binds tighter than '*' and '/', those bind
    // tighter than '-', and b * c / d ^ e divides the product b * c by the power. Its one-letter
    // names print as columns 2 to 5, while abc is a variable because it has three letters. '%' is
    // a percent after one operand and a modulus between two. '|' has no intrinsic row and so stays
    // a function of that name.
    const ShapeCase cases[] = {
        {"1+2", "##plus(1, 2)"},
        {"-abc", "##negate(var(abc))"},
        {"!abc", "not(var(abc))"},
        {"+abc", "var(abc)"},
        {"abc%", "##percent(var(abc))"},
        {"abc <> xyz", "##not_equal(var(abc), var(xyz))"},
        {"abc != xyz", "##not_equal(var(abc), var(xyz))"},
        {"abc = xyz", "##equal(var(abc), var(xyz))"},
        {"abc == xyz", "##equal(var(abc), var(xyz))"},
        {"abc || xyz", "##or(var(abc), var(xyz))"},
        {"abc && xyz", "##and(var(abc), var(xyz))"},
        {"abc & xyz", "##ampersand(var(abc), var(xyz))"},
        {"abc % xyz", "##modulus(var(abc), var(xyz))"},
        {"abc - b * c / d ^ e", "##minus(var(abc), ##divide(##times(ref(col(2)), "
                                "ref(col(3))), ##power(ref(col(4)), ref(col(5)))))"},
        {"abc < xyz", "##less(var(abc), var(xyz))"},
        {"abc <= xyz", "##less_equal(var(abc), var(xyz))"},
        {"abc > xyz", "##greater(var(abc), var(xyz))"},
        {"abc >= xyz", "##greater_equal(var(abc), var(xyz))"},
        {"abc | xyz", "fn(|; var(abc), var(xyz))"},
    };
    for (const ShapeCase &c : cases) {
        // One side is a `std::string`, so this compares characters and not addresses. The text is
        // streamed so that a failure names its row.
        EXPECT_EQ(c.shape, shape(c.text)) << c.text;
    }
}

TEST_F(FormulaParserTest, CallsLiteralsAndTuples)
{
    // In the tab row the parser receives a backslash followed by a t and turns them into one tab
    // character. false(1) is still the plain boolean, its argument leaving no trace. The sum of
    // fives nests to the left, and each spelling of 5 ends as the same number.
    const ShapeCase cases[] = {
        {"SUM(1,2)", "sum(1, 2)"},
        {"Sum(1,2)", "sum(1, 2)"},
        {"sum(1,2)", "sum(1, 2)"},
        {"foo(1)", "fn(foo; 1)"},
        {"TRUE()", "true"},
        {"false(1)", "false"},
        {"true", "true"},
        {"nil", "nil"},
        {".", "fn(row;)"},
        {"#", "fn(#;)"},
        {"[1, A1:B2]", "tuple(1, range(ref(cell(1,1)), ref(cell(2,2))))"},
        {"xyz[1]", "sub(var(xyz), 1)"},
        {"5 + 5i + 5L + 5.0 + 0x5", "##plus(##plus(##plus(##plus(5, 5), 5), 5), 5)"},
        {"'a\\tb'", "\"a\tb\""},
        {"9007199254740993", "9.0072e+15"},
        {"abc.def", "prop(var(abc).def)"},
        {"ns::f.g", "prop(var(ns::f).g)"},
    };
    for (const ShapeCase &c : cases) {
        EXPECT_EQ(c.shape, shape(c.text)) << c.text;
    }
    // A 64-bit integer past 2^53 becomes the nearest double.
    ASSERT_TRUE(parse("9007199254740993"));
    // 2^53 is 9007199254740992, and above it doubles are two apart. The literal lies halfway
    // between ...992 and ...994 and rounds to the even one, ...992. The printed shape is too
    // coarse to show this.
    EXPECT_EQ(9007199254740992.0, std::get<1>(d_result.data).value.number());
}

TEST_F(FormulaParserTest, IntegerLiteralsOfEveryLength)
{
    // Short literals are read directly, longer ones through their datum:
    // the same number either way, up to the largest 64-bit integer.
    const struct {
        const char *text;
        double      number;
    } cases[] = {
        {"0", 0.0},
        {"007", 7.0},
        {"123456789012345678", 123456789012345678.0},
        {"999999999999999999", 999999999999999999.0},
        {"1234567890123456789", 1234567890123456789.0},
        {"0000000000000000001", 1.0},
        {"9223372036854775807", 9223372036854775807.0},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(parse(c.text)) << c.text;
        // Has to be an ASSERT: `std::get<1>` on the next line throws if the tree holds something
        // other than a value.
        ASSERT_EQ(1u, d_result.data.index()) << c.text;
        // The expected numbers are double literals, so both sides are rounded to the nearest
        // double. The last row, 2^63 - 1, is stored as 2^63.
        EXPECT_EQ(c.number, std::get<1>(d_result.data).value.number()) << c.text;
    }
    // One more than the largest signed 64-bit integer. As a double it would equal the last row
    // above, yet it is reported, so the range check acts on the integer and not on the rounded
    // number.
    EXPECT_FALSE(parse("9223372036854775808"));
    EXPECT_EQ("Internal Error LI03: Bad integer64.", messages());
}

TEST_F(FormulaParserTest, NamesCellIdsAndColumnIds)
{
    // Letters count in base 26 with A as 1: AB is 1*26 + 2 = 28, zz is 26*26 + 26 = 702, and '@'
    // stands for column 0. A cell id takes at most two letters and seven row digits, so ABC and
    // A12345678 are variables. Parentheses after '$' or a namespace in front make a variable of
    // what would otherwise be a cell, as in $(A1) and ns::A1.
    const ShapeCase cases[] = {
        {"A", "ref(col(1))"},
        {"AB", "ref(col(28))"},
        {"ABC", "var(ABC)"},
        {"zz", "ref(col(702))"},
        {"x1", "ref(cell(24,1))"},
        {"aa1", "ref(cell(27,1))"},
        {"$A$1", "ref(cell($1,$1))"},
        {"A$1", "ref(cell(1,$1))"},
        {"$A1", "ref(cell($1,1))"},
        {"A0", "ref(cell(1,0))"},
        {"A007", "ref(cell(1,7))"},
        {"@", "ref(col(0))"},
        {"@5", "ref(cell(0,5))"},
        {"A1234567", "ref(cell(1,1234567))"},
        {"A12345678", "var(A12345678)"},
        {"$(A1)", "var(A1)"},
        {"$(x)", "var(x)"},
        {"A1x", "var(A1x)"},
        {"::abc", "var(::abc)"},
        {"::a::b", "var(::a::b)"},
        {"ns::A1", "var(ns::A1)"},
        {"ns::A", "var(ns::A)"},
        // Two letters after a '$' are a column, whatever their case.
        {"$Ax", "ref(col(50))"},
        {"t!A1", "ref(var(t)!cell(1,1))"},
        {"t!B", "ref(var(t)!col(2))"},
        {"t!abc", "ref(var(t)!name(abc))"},
        {"::t!A1", "ref(var(::t)!cell(1,1))"},
        {"ns::t!$B$2", "ref(var(ns::t)!cell($2,$2))"},
    };
    for (const ShapeCase &c : cases) {
        EXPECT_EQ(c.shape, shape(c.text)) << c.text;
    }
}

TEST_F(FormulaParserTest, BadNamesReportTheirMessages)
{
    // Follows a more specific message in the rows with a misplaced '$': the token is reported
    // first and then the whole name, which is left with no valid reading.
    const std::string notAName =
        "This name does not appear to be a variable or a worksheet reference.";
    const std::string rowNumber = "'$' must be follow by a row number.";
    const struct {
        const char *text;
        std::string messages;
    } cases[] = {
        {"x@1", "'@' may only be used as a column identifier."},
        {"$1", "'$' must be followed by an Excel style cell ID. | " + notAName},
        {"A$", rowNumber + " | " + notAName},
        {"$A$x", rowNumber + " | " + notAName},
        {"$Abx", rowNumber + " | " + notAName},
        {"A$1x", "Unexpected extra characters after an Excel style cell ID. | "
                     + notAName},
        {"A#", "'#' character may only be used in a range."},
        {"::A1", "Expected a variable name."},
        {"::a", "Expected a variable name."},
        {"t!x@y", "'@' may only be used as a column identifier."},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(parse(c.text)) << c.text;
        EXPECT_EQ(c.messages, messages()) << c.text;
    }

    // The token's message is at the token, the name's over the whole name.
    ASSERT_FALSE(parse("1 + t!$Abx"));
    // A single message here, though $Abx without a sheet in front gives two in the table above.
    ASSERT_EQ(1u, d_errors->size());
    const syntax::Position &at = d_errors->front().position;
    // Compares addresses: the context is the very pointer handed to the parser, which still holds
    // because the fixture's text has not changed since.
    EXPECT_EQ(d_text.c_str(), at.context);
    // The t stands at offset 4 and the '!' at 5, so $Abx runs from 6 to 10, one past its x.
    EXPECT_EQ(6, at.columnStart);
    EXPECT_EQ(10, at.columnEnd);
    ASSERT_FALSE(parse("1 + ::a"));
    // Here the whole name is reported, from its first colon at offset 4 to 7, one past the a.
    EXPECT_EQ(4, d_errors->front().position.columnStart);
    EXPECT_EQ(7, d_errors->front().position.columnEnd);
}

TEST_F(FormulaParserTest, Ranges)
{
    // A '#' at the end turns the range into the form with offsets, its end offset being the tree
    // of rows()-1, printed ##minus(fn(rows;), 1). A1 as the beginning of such a range becomes
    // column 1 with offset 1. A '#' at the beginning alone does not do this: A#:B2 stays a plain
    // range starting at column 1. Inside a range abc is a name and not a variable, and in t!A1:B2
    // the sheet is attached to the beginning only.
    const ShapeCase cases[] = {
        {"sum(A1:B2)", "sum(range(ref(cell(1,1)), ref(cell(2,2))))"},
        {"sum(t!A1:B2)", "sum(range(ref(var(t)!cell(1,1)), ref(cell(2,2))))"},
        {"sum(abc:def)", "sum(range(ref(name(abc)), ref(name(def))))"},
        {"sum(ns::abc:def)", "sum(range(ref(name(abc)), ref(name(def))))"},
        {"sum(A1:B#)", "sum(slippy(ref(col(1)), 1, ref(col(2)), "
                       "##minus(fn(rows;), 1)))"},
        {"sum(A1[from]:B1[upto])", "sum(slippy(ref(cell(1,1)), var(from), "
                                   "ref(cell(2,1)), var(upto)))"},
        {"sum(A1[from]:B1[#])", "sum(slippy(ref(cell(1,1)), var(from), "
                                "ref(cell(2,1)), ##minus(fn(rows;), 1)))"},
        // The ranges left to the implementer, built as described.
        {"sum(abc:B#)", "sum(slippy(ref(name(abc)), -2, ref(col(2)), "
                        "##minus(fn(rows;), 1)))"},
        {"sum(A#:B#)", "sum(slippy(ref(col(1)), -1, ref(col(2)), "
                       "##minus(fn(rows;), 1)))"},
        {"sum(A#:B2)", "sum(range(ref(col(1)), ref(cell(2,2))))"},
    };
    for (const ShapeCase &c : cases) {
        EXPECT_EQ(c.shape, shape(c.text)) << c.text;
    }

    ASSERT_TRUE(parse("sum(A1:B2)"));
    // `sum` is an intrinsic, hence index 9. The reference points into the fixture's tree and
    // dangles once the next parse resets it, so it must not be used in the loop below.
    const syntax::Argument &range =
        std::get<9>(d_result.data).args.front();
    // "sum(" fills offsets 0 to 3, so A1:B2 runs from 4 to 9 without the closing parenthesis.
    EXPECT_EQ(4, range.position.columnStart);
    EXPECT_EQ(9, range.position.columnEnd);

    const ShapeCase failures[] = {
        {"sum(A1:B2[1])", "Ranges must be based on names."},
        {"A1:B2", "Ranges can only be arguments or Tuple elements."},
        {"1 + A1:B2", "Ranges can only be arguments or Tuple elements."},
        {"sum(::A1:B2)", "Expected a variable name."},
    };
    for (const ShapeCase &c : failures) {
        EXPECT_FALSE(parse(c.text)) << c.text;
        EXPECT_EQ(c.shape, messages()) << c.text;
    }
}

TEST_F(FormulaParserTest, ConversionMessages)
{
    // The limit depends on the suffix: 99999999999 fits 64 bits but is too large for the 32-bit
    // form with i. x.def fails while abc.def is accepted, because a one-letter name is a column
    // and not a variable. In abc.def.ghi the left side is itself a property. The last row joins
    // three bad operands and expects their messages from left to right.
    const ShapeCase cases[] = {
        {"x := 1; x", "Internal error: Unknown node type in parse tree."},
        {"1.5d", "Error LI01: Decimal64 is not supported."},
        {"99999999999999999999", "Internal Error LI03: Bad integer64."},
        {"99999999999i", "Internal Error LI05: Bad integer32."},
        {"99999999999999999999L", "Internal Error LI06: Bad integer64."},
        {"0x1ffffffffffffffff", "Internal Error LI02: Bad integer."},
        {"A1.def", "Properties can be accessed from names only."},
        {"x.def", "Properties can be accessed from names only."},
        {"(1).def", "Properties can be accessed from names only."},
        {"abc.def.ghi", "Properties can be accessed from names only."},
        // Messages are collected: the conversion goes on.
        {"1.5d + A# + x@y", "Error LI01: Decimal64 is not supported. | "
                            "'#' character may only be used in a range. | "
                            "'@' may only be used as a column identifier."},
    };
    for (const ShapeCase &c : cases) {
        EXPECT_FALSE(parse(c.text)) << c.text;
        EXPECT_EQ(c.shape, messages()) << c.text;
    }
}

TEST_F(FormulaParserTest, PositionsAreByteOffsetsInTheText)
{
    ASSERT_TRUE(parse("abc + xyz"));
    const syntax::IntrinsicFunction &call = std::get<9>(d_result.data);
    EXPECT_EQ(0, d_result.position.columnStart);
    EXPECT_EQ(9, d_result.position.columnEnd);
    EXPECT_EQ(d_text.c_str(), d_result.position.context);
    // Element 1 of an argument is a pointer to its expression, so it is dereferenced once more
    // than the tree's root.
    const syntax::Expression &abc = *std::get<1>(call.args[0].data);
    const syntax::Expression &xyz = *std::get<1>(call.args[1].data);
    EXPECT_EQ(0, abc.position.columnStart);
    EXPECT_EQ(3, abc.position.columnEnd);
    EXPECT_EQ(6, xyz.position.columnStart);
    EXPECT_EQ(9, xyz.position.columnEnd);
    EXPECT_EQ(0, xyz.position.lineStart);
    EXPECT_EQ(0, xyz.position.lineEnd);
    EXPECT_EQ(d_text.c_str(), std::get<2>(xyz.data).position.context);

    // Closing marks mostly stay outside: f(abc) ends at 5 with abc, g() at 1 with its name, [1, 2]
    // at 5 with the 2, and 50% at 2 before the percent sign. The quotes of a text and the
    // parentheses of $(ab) do count, and leading blanks are skipped, so "  -a" starts at 2.
    const struct {
        const char  *text;
        std::int32_t start;
        std::int32_t end;
    } cases[] = {
        {"f(abc)", 0, 5},  {"g()", 0, 1},      {"abc.def", 0, 7},
        {"x[12]", 0, 4},   {"$(ab) % 2", 0, 9}, {"'ab'", 0, 4},
        {"50%", 0, 2},     {"[1, 2]", 0, 5},   {"  -a", 2, 4},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(parse(c.text)) << c.text;
        EXPECT_EQ(c.start, d_result.position.columnStart) << c.text;
        EXPECT_EQ(c.end, d_result.position.columnEnd) << c.text;
    }
}

TEST_F(FormulaParserTest, ParserErrorsLeaveTheOutputAlone)
{
    d_text = "1+";
    // Calls the parser directly because the fixture's helper would reset the tree first. The 99
    // marks the output, and finding it again after the failure shows that nothing was written.
    d_result.data.emplace<1>().value.setNumber(99);
    EXPECT_NE(0, syntax::parse(&d_result, &d_errors, d_text.c_str(), &d_runtime,
                               &d_allocator));
    ASSERT_TRUE(d_errors.has_value());
    ASSERT_FALSE(d_errors->empty());
    for (const syntax::ParseError &error : *d_errors) {
        // Messages of the general parser carry an empty context and an empty span, unlike those of
        // the conversion, which point into the text.
        EXPECT_STREQ("", error.position.context);
        EXPECT_EQ(error.position.columnStart, error.position.columnEnd);
        EXPECT_FALSE(error.message.empty());
    }
    EXPECT_EQ(99, std::get<1>(d_result.data).value.number());

    // A success clears the errors.
    ASSERT_TRUE(parse("1"));
    EXPECT_FALSE(d_errors.has_value());
}

TEST_F(FormulaParserTest, ParseFormulaTurnsFailuresIntoErrorValues)
{
    std::string lastMessage;
    {
        // The wording for this text belongs to the general parser, so the test takes it from a
        // direct parse and then requires `parseFormula` to pass on the same last message.
        ASSERT_FALSE(parse("1+"));
        lastMessage = std::string(d_errors->back().message.view());
    }
    const struct {
        const char *text;
        std::string message;
    } cases[] = {
        {"1+", lastMessage},
        {"A#", "'#' character may only be used in a range."},
    };
    for (const auto &c : cases) {
        syntax::Expression formula(&d_allocator);
        // No allocator is given, so the nodes come from the runtime; the fixture's runtime
        // outlives this local tree, which is destroyed at the end of each round.
        syntax::parseFormula(&formula, c.text, &d_runtime);
        ASSERT_EQ(1u, formula.data.index()) << c.text;
        const ryhzx::Value &value = std::get<1>(formula.data).value;
        ASSERT_TRUE(value.isError()) << c.text;
        ASSERT_NE(nullptr, value.error().frame()) << c.text;
        // The frame's function field carries the source of the error, which here is the whole
        // formula text.
        EXPECT_EQ(c.text, std::string_view(value.error().frame()->function)) << c.text;
        EXPECT_EQ(c.message, std::string_view(value.error().frame()->message)) << c.text;
        EXPECT_STREQ("", formula.position.context);
        EXPECT_EQ(0, formula.position.columnEnd);
    }

    syntax::Expression formula(&d_allocator);
    syntax::parseFormula(&formula, "sum(1, 2)", &d_runtime);
    EXPECT_EQ("sum(1, 2)", Shape()(formula));
}

TEST_F(FormulaParserTest, TheDatumFormOfAParsedFormula)
{
    ASSERT_TRUE(parse("A1"));
    kemd::ManagedDatum form(&d_allocator);
    syntax::toDatum(d_result, &form);
    // Entries are read by position and not by key, so the test also fixes their order. At both
    // nested levels entry 0 is the type's name and entry 1 its content.
    const kemd::DatumMapRef data = form.datum().theMap()[0].value().theMap();
    EXPECT_EQ("VariableBang", data[0].value().theString());
    const kemd::DatumMapRef bang = data[1].value().theMap();
    // A1 has no sheet before a '!', and the datum form gives nil for the missing variable.
    EXPECT_EQ(kemd::Datum::e_NIL, bang[0].value().type());
    const kemd::DatumMapRef id = bang[1].value().theMap();
    EXPECT_EQ("CellId", id[0].value().theString());
    const kemd::DatumMapRef cell = id[1].value().theMap();
    EXPECT_EQ(1.0, cell[0].value().theDouble());
    EXPECT_EQ(1.0, cell[1].value().theDouble());
    EXPECT_TRUE(cell[2].value().theBoolean());
}

TEST(FormulaParserMemoryTest, NodesComeFromTheAllocatorGiven)
{
    kyrma::TestAllocator runtimeMemory;
    // Kept apart from the runtime's memory, so that the counts below reflect the tree and its
    // parse and not what the runtime holds for itself.
    kyrma::TestAllocator nodes;
    ryhzx::Runtime       runtime(&runtimeMemory);
    {
        syntax::Expression  formula(&nodes);
        syntax::ParseErrors errors;
        ASSERT_EQ(0, syntax::parse(&formula, &errors, "f(a, [b, 'text'], sum(A1:B#))",
                                   &runtime, &nodes));
        EXPECT_LT(0, nodes.numBlocksInUse());
    }
    // The inner block has destroyed the tree and the errors by now, so a block still in use would
    // be a leak.
    EXPECT_EQ(0, nodes.numBlocksInUse());
}

TEST(FormulaParserMemoryTest, WithoutAnAllocatorTheRuntimeServesTheNodes)
{
    // Keeps a value set in the surrounding environment from affecting the counts. It changes the
    // whole process, so tests run later see the variable unset too.
    unsetenv("RYH_MEMORY_POOLS");
    mefma::TaggedAllocatorUtil::enableTagging();
    mefp::CountingTaggedAllocatorStore tags;
    {
        ryhzx::Runtime      runtime(&tags);
        syntax::ParseErrors errors;
        {
            syntax::Expression formula(&tags);
            ASSERT_EQ(0, syntax::parse(&formula, &errors, "f(a, [b, 'c'], sum(A1:B#))",
                                       &runtime));
        }
        // Taken after the first tree is destroyed, so its blocks are free again; the same total
        // after the second parse means that no further memory was requested under this tag.
        const std::int64_t pooled = tags.numBytesTotal("fixed_size_alloc");
        EXPECT_LT(0, pooled);
        {
            // The second tree reuses the pool blocks the first gave back.
            syntax::Expression formula(&tags);
            ASSERT_EQ(0, syntax::parse(&formula, &errors, "f(a, [b, 'c'], sum(A1:B#))",
                                       &runtime));
        }
        EXPECT_EQ(pooled, tags.numBytesTotal("fixed_size_alloc"));
        EXPECT_LT(0, tags.numRequests("vparse"));
        syntax::Expression formula(&tags);
        // A# gets through the general parser and fails in the conversion, so the count below is
        // read after a conversion message has been recorded.
        EXPECT_NE(0, syntax::parse(&formula, &errors, "A#", &runtime));
        EXPECT_LT(0, tags.numRequests("parse_arb_sz"));
    }
}

}  // close unnamed namespace
}  // namespace ryhqiv_formulaparser_t
