#ifndef INCLUDED_JATX_EVALUATOR
#define INCLUDED_JATX_EVALUATOR

// One expression, ready to run as often as its owner needs: compiled from
// text, bound against a resolver, then evaluated, each time with an
// allocator that collects every temporary of the run (normally the
// evaluator's own arena).
//
// States: -1 nothing compiled; -2 compiled, not bound; 0 ready; 5 the last
// compile failed (syntax or limits); 6 the last bind failed.  Compiling
// starts over (a failed compile leaves no program), binding refills every
// slot; evaluating changes nothing.  The messages of the last compile or
// bind are in `errors()`, each at a byte offset of the source.
//
// An evaluator that is not ready answers every evaluation with an error
// value whose code is its state ("#SYNTAX!", "#NAME!", "#Error(-1)",
// "#Error(-2)"); a ready one runs its program on a stack of datums and
// returns the value, which may point into the evaluation allocator: copy
// it out with `jatx::ValueUtil::materialize` before releasing that
// allocator.  Nothing is destroyed during a run.  Failures inside a run
// are error values; only allocation failure throws.
//
// Thread safety: one thread at a time per evaluator; independent
// evaluators may run on different threads when their resolvers' getters
// and handlers allow it.
//
//   jatx::Evaluator evaluator(allocator);
//   evaluator.compile("price * quantity");
//   evaluator.bind(&resolver);
//   kemd::Datum value = evaluator.evaluate(&evaluator.arena());
//   jatx::ValueUtil::materialize(&kept, value);
//   evaluator.arena().release();

#include <jatx_arena.h>
#include <jatx_functionrecord.h>
#include <jatx_parsetree.h>
#include <jatx_program.h>
#include <jatx_threadedcode.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace jatx {

class Resolver;

class Evaluator {
  public:
    enum State {
        e_NOT_COMPILED   = -1,
        e_NOT_BOUND      = -2,
        e_READY          = 0,
        e_COMPILE_FAILED = 5,
        e_BIND_FAILED    = 6
    };

    // Nothing compiled; `basicAllocator` (null: the default allocator)
    // serves the program, the slots, the messages and the arena's blocks.
    explicit Evaluator(kyrma::Allocator *basicAllocator = nullptr);
    Evaluator(const Evaluator &)            = delete;
    Evaluator &operator=(const Evaluator &) = delete;
    ~Evaluator();

    // Parses and compiles `source`, replacing the program, with tracing
    // when `trace` (the program then calls "__TRACE").  Returns 0 (state
    // -2), or 5 (state 5) with the messages in `errors()`: those of the
    // parse, or "Expression is too complex" at 0 for a program past the
    // limits.  The source need not outlive the call.
    int compile(std::string_view source, bool trace = false);

    // `compile(source)`, the program always the process's shared one for
    // `source` (`ProgramCache`; compiled with the new/delete singleton
    // and kept there when none is), whatever this evaluator's allocator:
    // for an owner on a pool of its own, which need not hold programs made
    // from text alone.  The state and the messages are `compile`'s.
    int compileShared(std::string_view source);

    // Fills the slots through `resolver`: every variable, then every
    // (function, count), in the order the program refers to them.  Each
    // failure adds a message at the reference's position: the name and
    // ": undefined name" (a variable), ": undefined function", ": argument
    // count mismatch" or ": could not resolve".  Returns and becomes 6 when
    // any failed, else 0.  Without a usable program, returns the state and
    // changes nothing.
    int bind(Resolver *resolver);

    // The value of the expression; storage of the result and of every
    // temporary from `allocator` (null: the default allocator).  A bound
    // program runs as the threaded code binding made of it.
    kemd::Datum evaluate(kyrma::Allocator *allocator)
    {
        if (d_state == e_READY && d_code.isBuilt()) {
            return d_code.run(kyrma::DefaultAllocator::orDefault(allocator));
        }
        return evaluateBytecode(allocator);  // also the states' errors
    }

    // The same value, the bytecode interpreted instruction by instruction:
    // the plain form of `evaluate`, against which tests hold it.
    kemd::Datum evaluateBytecode(kyrma::Allocator *allocator);

    // Takes `program` in place of the current one (state -2), as if it had
    // been compiled here: a program made elsewhere, bound here.
    void adoptProgram(kyrma::ManagedPtr<Program> program);

    // Whether `evaluate` runs threaded code (bound, and a program the
    // translation follows).
    bool runsThreadedCode() const { return d_code.isBuilt(); }

    // Whether that code is straight (`ThreadedCode::isStraight`).
    bool runsStraightCode() const { return d_code.isStraight(); }

    // Whether that code is arithmetic (`ThreadedCode::isArithmetic`).
    bool runsArithmeticCode() const { return d_code.isArithmetic(); }

    // Whether that code is arithmetic reading no element: `evaluate` is
    // then `evaluateArithmetic`, without the tests between.  Code is built
    // only in the ready state (compiling, adopting a program and binding
    // clear it first), so this one test tells both.
    bool runsPlainArithmeticCode() const { return d_code.isPlainArithmetic(); }

    // The record cell that `evaluate` answers alone, read in place
    // (`ThreadedCode::onlyCell`): an owner that can read that cell itself,
    // counted as the row cells count it, has the value without a run.
    // -1 for every other evaluator (code is built only in the ready state).
    int onlyCell() const { return d_code.onlyCell(); }

    // `evaluate(allocator)` of an evaluator that `runsPlainArithmeticCode`;
    // `allocator` not null.
    kemd::Datum evaluateArithmetic(kyrma::Allocator *allocator)
    {
        return d_code.runPlainArithmetic(allocator);
    }

    int                state() const { return d_state; }
    const ParseErrors &errors() const { return d_errors; }
    const Program     *program() const { return d_program.get(); }
    Arena             &arena() { return d_arena; }

  private:
    // A function slot: the handler, and the plain function inside it when
    // it holds one, which the run calls directly.
    struct FunctionSlot {
        FunctionHandler handler;
        HandlerFunction direct = nullptr;
    };

    kemd::Datum run(kyrma::Allocator *allocator);

    // `compile`, the program taken from and kept in the cache when
    // `shared` (and then made with the singleton).
    int compileOn(std::string_view source, bool trace, bool shared);

    static void callFunction(const FunctionSlot &slot,
                             kemd::Datum        *args,
                             int                 count,
                             kyrma::Allocator   *allocator)
    {
        if (count == 0) {
            // The result slot holds nothing yet: a handler that writes no
            // result (a trace callback, say) must leave nil, not stale bytes.
            *args = kemd::Datum::createNull();
        }
        if (slot.direct) {
            slot.direct(args, count, allocator);
        }
        else {
            slot.handler(args, count, allocator);
        }
    }

    int                              d_state;
    ParseErrors                      d_errors;
    std::pmr::vector<VariableGetter> d_variables;
    std::pmr::vector<FunctionSlot>   d_functions;
    kyrma::ManagedPtr<Program>       d_program;
    ThreadedCode                     d_code;
    Arena                            d_arena;
    kyrma::Allocator                *d_allocator_p;
};

}  // namespace jatx

#endif
