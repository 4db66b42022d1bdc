#ifndef INCLUDED_JATX_THREADEDCODE
#define INCLUDED_JATX_THREADEDCODE

// The program of one bound evaluator translated for running: a list of
// steps, one per instruction, whose operands are decoded once and whose
// slots are named directly.  Literal values are made once, when the code
// is built.  A call of a built-in arithmetic or comparison operator (and
// of the built-in negation) computes two plain numbers in place and calls
// the operator's handler only for every other operand; a constant or a
// variable right before such a call is folded into its step, and so is a
// cell read in place (below) followed by such a constant.  Variables
// whose getter holds a `jatx::VariableReader` are read through its plain
// function, or from the record's cells in place when the reader names them
// and they are good (`jatx::RowCells`).  A variable whose reader names an
// element function, subscripted by a `jatx::PositionFunction` with the
// built-in subscript operator, is one step that reads the element at the
// function's position (the three calls answer nothing but their value).
//
// Every other getter and handler is called as often and in the same order
// as the bytecode interpreter calls it, and every value is the one it
// computes: the steps only spare the decoding and the dispatch.  A
// program the translation cannot follow (an opcode outside the table, an
// operand past the end, a jump into an instruction, a slot past the slot
// tables) builds nothing: `isBuilt` is false and the evaluator runs the
// bytecode itself.
//
// Requires: the program and the slot tables given to `build` outlive the
// code and do not move until the next `build` or `clear`.  Thread safety:
// one thread at a time, as the evaluator.
//
//   jatx::ThreadedCode code(allocator);
//   code.build(program, variables, functions);
//   if (code.isBuilt()) { value = code.run(&arena); }

#include <jatx_functionrecord.h>
#include <jatx_rowcells.h>

#include <kemd_datum.h>

#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace jatx {

struct Program;

class ThreadedCode {
  public:
    // A function slot as the evaluator keeps it: the handler, and the plain
    // function inside it when it holds one.
    struct Function {
        const FunctionHandler *handler;
        HandlerFunction        direct;
    };

    // Nothing built; `basicAllocator` (null: the default allocator) serves
    // the steps and the constants.
    explicit ThreadedCode(kyrma::Allocator *basicAllocator = nullptr);
    ThreadedCode(const ThreadedCode &)            = delete;
    ThreadedCode &operator=(const ThreadedCode &) = delete;
    ~ThreadedCode();

    // Translates `program` for the variable getters `variables` (one per
    // variable reference) and the function slots `functions` (one per
    // function reference); see above for a program left unbuilt.
    void build(const Program                  &program,
               std::span<const VariableGetter> variables,
               std::span<const Function>       functions);

    // Forgets the steps.
    void clear();

    bool isBuilt() const { return !d_steps.empty(); }

    // The value of the program, as the bytecode interpreter computes it,
    // every temporary from `allocator`.  The local slots and the stack are
    // the code's own frame, or, in a run that starts while another is
    // under way (a handler evaluating the same code again), a frame from
    // `allocator`, or for straight code (below) a frame of the call's own
    // on the machine stack; handlers never keep the stack past their call
    // (their results' storage comes from the allocator), so no value
    // outlives its frame.  Inline: the test costs less than a call, and
    // straight code's run is short.  Requires `isBuilt()`.
    kemd::Datum run(kyrma::Allocator *allocator) const
    {
        // Arithmetic code is straight: the rest takes no more tests than
        // before there was any.
        if (!d_straight) {
            // A column named alone whose cell is good is read here: the
            // steps' frame would cost more than the read.
            if (d_onlyCell >= 0 && d_rowCells->readable(d_onlyCell)) [[likely]] {
                return d_rowCells->read(d_onlyCell);
            }
            return runSteps(allocator);
        }
        if (!d_arithmetic) {
            return runStraight(allocator);
        }
        return d_arithmeticElements ? runArithmetic<true>(allocator)
                                    : runArithmetic<false>(allocator);
    }

    // Whether the code is straight: no jump, no local slot, no literal
    // made at run time, a stack of at most `k_STRAIGHT_DEPTH` values.
    // Straight code runs in a frame on the machine stack, with nothing to
    // take and give back.
    bool isStraight() const { return d_straight; }

    enum { k_STRAIGHT_DEPTH = 8 };

    // Whether the code is arithmetic: straight code of nothing but cells
    // read in place, elements read by a position whose reader names where
    // their numbers are (`VariableReader::number`), plain-number
    // constants, the stack's own steps and the built-in "+", "-", "*", "/"
    // and negation, ending in an operator (and reading no cell past the
    // 65536th).
    // Such code first runs on the doubles themselves; when a cell cannot
    // be read in place, a cell or an element holds anything but a plain
    // number, or a step meets a zero divisor or makes a value that is not
    // a plain number (the values the operators' handlers would be given
    // next), it runs as straight code instead, from the start: the run on
    // doubles reads nothing that straight code would not (a position
    // function answers its value, asked twice or once), and its reads
    // count only when it gives the value (the cells' then, the elements'
    // as they are taken, taken back when the run is handed over).
    bool isArithmetic() const { return d_arithmetic; }

    // Whether the code is arithmetic and reads no element: `run` is then
    // `runPlainArithmetic`, which an owner running such code once a row
    // calls after this one test rather than after `run`'s.
    bool isPlainArithmetic() const { return d_plainArithmetic; }

    // The cell (of the row cells the variables name) that the code reads
    // and answers alone, a column named alone: `run` gives that cell,
    // `RowCells::read` of it, whenever it is readable.  -1 for any other
    // code, and when nothing is built.
    int onlyCell() const { return d_onlyCell; }

    // `run` of code that `isPlainArithmetic`.
    kemd::Datum runPlainArithmetic(kyrma::Allocator *allocator) const
    {
        return runArithmetic<false>(allocator);
    }

  private:
    struct Step {
        std::uint8_t  op;
        std::uint8_t  small;  // argument count, local slot, error code
        std::uint16_t slot;   // function or variable slot; second target
        std::uint32_t index;  // constant, variable, jump target, pool offset
    };

    // A step of arithmetic code: its operation, the cells it reads (a
    // left one and a right one for an operator of two cells), the
    // constant it takes.
    struct ArithmeticStep {
        std::uint32_t op;
        std::uint16_t cell;
        std::uint16_t right;
        double        constant;
    };

    // A variable slot: the getter, and its reader when it holds one.
    struct Variable {
        VariableReader::Function read;
        const void              *context;
        int                      index;
        const VariableGetter    *getter;
        int                      cell;  // in `d_rowCells` when readable, or -1
    };

    // A variable subscripted by a position function, read as one element
    // (or as a number, when the reader names where they are).
    struct ElementRead {
        VariableReader::ElementFunction element;
        const void                     *context;
        int                             index;
        PositionFunction                position;
        VariableReader::NumberFunction  number;
        std::int64_t                   *numberReads;
    };

    // Whether the translation of `program` succeeded (see above).
    bool translate(const Program &program);

    // Whether the steps built from `program` are straight (see
    // `isStraight`).
    bool straight(const Program &program) const;

    // The highest cell any step reads in place, or -1.
    int lastCell() const;

    // The steps of straight code as arithmetic steps, in
    // `d_arithmeticSteps` with their cell reads counted in
    // `d_arithmeticReads`; false, and none kept, when the code is not
    // arithmetic (see `isArithmetic`).
    bool translateArithmetic();

    // `run` of any code, and of straight code.
    kemd::Datum runSteps(kyrma::Allocator *allocator) const;
    kemd::Datum runStraight(kyrma::Allocator *allocator) const;

    // `run` of arithmetic code: on doubles, else as straight code.  Code
    // that reads no element runs without their steps, which call out and
    // so would cost every run the saving of registers.
    template <bool ELEMENTS>
    kemd::Datum runArithmetic(kyrma::Allocator *allocator) const;

    // A frame from `allocator`: the local slots, a spare slot, the stack.
    kemd::Datum *allocateFrame(kyrma::Allocator *allocator) const;

    // The value of `variable` read with `allocator`.
    static kemd::Datum readVariable(const Variable &variable, kyrma::Allocator *allocator);

    // Adds `amount` (wrapping as a signed 64-bit count) to the count of
    // the numbers `read` took, when its reader keeps one.
    static void countElementRead(const ElementRead &read, std::int64_t amount)
    {
        if (read.numberReads) {
            *read.numberReads =
                std::int64_t(std::uint64_t(*read.numberReads) + std::uint64_t(amount));
        }
    }

    // `readVariable` for a cell that cannot be read in place, out of the
    // way of the run's own steps.
    [[gnu::noinline]] static kemd::Datum readCellVariable(const Variable   &variable,
                                                          kyrma::Allocator *allocator);

    std::pmr::vector<Step>        d_steps;
    std::pmr::vector<kemd::Datum> d_constants;
    std::pmr::vector<Variable>    d_variables;
    std::pmr::vector<Function>    d_functions;
    std::pmr::vector<ElementRead> d_elements;
    std::pmr::vector<ArithmeticStep> d_arithmeticSteps;
    std::int64_t                  d_arithmeticReads;  // cells read by a run of them
    const RowCells               *d_rowCells;  // the cells the variables read in place
    const Program                        *d_program_p;
    mutable std::pmr::vector<kemd::Datum> d_frame;
    mutable bool                          d_frameInUse;
    int                                   d_onlyVariable;  // the one read, else -1
    int                                   d_onlyCell;      // its cell in place, else -1
    int                                   d_lastCell;      // see `lastCell`
    bool                                  d_straight;      // see `isStraight`
    bool                                  d_arithmetic;    // see `isArithmetic`
    bool                                  d_arithmeticElements;  // and reads elements
    bool                                  d_plainArithmetic;     // and reads none
};

}  // namespace jatx

#endif
