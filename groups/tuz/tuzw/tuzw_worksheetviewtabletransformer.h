#ifndef INCLUDED_TUZW_WORKSHEETVIEWTABLETRANSFORMER
#define INCLUDED_TUZW_WORKSHEETVIEWTABLETRANSFORMER

// A read-through view of a base table with computed columns appended: the
// B base columns come first, then the K computed columns, each with a
// formula of the expression language evaluated once per row.  In a formula
// a column name is the whole column as a sequence ("price[row()]" is the
// price of the row being computed, "price[row() - 1]" that of the row
// before), and "row()" (or "."), "rows()", "col()" and "cols()" give the
// row being computed, the row count, the column being computed and the
// column count.
//
// Cells compute lazily, on their first read, and a change is reported only
// for cells read (observed) since their last reported change: a cell never
// read stays silent when its inputs change.  A cell may be given a static
// value, which replaces the column formula until null is written.  Cells
// whose formulas call "row()", "rows()", "col()" or "cols()" (other than
// in a same-row subscript) are invalidated when rows or columns are
// inserted, removed or moved, and report a changed value like any other.
//
// Base events pass on with their row and column parts (moves as triples)
// and cell updates: the base rectangles plus the observed computed cells
// whose value changed.  A cell that reads itself in its own row, directly
// or through other columns, reads as the error "circular reference".
//
// Thread safety: the script thread only.
//
//   tuzw::WorksheetViewTableTransformer view(std::move(base), allocator);
//   view.appendColumn("total", "price[row()] * quantity[row()]");
//   view.getValue(&value, 0, view.numColumns() - 1);   // computes, observes

#include <tuzw_formula.h>
#include <tuzw_worksheetviewcells.h>

#include <tukpi_columnset.h>
#include <tukpi_tabletransformerpartialimp.h>

#include <tukt_cellrange.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <jatx_resolver.h>
#include <jatx_sequence.h>
#include <jatx_simpleresolver.h>
#include <jatx_stackresolver.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tukb {
class BasicTable;
}

namespace tukp {
class ColumnInfo;
}

namespace tukt {
struct TableEvent;
}

namespace tukxi {
class CellUpdateSet;
}

namespace tuzw {

// The built-in stage of the view's resolver stack: the built-in functions,
// and the argument count mismatch for the view's own row and column
// functions called with arguments.  A stack answers a failed name with its
// first resolver's answer, so the mismatch has to come from here.
class WorksheetViewTableTransformer_BuiltinResolver : public jatx::Resolver {
  public:
    explicit WorksheetViewTableTransformer_BuiltinResolver(jatx::Resolver *builtins)
    : d_builtins_p(builtins)
    {}
    int resolveVariable(jatx::VariableGetter *getter, const char *name) override;
    int resolveFunction(jatx::FunctionHandler *handler,
                        const char            *name,
                        int                    count) override;

  private:
    jatx::Resolver *d_builtins_p;
};

class WorksheetViewTableTransformer final : public tukpi::TableTransformerPartialImp,
                                            public jatx::Resolver {
  public:
    // One view column as a sequence value of the formulas: its size is the
    // view's row count and its elements the cells (`sequenceValue`).
    class ColumnSequence : public jatx::Sequence {
      public:
        ColumnSequence(const WorksheetViewTableTransformer *owner, int column)
        : d_owner_p(owner)
        , d_column(column)
        {}
        int          size() const override;
        kemd::Datum *at(kemd::Datum      *result,
                        int               index,
                        kyrma::Allocator *allocator) const override;
        int column() const { return d_column; }

        // The getter of the sequence: its value, and, for a subscript by
        // one of the view's position functions, the element at a position
        // read in one call (over a stored base, a base cell that holds a
        // plain number read as that number, counted as its read).
        jatx::VariableReader reader() const;

        // Whether a read through `number` with `context` is the read of
        // `reader()` of a sequence of `owner`'s base column over its stored
        // base, that column then in `*column`.
        static bool isStoredBaseRead(jatx::VariableReader::NumberFunction number,
                                     const void                          *context,
                                     const WorksheetViewTableTransformer *owner,
                                     int                                 *column);

      private:
        static kemd::Datum readSequence(const void *context, int, kyrma::Allocator *);
        static kemd::Datum readElement(const void       *context,
                                       int               index,
                                       int               position,
                                       kyrma::Allocator *allocator);
        static bool        readNumber(const void *context, int, int position, double *value);
        // Whether the element at `position` is the stored base's cell.
        bool               isStoredBaseCell(int position) const;

        const WorksheetViewTableTransformer *d_owner_p;
        int                                  d_column;
    };

    enum CellFlag {
        e_VALID      = 1,  // the value is up to date
        e_OBSERVED   = 2,  // read through getValue since its last report
        e_EVALUATING = 4,  // its formula is running (a same-row cycle reads it)
        e_QUEUED     = 8   // queued by the running invalidation
    };

    typedef std::shared_ptr<Formula> FormulaPtr;

    // Deepest nesting of cell evaluations (a cell reading a cell not
    // computed yet, which reads another, ...); deeper reads answer the
    // error "evaluation nested too deeply" and are computed again later.
    static constexpr int k_MAX_NESTING = 256;

    // A cell of a computed column: one that is not static computes by its
    // column's formula.
    typedef WorksheetViewCell Cell;

    // What `readsStoredBaseRows` answered for a formula, kept on all it
    // depends on that can change: the kernel's binding (its reads, their
    // number functions, contexts and positions) and the base's column
    // count.  The stored base and each sequence's column are fixed for
    // the view's life, and a bound read's sequence outlives its binding.
    struct StoredBaseReads {
        std::uint64_t binding     = 0;
        int           baseColumns = -1;  // -1: nothing kept
        bool          reads       = false;
        int           columns[FormulaKernel::k_MAX_READS];
    };

    struct ComputedColumn {
        std::pmr::string name;
        FormulaPtr       formula;
        StoredBaseReads  storedBaseReads;
    };

    // The columns of `base` (observed while the view lives, released
    // through its deleter at destruction) and no computed column.
    explicit WorksheetViewTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                                           kyrma::Allocator *basicAllocator = nullptr);
    WorksheetViewTableTransformer(const WorksheetViewTableTransformer &) = delete;
    WorksheetViewTableTransformer &
    operator=(const WorksheetViewTableTransformer &) = delete;
    ~WorksheetViewTableTransformer() override;

    // ---- tukp::Table
    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override { return d_cells.numRows(); }
    int  numColumns() const override { return d_schema.numColumns(); }
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // ---- tukp::TableObserver
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override;

    // ---- tukpi::TableTransformerPartialImp and TableObserverPartialImp
    // The base's write of the one cell (`row`, `column`), outside a
    // transaction or as a transaction's only change, processed as its event
    // would be (`takeOneCell`).
    bool takeBaseCell(int row, int column, const tukpi::CellSource &source) override;
    bool takeTransactionCell(const tukp::Table *table, int row, int column) override;
    // The base's transaction of the cell writes `cells`, processed as its
    // merged event would be, where that event's one pass of a leaf column
    // would run with nobody to see the view's event
    // (`refreshScatteredLeafColumn`); false, nothing done, otherwise.
    bool takeTransactionCells(const tukp::Table *table, tukt::Span<tukt::CellRange> cells) override;

    // ---- jatx::Resolver: column names as sequences; row, rows, col, cols
    int resolveVariable(jatx::VariableGetter *getter, const char *name) override;
    int resolveFunction(jatx::FunctionHandler *handler,
                        const char            *name,
                        int                    count) override;

    // ---- the operations of the script classes
    // Appends the computed column `name` with `formulaText`, computes every
    // cell and emits the column insert.
    void appendColumn(std::string_view name, std::string_view formulaText);
    // Inserts `count` computed columns without formulas at view column
    // `position` (B to numColumns()); -1 (nothing changes) when out of range.
    int insertColumns(int position, const tukp::ColumnInfo *columns, int count);
    // Gives computed column `column` the formula `formulaText`; its cells
    // with static values keep them.  -1 (nothing changes) for a column that
    // is not computed.
    int setColumnFormula(int column, std::string_view formulaText);

    // ---- the cells
    // The value of (row, column) for a formula, owned by the caller (from
    // `allocator`): a cell that is not valid is computed without being
    // stored or observed.
    kemd::Datum sequenceValue(int row, int column, kyrma::Allocator *allocator) const;
    // Clears the valid flag of the cells that read the cells of
    // `rectangle` in their row, and of theirs in turn; adds to `*changes`
    // (when not null) the observed ones with a formula.
    void invalidateDependants(const tukt::CellRange &rectangle,
                              tukxi::CellUpdateSet  *changes);
    // Clears the valid flag of the formula cells of the computed columns in
    // [`firstColumn`, `endColumn`) whose formulas read any of `reads`
    // (`Formula::PositionRead` bits), and invalidates their dependants;
    // adds to `*changes` the observed ones.
    void invalidatePositionReaders(unsigned              reads,
                                   int                   firstColumn,
                                   int                   endColumn,
                                   tukxi::CellUpdateSet *changes);

    int                     numBaseColumns() const { return d_baseColumns; }

    // Whether the formula of computed column `column` reads only cells of
    // the stored base at the row computed (their columns then in
    // `columns`), as kept (`kept`) or worked out afresh; for the tests.
    bool readsStoredBaseAlone(int column, int *columns, bool kept);
    int                     numComputedColumns() const { return int(d_columns.size()); }
    const ComputedColumn   &computedColumn(int index) const { return d_columns[index]; }
    // The flags of the cell of view column `column` (computed) in `row`.
    unsigned                cellFlags(int row, int column) const;

    // The row being computed, of the view `view` ("row()" and ".").
    static int currentRowOf(const void *view);

    // Whether `name` is one of the view's functions of no argument: ".",
    // "row", "rows", "col", "cols" (any case).
    static bool isViewFunction(std::string_view name);

  private:
    typedef std::pmr::unordered_map<std::pmr::string,
                                    std::pmr::unordered_set<std::pmr::string>>
        Dependants;

    bool inRange(int row, int column) const
    {
        return row >= 0 && row < numRows() && column >= 0 && column < numColumns();
    }
    Cell &cell(int row, int column) const
    {
        return d_cells.at(row, column - d_baseColumns);
    }
    // The formula of computed view column `column`.  Computed columns are
    // never removed and a formula changes only its text, so the formula
    // lives as long as the view.
    Formula &columnFormula(int column) const
    {
        return *d_columns[std::size_t(column - d_baseColumns)].formula;
    }
    // Evaluates `cell`'s formula for (row, column) into `*result`; a cell
    // already evaluating answers the cycle error instead.  False when the
    // value is an error of the nesting limit (at any depth below): it is
    // not to be kept as valid.
    bool evaluateCell(kemd::ManagedDatum *result, Cell *cell, int row, int column) const;
    // Asks for the cells of row `row` (none when out of range) ahead of
    // their use: the scattered rows of a change to a long view miss the
    // cache each.  These three are always inlined: split off on their own,
    // a function that only asks the memory counts as one without effect,
    // and its calls are dropped.
    [[gnu::always_inline]] void prefetchRow(int row) const;
    // Prefetches the rows of `rectangles` some places ahead of `index`;
    // `withBase`, the base's cells of that row too (its first and last: a
    // narrow base's whole row) when the base is a basic table: a recomputed
    // cell's formula reads its row of the base, and the scattered rows of a
    // long table come from the far caches each.
    [[gnu::always_inline]] void prefetchAhead(tukt::Span<tukt::CellRange> rectangles,
                                              std::size_t                 index,
                                              bool withBase = false) const;
    // `prefetchRow(row)`, and with `withBase` the base's cells of the row
    // as `prefetchAhead` asks for them.
    [[gnu::always_inline]] void prefetchCells(int row, bool withBase) const;
    // The base's cells of row `row` as `prefetchAhead` asks for them (when
    // the base is a basic table).
    [[gnu::always_inline]] void prefetchBaseRow(int row) const;
    // Brings the cell up to date and marks it observed (a getValue read).
    const kemd::Datum &readCell(kemd::ManagedDatum *buffer, int row, int column) const;

    void addDependencies(const Formula &formula, const std::pmr::string &name);
    void removeDependencies(const Formula &formula, const std::pmr::string &name);
    // `invalidateDependants` of every rectangle of `rectangles`, appending
    // the observed cells (when `observed` is not null) as one-cell
    // rectangles, each once.
    void invalidateDependants(tukt::Span<tukt::CellRange>        rectangles,
                              std::pmr::vector<tukt::CellRange> *observed);
    // The offset in `d_dependantColumns` of the computed columns that read
    // view column `column` in their row (ended by -1), looked up once
    // until `forgetDependantColumns`.  Inline: an invalidation asks for
    // every cell it reaches.
    int dependantsOffset(int column)
    {
        const int offset = keptForColumn(d_dependantOffsets, column);
        return offset >= 0 ? offset : lookUpDependants(column);
    }
    // What `cache` keeps for `column`: -1 where it keeps nothing (not laid
    // out for the current columns, or the column not looked up).
    int keptForColumn(const std::pmr::vector<int> &cache, int column) const
    {
        return cache.size() == std::size_t(d_schema.numColumns()) ? cache[std::size_t(column)]
                                                                  : -1;
    }
    // Lays `*cache` out for the current columns, nothing kept, unless it
    // is already.
    void layOutForColumns(std::pmr::vector<int> *cache) const
    {
        if (cache->size() != std::size_t(d_schema.numColumns())) {
            cache->assign(std::size_t(d_schema.numColumns()), -1);
        }
    }
    // `dependantsOffset` of a column not looked up since the last change.
    int lookUpDependants(int column);
    // What a write of one cell of view column `column` reaches, looked up
    // once until `forgetDependantColumns`: `k_NO_READER` (no computed
    // column reads it in its row), `k_NOT_ONE` (more than one does, or one
    // that another reads in turn: the queue orders them), else the one
    // reader's column; with `k_BASE_ROW_ONLY` added when `column` is a
    // computed column that reads only its base row (`readsOnlyBaseRow`).
    static constexpr int k_NO_READER     = 0x0FFFFFFF;
    static constexpr int k_NOT_ONE       = 0x0FFFFFFE;
    static constexpr int k_READER_MASK   = 0x0FFFFFFF;
    static constexpr int k_BASE_ROW_ONLY = 0x10000000;
    int oneCellPlan(int column)
    {
        const int plan = keptForColumn(d_oneCellPlans, column);
        return plan >= 0 ? plan : lookUpOneCellPlan(column);
    }
    // `oneCellPlan` of a column not looked up since the last change.
    int lookUpOneCellPlan(int column);
    // Drops the looked-up dependants: names or formulas changed.
    void forgetDependantColumns();
    // Appends the computed columns whose formulas read view column
    // `column` in their row (none unless it is the first of its name).
    void dependantColumns(int column, std::pmr::vector<int> *out) const;
    // Makes one sequence per view column, then binds every compiled
    // computed formula again (except `skip`).
    void rebindFormulas(const Formula *skip = nullptr);
    void syncSequences();

    void emitCellUpdates(tukxi::CellUpdateSet *changes, tukt::Span<tukt::IndexRange> columnInserts);

    // Base event steps.
    void applyColumnDeletes(tukt::Span<tukt::IndexRange> deletes, tukxi::CellUpdateSet *invalid);
    void applyColumnMoves(tukt::Span<tukt::IndexMove> moves, tukxi::CellUpdateSet *invalid);
    void applyColumnInserts(tukt::Span<tukt::IndexRange> inserts, tukxi::CellUpdateSet *invalid);
    void applyRowChanges(const tukt::TableEvent &event, tukxi::CellUpdateSet *invalid);
    // Brings the observed cells of `rectangles` up to date and appends
    // those whose value changed to `*output` as one-cell rectangles, each
    // after the rectangles of `given` (those with cells) that start before
    // it by row, then column; the rest of `given` after them all.  The
    // old values compared come from `scratch` (the event's arena).
    void recompute(tukt::Span<tukt::CellRange>        rectangles,
                   tukt::Span<tukt::CellRange>        given,
                   std::pmr::vector<tukt::CellRange> *output,
                   kyrma::Allocator                  *scratch);
    // The invalidation of a write of one cell (the usual edit) whose
    // column at most one computed column reads in its row, read in its row
    // by none: -1, changing nothing, for any other `rectangles`; otherwise
    // the invalidation done, 1 with the dependant's cell in `*reached` when
    // it is observed (the queue of `invalidateDependants` would give it
    // alone), else 0.
    int invalidateOneCellWrite(tukt::Span<tukt::CellRange> rectangles,
                               tukt::CellRange            *reached);
    // `invalidateOneCellWrite` of the write of the one cell (`row`,
    // `column`).
    int invalidateOneCell(int row, int column, tukt::CellRange *reached);
    // `processEvent` of an event of the base's one written cell (`row`,
    // `column`), without the event, when at most one computed column
    // depends on the cell, and true; false, nothing done, otherwise and
    // while the view is instrumented.  The band mark and moves version of
    // such an event change nothing here.
    bool takeOneCell(int row, int column);
    // The rest of `processEvent` for an event whose cell updates are
    // `written`, one cell, after `invalidateOneCellWrite` gave `count` (0
    // or 1) and `reached`: the reached cell recomputed as `recompute` does
    // it, and the written and recomputed cells (at most two) emitted as the
    // general path emits them, with no arena made unless the event is seen.
    void translateOneCellWrite(tukt::Span<tukt::CellRange> written,
                               const tukt::CellRange      &reached,
                               int                         count);
    // Its parts: the reached cell recomputed when `count` is 1 and it is
    // an observed formula cell (whether its value changed), then the event
    // emitted unless it is unseen.
    bool refreshReachedCell(const tukt::CellRange &reached, int count);
    void finishOneCellWrite(tukt::Span<tukt::CellRange> written,
                            const tukt::CellRange      &reached,
                            bool                        changed);
    // Its event, seen: the written cells and the reached one when it
    // `changed`.  Apart, so that an unseen write's frame holds no arena.
    [[gnu::noinline]] void emitOneCellWrite(tukt::Span<tukt::CellRange> written,
                                            const tukt::CellRange      &reached,
                                            bool                        changed);
    // The invalidation of `rectangles` (a base update of many cells) when
    // no computed column reading one of their columns in its row is read
    // in its row in turn: each cell reached is found from the written one,
    // with no queue.  -1, changing nothing, for any other `rectangles`;
    // otherwise the invalidation done and 0, the observed formula cells
    // reached appended to `*observed` as one-cell rectangles (a cell that
    // two rectangles reach may come twice: the normalisation after names it
    // once, as it answers the same for any order).
    int invalidateLeafReaders(tukt::Span<tukt::CellRange>        rectangles,
                              std::pmr::vector<tukt::CellRange> *observed);

    // The reader's column of `rectangles` (a base update of many cells)
    // when they are of one base column, in row order without overlap, and
    // the column is read in their row by one computed column that no
    // column reads in its row in turn: the reached cells are of that
    // column, in row order.  -1 for any other `rectangles`.  Changes
    // nothing.
    int leafReader(tukt::Span<tukt::CellRange> rectangles);
    // The reader's column of base column `column` as `leafReader` finds
    // it, else -1.
    int leafReaderOf(int column);
    // `leafReader` of a transaction's written `cells` (inside the rows, as
    // the base wrote them) in any order, overlapping or not: the cells of
    // one base column, whose `leafReaderOf`; else -1.
    int scatteredLeafReader(tukt::Span<tukt::CellRange> cells);
    // `refreshLeafColumn` of the normalised `cells` (of the base column
    // whose `scatteredLeafReader` is `column`, which reads only its base
    // row) outside any evaluation, with nothing listed, and the number of
    // distinct cells: the reached cells are marked and computed in the
    // order the cells came, each once (no cell computed sees another).
    // The old values compared come from `scratch`.
    std::int64_t refreshScatteredLeafColumn(int                         column,
                                            tukt::Span<tukt::CellRange> cells,
                                            kyrma::Allocator           *scratch);
    // A walk over a transaction's cells of one computed column (`cells`,
    // at `stride`) that marks each cell once with `pass`, stopped and
    // resumed between runs of cells to compute: the rectangles from
    // `next` up to `end`, the rows from `row` up to `rowEnd` of the one
    // before, and the count of distinct cells reached so far.
    struct MarkWalk {
        const tukt::CellRange *next     = nullptr;
        const tukt::CellRange *end      = nullptr;
        Cell                  *cells    = nullptr;
        std::size_t            stride   = 0;
        std::uint16_t          pass     = 0;
        int                    row      = 0;
        int                    rowEnd   = 0;
        std::int64_t           distinct = 0;
    };
    // Marks the cells of `*walk` (invalid, reached) until
    // `FormulaKernel::k_RUN_ROWS` of them are observed formula cells to
    // compute or the cells end: those cells in `targets` and their rows in
    // `rows`, in the order reached, and their number (0: the walk is done).
    static int markCells(MarkWalk *walk, int *rows, Cell **targets);
    // Whether the rows of `formula` may run as its kernel's runs of rows
    // over the stored base: every read of the kernel is of a base column
    // at the row computed (its columns then in `columns`).
    bool readsStoredBaseRows(Formula &formula, int *columns) const;
    // `readsStoredBaseRows` of computed column `column`'s formula as
    // kept in its `StoredBaseReads`, worked out again only when what it
    // depends on changed: its columns, or null where it answers false.
    const int *storedBaseReads(int column);
    // `refreshBaseRowCell` of the observed formula cells `targets` of
    // column `column` at `rows` (`count` of them, at most
    // `FormulaKernel::k_RUN_ROWS`), whose `formula` reads the base columns
    // `columns` (`readsStoredBaseRows`): one run of the kernel for all,
    // a row it hands over computed by the formula; bit `j` of the answer
    // set where the cell of `rows[j]` changed.
    std::uint32_t refreshBaseRows(int         column,
                                  Formula    &formula,
                                  const int  *columns,
                                  const int  *rows,
                                  Cell *const *targets,
                                  int         count,
                                  kemd::ManagedDatum *old);
    // The invalidation of `rectangles`, whose `leafReader` is `reader`
    // (as `invalidateLeafReaders` does it), the rows of the reader's
    // observed formula cells reached appended to `*rows` in order.
    void invalidateLeafColumn(int                         reader,
                              tukt::Span<tukt::CellRange> rectangles,
                              std::pmr::vector<int>      *rows);
    // Whether a cell of computed column `column` reads no cell but those of
    // base columns in its own row: computing it can see no other cell of
    // the view, up to date or not.
    bool readsOnlyBaseRow(int column) const;
    // `invalidateLeafColumn` and then `recomputeColumn` of its rows in one
    // pass, each cell brought up to date as it is invalidated, for the
    // reader `column` of `rectangles` (`leafReader`) when it reads only its
    // base row (`readsOnlyBaseRow`): no cell computed sees another, so the
    // order of the two changes of other cells is not seen.  With `output`
    // null the changed cells are not listed.
    void refreshLeafColumn(int                                column,
                           tukt::Span<tukt::CellRange>        rectangles,
                           std::pmr::vector<tukt::CellRange> *output,
                           kyrma::Allocator                  *scratch);
    // `recompute` of the cells of column `column` at `rows` (ascending):
    // the cells the normalisation of their one-cell rectangles would list
    // in this order.
    void recomputeColumn(int                                column,
                         tukt::Span<int>                    rows,
                         tukt::Span<tukt::CellRange>        given,
                         std::pmr::vector<tukt::CellRange> *output,
                         kyrma::Allocator                  *scratch);
    // Brings the observed cell (`row`, `column`) up to date, keeping its
    // old value in `*old`; true when its value changed (then reported:
    // no longer observed).
    bool refreshObserved(Cell *target, int row, int column, kemd::ManagedDatum *old);
    // `refreshObserved` with the cell's value computed by `evaluate()`
    // (whether it is sound, not of the nesting limit).
    template <class EVALUATE>
    bool refreshObservedBy(Cell *target, kemd::ManagedDatum *old, const EVALUATE &evaluate);
    // The flags of a refreshed cell: valid if `sound`, still observed
    // unless its value `changed`.
    static unsigned refreshedFlags(bool sound, bool changed);
    // `refreshObserved` of a cell of computed column `column` whose formula
    // reads only its base row (`readsOnlyBaseRow`), outside any
    // evaluation: computed by `formula` alone, with no cycle mark, depth or
    // position to give back (it cannot meet itself nor nest).
    bool refreshBaseRowCell(Cell               *target,
                            int                 row,
                            int                 column,
                            Formula            &formula,
                            kemd::ManagedDatum *old);
    // `refreshBaseRowCell` of the one cell of a write: when `formula` reads
    // the stored base alone (`readsStoredBaseRows`), its kernel run on the
    // row's cells loaded in line, as `refreshBaseRows` loads them, with no
    // call for a read; a row it hands over computed by the formula.
    bool refreshOneBaseRowCell(Cell               *target,
                               int                 row,
                               int                 column,
                               Formula            &formula,
                               kemd::ManagedDatum *old);
    // The number `value` the kernel computed for the observed cell
    // `target` kept as `Formula::evaluate` keeps it, the flags refreshed
    // as `refreshBaseRowCell` refreshes them; true when it changed.
    bool keepComputed(Cell *target, double value, kemd::ManagedDatum *old);

    kyrma::ManagedPtr<tukp::Table>                 d_base;
    // The base when it is a basic table, whose cells can be asked for
    // ahead of their reads (nothing is read or counted); else null.
    const tukb::BasicTable                        *d_basicBase_p;
    // The base when it is a basic table itself (no type derived from it),
    // whose reads are its stored cells: a formula's read of a base cell
    // takes the cell without the virtual read; else null.
    const tukb::BasicTable                        *d_storedBase_p;
    tukpi::ColumnSet                               d_schema;
    int                                            d_baseColumns;
    jatx::SimpleResolver                           d_builtins;
    WorksheetViewTableTransformer_BuiltinResolver  d_builtinStage;
    jatx::StackResolver                            d_resolvers;
    std::pmr::vector<std::unique_ptr<ColumnSequence>> d_sequences;
    std::pmr::vector<ComputedColumn>               d_columns;
    mutable WorksheetViewCells                     d_cells;
    mutable int                                    d_currentRow;
    mutable int                                    d_currentColumn;
    mutable int                                    d_evaluationDepth;
    mutable bool                                   d_nestingExceeded;
    Dependants                                     d_dependants;
    // What `dependantColumns` gave each column (-1: not asked yet), as
    // offsets into one list.
    std::pmr::vector<int>                          d_dependantOffsets;
    std::pmr::vector<int>                          d_dependantColumns;
    // What `oneCellPlan` gave each column (-1: not asked yet).
    std::pmr::vector<int>                          d_oneCellPlans;
    // The cells queued by the running invalidation: row << 32 | column.
    std::pmr::vector<std::uint64_t>                d_invalidationQueue;
};

}  // namespace tuzw

#endif
