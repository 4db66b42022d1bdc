/*
 * Compiles an expression into its evaluator and keeps results beyond the arena they were computed
 * in. Public constructors delegate to the one that only makes the members, then compile plainly,
 * shared or traced; binding is left to the owner. When a dirty handle is read, `value` in the
 * header runs the program and calls `cache` for results that involve a pointer. `valueGetter` lets
 * another expression read this one through that same path, so a dirty handle is computed on
 * demand.
 */
#include <jatw_expressionhandle.h>

#include <jatx_valueutil.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>

namespace jatw {

// ---- ExpressionHandle::TracerResolver

ExpressionHandle::TracerResolver::TracerResolver(
    const jatx::FunctionHandler &trace,
    kyrma::Allocator            *)
: d_resolver_p(nullptr)
, d_trace(trace)
{
}

ExpressionHandle::TracerResolver::~TracerResolver() = default;

int ExpressionHandle::TracerResolver::resolveVariable(
    jatx::VariableGetter *getter,
    const char           *name)
{
    return d_resolver_p ? d_resolver_p->resolveVariable(getter, name)
                        : e_NOT_FOUND;
}

int ExpressionHandle::TracerResolver::resolveFunction(
    jatx::FunctionHandler *handler,
    const char            *name,
    int                    count)
{
    // Tested before the wrapped resolver is asked, so a function of that name there cannot replace
    // the trace function. `count` is ignored because the program calls it with one argument as
    // well as two.
    if (kemb::StringUtil::areEqualCaseless("__TRACE", name)) {
        *handler = d_trace;
        return e_RESOLVED;
    }
    return d_resolver_p ? d_resolver_p->resolveFunction(handler, name, count)
                        : e_NOT_FOUND;
}

// ---- ExpressionHandle

ExpressionHandle::ExpressionHandle(Uncompiled, kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_evaluator(d_allocator_p)
, d_value(d_allocator_p)
, d_marks_p(&d_ownMarks)
, d_computed(0)
, d_ownMarks(0)
{
}

ExpressionHandle::ExpressionHandle(std::string_view  text,
                                   kyrma::Allocator *basicAllocator)
: ExpressionHandle(Uncompiled(), basicAllocator)
{
    d_evaluator.compile(text, false);  // a failure stays in the evaluator
}

ExpressionHandle::ExpressionHandle(std::string_view  text,
                                   SharedProgram,
                                   kyrma::Allocator *basicAllocator)
: ExpressionHandle(Uncompiled(), basicAllocator)
{
    d_evaluator.compileShared(text);
}

ExpressionHandle::ExpressionHandle(std::string_view             text,
                                   const jatx::FunctionHandler &trace,
                                   kyrma::Allocator            *basicAllocator)
: ExpressionHandle(Uncompiled(), basicAllocator)
{
    // The tracer a binding resolves "__TRACE" through (`tracer()`).
    d_tracer = kyrma::ManagedPtrUtil::make<TracerResolver>(d_allocator_p, trace, d_allocator_p);
    d_evaluator.compile(text, true);
}

ExpressionHandle::~ExpressionHandle() = default;

void ExpressionHandle::cache(std::uint64_t word, void *pointer)
{
    const kemd::Datum result = kemd::Datum::fromRepresentation(word, pointer);
    if (!result.pointer()) {
        d_value.adopt(result);  // held in the datum itself: no copy
        return;
    }
    // The result may point into the evaluator's arena, which `value` releases as soon as this
    // returns, so the copy has to be complete here.
    jatx::ValueUtil::materialize(&d_value, result);
}

jatx::VariableGetter ExpressionHandle::valueGetter()
{
    // `readValue` ignores the index, so the 0 has no meaning; `this` is stored as a bare pointer.
    return jatx::VariableReader{&readValue, this, 0};
}

kemd::Datum ExpressionHandle::readValue(const void *handle, int, kyrma::Allocator *)
{
    // The const is cast away because reading a dirty handle runs its expression and changes the
    // cache.
    return static_cast<ExpressionHandle *>(const_cast<void *>(handle))->value().datum();
}

}  // namespace jatw
