#ifndef INCLUDED_JATW_EXPRESSIONHANDLE
#define INCLUDED_JATW_EXPRESSIONHANDLE

// One compiled expression as its owner keeps it: an evaluator, the last
// value it computed, and a dirty state that says whether that value must
// be computed again before it is read.  The owner binds the evaluator,
// marks the handle dirty whenever the data it reads may have changed, and
// reads `value`, which computes at most once per marking.  An owner of
// many handles marks them all at once by moving a count they follow
// (`followMarks`): the state is the count the value was computed at.
//
// A handle made with a trace function compiles its expression with
// tracing: the program calls "__TRACE" with (value, source text) after
// each node that is not a literal, and once more with the final value.
// Its `TracerResolver` supplies "__TRACE" (any letter case, any count) as
// the trace function and passes every other name on to the resolver it
// wraps, which the owner sets before it binds through the tracer.
//
// The state is cleared before the expression runs, so that a reference
// back to the handle during its own run (a cycle between expressions)
// reads the previous value instead of running again.  A failed compile or
// bind is cached like any value ("#SYNTAX!", "#NAME!").
//
// Thread safety: one thread; reading a value changes the handle.
//
//   jatw::ExpressionHandle handle("price * 2", allocator);
//   handle.evaluator().bind(&resolver);
//   handle.setDirty();
//   const kemd::Datum &v = handle.value().datum();

#include <jatx_evaluator.h>
#include <jatx_functionrecord.h>
#include <jatx_resolver.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace jatw {

class ExpressionHandle {
  public:
    // The resolver a traced handle binds through.
    class TracerResolver : public jatx::Resolver {
      public:
        // No wrapped resolver yet; `trace` is copied.
        TracerResolver(const jatx::FunctionHandler &trace,
                       kyrma::Allocator            *basicAllocator = nullptr);
        TracerResolver(const TracerResolver &)            = delete;
        TracerResolver &operator=(const TracerResolver &) = delete;
        ~TracerResolver() override;

        // The resolver every name other than "__TRACE" goes to; must be
        // set (and outlive the binding) before resolving.
        void setResolver(jatx::Resolver *resolver) { d_resolver_p = resolver; }
        jatx::Resolver *resolver() const { return d_resolver_p; }

        // The wrapped resolver's answer.
        int resolveVariable(jatx::VariableGetter *getter,
                            const char           *name) override;

        // "__TRACE" in any letter case: the trace function, for every
        // count (0).  Any other name: the wrapped resolver's answer.
        int resolveFunction(jatx::FunctionHandler *handler,
                            const char            *name,
                            int                    count) override;

      private:
        jatx::Resolver        *d_resolver_p;
        jatx::FunctionHandler  d_trace;
    };

    // Compiles `text` without tracing; the handle is made even when the
    // compile fails.  Not bound, not dirty, the cached value nil.
    explicit ExpressionHandle(std::string_view  text,
                              kyrma::Allocator *basicAllocator = nullptr);

    // Picks the constructor that shares the program (below).
    struct SharedProgram {};

    // The same, the program the process's shared one for `text` whatever
    // `basicAllocator` is (`jatx::Evaluator::compileShared`).
    ExpressionHandle(std::string_view  text,
                     SharedProgram,
                     kyrma::Allocator *basicAllocator = nullptr);

    // The same with tracing through `trace`, which is copied into the
    // handle's tracer.
    ExpressionHandle(std::string_view             text,
                     const jatx::FunctionHandler &trace,
                     kyrma::Allocator            *basicAllocator = nullptr);

    ExpressionHandle(const ExpressionHandle &)            = delete;
    ExpressionHandle &operator=(const ExpressionHandle &) = delete;
    ~ExpressionHandle();

    // The cached value, computed first when the handle is dirty: the
    // state is cleared, the expression runs in the evaluator's arena, the
    // result is made self-contained in the cache and the arena released.
    // Inline: owners compute a value per row.
    const kemd::ManagedDatum &value()
    {
        const std::uint64_t marks = *d_marks_p;
        if (d_computed != marks) {
            // Cleared first: a reference back to this handle during the
            // run reads the previous value.
            d_computed         = marks;
            jatx::Arena &arena = d_evaluator.arena();
            arena.release();
            // Arithmetic code over a row's cells, an owner's usual
            // expression a row, runs after its one test; its usual value,
            // a number in place of a number, is tested as one so that it
            // runs straight through.
            const kemd::Datum result = __builtin_expect(d_evaluator.runsPlainArithmeticCode(), 1)
                                           ? d_evaluator.evaluateArithmetic(&arena)
                                           : d_evaluator.evaluate(&arena);
            if (__builtin_expect(!result.pointer() && !d_value.datum().pointer(), 1)) {
                d_value.adopt(result);  // held in the datum itself: no copy
            }
            else {
                cache(result.word(), result.pointer());
            }
            arena.release();
        }
        return d_value;
    }

    // A variable getter that answers `value()` as a plain datum owned by
    // the handle (valid until the handle recomputes or goes); the
    // allocator it is given is not used.  The handle must outlive it.
    jatx::VariableGetter valueGetter();

    // Dirty: the cached value was computed (or marked clean) before the
    // last marking of the handle's owner, or of the handle itself.
    bool isDirty() const { return d_computed != *d_marks_p; }
    void setDirty(bool dirty = true) { d_computed = *d_marks_p - (dirty ? 1 : 0); }

    // Makes the handle dirty whenever `*marks`, its owner's count of the
    // times it marked every handle it holds, moves on: one count for them
    // all, so that marking them is one step.  The handle stays as dirty
    // as it is.  `*marks` must outlive the handle and never go back.
    void followMarks(const std::uint64_t *marks)
    {
        const bool dirty = isDirty();
        d_marks_p        = marks;
        setDirty(dirty);
    }

    jatx::Evaluator       &evaluator() { return d_evaluator; }
    const jatx::Evaluator &evaluator() const { return d_evaluator; }

    // The tracer of a traced handle; null otherwise.
    TracerResolver *tracer() const { return d_tracer.get(); }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    // Picks the constructor that only makes the members (below).
    struct Uncompiled {};

    // Every member made, no tracer, nothing compiled: what each public
    // constructor starts from.
    ExpressionHandle(Uncompiled, kyrma::Allocator *basicAllocator);

    // Makes the value of representation (`word`, `pointer`) the cache's
    // own: adopted when it holds no pointer, else made self-contained
    // there (it may point into the arena).  Out of line: the rare case of
    // `value`, given the words so that the value stays in registers.
    void cache(std::uint64_t word, void *pointer);

    // `value().datum()` of the handle `handle`: the reader behind
    // `valueGetter`.
    static kemd::Datum readValue(const void *handle, int, kyrma::Allocator *);

    kyrma::Allocator                 *d_allocator_p;
    jatx::Evaluator                   d_evaluator;
    kyrma::ManagedPtr<TracerResolver> d_tracer;
    kemd::ManagedDatum                d_value;
    const std::uint64_t              *d_marks_p;  // the owner's count, else d_ownMarks
    std::uint64_t                     d_computed; // the count the value was computed at
    std::uint64_t                     d_ownMarks; // never moves: only setDirty marks
};

}  // namespace jatw

#endif
