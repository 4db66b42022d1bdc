#include <tuzw_formula.h>

#include <jatx_evaluator.h>
#include <jatx_parser.h>
#include <jatx_parsetree.h>
#include <jatx_valueutil.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <bit>
#include <cstdint>
#include <deque>
#include <memory_resource>
#include <vector>

namespace tuzw {
namespace {

// The `Formula::PositionRead` bit of a call of one of the view's row and
// column functions, else 0.
unsigned positionReadOf(const jatx::Call &call)
{
    if (call.form == jatx::CallForm::e_DOT) {
        return Formula::e_ROW;
    }
    if (call.form != jatx::CallForm::e_FUNCTION) {
        return 0;
    }
    static const struct {
        const char *name;
        unsigned    read;
    } k_FUNCTIONS[] = {{"row", Formula::e_ROW},
                       {"rows", Formula::e_ROW_COUNT},
                       {"col", Formula::e_COLUMN},
                       {"cols", Formula::e_COLUMN_COUNT}};
    for (const auto &function : k_FUNCTIONS) {
        if (kemb::StringUtil::areEqualCaseless(call.token.text(), function.name)) {
            return function.read;
        }
    }
    return 0;
}

// Whether `node` stands for the row being computed: "row()" or ".".
bool isCurrentRow(const jatx::Node &node)
{
    return node.kind() == jatx::NodeKind::e_CALL && node.call().arguments.empty()
           && positionReadOf(node.call()) == Formula::e_ROW;
}

// A plain identifier: one name token, no qualification.
bool isPlainName(const jatx::Node &node)
{
    return node.kind() == jatx::NodeKind::e_NAME
           && node.name().tokens.count() == 1;
}

// Whether `node` alone, its operands apart, reads no cell but a same-row
// subscript's: a literal, an operator, a same-row subscript of a plain
// name or a position function without arguments (no bare name, no other
// subscript, range, property, let or function).
bool readsNoOtherCell(const jatx::Node &node)
{
    switch (node.kind()) {
      case jatx::NodeKind::e_LITERAL:
        return true;
      case jatx::NodeKind::e_SUBSCRIPT:
        return Formula::isSameRowSubscript(node.subscript());
      case jatx::NodeKind::e_CALL: {
        const jatx::Call &call = node.call();
        if (call.form == jatx::CallForm::e_FUNCTION || call.form == jatx::CallForm::e_DOT) {
            return call.arguments.empty() && positionReadOf(call) != 0;
        }
        return call.form == jatx::CallForm::e_BINARY || call.form == jatx::CallForm::e_PREFIX
               || call.form == jatx::CallForm::e_POSTFIX;
      }
      default:
        return false;
    }
}

// `readsNoOtherCell` of every node of the tree under `root`, walked
// without recursion (a long chain of operators is a deep tree).
bool treeReadsNoOtherCell(const jatx::Node &root)
{
    kemma::LocalSequentialAllocator<1024> scratch;
    std::pmr::vector<const jatx::Node *>  pending(&scratch);
    pending.push_back(&root);
    while (!pending.empty()) {
        const jatx::Node *node = pending.back();
        pending.pop_back();
        if (!node || !readsNoOtherCell(*node)) {
            return false;
        }
        if (node->kind() == jatx::NodeKind::e_CALL) {
            for (const jatx::Node *argument : node->call().arguments) {
                pending.push_back(argument);
            }
        }
    }
    return true;
}

}  // close unnamed namespace

Formula::Formula(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_text(d_allocator_p)
, d_sameRowNames(d_allocator_p)
, d_positionReads(0)
, d_rowLocal(false)
, d_compiled(false)
, d_depth(0)
{}

Formula::Formula(std::string_view text, kyrma::Allocator *basicAllocator)
: Formula(basicAllocator)
{
    setText(text);
}

Formula::~Formula() = default;

int Formula::setText(std::string_view text)
{
    d_text.assign(text.data(), text.size());
    if (!d_evaluator) {
        d_evaluator = std::allocate_shared<jatx::Evaluator>(
            std::pmr::polymorphic_allocator<jatx::Evaluator>(d_allocator_p),
            d_allocator_p);
    }
    d_sameRowNames.clear();
    d_positionReads = 0;
    d_rowLocal      = false;
    d_kernel.clear();
    const int rc = d_evaluator->compile(d_text);
    d_compiled   = rc == 0;
    if (!d_compiled) {
        return rc;
    }
    // The compiled program keeps no tree: parse again for the names.
    kemma::LocalSequentialAllocator<2048> scratch(d_allocator_p);
    jatx::ParseErrors                     errors(&scratch);
    kyrma::ManagedPtr<jatx::ParseTree>    tree =
        jatx::Parser::parse(&errors, d_text, &scratch);
    if (tree && tree->root()) {
        collectSameRowNames(&d_sameRowNames, *tree->root(), &d_positionReads);
        d_rowLocal = treeReadsNoOtherCell(*tree->root());
        d_kernel.build(*tree->root());
    }
    return 0;
}

int Formula::bind(jatx::Resolver *resolver)
{
    if (!d_compiled) {
        return -1;
    }
    d_kernel.unbind();
    const int rc = d_evaluator->bind(resolver);
    // Only code that runs on doubles computes as the kernel does.
    if (rc == 0 && d_kernel.isBuilt() && d_evaluator->runsArithmeticCode()) {
        d_kernel.bind(resolver);
    }
    return rc;
}

void Formula::evaluate(kemd::ManagedDatum *result)
{
    double number;
    if (d_kernel.run(&number)) [[likely]] {
        // The number the evaluator would give, its word as it is.
        result->adopt(
            kemd::Datum::fromRepresentation(std::bit_cast<std::uint64_t>(number), nullptr));
        return;
    }
    if (!d_evaluator) {
        result->clear();
        return;
    }
    // A nested run shares the arena with the run below it, which still
    // needs its temporaries: only the outermost run starts it over.
    if (d_depth == 0) {
        d_evaluator->arena().rewind();
    }
    ++d_depth;
    struct DepthGuard {
        int *d_depth_p;
        ~DepthGuard() { --*d_depth_p; }
    } guard{&d_depth};
    const kemd::Datum value = d_evaluator->evaluate(&d_evaluator->arena());
    if (value.isOwnCopy()) {
        // A number is its own materialized copy: the usual value, kept
        // without the walk of the kinds.
        result->adopt(value);
        return;
    }
    jatx::ValueUtil::materialize(result, value);
}

bool Formula::isSameRowSubscript(const jatx::Subscript &subscript)
{
    return subscript.object && subscript.index && isPlainName(*subscript.object)
           && isCurrentRow(*subscript.index);
}

void Formula::collectSameRowNames(NameSet          *names,
                                  const jatx::Node &root,
                                  unsigned         *positionReads)
{
    unsigned reads = 0;
    kemma::LocalSequentialAllocator<1024> scratch;
    std::pmr::deque<const jatx::Node *>   queue(&scratch);
    NameSet                               locals(&scratch);
    if (root.kind() == jatx::NodeKind::e_LET) {
        for (const jatx::LetBinding &binding : root.let().bindings) {
            locals.emplace(binding.name.text());
            queue.push_back(binding.value);
        }
        queue.push_back(root.let().body);
    }
    else {
        queue.push_back(&root);
    }
    std::pmr::string text(&scratch);
    while (!queue.empty()) {
        const jatx::Node *node = queue.front();
        queue.pop_front();
        if (!node) {
            continue;
        }
        switch (node->kind()) {
          case jatx::NodeKind::e_SUBSCRIPT: {
            const jatx::Subscript &subscript = node->subscript();
            if (Formula::isSameRowSubscript(subscript)) {
                subscript.object->name().text(&text);
                if (locals.find(std::string_view(text)) == locals.end()) {
                    names->emplace(text);
                }
                else {
                    queue.push_back(subscript.index);
                }
                text.clear();
            }
            else {
                queue.push_back(subscript.object);
                queue.push_back(subscript.index);
            }
          } break;
          case jatx::NodeKind::e_CALL:
            reads |= positionReadOf(node->call());
            for (const jatx::Node *argument : node->call().arguments) {
                queue.push_back(argument);
            }
            break;
          case jatx::NodeKind::e_RANGE:
            queue.push_back(node->range().first);
            queue.push_back(node->range().second);
            break;
          case jatx::NodeKind::e_PROPERTY:
            queue.push_back(node->property().object);
            break;
          default:  // names and literals end their branch
            break;
        }
    }
    if (positionReads) {
        *positionReads |= reads;
    }
}

}  // namespace tuzw
