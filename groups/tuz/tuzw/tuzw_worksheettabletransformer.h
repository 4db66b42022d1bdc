#ifndef INCLUDED_TUZW_WORKSHEETTABLETRANSFORMER
#define INCLUDED_TUZW_WORKSHEETTABLETRANSFORMER

// A writable table of two blocks of columns: the columns of an optional
// base table, read through and kept in step with its events, and worksheet
// columns whose cells hold formulas or static values, kept in an embedded
// worksheet.  Formulas see the base columns by name (as array sources:
// "price[row]"), the table's column count as "cols()", their own column's
// index as "col()", and the table's named variables.
//
// Recalculation is lazy and batched: the worksheet reports the cells it
// invalidates, the table records each with the value it held and keeps
// answering reads with that value, and cell updates are announced only
// when the record is flushed: in `compute` (the environment's pass; only
// cells whose value changed), with the table's own edits, and with the
// translation of base events.  While the base has announced an event that
// has not arrived yet every read answers "#CYCLE".
//
// Column layout (W worksheet columns, B base columns): with worksheet
// columns first, 0..W-1 are worksheet columns and W..W+B-1 base columns;
// otherwise 0..B-1 are base columns and B..B+W-1 worksheet columns.
// Operations that take a worksheet column do not check it; callers test
// `isBaseColumn` first.
//
// Thread safety: the script thread only.
//
//   tuzw::WorksheetTableTransformer table(&neighborhood, namespaceId, 1,
//                                         false, allocator, std::move(base));
//   table.setColumnFormula(table.numColumns() - 1, "price[row] * 2");
//   table.compute(nullptr);   // announces the cells whose value changed

#include <tuzw_worksheettabletransformerwindowwriter.h>

#include <tuzz_lumoenvironmentcomputable.h>

#include <ryhqiv_arraysource.h>
#include <ryhqiv_arrayvariable.h>
#include <ryhqiv_columncontainer.h>
#include <ryhqiv_functionvariable.h>
#include <ryhqiv_columnformula.h>
#include <ryhqiv_worksheet.h>

#include <rywqiv_compilerresolver.h>
#include <rywqiv_namespace.h>
#include <rywqiv_variable.h>

#include <tukpi_columnset.h>
#include <tukpi_tableobserverpartialimp.h>
#include <tukpi_tablepartialimp.h>

#include <tukp_columntype.h>
#include <tukp_mutabletable.h>

#include <tukt_cellrange.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ryhqiv {
class Formula;
class Neighborhood;
}

namespace tukxi {
class CellUpdateSet;
}

namespace tukb {
class BasicTable;
}

namespace tukp {
struct TableStatistics;
}

namespace tuzw {

class WorksheetTableTransformer
: public tukpi::TablePartialImp<tukp::MutableTable>
, public tukpi::TableObserverPartialImp
, public rywqiv::Variable
, public ryhqiv::ArrayVariable
, public ryhqiv::ColumnContainer
, public tuzz::LumoEnvironmentComputable
, public ryhqiv::Worksheet_Listener
, public ryhqiv::WorksheetResolutionOverride {
  public:
    // "col" of one column and "cols" of the table: an impure variable
    // whose value is a column index or count, with per-column statistics.
    class ColumnFunction : public ryhqiv::FunctionImpureVariable,
                           public rywqiv::Variable {
      public:
        ColumnFunction(int value, kyrma::Allocator *basicAllocator);
        ColumnFunction(const ColumnFunction &)            = delete;
        ColumnFunction &operator=(const ColumnFunction &) = delete;
        // Tells every dependant the variable is gone.
        ~ColumnFunction() override;

        void addListener(ryhqiv::FunctionImpureVariable_ChangeListener *listener) override;
        void removeListener(
            ryhqiv::FunctionImpureVariable_ChangeListener *listener) override;
        int  arity() const override { return 0; }
        bool evaluate(kemd::ManagedDatum *result,
                      const kemd::Datum  *arguments,
                      std::size_t         count) override;

        // Stores `value` and tells every dependant, in set order.
        void setIndex(int value);

        int          value() const { return d_value; }
        bool         immediateCompute() const { return d_immediateCompute; }
        void         setImmediateCompute(bool flag) { d_immediateCompute = flag; }
        std::int32_t cellComputes() const { return d_cellComputes; }
        std::int32_t cellEmits() const { return d_cellEmits; }
        std::int64_t computeTime() const { return d_computeTime; }  // ns
        void         countCompute() { ++d_cellComputes; }
        void         countEmit() { ++d_cellEmits; }
        void         addComputeTime(std::int64_t ns) { d_computeTime += ns; }

      private:
        int                                                     d_value;
        std::pmr::set<ryhqiv::FunctionImpureVariable_ChangeListener *> d_listeners;
        bool                                                    d_immediateCompute = false;
        std::int32_t                                            d_cellComputes     = 0;
        std::int32_t                                            d_cellEmits        = 0;
        std::int64_t                                            d_computeTime      = 0;
    };

    // A base column as an array source for formulas.
    struct Column : public rywqiv::Variable, public ryhqiv::ArraySource {
        Column(WorksheetTableTransformer *owner,
               int                        tableColumn,
               kyrma::Allocator          *basicAllocator);
        Column(const Column &)            = delete;
        Column &operator=(const Column &) = delete;
        // Tells every listener the source is gone.
        ~Column() override;

        std::uint32_t size() const override;
        void          value(ryhzx::Value     *result,
                            kyrma::Allocator *allocator,
                            std::uint32_t     index,
                            bool              previous) override;
        void addListener(ryhqiv::ArraySource_Listener *listener) override;
        void removeListener(ryhqiv::ArraySource_Listener *listener) override;
        bool number(double           *number,
                    ryhzx::Value     *result,
                    kyrma::Allocator *allocator,
                    std::uint32_t     index,
                    bool              previous) override;
        // Over a basic base table, between its events: its cells straight
        // from their rows.
        bool readAhead(ryhqiv::ArraySourceAhead *state,
                       double                   *numbers,
                       std::uint8_t             *isNumber,
                       std::uint32_t             first,
                       std::uint32_t             count,
                       bool                      previous) override;
        // `readAhead` of the rows at `indexes`, wherever they lie.
        bool readAheadAt(ryhqiv::ArraySourceAhead *state,
                         double                   *numbers,
                         std::uint8_t             *isNumber,
                         const std::uint32_t      *indexes,
                         std::uint32_t             count,
                         bool                      previous) override;
        // Over a basic base table whose rows lie at one stride, between its
        // events: where its cells lie, while the base keeps them there and
        // this column reads the same base column.
        bool keepCells(ryhqiv::ArraySourceCells *cells, bool previous) override;
        // The base, when this column's cells can be read ahead from it now
        // (into `*column`, the base's column), else null.
        const tukb::BasicTable *aheadBase(int *column) const;
        // `*state` as it keeps cells read ahead from `base` now.
        void keepAhead(ryhqiv::ArraySourceAhead *state, const tukb::BasicTable *base) const;
        // Asks the memory for `column`'s cells of the `count` rows from
        // `first` of `base`, when they are inside and lie at one stride.
        static void prefetchRun(const tukb::BasicTable *base,
                                int                     column,
                                int                     first,
                                int                     count);

        // The bytes between two prefetches: one asks for a cache line.
        static constexpr std::size_t k_CACHE_LINE = 64;

        // The column's one listener when it is a column formula's
        // connection, else null (none, several, or another kind).
        ryhqiv::ColumnSourceConnection *soleConnection() const { return d_soleConnection_p; }

        kyrma::Allocator                 *d_allocator_p;
        int                               d_tableColumn;
        WorksheetTableTransformer        *d_owner_p;
        ryhqiv::ArraySourceListeners      d_listeners;
        ryhqiv::ColumnSourceConnection   *d_soleConnection_p = nullptr;
        std::pmr::string                  d_name;
    };

    // The resolver of the table's variables' formulas: the embedded
    // worksheet's own override facet, which asks the table first.
    class VariableResolver : public rywqiv::CompilerResolver {
      public:
        explicit VariableResolver(ryhqiv::Worksheet *worksheet)
        : d_worksheet_p(worksheet)
        {}
        rywqiv::Variable *resolveName(std::string_view name) override;
        rywqiv::Variable *resolveColumn(const ryhqiv::syntax::Variable &variable,
                                        std::uint32_t column) override;

      private:
        ryhqiv::Worksheet *d_worksheet_p;
    };

    // `initialWorksheetColumns` worksheet columns beside the columns of
    // `base` (may be empty), as many rows as `base` has; formulas resolve
    // global names in `namespaceId` of `neighborhood` (not owned).
    WorksheetTableTransformer(ryhqiv::Neighborhood          *neighborhood,
                              rywqiv::Namespace::Id          namespaceId,
                              int                            initialWorksheetColumns,
                              bool                           worksheetColumnsFirst,
                              kyrma::Allocator              *basicAllocator,
                              kyrma::ManagedPtr<tukp::Table> base);
    WorksheetTableTransformer(const WorksheetTableTransformer &) = delete;
    WorksheetTableTransformer &operator=(const WorksheetTableTransformer &) = delete;
    ~WorksheetTableTransformer() override;

    // ---- tukp::Table
    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override;
    int  numColumns() const override;
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int                 column) const override;
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // ---- tukp::MutableTable
    void appendRows(int count) override;
    void insertRows(kyrma::ManagedPtr<tukp::WindowWriter> *writer,
                    const tukt::IndexRange                &rows) override;
    void insertRows(const tukt::IndexRange &rows) override;
    void moveRows(const tukt::IndexMove &move) override;
    void moveRows(tukt::Span<tukt::IndexRange> order) override;
    void removeRows(const tukt::IndexRange &rows) override;
    void insertCols(int position, const tukp::ColumnInfo *columns, int count) override;
    void insertCols(const tukt::IndexRange &columns) override;
    void moveCols(const tukt::IndexMove &move) override;
    void moveCols(tukt::Span<tukt::IndexRange> order) override;
    void removeCols(const tukt::IndexRange &columns) override;
    void windowWriter(kyrma::ManagedPtr<tukp::WindowWriter> *writer,
                      const tukt::CellRange                 &window) override;

    // ---- tukp::TableObserver
    void setEventPending(const tukp::Table *table) override;
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override;

    // ---- tukpi::TableObserverPartialImp
    // The base's transaction whose one change was the write of the cell
    // (`row`, `column`), processed as its event would be, without the
    // event; false, nothing done, while the table is instrumented.
    bool takeTransactionCell(const tukp::Table *table, int row, int column) override;
    // The base's transaction whose only changes were the writes of the
    // cells `cells`, processed as its event would be, without the event;
    // false, nothing done, unless the event would go to nobody and the
    // cells are distinct single cells of one base column whose one
    // listener only marks cells listed (where the order of the rows told
    // is not seen).
    bool takeTransactionCells(const tukp::Table *table, tukt::Span<tukt::CellRange> cells) override;

    // ---- ryhqiv::ArrayVariable and ryhqiv::ColumnContainer
    std::uint32_t     columnCount() const override;
    rywqiv::Variable *column(std::uint32_t index) override;
    rywqiv::Variable *column(std::string_view name) override;

    // ---- tuzz::LumoEnvironmentComputable
    void compute(tuzz::LumoEnvironmentErrorSink *errorSink) override;

    // ---- ryhqiv::Worksheet_Listener
    void worksheetChanged(ryhqiv::Worksheet             *worksheet,
                          const ryhqiv::ChangeRectangle *rectangles,
                          std::size_t                    count) override;

    // ---- ryhqiv::WorksheetResolutionOverride
    rywqiv::Variable *resolveName(std::uint32_t worksheetColumn,
                                  std::string_view name) override;
    rywqiv::Variable *resolveColumn(std::uint32_t column) override;
    rywqiv::Variable *resolveName(std::string_view name) override;

    // ---- cell and column edits (table columns naming worksheet columns)
    void setCellFormula(int row, int column, const char *text);
    void setCellValue(int row, int column, const kemd::Datum &value);
    void clearCell(int row, int column);
    void setColumnFormula(int column, const char *text);
    void setCellVariable(std::string_view name, const char *text);
    void setColumnInfo(int column, std::string_view name, tukp::ColumnType type);
    void setColumnImmediateCompute(int column, bool flag);

    // ---- queries
    int  cachedColumnIndex(std::string_view name);
    void getCellFormula(std::string *result, int row, int column) const;
    void getColumnFormula(std::string *result, int column) const;
    bool isWorksheetColumn(int column) const;
    // Inline, and without the virtual column count: every cell read asks.
    bool isBaseColumn(int column) const
    {
        return d_worksheetColumnsFirst
                   ? column >= numWorksheetColumns()
                         && column < numWorksheetColumns() + d_baseColumns
                   : column < d_baseColumns;
    }
    // The variable's value into `*result`, or null when there is none.
    kemd::ManagedDatum *getVariableValue(kemd::ManagedDatum *result,
                                         std::string_view    name);
    void getVariables(std::set<std::string> *result) const;
    // Each variable's name with its formula text, in name order.
    void getVariables(std::map<std::string, std::string> *result) const;
    std::int32_t columnComputes(int column) const;
    std::int32_t columnEmits(int column) const;
    std::int64_t columnComputeTime(int column) const;  // nanoseconds
    bool         immediateCompute() const { return d_immediateCompute; }
    bool         isBasePending() const { return d_basePending; }

    // Applies triple-form `moves` to `*vector` (rotations, or one rebuild
    // when the moves would cost too much as rotations), whose elements move
    // in blocks of `stride` (a block per index of the moves).
    template <class ELEMENT>
    static void permuteByMoves(std::pmr::vector<ELEMENT>  *vector,
                               tukt::Span<tukt::IndexMove> moves,
                               std::size_t                 stride = 1);

    // Whether `event` changes no row and no column, only cells: such an
    // event translates without the structural machinery.
    static bool updatesCellsOnly(const tukt::TableEvent &event);

    // `tukxi::CellUpdateUtil::normalize` of translated cell updates, with
    // scratch from `scratch`, except where its answer is the input or the
    // merge of its two runs: one-row rectangles in row order, each apart
    // from the next in its row or on rows apart (the usual translation,
    // the base's cells and then their dependants).
    static void normalizeUpdates(std::pmr::vector<tukt::CellRange> *cells,
                                 kyrma::Allocator                  *scratch);

    // Whether `moves` over `size` elements are cheaper applied in one
    // rebuild than as rotations.
    static bool preferRebuild(int size, tukt::Span<tukt::IndexMove> moves);

    // The old position of every position after `moves` over `size`
    // elements.
    static void orderAfterMoves(std::pmr::vector<int>      *order,
                                int                         size,
                                tukt::Span<tukt::IndexMove> moves);

  private:
    typedef std::shared_ptr<ColumnFunction> ColumnFunctionPtr;
    typedef std::shared_ptr<Column>         ColumnPtr;
    typedef std::pmr::unordered_map<std::uint64_t, kemd::ManagedDatum> DirtyCells;

    static std::uint64_t cellKey(int worksheetColumn, int row)
    {
        return std::uint64_t(std::uint32_t(worksheetColumn)) << 32
               | std::uint32_t(row);
    }

    int numWorksheetColumns() const { return int(d_worksheet.columnCount()); }
    int baseColumnOf(int column) const
    {
        return d_worksheetColumnsFirst ? column - numWorksheetColumns() : column;
    }
    int worksheetColumnOf(int column) const
    {
        return d_worksheetColumnsFirst ? column : column - d_baseColumns;
    }
    int tableColumnOfWorksheet(int worksheetColumn) const
    {
        return d_worksheetColumnsFirst ? worksheetColumn
                                       : worksheetColumn + d_baseColumns;
    }
    int tableColumnOfBase(int baseColumn) const
    {
        return d_worksheetColumnsFirst ? baseColumn + numWorksheetColumns()
                                       : baseColumn;
    }
    bool inRange(int row, int column) const;


    ColumnFunctionPtr makeColumnFunction(int value);
    ColumnPtr         makeColumn(int tableColumn);

    // The column bookkeeping (table coordinates).
    void onColumnsInserted(int start, int count);
    void onColumnsRemoved(int start, int count);
    void reindexColumnsFrom(int column);

    // Dirty cells and their announcement.
    void flushDirtyCells(tukxi::CellUpdateSet *changes);
    // Hands every listed and dirty cell, as a one-cell rectangle, to
    // `add`, and forgets them; while changes are unknown
    // (`d_changesUnknown`), the whole table as well.
    template <class ADD>
    void drainDirtyCells(const ADD &add);
    void emitDirtyCells(tukxi::CellUpdateSet *changes);
    void emitCellChange(const tukt::CellRange &rectangle);
    void emitChanges(tukt::TableEventBuilder *builder, tukxi::CellUpdateSet *changes);
    void collectChangedCells(std::pmr::vector<tukt::CellRange> *out,
                             tuzz::LumoEnvironmentErrorSink    *errorSink);
    // The cell into `*result`; its datum (the worksheet's answer returned
    // as it is: a reader's last call is a jump).
    const kemd::Datum *worksheetCellDatum(kemd::ManagedDatum *result,
                                          int                 row,
                                          int                 worksheetColumn) const
    {
        // The lookup apart: the usual read, with no change waiting, saves no
        // registers for it, and is inline in its readers.
        if (!d_dirtyCells.empty()) {
            return dirtyCellDatum(result, row, worksheetColumn);
        }
        return d_worksheet.cellDatum(result, std::uint32_t(row),
                                     std::uint32_t(worksheetColumn));
    }
    // `worksheetCellDatum` while changes wait: the value a change reported
    // for the cell, when there is one.
    [[gnu::noinline]] const kemd::Datum *dirtyCellDatum(kemd::ManagedDatum *result,
                                                        int                 row,
                                                        int worksheetColumn) const;
    // The cell as a read answers it, without counting the read.
    void readCell(kemd::ManagedDatum *result, int row, int column) const;
    // The cell's datum: the base's stored one where it has it, else
    // `*buffer` filled in (valid while both are unchanged).
    const kemd::Datum *cellPtr(kemd::ManagedDatum *buffer, int row, int column) const;
    void markObserversPending();

    // The release actions of the window writer.
    static void finishInsert(void *writer, void *table);
    static void finishWindow(void *writer, void *table);
    static void releaseOnly(void *writer, void *table);
    void handOutWriter(kyrma::ManagedPtr<tukp::WindowWriter> *writer,
                       void (*release)(void *, void *));

    // Base event steps.
    void applyBaseColumnDeletes(const tukt::TableEvent &event, tukxi::CellUpdateSet *changes);
    void applyBaseColumnMoves(tukt::Span<tukt::IndexMove> moves, tukxi::CellUpdateSet *changes,
                              kyrma::Allocator *scratch);
    void applyBaseColumnInserts(const tukt::TableEvent &event, tukxi::CellUpdateSet *changes);
    void applyBaseRowChanges(const tukt::TableEvent &event, tukt::Span<tukt::IndexMove> moves,
                             tukxi::CellUpdateSet *changes, kyrma::Allocator *scratch);
    // Tells the base columns' readers and appends the updated rectangles
    // (table columns; empty ones left out) to `*out`.
    void applyBaseCellUpdates(const tukt::TableEvent            &event,
                              std::pmr::vector<tukt::CellRange> *out);
    // Tells the readers of the base columns of `range` that its cells
    // changed.
    void tellBaseReaders(const tukt::CellRange &range);
    // `tellBaseReaders` of the one cell (`row`, `column`).
    void tellBaseReaderOfCell(int row, int column);
    // The one base column whose readers `tellBaseReaders(range)` tells, or
    // -1 when it tells none or several.
    int soleBaseColumn(const tukt::CellRange &range) const;
    // `tellBaseReaders` of the rectangles of `event` from `first` on while
    // they are of the one base column `column` (a few at most), the
    // listed cells of the i-th ending at `ends[i]` and those with cells
    // counted on `*bases`: told as one run; the rectangle after them.
    std::size_t tellBaseRun(const tukt::TableEvent &event,
                            std::size_t             first,
                            int                     column,
                            std::uint32_t          *ends,
                            std::size_t            *bases);
    // Asks the memory for the worksheet's row of the rectangle a few after
    // the `i`-th of `event`.  Always inlined: split off on its own, a
    // function that only asks the memory counts as one without effect, and
    // its calls are dropped.
    [[gnu::always_inline]] void prefetchAhead(const tukt::TableEvent &event,
                                              std::size_t             i) const;
    // Appends the base's rectangle `range` in table columns to `*out`.
    void appendBaseCells(const tukt::CellRange             &range,
                         std::pmr::vector<tukt::CellRange> *out) const;
    // What `applyBaseCellUpdatesInOrder` did with the cells.
    enum BaseCellsLaidOut { e_IN_ORDER, e_NOT_IN_ORDER, e_UNSEEN };
    // `applyBaseCellUpdates` when no cell was listed or dirty before and
    // the event's rectangles, each followed by the cells its readers
    // listed, are one-row rectangles each apart in order from the next:
    // then those into `*cells` (the normal form), the listed cells drained,
    // and `e_IN_ORDER`; else `e_NOT_IN_ORDER` with `*cells` as
    // `applyBaseCellUpdates` gives it and the cells still listed.  When,
    // the readers told, the translated event would reach nobody
    // (`isEventUnseen`), nothing is laid out: `e_UNSEEN`, `*cells` as it
    // was and the cells still listed.
    BaseCellsLaidOut applyBaseCellUpdatesInOrder(const tukt::TableEvent            &event,
                                                 std::pmr::vector<tukt::CellRange> *cells);
    // What `applyBaseCellUpdatesInOrder` does once the readers of the
    // `bases` rectangles with cells are told, the cells listed for the i-th
    // rectangle ending at `ends[i]`.
    BaseCellsLaidOut layOutBaseCells(const tukt::TableEvent            &event,
                                     const std::uint32_t               *ends,
                                     std::size_t                        bases,
                                     std::pmr::vector<tukt::CellRange> *cells);
    // The interleaving of `applyBaseCellUpdatesInOrder` into `*cells` (of
    // the `bases` rectangles with cells and every listed cell), the cells
    // listed for the i-th rectangle ending at `ends[i]`; false as soon as a
    // rectangle is not apart in order from the one before.
    bool interleaveInOrder(const tukt::TableEvent            &event,
                           const std::uint32_t               *ends,
                           std::size_t                        bases,
                           std::pmr::vector<tukt::CellRange> *cells) const;
    // The translation of an event of cell updates only: no update set
    // and no builder, the cells normalised as the set would give them.
    void translateCellUpdates(const tukt::TableEvent &event, kyrma::Allocator *scratch);
    void buildTranslatedEvent(tukt::TableEventBuilder *out, const tukt::TableEvent &event,
                              int baseColumnsAtMoves);

    // Lists reported cells while a base event is translated; one that
    // is not released turns what it listed into dirty cells and leaves
    // the changes unknown (`keepEventCells`).
    class BaseEventGuard {
      public:
        explicit BaseEventGuard(WorksheetTableTransformer *table);
        BaseEventGuard(const BaseEventGuard &)            = delete;
        BaseEventGuard &operator=(const BaseEventGuard &) = delete;
        ~BaseEventGuard();
        // Requires: every listed cell flushed.
        void release();

      private:
        WorksheetTableTransformer *d_table_p;
    };
    // The rest of `translateCellUpdates` once the cells are `laidOut` into
    // `*cells` (`usual`: nothing was listed or dirty before), the listing
    // under `*inEvent`.
    void finishCellUpdates(const tukt::TableEvent            &event,
                           BaseCellsLaidOut                   laidOut,
                           bool                               usual,
                           std::pmr::vector<tukt::CellRange> *cells,
                           BaseEventGuard                    *inEvent,
                           kyrma::Allocator                  *scratch);
    // `finishCellUpdates` of cells laid out `e_UNSEEN` (no event to make).
    void finishUnseenCellUpdates(BaseEventGuard *inEvent);
    // The end of an unseen event once nothing is listed or dirty: the
    // guard released, the base's announcement spent, the event dropped.
    void endUnseenEvent(BaseEventGuard *inEvent);
    // `translateCellUpdates` of the event of a transaction that wrote the
    // one cell `written` alone (marked a band, version 0), the event made
    // only if the translation is seen.
    void translateOneCellUpdate(const tukt::CellRange &written);
    // The base column of the first of `cells` when its one listener marks
    // cells listed only (so that `takeTransactionCells` may take them if
    // `rawRowsDistinct`), else -1.
    int rawCellsColumn(tukt::Span<tukt::CellRange> cells);
    // For a transaction taken without its event (`takeTransactionCell`,
    // `takeTransactionCells`): what `processEvent` does before its
    // translation, and the event of `numCells` distinct cells counted.
    void beginTakenEvent(std::int64_t numCells);
    // Whether `cells` are single cells of the base column `column` inside
    // the base, their rows distinct.
    bool rawRowsDistinct(tukt::Span<tukt::CellRange> cells, int column);
    // The parts of `translateOneCellUpdate` that need an arena: the general
    // translation, and the event of a seen one once its readers are told
    // under `*inEvent`.  Out of line, so that the usual write's frame is
    // small and the stack its callees touch stays the same few lines.
    [[gnu::noinline]] void translateOneCellUpdateInArena(const tukt::CellRange &written);
    [[gnu::noinline]] void finishSeenOneCellUpdate(const tukt::CellRange &written,
                                                   BaseEventGuard        *inEvent);
    // `compute` once there are dirty cells (out of line for the same
    // reason).
    [[gnu::noinline]] void computeDirtyCells(tuzz::LumoEnvironmentErrorSink *errorSink);
    // `announceEventPending` for a table with observers: apart, so that
    // `setEventPending` of a table with none keeps no frame.
    [[gnu::noinline]] void announcePendingToObservers();
    // `compute` with its instrumentor's scope and timer: apart, so that
    // the usual pass with nothing to do keeps no frame.
    [[gnu::noinline]] void computeInScope(tuzz::LumoEnvironmentErrorSink *errorSink);
    // What a translation that did not finish leaves: the listed cells
    // dirty where there is room for them, and the changes unknown (cannot
    // fail: it runs in the guard's destructor).
    void keepEventCells() noexcept;
    // The whole table as one rectangle, or an empty one when it has no
    // cells.
    tukt::CellRange wholeTable() const;
    // Enters or leaves a base event's translation: meanwhile the worksheet
    // lists each cell it marks alone in `d_eventCells` itself, as
    // `worksheetChanged` would, without the call.
    void setInBaseEvent(bool flag)
    {
        d_inBaseEvent = flag;
        d_worksheet.setChangedCellList(flag ? &d_eventCells : nullptr);
    }
    // `worksheetChanged` during a base event: the cells listed for the
    // translation.  Out of line, as the rest: a single cell is listed in
    // `worksheetChanged` without their frames (and a cell marked alone by
    // the worksheet itself, `setInBaseEvent`).
    [[gnu::noinline]] void listEventCells(const ryhqiv::ChangeRectangle *rectangles,
                                          std::size_t                    count);
    // `worksheetChanged` outside a base event: the cells made dirty, and a
    // compute pass when one of them computes at once and changed.
    [[gnu::noinline]] void noteDirtyCells(const ryhqiv::ChangeRectangle *rectangles,
                                          std::size_t                    count);
    // The cell `key` dirty, its former value `stored`; when there is no
    // room for it, the cell left clean, the changes unknown, and the
    // exception passed on.
    DirtyCells::iterator keepDirtyCell(std::uint64_t key, const ryhzx::Value &stored);

    // The shared frame of the row and column edits: `change` (change set,
    // event builder) edits the worksheet and the bookkeeping.
    template <class CHANGE>
    void structuralEdit(const CHANGE &change);
    void moveColumnFunctions(const tukt::IndexMove &move);

    kyrma::Allocator                  *d_allocator_p;
    ryhqiv::Neighborhood              *d_neighborhood_p;
    kyrma::ManagedPtr<tukp::Table>     d_base;
    const tukb::BasicTable            *d_basicBase_p;   // the base, when basic
    const tukp::TableStatistics       *d_basicBaseStatistics_p;
    std::uint64_t                      d_baseEvents = 0;   // events and edits seen
    std::uint64_t                      d_reindexes  = 0;   // adapters' columns moved
    mutable ryhqiv::Worksheet          d_worksheet;  // reads evaluate lazily
    tukpi::ColumnSet                   d_schema;
    ColumnFunctionPtr                  d_colsFunction;
    std::pmr::vector<ColumnFunctionPtr> d_colFunctions;
    std::pmr::vector<ColumnPtr>        d_columnAdapters;
    std::pmr::unordered_map<std::pmr::string, int> d_colIndexes;
    DirtyCells                         d_dirtyCells;
    // While a base event is translated reads answer "#CYCLE" and every
    // reported cell is flushed into the translation before the event
    // ends, so the cells are only listed, without their former values.
    std::pmr::vector<std::uint64_t>    d_eventCells;
    // A bit a base row, all clear between transactions: the rows of a
    // transaction's cells taken raw, to tell a repeat.
    std::pmr::vector<std::uint64_t>    d_rawRowBits;
    bool                               d_inBaseEvent = false;
    // Some cells changed and their observers may not have heard of it: a
    // translation failed (the base's cells and the cells it listed), or a
    // cell could not be listed.  The next flush tells every cell.  The
    // translations of a table nobody observes leave it as it is (nobody
    // would hear), and so pay nothing for it.
    bool                               d_changesUnknown = false;
    int                                d_baseColumns;
    bool                               d_immediateCompute;
    std::pmr::unordered_map<std::pmr::string, std::shared_ptr<ryhqiv::Formula>> d_variables;
    std::unique_ptr<VariableResolver>  d_variableResolver;
    rywqiv::Namespace::Id              d_namespaceId;
    bool                               d_worksheetColumnsFirst;
    // A word, not a flag: a reader that keeps a base column's cells
    // watches it (and reads them only while it is 0).
    std::uint64_t                      d_basePending;
    bool                               d_suppressImmediateCompute;
    kyrma::Allocator                  *d_columnAdapterAllocator_p;
    kyrma::Allocator                  *d_columnFunctionAllocator_p;
    kyrma::Allocator                  *d_formulaAllocator_p;
    kyrma::Allocator                  *d_dirtyCellsAllocator_p;
    WorksheetTableTransformer_WindowWriter d_windowWriter;
};

template <class ELEMENT>
void WorksheetTableTransformer::permuteByMoves(std::pmr::vector<ELEMENT>  *vector,
                                               tukt::Span<tukt::IndexMove> moves,
                                               std::size_t                 stride)
{
    if (stride == 0) {
        return;
    }
    const int size = int(vector->size() / stride);
    if (!preferRebuild(size, moves)) {
        for (const tukt::IndexMove &move : moves) {
            if (move.destination != move.position && move.count != 0) {
                const auto at = [&](int index) {
                    return vector->begin() + std::ptrdiff_t(std::size_t(index) * stride);
                };
                std::rotate(at(move.destination), at(move.position),
                            at(move.position + move.count));
            }
        }
        return;
    }
    std::pmr::vector<int> order(vector->get_allocator());
    orderAfterMoves(&order, size, moves);
    std::pmr::vector<ELEMENT> rebuilt(vector->get_allocator());
    rebuilt.reserve(vector->size());
    for (int old : order) {
        const auto first = vector->begin() + std::ptrdiff_t(std::size_t(old) * stride);
        rebuilt.insert(rebuilt.end(), std::make_move_iterator(first),
                       std::make_move_iterator(first + std::ptrdiff_t(stride)));
    }
    vector->swap(rebuilt);
}

}  // namespace tuzw

#endif
