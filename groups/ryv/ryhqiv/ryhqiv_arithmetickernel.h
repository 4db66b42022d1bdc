#ifndef INCLUDED_RYHQIV_ARITHMETICKERNEL
#define INCLUDED_RYHQIV_ARITHMETICKERNEL

// A free-standing formula's compiled expression run on doubles, when it is
// made of nothing but number constants, the four arithmetic operators and
// reads of other formulas' values ("input * 2 + 1"): the evaluation
// machine's own steps for it, without its frame, scratch and values.
//
// `build` takes the expression once (as the machine evaluates it: the
// operands in order, then the operator); `run` reads each formula in that
// order as its connection reads it (`Formula::numberRead`, the value kept
// or made, without a copy) and computes the operators as the machine
// computes two numbers (`ryhzee::EvaluationMachine::arithmetic`).  As soon
// as a read is not a number or a division is by zero it stops and answers
// false: the owner then evaluates the expression the machine's way, which
// reads again the formulas read so far.  Those reads give what they gave:
// a formula evaluates once per change, and a second read of it is its value
// kept (so only reads of formulas other than the owner are taken).
//
// An expression that is a chain, each operator's left operand the one
// before it and its right one a constant or a read ("input * 2 + 1",
// "a + b - c"), runs with its value in a register: the same reads and
// operators in the same order, without a stack.
//
// Thread safety: one thread, the neighbourhood's.
//
//   ryhqiv::ArithmeticKernel kernel;
//   if (kernel.build(node, this) && kernel.run(allocator).isNumber) { ... }

#include <ryhqiv_formula.h>

#include <ryhzx_foreignfunction.h>
#include <ryhzx_global.h>

#include <cstddef>
#include <cstdint>

namespace ryhzee {
class CompiledExpression;
}
namespace ryhzx {
class Global;
}

namespace ryhqiv {

class CompilerFunctionCurr;

class ArithmeticKernel {
  public:
    ArithmeticKernel() = default;
    ArithmeticKernel(const ArithmeticKernel &)            = delete;
    ArithmeticKernel &operator=(const ArithmeticKernel &) = delete;

    // Takes `node`, compiled for `owner`: true when it is such an
    // expression with at least one operator and fits, else false and
    // empty.  The reads' connections must live as long as the kernel is
    // run (the evaluator made of `node` holds them).
    bool build(const ryhzee::CompiledExpression &node, const ryhzx::Global *owner);

    // Starts fetching the size and the first steps, which `run` reads
    // first (a hint: nothing is read, so a caller need not wait for the
    // kernel's line).
    void fetchSteps() const
    {
        __builtin_prefetch(this);
        __builtin_prefetch(reinterpret_cast<const char *>(this) + 64);
    }

    void clear()
    {
        d_size  = 0;
        d_chain = false;
    }
    bool isBuilt() const { return d_size != 0; }

    // The expression's value, its reads made with `allocator`; not a
    // number when it hands over (above).  Returned, not stored: the owner
    // keeps it and its reader computes with it.
    Formula::NumberRead run(kyrma::Allocator *allocator) const
    {
        return d_chain ? runChain(allocator) : runStack(allocator);
    }

  private:
    enum { k_MAX_STEPS = 16 };

    enum Code : std::uint8_t { e_NUMBER, e_READ, e_ARITHMETIC };

    // A read keeps what its connection reads by, which the connection
    // never changes: the tombstone (held by the connection) and whether it
    // is of the previous value, one hop nearer the formula read.
    typedef ryhzx::WeakReferenceTombstone<ryhzx::Global> Tombstone;

    // Sixteen bytes, so that the steps of a short expression share a line
    // or two with the size.
    struct Step {
        Code         code;
        std::uint8_t op;  // `EvaluationMachine::arithmetic`'s
        bool         previous;
        union {
            double           number;     // of a constant
            const Tombstone *tombstone;  // of a read
        };
    };

    // Appends the steps of `node`; false when it is not such an expression.
    bool append(const ryhzee::CompiledExpression &node, const ryhzx::Global *owner,
                int depth);
    bool appendStep(const Step &step);

    // Whether the steps are an operand, then pairs of an operand and an
    // operator (see above).
    bool isChain() const;

    // A constant's number or a read's value.
    static Formula::NumberRead operand(const Step &step, kyrma::Allocator *allocator);

    Formula::NumberRead runChain(kyrma::Allocator *allocator) const;
    Formula::NumberRead runStack(kyrma::Allocator *allocator) const;

    // The size first: a run reads it with the first steps.
    std::size_t d_size  = 0;
    bool        d_chain = false;
    Step        d_steps[k_MAX_STEPS];
};

}  // namespace ryhqiv

#endif
