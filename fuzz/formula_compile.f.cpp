// Formula compiling: random formulas, from a small grammar over the input
// (operators, intrinsic calls by name with any count of arguments, names of
// cells, columns, variables and function variables, cell and slippy
// ranges, subscripts, tuples, prev, snapshot and the clock intrinsics) or
// the input's own text, compiled in a small worksheet.  Whatever the text,
// compiling either succeeds and the formula evaluates (twice, a cell it
// may read changed between), or fails with a message that the error node
// turns into an error value.  Nothing may crash or leak.  The second value
// is the one the same text compiled afresh over the changed cells gives,
// unless the text reads history, the clock or random numbers.

#include <fuzz_input.h>

#include <ryhqiv_compilertest.t.h>
#include <ryhqiv_formulacompiler.h>
#include <ryhqiv_intrinsictable.h>

#include <ryhzee_compiledexpression.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace fuzz_formula_compile {

namespace {

using ryhqiv::compilertest::CompilerFixture;

const char *const k_NAMES[] = {
    "form", "limit", "colA", "foo", "t!a", "t!B2", "A1", "C3", "Q1", "::limit",
    "t!nope", "B", "total(1)", "total(A1)", "ns::x", "t!Q4", "@2", "A9", "tab[2]",
    "tab[4294967298]", "tab[form]"};

const char *const k_LITERALS[] = {
    "0", "1", "2.7", "-1", "1e20", "4294967296", "true", "false", "\"a\"",
    "\">=3\"", "\"<>x1\"", "\"+\"", "\"sum\"", "\"abs\"", "\"\"", "null()", "nan()"};

const char *const k_RANGES[] = {
    "A1:A3", "A3:A1", "A1:B2", "t!B1:B2", "A[1]:A[3]", "A[2]:A[form]", "A[4]:A[2]",
    "A[form]:A[2]", "C0:C5", "colA", "t!b", "Q1:Q2"};

const char *const k_OPERATORS[] = {
    " + ", " - ", " * ", " / ", " ^ ", " & ", " == ", " != ", " < ", " > ",
    " <= ", " >= ", " && ", " || "};

template <std::size_t N>
const char *pick(FuzzInput &in, const char *const (&list)[N])
{
    return list[in.takeInRange(0, int(N) - 1)];
}

// A row name that formula text can spell (no operator or '@' rows).
std::string functionName(FuzzInput &in)
{
    const unsigned id = unsigned(in.takeInRange(20, 255));
    return ryhqiv::IntrinsicTable::record(id).name;
}

// Whether `text` may give another value when compiled and computed
// afresh: it reads earlier values, the clock or random numbers (names
// matched without case).
bool unsteady(const std::string &text)
{
    std::string upper(text);
    for (char &c : upper) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const char *word : {"PREV", "SNAPSHOT", "NOW", "TIME", "TODAY", "RAND"}) {
        if (upper.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A value as text: an error by its innermost report without the
// arguments, and a range or a function by its kind alone (their texts
// hold addresses).
std::string printed(const ryhzx::Value &value)
{
    std::ostringstream out;
    out << value.kind() << ' ';
    if (value.isError()) {
        if (const ryhzx::Error::StackFrame *frame = value.error().frame()) {
            out << frame->function << ": " << frame->message;
        }
    }
    else if (value.kind() == ryhzx::Value::e_SEQUENCE) {
        out << '[';
        for (const ryhzx::Value &element : *value.sequence()) {
            out << printed(element) << ';';
        }
        out << ']';
    }
    else if (value.kind() <= ryhzx::Value::e_LOGICAL) {
        out << value;
    }
    return out.str();
}

std::string expression(FuzzInput &in, int depth);

std::string argument(FuzzInput &in, int depth)
{
    return in.takeInRange(0, 3) == 0 ? std::string(pick(in, k_RANGES))
                                     : expression(in, depth);
}

std::string arguments(FuzzInput &in, int depth)
{
    const int   count = in.takeInRange(0, 4);
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) {
            text += ", ";
        }
        text += argument(in, depth);
    }
    return text;
}

std::string expression(FuzzInput &in, int depth)
{
    const int choice = depth <= 0 ? in.takeInRange(0, 1) : in.takeInRange(0, 11);
    switch (choice) {
      case 0:  return pick(in, k_LITERALS);
      case 1:  return pick(in, k_NAMES);
      case 2:  return expression(in, depth - 1) + pick(in, k_OPERATORS)
                    + expression(in, depth - 1);
      case 3:  return "-" + expression(in, depth - 1);
      case 4:  return "(" + expression(in, depth - 1) + ")%";
      case 5:
      case 6:  return functionName(in) + "(" + arguments(in, depth - 1) + ")";
      case 7:  return std::string(in.takeBool() ? "colA[" : "[1, 2][")
                    + expression(in, depth - 1) + "]";
      case 8:  return "[" + arguments(in, depth - 1) + "]";
      case 9:  return (in.takeBool() ? "prev(" : "snapshot(") + arguments(in, depth - 1)
                    + ")";
      case 10: return in.takeBool() ? "now()" : "date(" + arguments(in, depth - 1) + ")";
      default: return "if(" + expression(in, depth - 1) + ", " + argument(in, depth - 1)
                    + ", " + argument(in, depth - 1) + ")";
    }
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const bool      raw  = in.takeInRange(0, 7) == 0;
    const std::string text = raw ? in.takeRest() : expression(in, 4);

    CompilerFixture fx;
    fx.formula.d_value.setNumber(2);
    const bool numeric = in.takeBool();
    if (numeric) {
        fx.runtime.setNumericConditions(true);
    }
    ryhzee::CompiledExpression node;
    ryhqiv::CompileError       error;
    if (!fx.compile(text, &node, &error)) {
        ryhqiv::FormulaCompiler::makeErrorNode(error, &node);
        FUZZ_CHECK(node.holdsValueOfKind(ryhzx::Value::e_ERROR));
        FUZZ_CHECK(fx.evaluateNode(node).isError());
        return 0;
    }
    fx.evaluateNode(node);
    fx.column(1).setNumber(2, 7);
    fx.formula.d_value.setNumber(-3);
    const ryhzx::Value again = fx.evaluateNode(node);
    if (unsteady(text)) {
        return 0;
    }
    CompilerFixture fresh;
    fresh.column(1).setNumber(2, 7);
    fresh.formula.d_value.setNumber(-3);
    if (numeric) {
        fresh.runtime.setNumericConditions(true);
    }
    ryhzee::CompiledExpression freshNode;
    ryhqiv::CompileError       freshError;
    FUZZ_CHECK(fresh.compile(text, &freshNode, &freshError));
    const std::string made = printed(fresh.evaluateNode(freshNode));
    if (made != printed(again)) {
        std::fprintf(stderr, "\"%s\": \"%s\" again, \"%s\" afresh\n", text.c_str(),
                     printed(again).c_str(), made.c_str());
    }
    FUZZ_CHECK(made == printed(again));
    return 0;
}

}  // namespace fuzz_formula_compile
