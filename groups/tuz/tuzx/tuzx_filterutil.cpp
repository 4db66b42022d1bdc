/*
 * Parses a filter equation and maps its tree to native criteria, with the equation criterion as
 * the fallback. `createCriterion` screens the text, parses it, tries the root as a bare name or
 * literal and then as a tree of comparisons under "&&" and "||"; one part that cannot be mapped
 * sends the whole text to the fallback. `extractEquality` uses the same screen and parser but
 * inspects just the root call and its two arguments. Nodes are read in place, so the parse tree
 * has to stay alive until the translation is done.
 */
#include <tuzx_filterutil.h>

#include <tuzx_comparisonfiltercriterion.h>
#include <tuzx_equationfiltercriterion.h>

#include <tukf_andfiltercriterion.h>
#include <tukf_orfiltercriterion.h>
#include <tukf_truthyfiltercriterion.h>

#include <tukp_columnid.h>
#include <tukp_columnorvalue.h>

#include <tukt_datumutil.h>

#include <jatx_parser.h>
#include <jatx_parsetree.h>
#include <jatx_valueliteralutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <array>
#include <utility>

namespace tuzx {
namespace {

typedef kyrma::ManagedPtr<tukf::FilterCriterion> CriterionPtr;

// Whether `equation` means natively what it means to the equation
// criterion: the record expression set refuses a text with a NUL byte and
// removes the deprecated "[.]" everywhere (string literals too), so such
// texts are left to the equation criterion.
bool isTranslatable(std::string_view equation)
{
    return equation.find('\0') == std::string_view::npos
           && equation.find("[.]") == std::string_view::npos;
}

// The parse of `equation`, its errors dropped: they come back, positioned,
// from the equation criterion's own compilation.
kyrma::ManagedPtr<jatx::ParseTree> parse(std::string_view  equation,
                                         kyrma::Allocator *allocator)
{
    // `scratch` is declared before `errors` so that it is destroyed after it. The tree is returned
    // to the caller, so it is made with `allocator` and not with the local buffer.
    kemma::LocalSequentialAllocator<1024> scratch(allocator);
    jatx::ParseErrors                     errors(&scratch);
    return jatx::Parser::parse(&errors, equation, allocator);
}

// The two arguments of a call with exactly two, or null.
bool twoArguments(const jatx::Node &node, const jatx::Node **first,
                  const jatx::Node **second)
{
    // The kind is tested first because `call()` is meant for call nodes; the order of the two
    // conditions matters.
    if (node.kind() != jatx::NodeKind::e_CALL
        || node.call().arguments.count() != 2) {
        // The outputs are not written on failure; callers that look at them start them at null.
        return false;
    }
    *first  = node.call().arguments.first()->value;
    *second = node.call().arguments.last()->value;
    return true;
}

// `*operand` becomes the constant of a literal node or the column named by
// a name node; false, `*operand` unchanged, for any other node.
bool makeOperand(tukp::ColumnOrValue *operand, const jatx::Node &node)
{
    kyrma::Allocator *allocator = operand->allocator();
    if (node.kind() == jatx::NodeKind::e_LITERAL) {
        kemd::ManagedDatum value(allocator);
        jatx::ValueLiteralUtil::toDatum(node.literal().token, &value);
        operand->setValue(value.datum());
        return true;
    }
    if (node.kind() == jatx::NodeKind::e_NAME) {
        std::pmr::string name(allocator);
        node.name().text(&name);
        operand->setColumn(tukp::ColumnId(name, allocator));
        return true;
    }
    return false;
}

// The native criterion of `node` within `depth` levels, or empty.
CriterionPtr translate(const jatx::Node &node, int depth, kyrma::Allocator *allocator)
{
    const jatx::Node *left = nullptr, *right = nullptr;
    // `depth` counts levels of calls, the comparison included. With a budget of 3, "((a = 1) && (b
    // = 2)) && (c = 3)" takes 3 for the outer "&&", 2 for the inner one and 1 for its comparisons.
    // One more level would arrive here with 0 and make the whole translation fail.
    if (depth <= 0 || !twoArguments(node, &left, &right)) {
        return CriterionPtr();
    }
    const int code = FilterUtil::operatorCode(node.call().token.text());
    // Relies on the numbering of `OperatorCode`: the comparisons are 0 to 5, with "&&", "||" and
    // everything else above them. A new code has to keep that split.
    if (code <= FilterUtil::e_GREATER_EQUAL) {
        kemma::LocalSequentialAllocator<512> scratch(allocator);
        tukp::ColumnOrValue                  lhs(&scratch), rhs(&scratch);
        // An operand that is itself a call, such as "a + 1" in "a + 1 > 2", is refused here.
        if (!makeOperand(&lhs, *left) || !makeOperand(&rhs, *right)) {
            return CriterionPtr();
        }
        return kyrma::ManagedPtrUtil::make<ComparisonFilterCriterion>(
            allocator, lhs, rhs, FilterUtil::toOperation(code), allocator);
    }
    if (code != FilterUtil::e_AND && code != FilterUtil::e_OR) {
        return CriterionPtr();
    }
    // Both sides must translate, or the result is empty; a native half is never combined with an
    // equation criterion. The right side is translated first, but the criteria are added left then
    // right below, so source order is kept.
    CriterionPtr rhs = translate(*right, depth - 1, allocator);
    if (!rhs) {
        return CriterionPtr();
    }
    CriterionPtr lhs = translate(*left, depth - 1, allocator);
    if (!lhs) {
        return CriterionPtr();
    }
    if (code == FilterUtil::e_AND) {
        auto combination = kyrma::ManagedPtrUtil::make<tukf::AndFilterCriterion>(
            allocator, allocator);
        combination->addCriterion(std::move(lhs));
        combination->addCriterion(std::move(rhs));
        return combination;
    }
    auto combination =
        kyrma::ManagedPtrUtil::make<tukf::OrFilterCriterion>(allocator, allocator);
    combination->addCriterion(std::move(lhs));
    combination->addCriterion(std::move(rhs));
    return combination;
}

// The criterion of a bare name or literal: none for a true constant, else
// a truthy criterion; `*handled` false for any other node.
CriterionPtr translateLeaf(const jatx::Node &node,
                           kyrma::Allocator *allocator,
                           bool             *handled)
{
    kemma::LocalSequentialAllocator<512> scratch(allocator);
    tukp::ColumnOrValue                  operand(&scratch);
    *handled = makeOperand(&operand, node);
    // `*handled` is what tells this empty result (not a leaf) from the one for a true constant,
    // where no criterion is needed.
    if (!*handled) {
        return CriterionPtr();
    }
    if (const kemd::Datum *constant = operand.constant()) {
        const tukt::DatumUtil::TruthValue truth =
            tukt::DatumUtil::truthValue(*constant);
        // A constant whose truth is undetermined is not taken as true; like a false one it goes on
        // to a truthy criterion.
        if (!truth.undetermined && truth.value) {
            return CriterionPtr();
        }
    }
    return kyrma::ManagedPtrUtil::make<tukf::TruthyFilterCriterion>(
        allocator, operand, allocator);
}

}  // namespace

CriterionPtr FilterUtil::createCriterion(
    kyrma::Allocator                             *allocator,
    std::string_view                              equation,
    const std::shared_ptr<tuzz::LumoEnvironment> &environment,
    int                                           namespaceId,
    bool                                         *isNative)
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    // Starts true because a true constant leaves `result` empty and still counts as native.
    bool              native = true;
    CriterionPtr      result;
    if (!isTranslatable(equation)) {
        native = false;
    }
    else {
        kyrma::ManagedPtr<jatx::ParseTree> tree = parse(equation, a);
        // `root` points into `tree`, which therefore stays in scope during both translation
        // attempts. A missing tree and a tree without a root both lead to the equation criterion.
        const jatx::Node *root = tree ? tree->root() : nullptr;
        if (root) {
            bool leaf = false;
            result    = translateLeaf(*root, a, &leaf);
            if (!leaf) {
                result = translate(*root, k_DEPTH_BUDGET, a);
                // After `translate` an empty result means failure, whereas after `translateLeaf`
                // with `leaf` set it means that every row passes. That is why the flag is derived
                // from the result in this branch alone.
                native = bool(result);
            }
        }
        else {
            native = false;
        }
    }
    if (!native) {
        result = kyrma::ManagedPtrUtil::make<EquationFilterCriterion>(
            a, equation, environment, namespaceId, a);
    }
    if (isNative) {
        *isNative = native;
    }
    return result;
}

int FilterUtil::operatorCode(std::string_view text)
{
    // Two spellings may share a code, as "=" and "==" do. Views compare by length and content, so
    // "=" does not match the entry "==" and the order of the entries does not matter.
    static const std::array<std::pair<std::string_view, int>, 10> k_CODES = {{
        {"==", e_EQUAL},       {"=", e_EQUAL},        {"!=", e_NOT_EQUAL},
        {"<>", e_NOT_EQUAL},   {"<", e_LESS},         {"<=", e_LESS_EQUAL},
        {">", e_GREATER},      {">=", e_GREATER_EQUAL}, {"&&", e_AND},
        {"||", e_OR}}};
    for (const auto &entry : k_CODES) {
        if (entry.first == text) {
            return entry.second;
        }
    }
    return e_OTHER;
}

int FilterUtil::toOperation(int code)
{
    // The two enumerations are numbered differently, so a cast would not do: `e_LESS` is 2 here,
    // while the matching operation is -1.
    switch (code) {
      case e_EQUAL:         return ComparisonFilterCriterion::e_EQUALS;
      case e_NOT_EQUAL:     return ComparisonFilterCriterion::e_NOT_EQUAL;
      case e_LESS:          return ComparisonFilterCriterion::e_LESS_THAN;
      case e_LESS_EQUAL:    return ComparisonFilterCriterion::e_LESS_THAN_EQUAL;
      case e_GREATER:       return ComparisonFilterCriterion::e_GREATER_THAN;
      case e_GREATER_EQUAL: return ComparisonFilterCriterion::e_GREATER_THAN_EQUAL;
      default:              return -2;
    }
}

bool FilterUtil::extractEquality(kyrma::Allocator   *allocator,
                                 std::string_view    equation,
                                 std::string        *column,
                                 kemd::ManagedDatum *value)
{
    if (!isTranslatable(equation)) {
        return false;
    }
    kyrma::Allocator                  *a    = kyrma::DefaultAllocator::orDefault(allocator);
    kyrma::ManagedPtr<jatx::ParseTree> tree = parse(equation, a);
    const jatx::Node *root = tree ? tree->root() : nullptr;
    const jatx::Node *first = nullptr, *second = nullptr;
    if (!root || !twoArguments(*root, &first, &second)) {
        return false;
    }
    // `twoArguments` has established that the root is a call, which makes `call()` valid here.
    const std::string_view name = root->call().token.text();
    if (name != "=" && name != "==") {
        return false;
    }
    // Puts the name first: "42 = id" becomes `id`, 42. For "1 = 2" a literal is still first after
    // the swap, and for "id = other" the second is a name; the next test refuses both.
    if (first->kind() == jatx::NodeKind::e_LITERAL) {
        std::swap(first, second);
    }
    if (first->kind() != jatx::NodeKind::e_NAME
        || second->kind() != jatx::NodeKind::e_LITERAL) {
        return false;
    }
    // The outputs are written from here on, once nothing can be refused any more, which keeps them
    // unchanged for a false result.
    std::string text;
    first->name().text(&text);
    jatx::ValueLiteralUtil::toDatum(second->literal().token, value);
    *column = std::move(text);
    return true;
}

}  // namespace tuzx
