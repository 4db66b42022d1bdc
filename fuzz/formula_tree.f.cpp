// Formula text into the worksheet parse tree: a tree exactly when there are
// no messages; every message and every node position inside the text (the
// fixed text of a last-row offset aside) with its context the text; the
// datum form and the printer take every tree.  The printed text is meant
// for messages and need not parse back into the same tree (the modulus
// prints as "mod", texts print unescaped, the printer's precedence of "&"
// is not the parser's), so it is parsed again only to run the converter on
// printer output, and that second tree is printed once more.

#include <fuzz_input.h>

#include <ryhqiv_formulaparser.h>
#include <ryhqiv_formulaprinter.h>
#include <ryhqiv_syntax.h>

#include <ryhzx_runtime.h>

#include <kemd_manageddatum.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_formula_tree {

namespace {

namespace syntax = ryhqiv::syntax;

// The bound of every position: the text, or the "rows()-1" of a last-row
// offset, whichever is longer.
struct Bounds {
    const char  *text;
    std::int32_t end;
};

void check(const syntax::Position &position, const Bounds &bounds)
{
    FUZZ_CHECK(position.context == bounds.text);
    FUZZ_CHECK(position.lineStart == 0 && position.lineEnd == 0);
    FUZZ_CHECK(position.columnStart >= 0);
    FUZZ_CHECK(position.columnStart <= position.columnEnd);
    FUZZ_CHECK(position.columnEnd <= bounds.end);
}

void checkExpression(const syntax::Expression &expression, const Bounds &bounds);

void checkPointer(const syntax::ExpressionPtr &expression, const Bounds &bounds)
{
    FUZZ_CHECK(expression != nullptr);   // null only inside a failed parse
    checkExpression(*expression, bounds);
}

void checkVariable(const syntax::Variable &variable, const Bounds &bounds)
{
    check(variable.position, bounds);
}

void checkReference(const syntax::VariableBang &reference, const Bounds &bounds)
{
    check(reference.position, bounds);
    if (reference.hasVariable) {
        checkVariable(reference.variable, bounds);
        FUZZ_CHECK(!reference.variable.id.empty());
    }
    FUZZ_CHECK(reference.id.index() != 0);
    if (reference.id.index() == 1) {
        const syntax::CellId &cell = std::get<1>(reference.id);
        FUZZ_CHECK(cell.column <= 702 && cell.row <= 9999999);
    }
    if (reference.id.index() == 2) {
        FUZZ_CHECK(std::get<2>(reference.id).index <= 702);
    }
}

void checkArguments(const std::pmr::vector<syntax::Argument> &arguments,
                    const Bounds                              &bounds)
{
    for (const syntax::Argument &argument : arguments) {
        check(argument.position, bounds);
        switch (argument.data.index()) {
          case 1:
            checkPointer(std::get<1>(argument.data), bounds);
            break;
          case 2:
            checkReference(std::get<2>(argument.data).begin, bounds);
            checkReference(std::get<2>(argument.data).end, bounds);
            break;
          case 3: {
            const syntax::SlippyCellRange &range = std::get<3>(argument.data);
            checkReference(range.begin, bounds);
            checkReference(range.end, bounds);
            checkPointer(range.beginOffset, bounds);
            checkPointer(range.endOffset, bounds);
          } break;
          default:
            FUZZ_CHECK(false);
        }
    }
}

void checkExpression(const syntax::Expression &expression, const Bounds &bounds)
{
    check(expression.position, bounds);
    const syntax::Expression::Data &data = expression.data;
    switch (data.index()) {
      case 1:
        break;
      case 2:
        checkVariable(std::get<2>(data), bounds);
        FUZZ_CHECK(!std::get<2>(data).id.empty());
        break;
      case 3:
        checkVariable(std::get<3>(data).variable, bounds);
        break;
      case 4:
        checkReference(std::get<4>(data), bounds);
        break;
      case 6:
        checkArguments(std::get<6>(data).elements, bounds);
        break;
      case 7:
        checkPointer(std::get<7>(data).lhs, bounds);
        checkPointer(std::get<7>(data).offset, bounds);
        break;
      case 8:
        checkArguments(std::get<8>(data).args, bounds);
        break;
      case 9:
        FUZZ_CHECK(std::get<9>(data).id >= 0 && std::get<9>(data).id < 256);
        checkArguments(std::get<9>(data).args, bounds);
        break;
      default:   // the converter builds neither 5 nor 10, nor an unset node
        FUZZ_CHECK(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Formula texts end at their NUL.
    const std::string text(reinterpret_cast<const char *>(data),
                           std::find(data, data + size, std::uint8_t(0)) - data);
    ryhzx::Runtime      runtime;
    syntax::Expression  tree;
    syntax::ParseErrors errors;
    const int rc = syntax::parse(&tree, &errors, text.c_str(), &runtime);
    FUZZ_CHECK((rc == 0) == !errors.has_value());
    if (rc != 0) {
        FUZZ_CHECK(!errors->empty());
        FUZZ_CHECK(!tree.isSet());
        for (const syntax::ParseError &error : *errors) {
            FUZZ_CHECK(!error.message.empty());
            FUZZ_CHECK(error.position.columnStart >= 0);
            FUZZ_CHECK(error.position.columnStart <= error.position.columnEnd);
            FUZZ_CHECK(std::size_t(error.position.columnEnd) <= std::max<std::size_t>(text.size(), 8));
        }
        syntax::Expression formula;
        syntax::parseFormula(&formula, text.c_str(), &runtime);
        FUZZ_CHECK(formula.data.index() == 1);
        FUZZ_CHECK(std::get<1>(formula.data).value.isError());
        return 0;
    }
    FUZZ_CHECK(tree.isSet());
    checkExpression(tree, Bounds{text.c_str(),
                                 std::int32_t(std::max<std::size_t>(text.size(), 8))});
    kemd::ManagedDatum form;
    syntax::toDatum(tree, &form);
    FUZZ_CHECK(form.datum().type() == kemd::Datum::e_MAP);

    const std::string printed = ryhqiv::FormulaPrinter::toString(tree);
    FUZZ_CHECK(!printed.empty());
    syntax::Expression again;
    if (0 == syntax::parse(&again, &errors, printed.c_str(), &runtime)) {
        ryhqiv::FormulaPrinter::toString(again);
    }
    return 0;
}

}  // namespace fuzz_formula_tree
