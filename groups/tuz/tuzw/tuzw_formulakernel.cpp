/*
 * Turns a parse tree of arithmetic on same-row reads into a list of steps over numbered value
 * slots, and runs it on plain doubles. `build` gives each literal, read and operator its own slot,
 * `bind` then finds each read's getter and position function, and after that `runBound` computes
 * one row or `computeRows` several side by side. A row that doesn't come out as a plain number is
 * reported as failed, for the caller to compute by the evaluator. The read counters move only for
 * rows computed here.
 */
#include <tuzw_formulakernel.h>

#include <tuzw_formula.h>

#include <jatx_parsetree.h>
#include <jatx_resolver.h>
#include <jatx_valueliteralutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

namespace tuzw {
namespace {

// Deeper trees hold more values than a kernel does anyway.
const int k_MAX_HEIGHT = 16;

}  // close unnamed namespace

// What the arrays still hold is out of reach once the counts are 0. `d_literalSlots` needs its own
// reset, because `appendLiteral` only adds bits to it.
void FormulaKernel::clear()
{
    d_namesSize      = 0;
    d_readCount      = 0;
    d_valueCount     = 0;
    d_operationCount = 0;
    d_countCount     = 0;
    d_last           = 0;
    d_literalSlots   = 0;
    d_onePosition    = false;
    d_bound          = false;
    renewBinding();
}

void FormulaKernel::renewBinding()
{
    // Shared by the kernels of every thread's views: a kernel at the
    // address of one freed never takes up that one's number.
    static std::atomic<std::uint64_t> s_bindings{0};
    d_binding = s_bindings.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Success leaves the kernel unbound; a refused tree leaves it empty. For "a[.] * 2 + b[.]" the
// slots are 0 for a, 1 for the literal, 2 for the product, 3 for b and 4 for the sum, so `d_last`
// is 4 and `d_literalSlots` is binary 10.
bool FormulaKernel::build(const jatx::Node &root)
{
    clear();
    std::uint8_t slot = 0;
    // A formula of no operator is no code on doubles: the evaluator gives
    // its datum as it is.
    if (root.height() > k_MAX_HEIGHT || !append(root, &slot) || d_operationCount == 0) {
        clear();
        return false;
    }
    d_last = slot;
    return true;
}

// Operands are appended before their operator, so a step reads only lower slots than the one it
// writes, and one pass in order computes them all. The height checked in `build` bounds the
// recursion. On false, slots already taken stay until `build` clears them.
bool FormulaKernel::append(const jatx::Node &node, std::uint8_t *slot)
{
    switch (node.kind()) {
      case jatx::NodeKind::e_LITERAL:
        return appendLiteral(node, slot);
      case jatx::NodeKind::e_SUBSCRIPT:
        return appendRead(node, slot);
      case jatx::NodeKind::e_CALL:
        break;
      default:
        return false;
    }
    const jatx::Call      &call = node.call();
    const std::string_view name = call.token.text();
    if (call.form == jatx::CallForm::e_PREFIX && name == "-" && call.arguments.count() == 1) {
        // The one operand is named twice, because the run loads both sides of every step.
        std::uint8_t operand;
        return append(**call.arguments.begin(), &operand)
               && appendStep(e_NEGATE, operand, operand, slot);
    }
    // The size test also keeps `name[0]` below from reading an empty token.
    if (call.form != jatx::CallForm::e_BINARY || call.arguments.count() != 2
        || name.size() != 1) {
        return false;
    }
    Operation operation;
    switch (name[0]) {
      case '+': operation = e_ADD; break;
      case '-': operation = e_SUBTRACT; break;
      case '*': operation = e_MULTIPLY; break;
      case '/': operation = e_DIVIDE; break;
      default: return false;
    }
    std::uint8_t left;
    std::uint8_t right;
    return append(*call.arguments.first()->value, &left)
           && append(*call.arguments.last()->value, &right)
           && appendStep(operation, left, right, slot);
}

// Keeps the two texts that `bind` resolves later. "price[row()]" as the first read puts "price" at
// 0 and "row" at 6, and the next text starts at 10.
bool FormulaKernel::appendRead(const jatx::Node &node, std::uint8_t *slot)
{
    const jatx::Subscript &subscript = node.subscript();
    if (!Formula::isSameRowSubscript(subscript) || d_readCount == k_MAX_READS
        || d_valueCount == k_MAX_VALUES) {
        return false;
    }
    kemma::LocalSequentialAllocator<256> scratch;
    std::pmr::string                     name(&scratch);
    subscript.object->name().text(&name);
    const std::string_view position = subscript.index->call().token.text();
    Read                   read{};
    if (!keepText(name.data(), name.size(), &read.nameStart, &read.nameSize)
        || !keepText(position.data(), position.size(), &read.positionStart,
                     &read.positionSize)) {
        return false;
    }
    read.slot              = d_valueCount;
    d_reads[d_readCount++] = read;
    *slot                  = d_valueCount++;
    return true;
}

bool FormulaKernel::appendLiteral(const jatx::Node &node, std::uint8_t *slot)
{
    // The literal as the compiler makes its constant; only a plain number
    // is a constant of the code on doubles.
    kemma::LocalSequentialAllocator<256> scratch;
    kemd::ManagedDatum                   value(&scratch);
    jatx::ValueLiteralUtil::toDatum(node.literal().token, &value);
    const kemd::Datum &datum = value.datum();
    if (datum.isTagged() || d_valueCount == k_MAX_VALUES) {
        return false;
    }
    d_values[d_valueCount] = std::bit_cast<double>(datum.word());
    // One bit per slot, so a slot number has to stay below 32. `computeRows` spreads the marked
    // values over its lanes.
    d_literalSlots |= std::uint32_t(1) << d_valueCount;
    *slot                  = d_valueCount++;
    return true;
}

bool FormulaKernel::appendStep(Operation     operation,
                               std::uint8_t  left,
                               std::uint8_t  right,
                               std::uint8_t *slot)
{
    // Each step takes a value slot as well, so this limit also bounds the steps.
    if (d_valueCount == k_MAX_VALUES) {
        return false;
    }
    d_steps[d_operationCount++] = Step{operation, left, right, d_valueCount};
    *slot                       = d_valueCount++;
    return true;
}

bool FormulaKernel::keepText(const char    *text,
                             std::size_t    size,
                             std::uint16_t *start,
                             std::uint16_t *kept)
{
    // Each text ends in a NUL: the resolver takes C strings.
    if (size + 1 > sizeof d_names - d_namesSize) {
        return false;
    }
    std::memcpy(d_names + d_namesSize, text, size);
    d_names[d_namesSize + size] = '\0';
    *start                      = d_namesSize;
    *kept                       = std::uint16_t(size);
    d_namesSize                 = std::uint16_t(d_namesSize + size + 1);
    return true;
}

// The kernel stays unbound when a read isn't resolved or has no direct number getter. Reads before
// the failing one then already hold the new pointers, with `d_bound` still false.
bool FormulaKernel::bind(jatx::Resolver *resolver)
{
    d_bound = false;
    renewBinding();
    if (!isBuilt()) {
        return false;
    }
    std::int64_t *counters[k_MAX_READS];
    for (std::uint8_t i = 0; i < d_readCount; ++i) {
        Read                 &read = d_reads[i];
        jatx::VariableGetter  getter;
        jatx::FunctionHandler handler;
        if (resolver->resolveVariable(&getter, d_names + read.nameStart)
                != jatx::Resolver::e_RESOLVED
            || resolver->resolveFunction(&handler, d_names + read.positionStart, 0)
                   != jatx::Resolver::e_RESOLVED) {
            return false;
        }
        const jatx::VariableReader   *reader   = getter.target<jatx::VariableReader>();
        const jatx::PositionFunction *position = handler.target<jatx::PositionFunction>();
        if (!reader || !reader->number || !reader->element || !position) {
            return false;
        }
        // The getter and handler end with this pass and only these copied members stay, so what
        // they refer to must outlive the binding.
        counters[i]   = reader->numberReads;
        read.number   = reader->number;
        read.context  = reader->context;
        read.index    = reader->index;
        read.position = *position;
    }
    // False without reads, as in "1 + 2": `runBound` would otherwise call the position function of
    // a first read that isn't there.
    d_onePosition = d_readCount != 0;
    d_countCount  = 0;
    for (std::uint8_t i = 0; i < d_readCount; ++i) {
        const Read &read = d_reads[i];
        countRead(counters[i]);
        d_onePosition    = d_onePosition && read.position.function == d_reads[0].position.function
                        && read.position.context == d_reads[0].position.context;
    }
    d_bound = true;
    return true;
}

// Reads that share a counter are merged: "a[.] * a[.]" ends as one entry with 2 reads if both
// getters name the same counter. A read with a null counter isn't counted.
void FormulaKernel::countRead(std::int64_t *counter)
{
    if (!counter) {
        return;
    }
    for (std::uint8_t i = 0; i < d_countCount; ++i) {
        if (d_counts[i].counter == counter) {
            ++d_counts[i].reads;
            return;
        }
    }
    d_counts[d_countCount++] = Count{counter, 1};
}

// On false `*value` is untouched and no counter has moved, so the caller can compute the row from
// the start the general way.
bool FormulaKernel::runBound(double *value)
{
    // Every load first, so that the cells' misses overlap; then the
    // operators in the code's order, each checked as the code checks it.
    bool              plain = true;
    const Read *const reads = d_reads;
    const Read *const end   = d_reads + d_readCount;
    if (d_onePosition) {
        const int row = reads->position.function(reads->position.context);
        for (const Read *read = reads; read != end; ++read) {
            // The call stands before `plain`, since the other order would skip the remaining loads
            // after the first failure.
            plain = read->number(read->context, read->index, row, &d_values[read->slot]) && plain;
        }
    }
    else {
        for (const Read *read = reads; read != end; ++read) {
            const int at = read->position.function(read->position.context);
            plain = read->number(read->context, read->index, at, &d_values[read->slot]) && plain;
        }
    }
    return plain && computeBound(value);
}

bool FormulaKernel::computeBound(double *value)
{
    const Step *const steps = d_steps;
    const std::size_t count = d_operationCount;
    for (std::size_t i = 0; i < count; ++i) {
        const Step  &step = steps[i];
        const double x    = d_values[step.left];
        const double y    = d_values[step.right];
        double       result;
        switch (step.operation) {
          case e_ADD: result = x + y; break;
          case e_SUBTRACT: result = x - y; break;
          case e_MULTIPLY: result = x * y; break;
          case e_DIVIDE:
            // Holds for -0.0 too.
            if (y == 0) {
                return false;  // "#DIV/0!" is the general code's
            }
            result = x / y;
            break;
          default: result = -x; break;
        }
        if (!plainResult(result)) {
            return false;
        }
        d_values[step.result] = result;
    }
    // Reached only when each step passed, so a row that is handed over isn't counted here.
    for (std::uint8_t i = 0; i < d_countCount; ++i) {
        // Added as unsigned, so that a counter at its top wraps instead of overflowing as signed.
        std::int64_t *counter = d_counts[i].counter;
        *counter = std::int64_t(std::uint64_t(*counter) + std::uint64_t(d_counts[i].reads));
    }
    *value = d_values[d_last];
    return true;
}

// Bit j is set when lane j isn't plain: lanes 0 and 2 failing give binary 101. Two lanes of 1e308
// sum past the range, yet the second look finds both plain and gives 0.
std::uint32_t FormulaKernel::failedLanes(const double *results, int count)
{
    // Their sum first: a NaN stays NaN and +inf stays +inf or turns NaN,
    // so a plain sum says every lane is plain with one add a lane; one not
    // plain (or a sum past the range) looks lane by lane.
    double sum = 0;
    for (int j = 0; j < count; ++j) {
        sum += results[j];
    }
    if (plainResult(sum)) {
        return 0;
    }
    std::uint32_t failed = 0;
    for (int j = 0; j < count; ++j) {
        failed |= std::uint32_t(!plainResult(results[j])) << j;
    }
    return failed;
}

// Computes `count` rows, at most 32 as the masks have one bit a row, over read slots the caller
// has filled; `unloaded` marks the rows whose reads failed. `values` is good only where the
// returned mask has a bit, though the other lanes are computed and written too.
std::uint32_t FormulaKernel::computeRows(double (*lanes)[k_RUN_ROWS],
                                        int           count,
                                        std::uint32_t unloaded,
                                        double       *values)
{
    // Each pass drops the lowest set bit: binary 1010 fills slot 1, then slot 3.
    for (std::uint32_t literals = d_literalSlots; literals != 0; literals &= literals - 1) {
        const int slot = std::countr_zero(literals);
        for (int j = 0; j < count; ++j) {
            lanes[slot][j] = d_values[slot];
        }
    }
    // `runBound`'s checks, lane by lane: a lane that fails one is handed
    // over whatever it computes after (its divisor is then kept from 0).
    std::uint32_t failed = 0;
    for (std::size_t k = 0; k < d_operationCount; ++k) {
        const Step   &step = d_steps[k];
        const double *x    = lanes[step.left];
        const double *y    = lanes[step.right];
        double       *r    = lanes[step.result];
        switch (step.operation) {
          case e_ADD:
            for (int j = 0; j < count; ++j) {
                r[j] = x[j] + y[j];
            }
            break;
          case e_SUBTRACT:
            for (int j = 0; j < count; ++j) {
                r[j] = x[j] - y[j];
            }
            break;
          case e_MULTIPLY:
            for (int j = 0; j < count; ++j) {
                r[j] = x[j] * y[j];
            }
            break;
          case e_DIVIDE:
            for (int j = 0; j < count; ++j) {
                // With x = 6, 5, 8 and y = 2, 0, 4 this sets bit 1 and computes 3, 5, 2. Dividing
                // by 1 keeps the lane finite, so `failedLanes` can still answer from the sum.
                failed |= std::uint32_t(y[j] == 0) << j;
                r[j] = x[j] / (y[j] == 0 ? 1.0 : y[j]);
            }
            break;
          default:
            for (int j = 0; j < count; ++j) {
                r[j] = -x[j];
            }
            break;
        }
        failed |= failedLanes(r, count);
    }
    // A shift by 32 is undefined for this type, hence the separate case; 4 rows give binary 1111.
    const std::uint32_t all      = count >= 32 ? ~std::uint32_t(0)
                                               : (std::uint32_t(1) << count) - 1;
    // With 4 rows, `unloaded` 0010 and `failed` 1000 in binary, this is 0101: two rows, so a
    // counter with 2 reads a row goes up by 4.
    const std::uint32_t computed = ~unloaded & ~failed & all;
    // Every lane, the usual run, without the count of bits (a call on
    // this build's target).
    const std::int64_t rows = computed == all ? count : std::popcount(computed);
    for (std::uint8_t i = 0; i < d_countCount; ++i) {
        std::int64_t *counter = d_counts[i].counter;
        *counter = std::int64_t(std::uint64_t(*counter) + std::uint64_t(d_counts[i].reads * rows));
    }
    const double *result = lanes[d_last];
    for (int j = 0; j < count; ++j) {
        values[j] = result[j];
    }
    return computed;
}

}  // namespace tuzw
