/*
 * Checks the printer mostly by round trip: formula text is parsed, the tree is printed, and the
 * result is compared with the expected text. Names, columns and cells are also printed directly
 * through one printer, and trees with unset parts are built by hand. Strings and trees take their
 * memory from the fixture's allocator.
 */
#include <ryhqiv_formulaprinter.h>

#include <ryhqiv_formulaparser.h>
#include <ryhqiv_intrinsictable.h>
#include <ryhqiv_syntax.h>

#include <ryhzx_stringstore.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace ryhqiv_formulaprinter_t {
namespace {

namespace syntax = ryhqiv::syntax;
using ryhqiv::FormulaPrinter;

// Supplies the allocator and string store that the parsed and the hand-built trees share.
class FormulaPrinterTest : public ::testing::Test {
  protected:
    FormulaPrinterTest() : d_store(&d_allocator) {}

    // The printed form of the formula `text`.
    std::string printed(const char *text)
    {
        syntax::Expression  formula(&d_allocator);
        syntax::ParseErrors errors;
        if (0 != syntax::parse(&formula, &errors, text, &d_store, &d_allocator)) {
            // A failed parse comes back as ordinary text, so the comparison in the caller fails
            // and names the formula.
            return "parse failed";
        }
        return FormulaPrinter::toString(formula);
    }

    syntax::Variable variable(const char *id, std::initializer_list<const char *> path,
                              bool relative)
    {
        syntax::Variable v(&d_allocator);
        v.id = syntax::String(d_store.createString(id));
        for (const char *part : path) {
            v.nameSpace.emplace_back(d_store.createString(part));
        }
        v.relative = relative;
        return v;
    }

    // Declared before the store, which is built on it, so it is constructed first and destroyed
    // last.
    kyrma::TestAllocator        d_allocator;
    ryhzx::AllocatorStringStore d_store;
};

// The pairs cover both directions: parentheses dropped where they are not needed, as in "abc +
// (xyz + foo)", and added where the source had none, as in "abc & xyz == foo". The call in "abc *
// f(abc + xyz)" shows the enclosing "*" reaching through to the argument.
TEST_F(FormulaPrinterTest, OperatorsTakeTheParenthesesTheyNeed)
{
    const struct {
        const char *text;
        const char *printed;
    } cases[] = {
        {"abc + xyz * foo", "$(abc) + $(xyz) * $(foo)"},
        {"(abc + xyz) * foo", "($(abc) + $(xyz)) * $(foo)"},
        {"abc - (xyz - foo)", "$(abc) - ($(xyz) - $(foo))"},
        {"abc + (xyz + foo)", "$(abc) + $(xyz) + $(foo)"},
        {"abc - xyz * foo", "$(abc) - ($(xyz) * $(foo))"},
        {"abc - xyz - foo", "$(abc) - $(xyz) - $(foo)"},
        {"-(abc + xyz)", "-($(abc) + $(xyz))"},
        {"-abc", "-$(abc)"},
        {"!abc", "not($(abc))"},   // "not" has no symbol
        {"50%", "50%"},
        {"abc * f(abc + xyz)", "$(abc) * $(f)(($(abc) + $(xyz)))"},
        {"f(abc + xyz)", "$(f)($(abc) + $(xyz))"},
        {"abc % xyz", "$(abc) mod $(xyz)"},
        {"abc & xyz == foo", "($(abc) & $(xyz)) == $(foo)"},
        {"abc || xyz && foo", "$(abc) || $(xyz) && $(foo)"},
        {"abc <> xyz", "$(abc) != $(xyz)"},
        {"0.5 ^ 2", "0.500000 ^ 2"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.printed, printed(c.text)) << c.text;
    }
}

// Some forms change on the way: intrinsic names come out in lower case, column letters in upper
// case, and "B#" as a column with the offset "$(rows)() - 1".
TEST_F(FormulaPrinterTest, NamesReferencesAndCalls)
{
    const struct {
        const char *text;
        const char *printed;
    } cases[] = {
        {".", "."},
        {"row(1)", "$(row)(1)"},
        {"SUM(1, 'a')", "sum(1, \"a\")"},
        {"sum(A1:B2)", "sum(A1 : B2)"},
        {"sum(t!$A$1:zz3)", "sum($(t)!$A$1 : ZZ3)"},
        {"sum(abc:def)", "sum(abc : def)"},
        {"sum(A1:B#)", "sum(A[1] : B[$(rows)() - 1])"},
        {"sum(A1[from]:B1[upto])", "sum(A1[$(from)] : B1[$(upto)])"},
        {"t!B", "$(t)!B"},
        {"t!abc", "$(t)!abc"},
        {"@3", "@3"},
        {"A$7", "A$7"},
        {"[1, xyz[2]]", "[1, $(xyz)[2]]"},
        {"abc.def", "$(abc).def"},
        {"::ns::abc", "::ns::$(abc)"},
        {"ns::abc", "ns::$(abc)"},
        {"true", "true"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.printed, printed(c.text)) << c.text;
    }
}

TEST_F(FormulaPrinterTest, PartsPrintedAlone)
{
    std::ostringstream out;
    FormulaPrinter     printer(out);
    printer.printName(variable("x", {"ns"}, false));
    out << ' ';
    printer.printName(variable("x", {"a", "b"}, true));
    out << ' ';
    printer.printName(variable("x", {}, true));
    // Column 0 prints "@"; 27 is the first two-letter column, "AA", and 52 the last one starting
    // with A, "AZ".
    for (const std::uint32_t column : {0u, 27u, 52u}) {
        out << ' ';
        printer.printColumnId(syntax::ColumnId{column, {}});
    }
    out << ' ';
    // Row 12 is absolute and column 28 relative, so only the row gets a dollar sign: "AB$12".
    printer.printCellId(syntax::CellId{12, 28, false, true, {}});
    EXPECT_EQ("::ns::$(x) a::b::$(x) $(x) @ AA AZ AB$12", out.str());
}

TEST_F(FormulaPrinterTest, UnsetPartsPrintAMarker)
{
    syntax::Expression unset(&d_allocator);
    EXPECT_EQ("(kyr nil)", FormulaPrinter::toString(unset));

    syntax::Expression subscript(&d_allocator);
    // Covers two kinds of missing expression at once: lhs stays a null pointer, while offset
    // points to an expression that holds nothing. Both print the marker.
    subscript.data.emplace<7>().offset = syntax::makeExpression(&d_allocator);
    EXPECT_EQ("(kyr nil)[(kyr nil)]", FormulaPrinter::toString(subscript));

    syntax::Expression call(&d_allocator);
    syntax::IntrinsicFunction &plus = call.data.emplace<9>(&d_allocator);
    plus.id = ryhqiv::IntrinsicTable::e_OP_PLUS;
    // Two arguments make this print as an infix operator. The first stays unset and prints one
    // marker; the second becomes a range and prints one for each end.
    plus.args.resize(2);
    plus.args[1].data.emplace<2>(&d_allocator);   // a range, both ends unset
    EXPECT_EQ("(kyr nil) + (kyr nil) : (kyr nil)", FormulaPrinter::toString(call));
}

}  // close unnamed namespace
}  // namespace ryhqiv_formulaprinter_t
