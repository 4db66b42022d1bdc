#include <ryhqiv_columnformula.h>

#include <ryhqiv_abstractworksheet.h>
#include <ryhqiv_castcache.h>
#include <ryhqiv_formulacell.h>
#include <ryhqiv_formulaparser.h>
#include <ryhqiv_intrinsiccompiler.h>
#include <ryhqiv_neighborhood.h>
#include <ryhqiv_worksheetcolumn.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzee_evaluationmachine.h>
#include <ryhzx_runtime.h>
#include <ryhzx_sharedpoolallocator.h>

#include <ryhzx_error.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <mefma_taggedallocatorutil.h>

#include <algorithm>
#include <bit>
#include <new>
#include <string>
#include <vector>

namespace ryhqiv {
namespace {

KIVL_LOG_SET_CATEGORY("WORKSHEET.CompileExpressionError");

// Whether `expression` is the bare, unqualified name row (as a name or as
// a call without arguments).
bool isColumnRowName(const syntax::Expression &expression)
{
    const syntax::Variable *name = nullptr;
    if (const auto *variable = std::get_if<syntax::Variable>(&expression.data)) {
        name = variable;
    }
    else if (const auto *call = std::get_if<syntax::Function>(&expression.data)) {
        if (call->args.empty()) {
            name = &call->id;
        }
    }
    if (!name || !name->relative || !name->nameSpace.empty()) {
        return false;
    }
    const std::string_view id = name->id.view();
    return id.size() == 3 && kemb::StringUtil::areEqualCaseless("row", id);
}

// The evaluator of a column formula, shared: the managed evaluator in the
// same block as the counts.
struct SharedEvaluator {
    explicit SharedEvaluator(ryhzee::EvaluationMachine::Evaluator evaluator)
    : d_evaluator(std::move(evaluator))
    {
    }
    ryhzee::EvaluationMachine::Evaluator d_evaluator;
};

// The pool's tag: "<base>" or, with a named column under tag verbosity 3,
// "<base>" then the name (a further tag).
kyrma::Allocator *poolAllocator(kyrma::Allocator  *allocator,
                                const char        *base,
                                const std::string &name)
{
    kyrma::Allocator *tagged = ryhzx::AllocatorStore::tagged(allocator, base);
    if (!name.empty() && mefma::TaggedAllocatorUtil::verbosity() >= 3) {
        return ryhzx::AllocatorStore::tagged(tagged, name.c_str(), 3);
    }
    return tagged;
}

}  // namespace

// ColumnSourceConnection

ColumnSourceConnection::ColumnSourceConnection(WorksheetColumn *column,
                                               ArraySource     *source,
                                               bool             track,
                                               bool             previous)
: d_column_p(column)
, d_source_p(source)
, d_track(track)
, d_previous(previous)
{
    d_source_p->addListener(this);
}

ColumnSourceConnection::~ColumnSourceConnection()
{
    if (d_source_p) {
        d_source_p->removeListener(this);
    }
}

std::int64_t ColumnSourceConnection::noElement(ryhzx::Value             *result,
                                               const ryhzx::CallContext &context) const
{
    ryhzx::ErrorUtil::makeError(result, context.runtime->errorAllocator(), context.details,
                                "source", d_source_p ? "out of bounds" : "source dead");
    return -1;
}

bool ColumnSourceConnection::call(ryhzx::Value             *result,
                                  const ryhzx::CallContext &context)
{
    const std::int64_t index =
        element(result, context, rowOf(context.count ? &context.arguments[0] : nullptr));
    if (index < 0) {
        return false;
    }
    d_source_p->value(result, context.allocator, std::uint32_t(index), d_previous);
    return !result->isError();
}

void ColumnSourceConnection::valuesChanged(ArraySource *,
                                           std::uint32_t first,
                                           std::uint32_t count)
{
    // `markRowsDirty` clips the rows to the worksheet's itself.
    if (d_track) {
        d_column_p->markRowsDirty(first, count);
    }
}

std::size_t ColumnSourceConnection::valuesChangedRows(ArraySource *,
                                                      const ArraySourceRows *rows,
                                                      std::size_t            count,
                                                      ArraySourceListeners  &list)
{
    // `valuesChanged` of each run (whose clipping to the worksheet's rows
    // `markRowsDirty` does itself), without the list's call per run.
    if (d_track) {
        return d_column_p->markRunsDirty(rows, count, list);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!list.runTold(i)) {
            return i + 1;
        }
    }
    return count;
}

void ColumnSourceConnection::sourceDestroyed(ArraySource *)
{
    d_source_p = nullptr;
    d_column_p->markRowsDirty(0, d_column_p->worksheet()->rowCount());
    d_column_p->formula().setBroken();
}

// ColumnKernel

ColumnKernel::ColumnKernel(kyrma::Allocator *allocator)
: d_aheadValues(allocator)
, d_aheadDone(allocator)
, d_readNumbers(allocator)
, d_readIsNumber(allocator)
, d_aheadStack(allocator)
, d_batchRows(allocator)
, d_batchValues(allocator)
, d_batchDone(allocator)
, d_batchTable(allocator)
, d_staleRows(allocator)
{
}

void ColumnKernel::reset()
{
    forgetAhead();
    forgetBatch();
    forgetCells();
    d_minBatch    = k_MIN_BATCH;
    d_size        = 0;
    d_evaluator_p = nullptr;
    d_aheadable   = false;
    d_reads       = 0;
    d_run         = 0;
    d_minRun      = k_MIN_RUN;
}

bool ColumnKernel::make(ryhzx::ForeignFunction *evaluator, bool mayRunAhead)
{
    reset();
    Step              steps[k_MAX_STEPS];
    const std::size_t size =
        ryhzee::EvaluationMachine::numericSteps(steps, k_MAX_STEPS, *evaluator);
    // A lone constant or parameter is no work to speed up.
    if (size == 0 || (steps[size - 1].code != Step::e_READ
                      && steps[size - 1].code != Step::e_ARITHMETIC
                      && steps[size - 1].code != Step::e_ARITHMETIC_ON_NUMBER)) {
        return false;
    }
    // A read is the last step only as the whole program.
    if (steps[size - 1].code == Step::e_READ && size != 1) {
        return false;
    }
    std::size_t reads     = 0;
    bool        aheadable = steps[size - 1].code != Step::e_READ;
    for (std::size_t i = 0; i < size; ++i) {
        Op &op = d_ops[i];
        op     = Op{steps[i].code, steps[i].op, aloneOf(steps[i].code, steps[i].op),
                    steps[i].slot, steps[i].number, nullptr};
        if (steps[i].code == Step::e_READ) {
            op.source = dynamic_cast<ColumnSourceConnection *>(steps[i].function);
            if (!op.source || reads == k_MAX_READS) {
                return false;
            }
            d_readSteps[reads++] = std::uint8_t(i);
            aheadable = aheadable && op.slot == 0;
        }
        // A parameter other than the row is not known ahead.
        aheadable = aheadable && steps[i].code != Step::e_PARAMETER;
    }
    d_size        = size;
    fuseAloneReads();
    d_evaluator_p = evaluator;
    d_reads       = reads;
    d_aheadable   = mayRunAhead && aheadable && reads > 0;
    return true;
}

bool ColumnKernel::finish(ryhzx::Value             *result,
                          const ryhzx::CallContext &context,
                          const double             *numbers,
                          ryhzx::Value             *last,
                          std::size_t               count)
{
    // The reads gave numbers, but the last when `last` is set.
    ryhzx::Value reads[k_MAX_READS];
    bool         succeeded[k_MAX_READS];
    const std::size_t numeric = last ? count - 1 : count;
    for (std::size_t i = 0; i < numeric; ++i) {
        reads[i].setNumber(numbers[i]);
        succeeded[i] = true;
    }
    if (last) {
        succeeded[count - 1] = !last->isError();
        reads[count - 1]     = std::move(*last);
    }
    return ryhzee::EvaluationMachine::callWithReads(d_evaluator_p, result, context, reads,
                                                    succeeded, count);
}

bool ColumnKernel::callRead(ryhzx::Value *result, const ryhzx::CallContext &context)
{
    const Op &op = d_ops[0];
    if (op.slot >= context.count) {
        return finish(result, context, nullptr, nullptr, 0);
    }
    const ryhzx::CallContext inner{context.details, context.runtime,
                                   context.arguments + op.slot, 1,
                                   context.previous, context.allocator};
    return op.source->call(result, inner);
}

template <class READ>
ColumnKernel::Outcome ColumnKernel::runSteps(double                   *value,
                                             double                   *numbers,
                                             std::size_t              *made,
                                             const ryhzx::CallContext &context,
                                             const READ               &read) const
{
    // Reads and arithmetic in the program's order: a read the program would
    // not make (after a step that hands over) is not made here either.
    double     stack[k_MAX_STEPS];
    double    *top = stack;
    const Op  *end = d_ops + d_size;
    *made          = 0;
    for (const Op *op = d_ops; op != end; ++op) {
        switch (op->code) {
          case Step::e_NUMBER:
            *top++ = op->number;
            break;
          case Step::e_PARAMETER: {
            if (op->slot >= context.count
                || context.arguments[op->slot].kind() != ryhzx::Value::e_NUMBER) {
                return e_HAND_OVER;
            }
            *top++ = context.arguments[op->slot].number();
          } break;
          case Step::e_READ: {
            if (op->slot >= context.count) {
                return e_HAND_OVER;
            }
            const std::size_t index = (*made)++;
            if (!read(*op, index, &numbers[index])) {
                return e_READ_FAILED;
            }
            *top++ = numbers[index];
          } break;
          case Step::e_ARITHMETIC:
            if (!ryhzee::EvaluationMachine::arithmetic(op->op, top[-2], top[-1], &top[-2])) {
                return e_HAND_OVER;
            }
            --top;
            break;
          default:
            if (!ryhzee::EvaluationMachine::arithmetic(op->op, top[-1], op->number,
                                                       &top[-1])) {
                return e_HAND_OVER;
            }
            break;
        }
    }
    *value = stack[0];
    return e_DONE;
}

template <class RIGHT>
void ColumnKernel::arithmeticRows(int           op,
                                  const double *left,
                                  const RIGHT  &right,
                                  double       *out,
                                  std::uint8_t *done,
                                  std::uint32_t count)
{
    // The operator chosen once, not per row: the three that cannot fail
    // are plain loops.
    switch (op) {
      case 0:
        for (std::uint32_t r = 0; r < count; ++r) {
            out[r] = left[r] + right(r);
        }
        break;
      case 1:
        for (std::uint32_t r = 0; r < count; ++r) {
            out[r] = left[r] - right(r);
        }
        break;
      case 2:
        for (std::uint32_t r = 0; r < count; ++r) {
            out[r] = left[r] * right(r);
        }
        break;
      default:
        for (std::uint32_t r = 0; r < count; ++r) {
            done[r] &= std::uint8_t(
                ryhzee::EvaluationMachine::arithmetic(op, left[r], right(r), &out[r]));
        }
        break;
    }
}

void ColumnKernel::prepareRows()
{
    d_readNumbers.resize(d_reads * k_MAX_AHEAD);
    d_readIsNumber.resize(d_reads * k_MAX_AHEAD);
    d_aheadValues.resize(k_MAX_AHEAD);
    d_aheadDone.resize(k_MAX_AHEAD);
    d_aheadStack.resize(k_MAX_STEPS * k_MAX_AHEAD);
}

void ColumnKernel::addAheadSource(ArraySourceAhead       *states,
                                  std::uint32_t          *reads,
                                  std::size_t            *used,
                                  const ArraySourceAhead &state)
{
    std::size_t s = 0;
    while (s < *used && !states[s].sameAs(state)) {
        ++s;
    }
    if (s == *used) {
        states[s] = state;
        reads[s]  = 0;
        ++*used;
    }
    ++reads[s];
}

bool ColumnKernel::runAhead(std::uint32_t first, std::uint32_t count)
{
    forgetAhead();
    prepareRows();
    // Each read's elements, in the program's order of reads.
    std::size_t read = 0;
    for (std::size_t i = 0; i < d_size; ++i) {
        if (d_ops[i].code != Step::e_READ) {
            continue;
        }
        ArraySource *source = d_ops[i].source->source();
        // A dead source, and rows past a source's end, answer errors the
        // usual way.
        if (!source || first >= source->size()) {
            forgetAhead();
            return false;
        }
        count = std::min(count, source->size() - first);
        ArraySourceAhead state;
        if (!source->readAhead(&state, &d_readNumbers[read * k_MAX_AHEAD],
                               &d_readIsNumber[read * k_MAX_AHEAD], first, count,
                               d_ops[i].source->previous())) {
            forgetAhead();
            return false;
        }
        addAheadSource(d_aheadSources, d_aheadReads, &d_aheadSourceCount, state);
        ++read;
    }
    evaluateRows(count, d_aheadValues.data(), d_aheadDone.data());
    d_aheadFirst = first;
    d_aheadCount = count;
    d_aheadTaken = 0;
    return true;
}

bool ColumnKernel::keepCells(const Op &op, std::size_t read)
{
    ArraySourceCells &cells  = d_cells[read];
    ArraySource      *source = op.source->source();
    if (!source || !source->keepCells(&cells, op.source->previous())) {
        cells.first = nullptr;
        return false;
    }
    return true;
}

bool ColumnKernel::keepAllCells()
{
    d_cellsOneKeep = false;
    for (std::size_t i = 0; i < d_reads; ++i) {
        const ArraySourceCells &cells = d_cells[i];
        if ((!cells.first || !cells.keep.current()) && !keepCells(d_ops[d_readSteps[i]], i)) {
            return false;
        }
    }
    const ArraySourceAhead &keep = d_cells[0].keep;
    bool                    one  = true;
    for (std::size_t i = 1; i < d_reads; ++i) {
        const ArraySourceAhead &other = d_cells[i].keep;
        one = one && other.sameAs(keep)
              && std::equal(other.seen, other.seen + ArraySourceAhead::k_WORDS, keep.seen);
    }
    d_cellsOneKeep = one;
    return true;
}

ColumnKernel::Alone ColumnKernel::aloneOf(Step::Code code, std::uint8_t op)
{
    // 0 add, 1 subtract, 2 multiply, and any other divides (`arithmetic`).
    const std::uint8_t arithmetic = std::min<std::uint8_t>(op, 3);
    switch (code) {
      case Step::e_NUMBER:
        return e_ALONE_NUMBER;
      case Step::e_READ:
        return e_ALONE_READ;
      case Step::e_ARITHMETIC:
        return Alone(e_ALONE_ADD + arithmetic);
      case Step::e_ARITHMETIC_ON_NUMBER:
        return Alone(e_ALONE_ADD_NUMBER + arithmetic);
      default:
        return e_ALONE_OTHER;
    }
}

void ColumnKernel::noteStaleGrowing(std::uint32_t row)
{
    // The rows noted are a hint for the next batch: a row left out is
    // computed alone at its read.  A list that cannot grow must not stop
    // the marking, whose readers are told after this.
    try {
        d_staleRows.push_back(row);
    }
    catch (const std::bad_alloc &) {
    }
}

std::size_t ColumnKernel::noteStaleOfOneCell(std::uint32_t row)
{
    noteStale(row);
    return 1;
}

void ColumnKernel::fuseAloneReads()
{
    for (std::size_t i = 0; i + 1 < d_size; ++i) {
        const Alone next = d_ops[i + 1].alone;
        if (d_ops[i].alone != e_ALONE_READ || next < e_ALONE_ADD
            || next > e_ALONE_DIVIDE_NUMBER) {
            continue;
        }
        d_ops[i].alone = Alone(e_ALONE_READ_ADD + (next - e_ALONE_ADD));
        ++i;  // the step taken in stays as it is, for the other paths
    }
}

bool ColumnKernel::numberAlone(double *number, std::uint32_t row)
{
    // The steps on doubles as `evaluateRows` makes them for one row (reads
    // at the row, constants and arithmetic only), each read taken where its
    // source keeps its elements as the step comes; the reads are counted
    // only once every step succeeded, so that a cell handed over is read
    // afresh.  Kept cells are current or kept again first: no step looks
    // at a source, so a read taken in the steps' order is the read they
    // would make.  A row past a source's end, or a dead source, answers
    // the usual way.
    if (!(d_cellsOneKeep && d_cells[0].keep.current()) && !keepAllCells()) {
        return false;
    }
    // The top of the stack is kept apart, in a register: a step hands its
    // value to the next without a store and a load.  The stack below it
    // starts with the top's place before the first push.
    double                  stack[k_MAX_STEPS + 1];
    double                 *below = stack;
    double                  top   = 0;
    const ArraySourceCells *cells = d_cells;
    const Op               *end   = d_ops + d_size;
    // The element of the next read at `row` into `*element`: false when
    // the row is past its source's end or the element is not a number.
    const auto readNext = [&cells, row](double *element) {
        const ArraySourceCells &read = *cells++;
        if (row >= read.size) {
            return false;
        }
        const std::uint64_t word =
            reinterpret_cast<const kemd::Datum *>(read.first + std::size_t(row) * read.stride)
                ->word();
        if (kemd::Datum::fromRepresentation(word).isTagged()) {
            return false;
        }
        *element = std::bit_cast<double>(word);
        return true;
    };
    double element;
    for (const Op *op = d_ops; op != end; ++op) {
        switch (op->alone) {
          case e_ALONE_READ_ADD:
            if (!readNext(&element)) {
                return false;
            }
            top += element;
            ++op;
            break;
          case e_ALONE_READ_SUBTRACT:
            if (!readNext(&element)) {
                return false;
            }
            top -= element;
            ++op;
            break;
          case e_ALONE_READ_MULTIPLY:
            if (!readNext(&element)) {
                return false;
            }
            top *= element;
            ++op;
            break;
          case e_ALONE_READ_DIVIDE:
            if (!readNext(&element) || element == 0) {
                return false;
            }
            top /= element;
            ++op;
            break;
          case e_ALONE_READ_ADD_NUMBER:
            if (!readNext(&element)) {
                return false;
            }
            *below++ = top;
            top      = element + op[1].number;
            ++op;
            break;
          case e_ALONE_READ_SUBTRACT_NUMBER:
            if (!readNext(&element)) {
                return false;
            }
            *below++ = top;
            top      = element - op[1].number;
            ++op;
            break;
          case e_ALONE_READ_MULTIPLY_NUMBER:
            if (!readNext(&element)) {
                return false;
            }
            *below++ = top;
            top      = element * op[1].number;
            ++op;
            break;
          case e_ALONE_READ_DIVIDE_NUMBER:
            if (!readNext(&element) || op[1].number == 0) {
                return false;
            }
            *below++ = top;
            top      = element / op[1].number;
            ++op;
            break;
          case e_ALONE_NUMBER:
            *below++ = top;
            top      = op->number;
            break;
          case e_ALONE_READ:
            if (!readNext(&element)) {
                return false;
            }
            *below++ = top;
            top      = element;
            break;
          case e_ALONE_ADD:
            top = *--below + top;
            break;
          case e_ALONE_SUBTRACT:
            top = *--below - top;
            break;
          case e_ALONE_MULTIPLY:
            top = *--below * top;
            break;
          case e_ALONE_DIVIDE:
            if (top == 0) {
                return false;
            }
            top = *--below / top;
            break;
          case e_ALONE_ADD_NUMBER:
            top += op->number;
            break;
          case e_ALONE_SUBTRACT_NUMBER:
            top -= op->number;
            break;
          case e_ALONE_MULTIPLY_NUMBER:
            top *= op->number;
            break;
          case e_ALONE_DIVIDE_NUMBER:
            if (op->number == 0) {
                return false;
            }
            top /= op->number;
            break;
          default:
            return false;
        }
    }
    if (d_cellsOneKeep) {
        addReads(d_cells[0].keep.reads, std::uint32_t(d_reads));
    }
    else {
        for (std::size_t i = 0; i < d_reads; ++i) {
            addReads(d_cells[i].keep.reads, 1);
        }
    }
    *number = top;
    return true;
}

void ColumnKernel::evaluateRows(std::uint32_t count, double *values, std::uint8_t *done)
{
    // Step by step over all the rows; a row that would hand over is only
    // marked (the arithmetic has no effect of its own).  The rows' marks
    // start from the first read's when the program starts with one, and
    // the last step, which is never a read, writes the values themselves.
    if (d_ops[0].code != Step::e_READ) {
        std::fill(done, done + count, std::uint8_t(1));
    }
    const double *stack[k_MAX_STEPS] = {};
    std::size_t   depth = 0;
    std::size_t   read  = 0;
    for (std::size_t i = 0; i < d_size; ++i) {
        const Op    &op   = d_ops[i];
        const bool   last = i + 1 == d_size;
        double      *out  = &d_aheadStack[depth * k_MAX_AHEAD];
        switch (op.code) {
          case Step::e_NUMBER:
            std::fill(out, out + count, op.number);
            stack[depth++] = out;
            break;
          case Step::e_READ: {
            const std::uint8_t *isNumber = &d_readIsNumber[read * k_MAX_AHEAD];
            if (i == 0) {
                std::copy(isNumber, isNumber + count, done);
            }
            else {
                for (std::uint32_t r = 0; r < count; ++r) {
                    done[r] &= isNumber[r];
                }
            }
            stack[depth++] = &d_readNumbers[read++ * k_MAX_AHEAD];
          } break;
          case Step::e_ARITHMETIC: {
            const double *left  = stack[depth - 2];
            const double *right = stack[depth - 1];
            out = last ? values : &d_aheadStack[(depth - 2) * k_MAX_AHEAD];
            arithmeticRows(op.op, left, [right](std::uint32_t r) { return right[r]; },
                           out, done, count);
            stack[--depth - 1] = out;
          } break;
          default: {
            const double *left   = stack[depth - 1];
            const double  number = op.number;
            out = last ? values : &d_aheadStack[(depth - 1) * k_MAX_AHEAD];
            arithmeticRows(op.op, left, [number](std::uint32_t) { return number; }, out,
                           done, count);
            stack[depth - 1] = out;
          } break;
        }
    }
    if (stack[0] != values) {
        std::copy(stack[0], stack[0] + count, values);
    }
}

bool ColumnKernel::runBatch()
{
    // The rows past a source's end, and all of them with a dead source,
    // answer the usual way.
    std::uint32_t limit = ~std::uint32_t(0);
    for (std::size_t i = 0; i < d_size; ++i) {
        if (d_ops[i].code == Step::e_READ) {
            ArraySource *source = d_ops[i].source->source();
            limit               = source ? std::min(limit, source->size()) : 0;
        }
    }
    // Rows all within every source (the usual case, checked on vectors)
    // are taken over whole; otherwise those within are copied.
    std::uint32_t outside = 0;
    for (const std::uint32_t row : d_staleRows) {
        outside |= std::uint32_t(row >= limit);
    }
    if (outside == 0 && d_batchRows.get_allocator() == d_staleRows.get_allocator()) {
        d_batchRows.swap(d_staleRows);
    }
    else {
        d_batchRows.clear();
        for (const std::uint32_t row : d_staleRows) {
            if (row < limit) {
                d_batchRows.push_back(row);
            }
        }
    }
    forgetBatch();
    const std::uint32_t count = std::uint32_t(d_batchRows.size());
    if (count == 0) {
        return false;
    }
    prepareRows();
    d_batchValues.resize(count);
    d_batchDone.resize(count);
    // In passes of the scratch's rows: each read's elements at the pass's
    // rows, in the program's order of reads, then the steps over them.
    for (std::uint32_t at = 0; at < count; at += k_MAX_AHEAD) {
        const std::uint32_t rows = std::min(count - at, k_MAX_AHEAD);
        std::size_t         read = 0;
        for (std::size_t i = 0; i < d_size; ++i) {
            if (d_ops[i].code != Step::e_READ) {
                continue;
            }
            ArraySourceAhead state;
            if (!d_ops[i].source->source()->readAheadAt(
                    &state, &d_readNumbers[read * k_MAX_AHEAD],
                    &d_readIsNumber[read * k_MAX_AHEAD], &d_batchRows[at], rows,
                    d_ops[i].source->previous())) {
                d_batchSourceCount = 0;
                return false;
            }
            if (at == 0) {   // the sources stay as they are meanwhile
                addAheadSource(d_batchSources, d_batchReads, &d_batchSourceCount, state);
            }
            ++read;
        }
        evaluateRows(rows, &d_batchValues[at], &d_batchDone[at]);
    }
    d_batchCount     = count;
    d_batchTaken     = 0;
    d_batchTableMade = false;
    return true;
}

void ColumnKernel::makeBatchTable()
{
    // At most half full.
    const std::uint32_t count = d_batchCount;
    std::uint32_t       bits  = 4;
    while ((1u << bits) < 2 * count) {
        ++bits;
    }
    d_batchShift = 32 - bits;
    d_batchTable.assign(std::size_t(1) << bits, 0);
    const std::uint32_t mask = (1u << bits) - 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t row = d_batchRows[i];
        std::uint32_t       h   = (row * 2654435761u) >> d_batchShift;
        // A row noted twice keeps its first place: both hold its number.
        while (d_batchTable[h] != 0 && d_batchRows[d_batchTable[h] - 1] != row) {
            h = (h + 1) & mask;
        }
        if (d_batchTable[h] == 0) {
            d_batchTable[h] = i + 1;
        }
    }
    d_batchTableMade = true;
}

bool ColumnKernel::takeBatched(double *number, std::uint32_t row)
{
    return ensureBatch() && takeFromBatch(number, row);
}

bool ColumnKernel::ensureBatch()
{
    if (d_batchCount != 0) {
        if (!batchCurrent()) {
            // Cells asked one by one between changes gain nothing from a
            // batch: more stale rows are needed for the next.
            if (d_batchTaken < d_batchCount / 2 && d_minBatch < (1u << 30)) {
                d_minBatch *= 2;
            }
            d_batchCount       = 0;
            d_batchSourceCount = 0;
        }
    }
    if (d_batchCount == 0) {
        // Rows noted but too few for a batch are asked one by one.
        if (d_staleRows.size() < d_minBatch) {
            d_staleRows.clear();
            return false;
        }
        // Cells written from the last batch may hold its numbers: until
        // their reader lets them go, the cells asked are computed alone.
        if (d_batchWritten != 0 || !runBatch()) {
            return false;
        }
    }
    return true;
}

bool ColumnKernel::takeReadyOfMany(double *number, std::uint32_t row)
{
    const std::uint32_t index = row - d_aheadFirst;
    if (index >= d_aheadCount || !d_aheadDone[index]
        || !allCurrent(d_aheadSources, d_aheadSourceCount)) {
        return false;
    }
    *number = takeAhead(index);
    return true;
}

bool ColumnKernel::runAheadTo(double *number, std::uint32_t row)
{
    if (d_aheadSourceCount != 0 && !aheadCurrent()) {
        if (d_aheadTaken < d_aheadCount / 2 && d_minRun < (1u << 30)) {
            d_minRun *= 2;
        }
        forgetAhead();
        d_run = 0;
        return false;
    }
    if (row - d_aheadFirst >= d_aheadCount) {
        if (d_run < d_minRun || !runAhead(row, d_run < k_MAX_AHEAD ? d_run : k_MAX_AHEAD)) {
            return false;
        }
    }
    const std::uint32_t index = row - d_aheadFirst;
    if (!d_aheadDone[index]) {
        return false;
    }
    *number = takeAhead(index);
    return true;
}

// A cell recomputed alone comes here: its start on a line of its own keeps
// its speed from depending on the size of the code before it.
[[gnu::aligned(64)]] bool ColumnKernel::call(ryhzx::Value             *result,
                                             const ryhzx::CallContext &context)
{
    if (!context.runtime) {
        return d_evaluator_p->call(result, context);
    }
    if (d_ops[d_size - 1].code == Step::e_READ) {
        return callRead(result, context);
    }
    double       numbers[k_MAX_READS];
    std::size_t  made = 0;
    double       value = 0;
    ryhzx::Value failed;   // a read that is not a number
    const auto   readNow = [&context, &failed](const Op &op, std::size_t, double *number) {
        const double row = ColumnSourceConnection::rowOf(&context.arguments[op.slot]);
        return op.source->readNumberAt(number, &failed, context, row);
    };
    switch (runSteps(&value, numbers, &made, context, readNow)) {
      case e_DONE:
        result->setNumber(value);
        return true;
      case e_READ_FAILED:
        return finish(result, context, numbers, &failed, made);
      default:
        return finish(result, context, numbers, nullptr, made);
    }
}

// ColumnFormula

ColumnFormula::ColumnFormula(WorksheetColumn *column, kyrma::Allocator *allocator)
: d_column_p(column)
, d_allocator_p(allocator)
, d_connections(ryhzx::AllocatorStore::tagged(allocator, "src functions"))
, d_makers(ryhzx::AllocatorStore::tagged(allocator, "arg makers"))
, d_kernel(ryhzx::AllocatorStore::tagged(allocator, "rows ahead"))
, d_usesRow(false)
, d_broken(false)
{
}

ColumnFormula::~ColumnFormula()
{
    d_kernel.reset();
    d_makers.clear();
    d_extendedPool.reset();
    d_constant.reset();
    d_connections.clear();
    d_compiled.reset();
}

std::size_t ColumnFormula::cellOffset() const
{
    const std::size_t values =
        2 + (parameterCount() > 1 ? parameterCount() : 0);
    return values * sizeof(ryhzx::Value);
}

std::size_t ColumnFormula::extendedBlockSize() const
{
    return cellOffset() + sizeof(ColumnFormulaCell);
}

void ColumnFormula::compile(kyrma::Allocator *)
{
    const std::string &text = d_column_p->formulaText();
    if (d_constant || d_compiled || text.empty()) {
        return;
    }
    // Temporaries from a scratch of its own (compiles nest).
    kemma::LocalSequentialAllocator<2048> local(d_allocator_p);
    kyrma::Allocator                     *scratch = &local;
    AbstractWorksheet *sheet   = d_column_p->worksheet();
    Neighborhood      *runtime = sheet->runtime();
    syntax::Expression tree(scratch);
    syntax::parseFormula(&tree, text.c_str(), runtime, scratch);
    if (const auto *literal = std::get_if<syntax::Value>(&tree.data)) {
        d_constant = literal->value;
        tree.reset();
        return;
    }

    d_makers.clear();
    d_makers.emplace_back();   // parameter 0, the row
    const CompileEnvironment   environment{runtime,
                                           &runtime->namespaces(),
                                           sheet->namespaceId(),
                                           d_column_p,
                                           d_column_p,
                                           d_column_p,
                                           &d_makers,
                                           d_allocator_p};
    CompileError               error(runtime->errorAllocator());
    ryhzee::CompiledExpression node(d_allocator_p);
    if (!FormulaCompiler::compile(&node, &error, environment, tree, false)) {
        FormulaCompiler::makeErrorNode(error, &node);
        d_broken = true;
        if (node.kind() == ryhzee::CompiledExpression::e_VALUE
            && kivl_Log::isCallSiteEnabled(&KIVL_LOG_HOLDER, KIVL_LOG_NAME,
                                           kivl_Severity::e_DEBUG)) {
            kivl_LogStream(KIVL_LOG_HOLDER.category(),
                           "groups/ryv/ryhqiv/ryhqiv_worksheetcolumn", __LINE__,
                           kivl_Severity::e_DEBUG)
                    .stream()
                << node.value();
        }
    }
    const std::size_t n = d_makers.size();
    d_makers.erase(d_makers.begin());
    std::pmr::vector<std::int32_t> parameters(n, scratch);   // not from the heap
    for (std::size_t i = 0; i < n; ++i) {
        parameters[i] = std::int32_t(i);
    }
    auto shared = ryhzx::SharedPoolAllocatorUtil::allocateShared<SharedEvaluator>(
        runtime->allocatorStore(),
        "column formula",
        ryhzee::EvaluationMachine::makeEvaluatorWithParameters(
            parameters.data(), n, node, runtime, scratch));
    d_compiled = std::shared_ptr<ryhzx::ForeignFunction>(
        shared, shared->d_evaluator.get());
    // The makers and the row are known now: an extended block is never
    // taken from the rows run ahead.
    d_kernel.make(d_compiled.get(), !extended());
    tree.reset();

    if (extended()) {
        d_extendedPool = ryhzee::makeRuntimePool(
            extendedBlockSize(),
            runtime,
            poolAllocator(d_allocator_p, "extended cells", d_column_p->name()));
    }
}

int ColumnFormula::override(ryhzee::CompiledExpression *output,
                            CompileError               *,
                            const syntax::Expression   &expression,
                            const CompileEnvironment   &environment,
                            bool                        inPrevious)
{
    if (isColumnRowName(expression)) {
        d_usesRow = true;
        output->makeSlot(0);
        return 1;
    }
    const auto *subscript = std::get_if<syntax::Subscript>(&expression.data);
    if (!subscript || !subscript->lhs || !subscript->offset
        || !isColumnRowName(*subscript->offset)) {
        return 0;
    }
    auto *source = CastCache::cast<ArraySource>(
        d_column_p->resolveSource(*subscript->lhs));
    if (!source) {
        return 0;
    }
    // A source read again takes the connection made for it; the call to it
    // is built afresh, which is cheaper than keeping a copy of the call.
    std::shared_ptr<ColumnSourceConnection> connection;
    if (!inPrevious) {
        const auto found = d_connections.find(source);
        if (found != d_connections.end()) {
            connection = found->second;
        }
    }
    const bool fresh = !connection;
    if (fresh) {
        connection = ryhzx::SharedPoolAllocatorUtil::allocateShared<
            ColumnSourceConnection>(environment.runtime->allocatorStore(),
                                    nullptr,
                                    d_column_p,
                                    source,
                                    environment.owner != nullptr,
                                    inPrevious);
    }
    ryhzee::CompiledCall &call = IntrinsicUtil::makeForeignCall(output, connection, 1);
    call.arguments[0].makeSlot(0);
    if (fresh && !inPrevious) {
        d_connections.emplace(source, std::move(connection));
    }
    return 1;
}

void ColumnFormula::reset()
{
    d_kernel.reset();
    d_extendedPool.reset();
    d_compiled.reset();
    d_usesRow = false;
    d_connections.clear();
    d_makers.clear();
    d_broken = false;
    d_constant.reset();
}

void ColumnFormula::makeCellArguments(ryhzx::Value      *parameters,
                                      ColumnFormulaCell *cell)
{
    for (std::size_t i = 0; i < d_makers.size(); ++i) {
        if (d_makers[i]) {
            d_makers[i]->make(&parameters[i + 1], cell);
        }
    }
}

}  // namespace ryhqiv
