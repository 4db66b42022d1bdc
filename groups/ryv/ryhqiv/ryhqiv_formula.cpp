#include <ryhqiv_formula.h>

#include <ryhqiv_arithmetickernel.h>
#include <ryhqiv_formulacompiler.h>
#include <ryhqiv_formulaparser.h>
#include <ryhqiv_neighborhood.h>
#include <ryhqiv_rangeintrinsics.h>

#include <ryhzee_compiledexpression.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_globalgraph.h>
#include <ryhzx_sharedpoolallocator.h>
#include <ryhzx_valuetodatumutil.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace ryhqiv {
namespace {

template <class TYPE>
void appendBytes(std::pmr::string *key, const TYPE &data)
{
    key->append(reinterpret_cast<const char *>(&data), sizeof data);
}

// Whether `handler` reads the clock or a random generator.
bool readsOutside(ryhzx::Prim handler)
{
    typedef ryhzx::FunctionTable T;
    return handler == T::entry(T::e_RAND).handler
        || handler == T::entry(T::e_DATEVALUE).handler
        || handler == T::entry(T::e_DATETIMEVALUE).handler;
}

bool appendKey(std::pmr::string *key, const ryhzee::CompiledExpression &node,
               const ryhzx::Global *owner);

// A value node: plain literals, pure built-ins and reads of other objects'
// values (by their tombstone, which the program keeps alive, so no other
// object takes its address meanwhile).
bool appendValueKey(std::pmr::string *key, const ryhzx::Value &value,
                    const ryhzx::Global *owner)
{
    switch (value.kind()) {
      case ryhzx::Value::e_NIL:
        key->push_back('n');
        return true;
      case ryhzx::Value::e_NUMBER:
        key->push_back('d');
        appendBytes(key, value.number());
        return true;
      case ryhzx::Value::e_LOGICAL:
        key->push_back(value.logical() ? 'T' : 'F');
        return true;
      case ryhzx::Value::e_TEXT: {
        const std::string_view text = value.textView();
        key->push_back('t');
        appendBytes(key, text.size());
        key->append(text);
        return true;
      }
      case ryhzx::Value::e_PRIMITIVE:
        if (readsOutside(value.primitive())) {
            return false;
        }
        key->push_back('p');
        appendBytes(key, value.primitive());
        return true;
      case ryhzx::Value::e_FOREIGN_FUNCTION: {
        const auto *read = dynamic_cast<const CompilerFunctionCurr *>(
            value.foreignFunction().get());
        if (!read || !read->object() || read->object()->get() == owner) {
            return false;
        }
        key->push_back(read->isPrevious() ? 'P' : 'g');
        appendBytes(key, static_cast<const void *>(read->object().get()));
        return true;
      }
      default:
        return false;
    }
}

bool appendKey(std::pmr::string *key, const ryhzee::CompiledExpression &node,
               const ryhzx::Global *owner)
{
    switch (node.kind()) {
      case ryhzee::CompiledExpression::e_VALUE:
        return appendValueKey(key, node.value(), owner);
      case ryhzee::CompiledExpression::e_CALL: {
        const ryhzee::CompiledCall &call = node.call();
        key->push_back('c');
        appendBytes(key, call.arguments.size());
        if (!appendKey(key, call.callee, owner)) {
            return false;
        }
        for (const ryhzee::CompiledExpression &argument : call.arguments) {
            if (!appendKey(key, argument, owner)) {
                return false;
            }
        }
        return true;
      }
      case ryhzee::CompiledExpression::e_IF: {
        const ryhzee::CompiledIf &branch = node.conditional();
        key->push_back('i');
        return appendKey(key, branch.condition, owner)
            && appendKey(key, branch.then, owner)
            && appendKey(key, branch.otherwise, owner);
      }
      default:
        return false;
    }
}

}  // close unnamed namespace

struct Formula::Kept {
    explicit Kept(std::pmr::memory_resource *allocator)
    : text(allocator)
    {
    }

    ryhzee::EvaluationMachine::Evaluator evaluator;
    std::pmr::string                     text;
    // The kept compile's `d_literalNumber` and `d_literalIsNumber`.
    double                               number   = 0;
    bool                                 isNumber = false;
};

inline const std::pmr::string &Formula::presentText() const
{
    return d_textInKept ? d_kept_p->text : d_text;
}

inline std::pmr::string &Formula::presentText()
{
    return d_textInKept ? d_kept_p->text : d_text;
}

inline const std::pmr::string &Formula::keptText() const
{
    return d_textInKept ? d_text : d_kept_p->text;
}

Formula::Formula(Neighborhood          *neighborhood,
                 rywqiv::Namespace::Id  namespaceId,
                 kyrma::Allocator      *)
: d_neighborhood_p(neighborhood)
, d_text(ryhzx::AllocatorStore::tagged(neighborhood->runtimeAllocator(),
                                        "formula formula"))
, d_tombstone(ryhzx::SharedPoolAllocatorUtil::allocateShared<
              ryhzx::WeakReferenceTombstone<ryhzx::Global>>(
      neighborhood->allocatorStore(), nullptr, static_cast<ryhzx::Global *>(this)))
, d_namespaceId(namespaceId)
, d_needsCompile(false)
, d_dirty(false)
, d_literal(false)
, d_textInKept(false)
, d_literalIsNumber(false)
, d_failed(false)
, d_resolver_p(nullptr)
, d_kept_p(nullptr)
, d_programKey_p(nullptr)
, d_kernel_p(nullptr)
, d_literalNumber(0)
{
}

Formula::~Formula()
{
    d_neighborhood_p->globalGraph()->remove(this);
    d_evaluator.reset();
    if (d_kept_p) {
        std::pmr::polymorphic_allocator<Kept>(d_text.get_allocator().resource())
            .delete_object(d_kept_p);
    }
    if (d_programKey_p) {
        std::pmr::polymorphic_allocator<std::pmr::string>(
            d_text.get_allocator().resource())
            .delete_object(d_programKey_p);
    }
    if (d_kernel_p) {
        std::pmr::polymorphic_allocator<ArithmeticKernel>(d_text.get_allocator().resource())
            .delete_object(d_kernel_p);
    }
    d_tombstone->clear();
    d_tombstone.reset();
    d_current.reset();
    d_previous.reset();
}

// In line: a rewrite of an input between two literals comes here.
inline void Formula::swapWithKept()
{
    d_evaluator.swap(d_kept_p->evaluator);
    std::swap(d_literalNumber, d_kept_p->number);
    std::swap(d_literalIsNumber, d_kept_p->isNumber);
}

inline void Formula::clearProgramKey()
{
    if (d_programKey_p) {
        d_programKey_p->clear();
    }
}

bool Formula::isKept(std::string_view text) const
{
    return d_kept_p && d_kept_p->evaluator && keptText() == text;
}

inline bool Formula::isKept(const char *text) const
{
    if (!d_kept_p || !d_kept_p->evaluator) {
        return false;
    }
    // A kept text has no nul inside (it was one such text), so the walk
    // stops at `text`'s end or at the first difference.
    const std::pmr::string &kept = keptText();
    std::size_t             i    = 0;
    while (i < kept.size() && text[i] == kept[i]) {
        ++i;
    }
    return i == kept.size() && text[i] == '\0';
}

void Formula::setKeepsProgramKey()
{
    if (!d_programKey_p) {
        std::pmr::memory_resource *allocator = d_text.get_allocator().resource();
        d_programKey_p = std::pmr::polymorphic_allocator<std::pmr::string>(allocator)
                             .new_object<std::pmr::string>();
    }
}

void Formula::text(std::string *result) const
{
    const std::pmr::string &present = presentText();
    result->assign(present.data(), present.size());
}

void Formula::setText(const char *text)
{
    if (!d_literal) {
        presentText().assign(text);
    }
    else if (isKept(text)) {
        // Back to the kept text: the present compile is kept instead, and
        // the texts change places.
        swapWithKept();
        d_textInKept = !d_textInKept;
        clearProgramKey();
    }
    else {
        if (!d_kept_p) {
            std::pmr::memory_resource *allocator = d_text.get_allocator().resource();
            d_kept_p = std::pmr::polymorphic_allocator<Kept>(allocator)
                           .new_object<Kept>(allocator);
        }
        // The present literal is kept: its text is kept where it is, and
        // the new one goes over the text kept before.
        d_kept_p->evaluator.reset();
        swapWithKept();
        d_textInKept = !d_textInKept;
        presentText().assign(text);
        d_literal         = false;
        d_literalIsNumber = false;   // until the compile of the new text
    }
    ryhzx::GlobalGraph *graph = d_neighborhood_p->globalGraph();
    if (!d_needsCompile) {
        d_needsCompile = true;
        graph->removeDependencies(this, &d_graphPlace);
    }
    if (!d_dirty) {
        d_dirty = true;
        graph->notifyDependants(this, &d_graphPlace);
    }
}

void Formula::markDirty()
{
    // A formula whose evaluation threw is dirty, but its readers went on
    // with the value before: the change is told to them as to a clean one.
    if (d_dirty && !d_failed) {
        return;
    }
    d_dirty  = true;
    d_failed = false;
    // A formula marked by a change is most often evaluated right after
    // its readers are told: the kernel's steps are on their way meanwhile
    // (a dirty trigger at 10^3 readers: about 1.3 ns of 74).
    if (d_kernel_p) {
        d_kernel_p->fetchSteps();
    }
    if (d_listener) {
        try {
            d_listener(this);
        }
        catch (...) {
            // The readers are told all the same: left out, they stayed
            // stale for good (a later change finds this formula dirty).
            try {
                d_neighborhood_p->globalGraph()->notifyDependants(this, &d_graphPlace);
            }
            catch (...) {
            }
            throw;
        }
    }
    d_neighborhood_p->globalGraph()->notifyDependants(this, &d_graphPlace);
}

void Formula::compile(kyrma::Allocator *)
{
    if (d_literal) {
        return;               // the kept compile of this text
    }
    clearProgramKey();
    if (d_kernel_p) {
        d_kernel_p->clear();  // its reads go with the evaluator
    }
    if (isKept(presentText())) {
        d_evaluator.reset();
        swapWithKept();
        d_literal = true;
        return;
    }
    kemma::LocalSequentialAllocator<2048> scratch(d_neighborhood_p->runtimeAllocator());
    kyrma::Allocator                     *allocator = &scratch;
    syntax::Expression tree(allocator);
    syntax::parseFormula(&tree, presentText().c_str(), d_neighborhood_p, allocator);
    const syntax::Value *literal = std::get_if<syntax::Value>(&tree.data);
    const CompileEnvironment environment{d_neighborhood_p,
                                         &d_neighborhood_p->namespaces(),
                                         d_namespaceId,
                                         this,
                                         nullptr,
                                         d_resolver_p,
                                         nullptr,
                                         allocator};
    CompileError               error(d_neighborhood_p->errorAllocator());
    ryhzee::CompiledExpression node(allocator);
    if (!FormulaCompiler::compile(&node, &error, environment, tree, false)) {
        FormulaCompiler::makeErrorNode(error, &node);
    }
    else if (d_programKey_p) {
        // The key starts with the namespace: the same text may name other
        // objects elsewhere.
        appendBytes(d_programKey_p, d_namespaceId);
        if (!appendKey(d_programKey_p, node, this)) {
            d_programKey_p->clear();
        }
    }
    d_evaluator.reset();
    // Evaluated at every change of what it reads: a flat program pays.
    d_evaluator = ryhzee::EvaluationMachine::makeProgramEvaluator(
        node, d_neighborhood_p, allocator);
    makeKernel(node);
    // A text that does not parse is a value too, but it is not kept.
    d_literal = literal && !literal->value.isError();
    d_literalIsNumber = d_literal && node.kind() == ryhzee::CompiledExpression::e_VALUE
                        && node.value().kind() == ryhzx::Value::e_NUMBER
                        && std::isfinite(node.value().number());
    d_literalNumber   = d_literalIsNumber ? node.value().number() : 0;
    tree.reset();
}

void Formula::makeKernel(const ryhzee::CompiledExpression &node)
{
    if (!d_kernel_p) {
        ArithmeticKernel kernel;
        if (!kernel.build(node, this)) {
            return;  // most compiles have none: no room taken
        }
        d_kernel_p = std::pmr::polymorphic_allocator<ArithmeticKernel>(
                         d_text.get_allocator().resource())
                         .new_object<ArithmeticKernel>();
    }
    d_kernel_p->build(node, this);
}

bool Formula::runsKernel() const
{
    return d_kernel_p && d_kernel_p->isBuilt();
}

void Formula::refresh(kyrma::Allocator *allocator)
{
    if (d_dirty) {
        remake(allocator);
    }
}

inline Formula::NumberRead Formula::remakeOnce(kyrma::Allocator *allocator)
{
    d_dirty  = false;
    d_failed = false;
    if (d_needsCompile) {
        compile(allocator);
        d_needsCompile = false;
    }
    d_previous = d_current;
    if (d_literalIsNumber) {
        d_current.setNumber(d_literalNumber);
        return {d_literalNumber, true};
    }
    if (d_kernel_p && d_kernel_p->isBuilt()) {
        const NumberRead made = d_kernel_p->run(allocator);
        if (made.isNumber) {
            d_current.setNumber(made.number);
            return made;
        }
    }
    const ryhzx::CallContext context{
        true, d_neighborhood_p, nullptr, 0, &d_previous, allocator};
    d_evaluator->call(&d_current, context);
    return readOf(d_current);
}

inline Formula::NumberRead Formula::remake(kyrma::Allocator *allocator)
{
    try {
        return remakeOnce(allocator);
    }
    catch (...) {
        remakeFailed();
        throw;
    }
}

void Formula::remakeFailed() noexcept
{
    // Dirty again, so that the next read evaluates again: left clean, it
    // kept a value never computed (what the evaluation had left, or the
    // value before) until a change of its inputs.  Once compiled, the value
    // before was copied to the previous: it is the current again, and what
    // the previous holds then is never read (every read evaluates first,
    // and an evaluation that gets through copies the current there again).
    if (!d_needsCompile) {
        std::swap(d_current, d_previous);
    }
    d_dirty  = true;
    d_failed = true;
}

Formula::NumberRead Formula::numberReadRemaking(kyrma::Allocator *allocator, bool previous)
{
    const NumberRead made = remake(allocator);
    return previous ? readOf(d_previous) : made;
}

ryhzx::Value Formula::value(kyrma::Allocator *allocator)
{
    refresh(allocator);
    return d_current;
}

ryhzx::Value Formula::previousValue(kyrma::Allocator *allocator)
{
    refresh(allocator);
    return d_previous;
}

bool Formula::numberValue(double *number, kyrma::Allocator *allocator, bool previous)
{
    // `numberRead`, with the evaluation in line.
    NumberRead read;
    if (d_dirty && !d_literalIsNumber) {
        const NumberRead made = remake(allocator);
        read                  = previous ? readOf(d_previous) : made;
    }
    else {
        read = numberRead(allocator, previous);
    }
    if (!read.isNumber) {
        return false;
    }
    *number = read.number;
    return true;
}

std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>>
Formula::weakReference()
{
    return d_tombstone;
}

kemd::ManagedDatum *Formula::evaluate(kemd::ManagedDatum *result)
{
    kemma::LocalSequentialAllocator<1024> local(result->allocator());
    const ryhzx::Value current = value(&local);
    ryhzx::ValueToDatumUtil::toDatum(current, result, false);
    return result;
}

}  // namespace ryhqiv
