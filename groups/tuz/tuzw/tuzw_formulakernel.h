#ifndef INCLUDED_TUZW_FORMULAKERNEL
#define INCLUDED_TUZW_FORMULAKERNEL

// The row of a computed column's formula on plain doubles, for a formula of
// nothing but number literals, "+", "-", "*", "/", negation and same-row
// subscripts of plain names ("price[row()] * 2 + tax[.]").
//
// `build` takes the formula's tree once; `bind` asks the formula's resolver
// for the readers of its names and for its position functions, and keeps
// them when every reader names where its numbers are
// (`jatx::VariableReader::number`) and every index is a
// `jatx::PositionFunction`.  `run` then gives the formula's value for the
// row the position function answers: it reads every subscript, in the
// order the formula's code reads them, computes the operators in the
// code's order on the doubles read, and gives the number, counting each
// read in its reader's count as the code counts an element it takes.
//
// It answers false, having counted nothing and kept nothing, in exactly
// the cases where the evaluator's run on doubles hands over to its general
// code: a read that is not a plain number, a zero divisor, or an operator
// whose result is not a plain number (not below +infinity).  The owner
// then evaluates the row the general way, which reads and counts as if no
// run had been made.  The reads a false answer made are the readers'
// number functions, which answer without effect (they read their cells
// uncounted); a read past the first that fails is still made, so that the
// loads of a row are issued together.
//
// Only an evaluator whose code runs on doubles (`runsArithmeticCode`)
// gets a kernel bound: that code computes the same operations in the same
// order, so the doubles given are the evaluator's bit for bit.
//
// Thread safety: one thread at a time (the owner's).
//
//   tuzw::FormulaKernel kernel;
//   if (kernel.build(*tree.root()) && kernel.bind(&resolver)) { ... }
//   double value;
//   if (!kernel.run(&value)) { value = general(); }

#include <jatx_functionrecord.h>

#include <cstdint>
#include <limits>

namespace jatx {
class Node;
class Resolver;
}

namespace tuzw {

class FormulaKernel {
  public:
    // The most subscripts and values (reads, literals, results) a kernel holds.
    enum { k_MAX_READS = 8, k_MAX_VALUES = 32 };

    FormulaKernel() = default;
    FormulaKernel(const FormulaKernel &)            = delete;
    FormulaKernel &operator=(const FormulaKernel &) = delete;

    // Takes the formula of `root`: true when it is made of the parts above
    // and fits, else false and empty.  Unbound either way.
    bool build(const jatx::Node &root);

    // Resolves the names and positions of the formula built through
    // `resolver`: true when every one gives what `run` reads (see above),
    // else false and unbound.  False when nothing is built.
    bool bind(jatx::Resolver *resolver);

    // Forgets the formula and the binding.
    void clear();

    // Forgets the binding (the formula stays built).
    void unbind()
    {
        d_bound = false;
        renewBinding();
    }

    bool isBuilt() const { return d_operationCount != 0; }
    bool isBound() const { return d_bound; }

    // A number that changes with every `build`, `bind`, `unbind` and
    // `clear` of any kernel, to a value no kernel had before (never 0):
    // what an owner's conclusions from the reads bound are kept on.
    std::uint64_t binding() const { return d_binding; }

    // The formula's value on doubles into `*value`, its reads counted;
    // false when bound to nothing or handed over (see above).
    bool run(double *value)
    {
        if (!d_bound) {
            return false;
        }
        return runBound(value);
    }

    // `run` of one row whose reads all load as `load(i, &value)` reads
    // read `i` there (false: not a plain number, and `run`'s false): the
    // loads in line, then `run`'s operators and counts.  Bound.
    template <class LOAD>
    bool runRow(const LOAD &load, double *value)
    {
        bool plain = true;
        for (int i = 0; i < d_readCount; ++i) {
            plain = load(i, &d_values[d_reads[i].slot]) && plain;
        }
        return plain && computeBound(value);
    }

    // The most rows `runRows` computes at once.
    enum { k_RUN_ROWS = 16 };

    // The reads bound: read `i` (below `numReads()`) is of the number
    // function `readNumber(i)` with `readContext(i)` and `readIndex(i)`,
    // at the position
    // `readPosition(i)` answers.
    int numReads() const { return d_readCount; }
    jatx::VariableReader::NumberFunction readNumber(int i) const { return d_reads[i].number; }
    const void *readContext(int i) const { return d_reads[i].context; }
    int readIndex(int i) const { return d_reads[i].index; }
    const jatx::PositionFunction &readPosition(int i) const { return d_reads[i].position; }

    // `run` of `count` rows at once (1 to `k_RUN_ROWS`; bound), row `j`
    // of them in lane `j`: `load(i, j, &value)` reads read `i` of lane
    // `j` as the read's number function would read it at that row (false:
    // not a plain number).  Every load comes first, so that the misses of
    // all the rows overlap; then each operator once for all the lanes.
    // Bit `j` of the answer is set where `run` of that row would answer
    // true: its value is then `values[j]`, and its reads are counted; the
    // other lanes count nothing (they are handed over, as `run`'s false).
    template <class LOAD>
    std::uint32_t runRows(int count, const LOAD &load, double *values);

  private:
    enum Operation : std::uint8_t { e_ADD, e_SUBTRACT, e_MULTIPLY, e_DIVIDE, e_NEGATE };

    // One operator: `d_values[result] = d_values[left] op d_values[right]`
    // (negation reads `left` only).
    struct Step {
        Operation     operation;
        std::uint8_t  left;
        std::uint8_t  right;
        std::uint8_t  result;
    };

    // A subscript: the name, where it is in the text kept for names, and
    // the index's function name; then, once bound, its reader and position.
    struct Read {
        std::uint16_t                        nameStart;
        std::uint16_t                        nameSize;
        std::uint16_t                        positionStart;
        std::uint16_t                        positionSize;
        std::uint8_t                         slot;
        jatx::VariableReader::NumberFunction number;
        const void                          *context;
        int                                  index;
        jatx::PositionFunction               position;
    };

    // Appends the steps of `node` (post order, as the code computes it)
    // with its value in `*slot`; false when it is not such a formula.
    bool append(const jatx::Node &node, std::uint8_t *slot);
    bool appendRead(const jatx::Node &node, std::uint8_t *slot);
    bool appendLiteral(const jatx::Node &node, std::uint8_t *slot);
    bool appendStep(Operation operation, std::uint8_t left, std::uint8_t right,
                    std::uint8_t *slot);
    // Keeps `text` for `bind`: its start, or false when the room is spent.
    bool keepText(const char *text, std::size_t size, std::uint16_t *start,
                  std::uint16_t *kept);

    // Adds a read of `counter` (null: none) to the counts.
    void countRead(std::int64_t *counter);

    bool runBound(double *value);

    // Gives `d_binding` a number not given before.
    void renewBinding();

    // `runBound` after its loads: the operators in the code's order, each
    // checked as the code checks it, then the reads counted and the value
    // set; false, nothing counted, where an operator hands over.
    bool computeBound(double *value);

    // The operators of `runRows` over the lanes of `lanes` (each slot's
    // row of `k_RUN_ROWS` values, the reads' and the literals' set), the
    // literals laid into their slots first, and its answer: the lanes
    // not in `unloaded` (a read not a plain number) and computed, their
    // reads counted.
    std::uint32_t computeRows(double (*lanes)[k_RUN_ROWS], int count, std::uint32_t unloaded,
                              double *values);

    // Bit `j` set where `results[j]` (`count` of them) is not a plain
    // result.
    static std::uint32_t failedLanes(const double *results, int count);

    static bool plainResult(double value)
    {
        return value < std::numeric_limits<double>::infinity();
    }

    // The reads' counts, each with the number of reads it counts (the
    // readers of one table share one).
    struct Count {
        std::int64_t *counter;
        std::int64_t  reads;
    };

    double        d_values[k_MAX_VALUES];
    Count         d_counts[k_MAX_READS];
    Read          d_reads[k_MAX_READS];
    Step          d_steps[k_MAX_VALUES];
    char          d_names[256];
    std::uint16_t d_namesSize      = 0;
    std::uint8_t  d_readCount      = 0;
    std::uint8_t  d_valueCount     = 0;
    std::uint8_t  d_operationCount = 0;
    std::uint8_t  d_countCount     = 0;
    std::uint8_t  d_last           = 0;  // the slot of the value given
    std::uint32_t d_literalSlots   = 0;  // bit s: slot s holds a literal
    bool          d_onePosition    = false;  // every read at the first's position
    bool          d_bound          = false;
    std::uint64_t d_binding        = 0;
};

template <class LOAD>
inline std::uint32_t FormulaKernel::runRows(int count, const LOAD &load, double *values)
{
    double        lanes[k_MAX_VALUES][k_RUN_ROWS];
    std::uint32_t unloaded = 0;  // bit j: a read of lane j is not a plain number
    for (int i = 0; i < d_readCount; ++i) {
        double *slot = lanes[d_reads[i].slot];
        for (int j = 0; j < count; ++j) {
            if (!load(i, j, &slot[j])) {
                // A lane handed over still computes: on a defined value.
                slot[j] = 0;
                unloaded |= std::uint32_t(1) << j;
            }
        }
    }
    return computeRows(lanes, count, unloaded, values);
}

}  // namespace tuzw

#endif
