#ifndef INCLUDED_RYHQIV_COLUMNFORMULA
#define INCLUDED_RYHQIV_COLUMNFORMULA

// The column formula of a worksheet column: one formula text that computes
// every cell of the column that holds nothing of its own.
//
// `ColumnFormula` is the compiled state a `WorksheetColumn` keeps for its
// formula.  `ensureCompiled` parses the text: a literal (or a text that does
// not parse, an error literal) is the constant of every empty cell, and
// nothing else is built; otherwise the formula compiles once, with the
// column as owner, overrider and resolver, into one evaluator of its
// parameters: parameter 0 is the row number, parameters 1 .. k the per-cell
// values of the k argument makers (one per parametric function variable
// the formula calls).  A compile failure still gives an evaluator (of the
// compile error), sets the broken flag and is logged at DEBUG in
// "WORKSHEET.CompileExpressionError".
//
// A program of nothing but number constants, parameters, arithmetic and
// source reads at the row also runs per cell on doubles (`ColumnKernel`),
// handing any other value to the program itself.
//
// Cell blocks (laid out by the worksheet): a plain block holds the current
// and the previous value (a pair of the worksheet's value store); an
// extended block, needed when the formula used
// the name row or has argument makers, holds those two, then (with k > 0
// makers) the k + 1 parameter values, then a `ColumnFormulaCell`.
//
// The column's overrider (`override`): the bare name row compiles to
// parameter 0 (and marks the formula as using the row); X[row] over an
// array source compiles to a call of a `ColumnSourceConnection` that reads
// the source at the row; the occurrences of one source share one
// connection, except those inside prev, which get their own.
//
// Thread safety: one thread, the worksheet's.
//
//   column.setFormula("price[row] * 2");
//   column.formula().ensureCompiled(allocator);     // by the worksheet

#include <ryhqiv_arraysource.h>
#include <ryhqiv_formulacompiler.h>
#include <ryhqiv_functionvariablecallers.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzee_evaluationmachine.h>
#include <ryhzee_runtimepool.h>

#include <ryhzx_foreignfunction.h>
#include <ryhzx_value.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <vector>

namespace ryhqiv {

class ColumnFormulaCell;
class WorksheetColumn;

// Reads a source at the row number a column formula passes it, and marks
// the column's cells dirty when the source's values change.
class ColumnSourceConnection final : public ArraySource_Listener,
                                     public ryhzx::ForeignFunction {
  public:
    // Listens to `source` for `column`; `track`: value changes mark rows;
    // `previous`: reads the previous values.
    ColumnSourceConnection(WorksheetColumn *column,
                           ArraySource     *source,
                           bool             track,
                           bool             previous);
    ColumnSourceConnection(const ColumnSourceConnection &)            = delete;
    ColumnSourceConnection &operator=(const ColumnSourceConnection &) = delete;
    // Stops listening while the source lives.
    ~ColumnSourceConnection() override;

    // Argument 0 the row; the element (success unless an error value), or
    // the error {"source", "source dead"} once the source is gone.
    bool call(ryhzx::Value *result, const ryhzx::CallContext &context) override;
    // The read of `call` at the row `row` in `context` (its argument 0 as
    // `rowOf` gives it), for numbers: true with `*number` the element when
    // it is a number, else false with `*result` what `call` gives.
    bool readNumberAt(double                   *number,
                      ryhzx::Value             *result,
                      const ryhzx::CallContext &context,
                      double                    row)
    {
        const std::int64_t index = element(result, context, row);
        return index >= 0
               && d_source_p->number(number, result, context.allocator,
                                     std::uint32_t(index), d_previous);
    }
    // The row of the argument `*row` (null: none given): its number, or -1
    // when it is not one.
    static double rowOf(const ryhzx::Value *row)
    {
        return row && row->kind() == ryhzx::Value::e_NUMBER ? row->number() : -1;
    }

    void valuesChanged(ArraySource *, std::uint32_t first, std::uint32_t count) override;
    std::size_t valuesChangedRows(ArraySource           *source,
                                  const ArraySourceRows *rows,
                                  std::size_t            count,
                                  ArraySourceListeners  &list) override;
    // Forgets the source, marks every row dirty and breaks the column.
    void sourceDestroyed(ArraySource *) override;
    void rowsInserted(ArraySource *, std::uint32_t, std::uint32_t) override {}
    bool rowsRemoved(ArraySource *, std::uint32_t, std::uint32_t) override
    {
        return false;
    }
    void rowsMoved(ArraySource *, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t, std::uint32_t) override
    {
    }

    ArraySource *source() const { return d_source_p; }
    bool         previous() const { return d_previous; }
    // The column whose rows a value change marks, and whether it does.
    WorksheetColumn *column() const { return d_column_p; }
    bool             tracks() const { return d_track; }

  private:
    // The source's index of the row `row` (see `rowOf`), or -1 with
    // `*result` the error of `context` (the source dead, or no element for
    // the row).
    std::int64_t element(ryhzx::Value             *result,
                         const ryhzx::CallContext &context,
                         double                    row) const
    {
        // A source shorter than the column has no element for the row.
        if (d_source_p && row >= 0 && row < double(d_source_p->size())) {
            return std::int64_t(std::uint32_t(row));   // read per cell: inline
        }
        return noElement(result, context);
    }
    // `element` without an element: -1 with the error.
    std::int64_t noElement(ryhzx::Value *result, const ryhzx::CallContext &context) const;

    WorksheetColumn *d_column_p;
    ArraySource     *d_source_p;
    bool             d_track;
    bool             d_previous;
};

// The fast way of a column formula whose program works on numbers: number
// constants, parameters, arithmetic and reads of sources at the row through
// their connections.  It runs the steps on doubles, reading each source
// through its connection as the program would, and as soon as a value is
// not a number, or a division is by zero, hands the evaluation to the
// program with the reads made so far: every read happens once and in the
// program's order, and every result is the program's.
//
// A program of reads at the row, constants and arithmetic only, over
// sources that read ahead, is also run ahead once its cells are asked for
// row after row: the rows that follow, as many as were asked in sequence
// (up to a bound), are computed in one pass, step by step over all of them,
// from the sources' elements read ahead; a cell asked for later takes its
// number from there while every source is as it was read, its reads
// counted as made.  A row whose reads or arithmetic would hand over is
// computed the usual way when asked.
//
// A cell of such a program asked alone, with nothing run ahead, is computed
// the same way from its sources' elements read where the sources keep them
// (kept from one cell to the next while the sources say they stay): no
// value is made and no scratch is needed unless it hands over, and then the
// program makes the reads as if none were made before.
//
// Such a program also computes in one batch the cells that went stale
// together, wherever their rows lie: the rows noted stale (`noteStale`),
// when enough of them are, are computed at the first ask for one of them,
// from their sources' elements read ahead at those rows, and each is taken
// from there on its own ask while every source is as it was read (the
// reads counted as made), as a row run ahead is.  The worksheet, which
// keeps the cells, writes a batch made at its read into the cells
// themselves (`takeOrMakeBatch`), so that each later read finds its number
// in its own cell; while any such cell may be left, no other batch is made.
class ColumnKernel {
  public:
    // Its scratch from `allocator`.
    explicit ColumnKernel(kyrma::Allocator *allocator);
    ColumnKernel(const ColumnKernel &)            = delete;
    ColumnKernel &operator=(const ColumnKernel &) = delete;

    // Takes the program of `evaluator`; false, and empty, when it is not
    // such a program or has more steps or reads than the kernel holds.
    // Rows are run ahead only when `mayRunAhead` (a plain block's cell:
    // the reader that takes them makes plain blocks without asking).
    bool make(ryhzx::ForeignFunction *evaluator, bool mayRunAhead);
    void reset();
    bool empty() const { return d_size == 0; }
    // Forgets the rows run ahead (a later pass runs them again).
    void forgetAhead()
    {
        d_aheadCount       = 0;
        d_aheadSourceCount = 0;
    }
    // Forgets where the sources keep their elements (the words that tell
    // it may go with a source).
    void forgetCells()
    {
        for (ArraySourceCells &cells : d_cells) {
            cells.first = nullptr;
        }
        d_cellsOneKeep = false;
    }
    // Forgets the batch computed and the rows noted stale.
    void forgetBatch()
    {
        d_batchCount       = 0;
        d_batchSourceCount = 0;
        d_staleRows.clear();
    }
    // The plain block's cell of `row` went stale: noted, up to a bound, for
    // the next batch (read per marked cell: inline).
    [[gnu::always_inline]] void noteStale(std::uint32_t row)
    {
        if (d_aheadable && d_staleRows.size() < k_MAX_BATCH) {
            // The list's growth apart: a cell marked alone then stores its
            // row with no frame around it.
            if (d_staleRows.size() == d_staleRows.capacity()) [[unlikely]] {
                noteStaleGrowing(row);
                return;
            }
            d_staleRows.push_back(row);
        }
    }
    // `noteStale`, then 1: the last call of a worksheet's marking of one
    // cell, which then returns what it returns.
    [[gnu::noinline]] std::size_t noteStaleOfOneCell(std::uint32_t row);
    // `noteStale`'s append when the list is full (nothing noted when it
    // cannot grow: the row is computed alone).
    [[gnu::noinline]] void noteStaleGrowing(std::uint32_t row);
    // The rows noted stale since the last batch, in the order noted.
    const std::pmr::vector<std::uint32_t> &staleRows() const { return d_staleRows; }
    // `noteStale` of the rows of the `count` cells at `cells`, in turn:
    // each a row in its low 32 bits (a worksheet's listed cells).
    void noteStaleOfCells(const std::uint64_t *cells, std::size_t count)
    {
        if (!d_aheadable || d_staleRows.size() >= k_MAX_BATCH) {
            return;
        }
        // Grown once, then a plain loop of narrowings (no test a row).
        const std::size_t taken = std::min(count, k_MAX_BATCH - d_staleRows.size());
        const std::size_t kept  = d_staleRows.size();
        d_staleRows.resize(kept + taken);
        std::uint32_t *const out = d_staleRows.data() + kept;
        for (std::size_t i = 0; i < taken; ++i) {
            out[i] = std::uint32_t(cells[i]);
        }
    }

    // What `evaluator->call(result, context)` gives, with the same reads.
    bool call(ryhzx::Value *result, const ryhzx::CallContext &context);

    // `call` of the row `row` as the only argument, in a context with a
    // runtime, when the row's cell can be taken from the rows run ahead:
    // true with `*result` its number; false (nothing made) otherwise.
    bool callAhead(ryhzx::Value *result, std::uint32_t row)
    {
        double number;
        if (!numberAhead(&number, row)) {
            return false;
        }
        result->setNumber(number);
        return true;
    }
    // `callAhead` giving the number: true with `*number`; false otherwise.
    bool numberAhead(double *number, std::uint32_t row)
    {
        return takeReady(number, row) || numberAheadOnce(number, row);
    }
    // `numberAhead` for a caller that found `mayTakeBatch()` false.
    bool numberAheadUnbatched(double *number, std::uint32_t row)
    {
        return takeReady(number, row) || numberAheadOnce<false>(number, row);
    }
    // `callAhead` when the row's cell is run ahead already: true with
    // `*number` its number and its reads counted as made (the row counts
    // as asked once the rows run ahead are left, see `noteLeftAhead`);
    // false, and nothing changed, otherwise (`callAhead` then decides).
    bool takeReady(double *number, std::uint32_t row)
    {
        // Nothing run ahead (a cell recomputed alone) costs no call.
        if (d_aheadSourceCount == 1) {
            return takeReadyOfOne(number, row);
        }
        return d_aheadCount != 0 && takeReadyOfMany(number, row);
    }
    // Whether the rows run ahead read one source (the usual case).
    bool aheadOfOneSource() const { return d_aheadSourceCount == 1; }
    // `takeReady` when the rows run ahead read one source.
    bool takeReadyOfOne(double *number, std::uint32_t row)
    {
        // Read per cell: the cell already run ahead is taken inline.  No
        // rows are run ahead unless the program may be.  The rows taken
        // are not noted as asked one by one: the row right after them
        // continues their run when every one was taken (`noteLeftAhead`).
        const std::uint32_t index = row - d_aheadFirst;
        if (index >= d_aheadCount || !d_aheadDone[index] || !d_aheadSources[0].current()) {
            return false;
        }
        addReads(d_aheadSources[0].reads, d_aheadReads[0]);
        ++d_aheadTaken;
        *number = d_aheadValues[index];
        return true;
    }

    // Whether `takeBatch` may find a cell: a batch is kept, or enough rows
    // are noted for one.
    bool mayTakeBatch() const
    {
        return d_batchCount != 0 || d_staleRows.size() >= d_minBatch;
    }
    // The cell of `row` from the batch of the rows noted stale: true with
    // `*number` its number, the row counted as asked and its reads as made;
    // false otherwise (the rows noted forgotten when too few for a batch).
    bool takeBatch(double *number, std::uint32_t row)
    {
        // Read per recomputed cell: a row noted alone is let go inline.
        if (d_batchCount == 0 && d_staleRows.size() < d_minBatch) {
            d_staleRows.clear();
            return false;
        }
        return takeBatched(number, row);
    }
    // What `takeOrMakeBatch` did.
    enum BatchTake { e_NOT_TAKEN, e_TAKEN, e_MADE };
    // `takeBatch` for the reader that keeps the cells: the cell of a batch
    // kept whose sources are current taken, `e_TAKEN` with `*number`; a
    // batch made from the rows noted, `e_MADE` and nothing taken (the
    // reader writes the batch's numbers into its cells, then takes the
    // cell's with `takeWritten`) when it has at most `mostWritten` rows,
    // else the cell taken from it as from a batch kept; else
    // `e_NOT_TAKEN`.  No batch is made while cells written from the last
    // one are left (`batchWritten`).
    BatchTake takeOrMakeBatch(double *number, std::uint32_t row, std::uint32_t mostWritten)
    {
        if (d_batchCount != 0 && batchCurrent()) {
            return takeFromBatch(number, row) ? e_TAKEN : e_NOT_TAKEN;
        }
        if (d_batchCount == 0 && d_staleRows.size() < d_minBatch) {
            d_staleRows.clear();
            return e_NOT_TAKEN;
        }
        if (!ensureBatch()) {
            return e_NOT_TAKEN;
        }
        if (d_batchCount > mostWritten) {
            return takeFromBatch(number, row) ? e_TAKEN : e_NOT_TAKEN;
        }
        return e_MADE;
    }
    // Whether the batch kept is still as its sources were read: a number
    // written from it into a cell is the cell's.
    bool batchValid() const { return d_batchCount != 0 && batchCurrent(); }
    // The batch's rows, their numbers and whether each is one (valid until
    // the next batch is made).
    std::uint32_t        batchCount() const { return d_batchCount; }
    const std::uint32_t *batchRows() const { return d_batchRows.data(); }
    const double        *batchValues() const { return d_batchValues.data(); }
    const std::uint8_t  *batchDone() const { return d_batchDone.data(); }
    // The rows the last batch made held, kept past the batch until the
    // cells written from it are let go.
    std::uint32_t batchRowCount() const { return std::uint32_t(d_batchRows.size()); }
    // The cells written from the batch and not taken since (at most).
    std::uint32_t batchWritten() const { return d_batchWritten; }
    void          addWritten(std::uint32_t count) { d_batchWritten += count; }
    // The reader let every cell written from the batch go.
    void          forgetWritten() { d_batchWritten = 0; }
    // The cell of `row`, written from the batch kept while it is valid,
    // taken: the row counted as asked and its reads as made, as
    // `takeFromBatch` counts them.
    void takeWritten(std::uint32_t row)
    {
        noteAsked(row);
        countBatchReads();
        ++d_batchTaken;
        --d_batchWritten;
    }
    // `batchValid` when the batch read one source (the usual case), the
    // one source looked at with no choice; false for a batch of more.
    [[gnu::always_inline]] bool batchOfOneValid() const
    {
        return d_batchCount != 0 && d_batchSourceCount == 1 && d_batchSources[0].current();
    }
    // `takeWritten` of a batch `batchOfOneValid` found valid.
    [[gnu::always_inline]] void takeWrittenOfOne(std::uint32_t row)
    {
        noteAsked(row);
        addReads(d_batchSources[0].reads, d_batchReads[0]);
        ++d_batchTaken;
        --d_batchWritten;
    }

    // The most rows run ahead in one pass, and the rows asked in sequence
    // before a pass is made.
    static constexpr std::uint32_t k_MAX_AHEAD = 256;
    static constexpr std::uint32_t k_MIN_RUN   = 8;
    // The most rows noted stale for one batch, and the fewest that make one.
    static constexpr std::uint32_t k_MAX_BATCH = 4096;
    static constexpr std::uint32_t k_MIN_BATCH = 8;

  private:
    typedef ryhzee::EvaluationMachine::NumericStep Step;
    static constexpr std::size_t k_MAX_STEPS = 16;
    static constexpr std::size_t k_MAX_READS = 8;

    // How a run of the steps ended.
    enum Outcome { e_DONE, e_HAND_OVER, e_READ_FAILED };

    // The program from the `count` reads made so far: numbers at
    // `numbers`, but the last when `last` is set, which is `*last` (taken).
    bool finish(ryhzx::Value             *result,
                const ryhzx::CallContext &context,
                const double             *numbers,
                ryhzx::Value             *last,
                std::size_t               count);

    // A step of the kernel: a read's `function` is its connection.
    // What a step does on a row asked alone, its code and arithmetic in
    // one, so that `numberAlone` dispatches once a step.
    enum Alone : std::uint8_t {
        e_ALONE_NUMBER,
        e_ALONE_READ,
        e_ALONE_ADD,            // the two on top
        e_ALONE_SUBTRACT,
        e_ALONE_MULTIPLY,
        e_ALONE_DIVIDE,
        e_ALONE_ADD_NUMBER,     // the top and the step's number
        e_ALONE_SUBTRACT_NUMBER,
        e_ALONE_MULTIPLY_NUMBER,
        e_ALONE_DIVIDE_NUMBER,
        e_ALONE_OTHER,          // a parameter: never asked alone
        // A read and the arithmetic step right after it, in one dispatch:
        // the top and the element read, or the element read and the next
        // step's number.
        e_ALONE_READ_ADD,
        e_ALONE_READ_SUBTRACT,
        e_ALONE_READ_MULTIPLY,
        e_ALONE_READ_DIVIDE,
        e_ALONE_READ_ADD_NUMBER,
        e_ALONE_READ_SUBTRACT_NUMBER,
        e_ALONE_READ_MULTIPLY_NUMBER,
        e_ALONE_READ_DIVIDE_NUMBER
    };
    struct Op {
        Step::Code              code;
        std::uint8_t            op;
        Alone                   alone;
        std::uint32_t           slot;
        double                  number;
        ColumnSourceConnection *source;
    };

    // Runs the steps on doubles, the `i`-th read by `read(op, i, &number)`
    // (false: not a number, the run stops); `*made` the reads made
    // (the failed one too), `*value` the result when done.
    template <class READ>
    Outcome runSteps(double                   *value,
                     double                   *numbers,
                     std::size_t              *made,
                     const ryhzx::CallContext &context,
                     const READ               &read) const;

    // The program that is one read.
    bool callRead(ryhzx::Value *result, const ryhzx::CallContext &context);

    // The rows asked in sequence: `row` follows the last or starts again.
    void noteAsked(std::uint32_t row)
    {
        d_run     = row == d_nextRow ? d_run + 1 : 0;
        d_nextRow = row + 1;
    }
    // `row`, asked once the rows run ahead gave none, right after them when
    // every one of them was taken since the pass (whose first row was noted
    // asked): their run goes on as if each had been noted.
    void noteLeftAhead(std::uint32_t row)
    {
        if (d_aheadCount != 0 && d_aheadTaken == d_aheadCount
            && row == d_aheadFirst + d_aheadCount && d_nextRow == d_aheadFirst + 1) {
            d_run += d_aheadCount - 1;
            d_nextRow = row;
        }
    }
    // `takeReady` when the rows run ahead read several sources, or none
    // (out of line: one source is the usual case).
    [[gnu::noinline]] bool takeReadyOfMany(double *number, std::uint32_t row);
    // `numberAhead` once `takeReady` found nothing ready (inline: a cell
    // recomputed alone comes here).  Without `MAY_BATCH` the caller found
    // that no batch may be taken (`mayTakeBatch`), which settles the test
    // of `takeBatch`: the rows noted are let go at once.
    template <bool MAY_BATCH = true>
    bool numberAheadOnce(double *number, std::uint32_t row)
    {
        if (!d_aheadable) {
            return false;
        }
        if constexpr (MAY_BATCH) {
            if (takeBatch(number, row)) {
                return true;
            }
        }
        else {
            d_staleRows.clear();
        }
        noteLeftAhead(row);
        noteAsked(row);
        // Nothing run ahead to look at and no pass due: a row asked alone.
        if (d_aheadSourceCount == 0 && d_run < d_minRun) {
            return numberAlone(number, row);
        }
        return runAheadTo(number, row);
    }
    // The cell of a row asked alone, from its sources' elements read where
    // they keep them: true with `*number` its number, the reads counted as
    // made; false, with nothing anyone could see done, when a source keeps
    // none such, an element is not a number or a step would hand over (the
    // program then makes the reads).
    bool numberAlone(double *number, std::uint32_t row);
    // The `alone` code of a step of `code` and arithmetic `op`.
    static Alone aloneOf(Step::Code code, std::uint8_t op);
    // A read followed by an arithmetic step takes that step's code too
    // (`e_ALONE_READ_ADD` ...), which `numberAlone` then steps over.
    void fuseAloneReads();
    // Where every read's source keeps its elements now, into `d_cells`
    // (those kept and current left as they are), and whether they are all
    // kept under one state (`d_cellsOneKeep`): false when one keeps none.
    [[gnu::noinline]] bool keepAllCells();
    // Where the source of the read `op`, the `read`-th, keeps its elements
    // now, into `d_cells[read]`: false, and none kept, when it keeps none
    // such.
    bool keepCells(const Op &op, std::size_t read);
    // The cell of `row` from the rows run ahead, a pass made first when
    // they are not current and the rows are asked in sequence: false when
    // it is not there.
    bool runAheadTo(double *number, std::uint32_t row);
    // The number of the cell at `index` of the rows run ahead, its reads
    // counted.
    double takeAhead(std::uint32_t index)
    {
        // The count read once: a counter written could be any word.  One
        // source is the usual case: its counter reached with no loop.
        const std::size_t sources = d_aheadSourceCount;
        if (sources == 1) {
            addReads(d_aheadSources[0].reads, d_aheadReads[0]);
        }
        else {
            for (std::size_t i = 0; i < sources; ++i) {
                addReads(d_aheadSources[i].reads, d_aheadReads[i]);
            }
        }
        ++d_aheadTaken;
        return d_aheadValues[index];
    }
    // `EvaluationMachine::arithmetic(op, left[r], right(r), &out[r])` for
    // the `count` rows, each failure clearing `done[r]`.
    template <class RIGHT>
    static void arithmeticRows(int           op,
                               const double *left,
                               const RIGHT  &right,
                               double       *out,
                               std::uint8_t *done,
                               std::uint32_t count);
    // Runs the `count` rows from `first` ahead: false, and none kept, when
    // a source does not read ahead.
    bool runAhead(std::uint32_t first, std::uint32_t count);
    // The scratch of a pass, sized.
    void prepareRows();
    // The steps over the `count` rows whose elements were read ahead into
    // the scratch: each row's number at `values`, and at `done` whether it
    // is one.
    void evaluateRows(std::uint32_t count, double *values, std::uint8_t *done);
    // The state of a source read ahead entered among the `*used` distinct
    // ones at `states`, one read of a cell more counted on it at `reads`.
    static void addAheadSource(ArraySourceAhead       *states,
                               std::uint32_t          *reads,
                               std::size_t            *used,
                               const ArraySourceAhead &state);
    // Counts the reads of a cell taken on each of the `count` sources.
    static void countReads(const ArraySourceAhead *states,
                           const std::uint32_t    *reads,
                           std::size_t             count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            addReads(states[i].reads, reads[i]);
        }
    }
    // The cell of `row` from the batch kept, its sources current: true with
    // `*number` its number, the row counted as asked and its reads as made;
    // false, nothing changed, when the batch holds no number for the row.
    bool takeFromBatch(double *number, std::uint32_t row)
    {
        const std::uint32_t place = findBatched(row);
        if (place == k_NOT_BATCHED || !d_batchDone[place]) {
            return false;
        }
        noteAsked(row);
        countBatchReads();
        ++d_batchTaken;
        *number = d_batchValues[place];
        return true;
    }
    // The reads of a cell taken from the batch counted.
    void countBatchReads()
    {
        // One source, the usual case: its counter reached with no loop.
        if (d_batchSourceCount == 1) {
            addReads(d_batchSources[0].reads, d_batchReads[0]);
        }
        else {
            countReads(d_batchSources, d_batchReads, d_batchSourceCount);
        }
    }
    // The batch kept when it is current, else the one kept dropped and one
    // made from the rows noted when they are enough and no cell written
    // from the last is left: whether a batch is kept.
    bool ensureBatch();
    // `takeBatch` once rows were noted or a batch is kept: the batch made
    // first from the rows noted when there is none (or it is not current)
    // and they are enough.
    bool takeBatched(double *number, std::uint32_t row);
    // Computes the rows noted stale as the batch (and forgets them): false,
    // and no batch, when a source does not read ahead at rows.
    bool runBatch();
    // The table from row to place, made at the first search of a batch:
    // a batch whose cells are written where they are kept is never
    // searched.
    void makeBatchTable();
    // The place of `row` in the batch, or `k_NOT_BATCHED`.
    std::uint32_t findBatched(std::uint32_t row)
    {
        if (!d_batchTableMade) {
            makeBatchTable();
        }
        const std::uint32_t mask = std::uint32_t(d_batchTable.size() - 1);
        for (std::uint32_t h = (row * 2654435761u) >> d_batchShift;; h = (h + 1) & mask) {
            const std::uint32_t place = d_batchTable[h];
            if (place == 0) {
                return k_NOT_BATCHED;
            }
            if (d_batchRows[place - 1] == row) {
                return place - 1;
            }
        }
    }
    static constexpr std::uint32_t k_NOT_BATCHED = ~std::uint32_t(0);
    // Whether every source of the batch is still as it was read (per cell
    // taken: one source, the usual case, looked at with no loop).
    [[gnu::always_inline]] bool batchCurrent() const
    {
        return d_batchSourceCount == 1 ? d_batchSources[0].current()
                                       : allCurrent(d_batchSources, d_batchSourceCount);
    }
    // Whether every source is still as it was read ahead.
    bool aheadCurrent() const
    {
        // Read per cell: one source, the usual case, looked at with no loop.
        return d_aheadSourceCount == 1 ? d_aheadSources[0].current()
                                       : allCurrent(d_aheadSources, d_aheadSourceCount);
    }
    // `count` reads more on `*counter`, when there is one (wrapping as the
    // sources' own counting does).
    static void addReads(std::int64_t *counter, std::uint32_t count)
    {
        if (counter) {
            *counter = std::int64_t(std::uint64_t(*counter) + count);
        }
    }
    // Whether each of the `count` sources read at `states` is still as it
    // was read.
    static bool allCurrent(const ArraySourceAhead *states, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (!states[i].current()) {
                return false;
            }
        }
        return true;
    }

    Op                      d_ops[k_MAX_STEPS];
    std::size_t             d_size        = 0;
    ryhzx::ForeignFunction *d_evaluator_p = nullptr;

    // Running ahead: whether the program may, and its reads; the distinct
    // states of its sources with the reads of a cell on each; the rows
    // [d_aheadFirst, d_aheadFirst + d_aheadCount) run, their numbers and
    // whether each is one; the row after the last asked and how many were
    // asked in sequence before it.  The reads' elements (by read, then
    // row) and the stack of the pass (by depth, then row) are scratch.
    bool                           d_aheadable        = false;
    std::size_t                    d_reads            = 0;
    std::size_t                    d_aheadSourceCount = 0;
    ArraySourceAhead               d_aheadSources[k_MAX_READS];
    std::uint32_t                  d_aheadReads[k_MAX_READS];
    std::uint32_t                  d_aheadFirst = 0;
    std::uint32_t                  d_aheadCount = 0;
    std::uint32_t                  d_nextRow    = 0;
    std::uint32_t                  d_run        = 0;
    // The rows asked in sequence before a pass, doubled each time the
    // sources change before half of a pass was taken (rows asked one by
    // one between changes gain nothing from passes); the cells taken from
    // the last pass.
    std::uint32_t                  d_minRun     = k_MIN_RUN;
    std::uint32_t                  d_aheadTaken = 0;
    std::pmr::vector<double>       d_aheadValues;
    std::pmr::vector<std::uint8_t> d_aheadDone;
    std::pmr::vector<double>       d_readNumbers;
    std::pmr::vector<std::uint8_t> d_readIsNumber;
    std::pmr::vector<double>       d_aheadStack;

    // The batch: its rows, their numbers and whether each is one, the
    // states of its sources with the reads of a cell on each, the cells
    // taken from it; its table from row to place (open addressing, the
    // place plus one, 0 free, `d_batchShift` the hash's shift); the fewest
    // rows noted that make one, doubled each time the sources change
    // before half of a batch was taken; the rows noted stale since.
    std::uint32_t                   d_batchCount       = 0;
    std::size_t                     d_batchSourceCount = 0;
    ArraySourceAhead                d_batchSources[k_MAX_READS];
    std::uint32_t                   d_batchReads[k_MAX_READS];
    std::uint32_t                   d_batchTaken = 0;
    std::uint32_t                   d_batchShift = 0;
    std::uint32_t                   d_minBatch   = k_MIN_BATCH;
    bool                            d_batchTableMade = false;
    // Cells written from the batch by their reader and not taken since:
    // while any may be left no other batch is made (the rows above kept).
    std::uint32_t                   d_batchWritten = 0;
    std::pmr::vector<std::uint32_t> d_batchRows;
    std::pmr::vector<double>        d_batchValues;
    std::pmr::vector<std::uint8_t>  d_batchDone;
    std::pmr::vector<std::uint32_t> d_batchTable;
    std::pmr::vector<std::uint32_t> d_staleRows;

    // The step of each read, by read.
    std::uint8_t d_readSteps[k_MAX_READS] = {};
    // Whether every read's elements are kept (below) under one state, the
    // same words seen alike and one counter: then one look tells whether
    // all are current, and their reads are counted at once.
    bool d_cellsOneKeep = false;
    // Where each read's source keeps its elements, by read (`first` null:
    // not known).  Last: the state a row run ahead reads keeps its lines.
    ArraySourceCells d_cells[k_MAX_READS];
};

class ColumnFormula {
  public:
    // The state of `column`'s formula, its containers from `allocator`.
    ColumnFormula(WorksheetColumn *column, kyrma::Allocator *allocator);
    ColumnFormula(const ColumnFormula &)            = delete;
    ColumnFormula &operator=(const ColumnFormula &) = delete;
    ~ColumnFormula();

    // Compiles the column's formula text unless it is compiled, constant or
    // empty; `scratch` serves the parse.
    void ensureCompiled(kyrma::Allocator *scratch)
    {
        if (!d_constant && !d_compiled) {   // read per cell: the test inline
            compile(scratch);
        }
    }

    // The column's compiler hook (see above).
    int override(ryhzee::CompiledExpression *output,
                 CompileError               *error,
                 const syntax::Expression   &expression,
                 const CompileEnvironment   &environment,
                 bool                        inPrevious);

    // Drops everything compiled: the extended pool, evaluator, connections,
    // makers, constant; the uses-row and broken flags cleared.
    void reset();

    // Fills parameters 1 .. k at `parameters` (k + 1 values, the row's
    // first) with the makers' per-cell values for `cell`.
    void makeCellArguments(ryhzx::Value *parameters, ColumnFormulaCell *cell);

    // The number of makers plus one (the row).
    std::size_t parameterCount() const { return d_makers.size() + 1; }

    // The values of a block, and whether blocks are extended.
    std::size_t blockValueCount() const
    {
        return parameterCount() > 1 ? parameterCount() + 2 : 2;
    }
    bool extended() const { return !d_makers.empty() || d_usesRow; }   // read per cell
    // Bytes of an extended block; the `ColumnFormulaCell` at `cellOffset`.
    std::size_t cellOffset() const;
    std::size_t extendedBlockSize() const;

    const ryhzx::Value *constant() const
    {
        return d_constant ? &*d_constant : nullptr;
    }
    ryhzx::ForeignFunction *compiled() const { return d_compiled.get(); }
    // `evaluate` of the cell of row `row` in a context with a runtime and
    // the row as the only parameter, when it was run ahead: true with
    // `*result` its number, else false (nothing made).
    bool evaluateAhead(ryhzx::Value *result, std::uint32_t row)
    {
        return d_kernel.callAhead(result, row);
    }
    // `evaluateAhead` giving the number: true with `*number`; false
    // otherwise.
    bool numberAhead(double *number, std::uint32_t row)
    {
        return d_kernel.numberAhead(number, row);
    }
    // `numberAhead` for a caller that found `mayTakeBatch()` false.
    bool numberAheadUnbatched(double *number, std::uint32_t row)
    {
        return d_kernel.numberAheadUnbatched(number, row);
    }
    // `evaluateAhead` when the row's cell is run ahead already: true with
    // `*number` its number; false, and nothing changed, otherwise.
    bool takeAhead(double *number, std::uint32_t row)
    {
        return d_kernel.takeReady(number, row);
    }
    // Whether the rows run ahead read one source, and `takeAhead` then.
    bool aheadOfOneSource() const { return d_kernel.aheadOfOneSource(); }
    bool takeAheadOfOne(double *number, std::uint32_t row)
    {
        return d_kernel.takeReadyOfOne(number, row);
    }
    // One cell: `compiled()->call(result, context)`, on numbers the fast way.
    bool evaluate(ryhzx::Value *result, const ryhzx::CallContext &context)
    {
        return d_kernel.empty() ? d_compiled->call(result, context)
                                : d_kernel.call(result, context);
    }
    // Whether cells are computed the fast way.
    bool hasKernel() const { return !d_kernel.empty(); }
    ryhzee::RuntimePool    *extendedPool() const { return d_extendedPool.get(); }

    bool usesRow() const { return d_usesRow; }
    bool isBroken() const { return d_broken; }
    // Also forgets the rows run ahead and where the sources keep their
    // elements: the words their sources named may go with a source.
    void setBroken()
    {
        d_broken = true;
        d_kernel.forgetAhead();
        d_kernel.forgetBatch();
        d_kernel.forgetCells();
    }
    // The plain block's cell of `row` went stale (see `ColumnKernel`).
    void noteStale(std::uint32_t row) { d_kernel.noteStale(row); }
    bool mayTakeBatch() const { return d_kernel.mayTakeBatch(); }
    // The kernel, for the worksheet that writes its batches into cells.
    ColumnKernel &kernel() { return d_kernel; }
    std::size_t numConnections() const { return d_connections.size(); }

  private:
    typedef std::pmr::map<ArraySource *, std::shared_ptr<ColumnSourceConnection>> Connections;

    // `ensureCompiled` once nothing is compiled.
    void compile(kyrma::Allocator *scratch);

    WorksheetColumn                         *d_column_p;
    kyrma::Allocator                        *d_allocator_p;
    std::shared_ptr<ryhzx::ForeignFunction>  d_compiled;
    Connections                              d_connections;   // "src functions"
    std::optional<ryhzx::Value>              d_constant;
    kyrma::ManagedPtr<ryhzee::RuntimePool>   d_extendedPool;
    ArgumentMakers                           d_makers;        // "arg makers"
    ColumnKernel                             d_kernel;
    bool                                     d_usesRow;
    bool                                     d_broken;
};

}  // namespace ryhqiv

#endif
