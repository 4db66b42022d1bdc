#ifndef INCLUDED_RYHQIV_WORKSHEET
#define INCLUDED_RYHQIV_WORKSHEET

// A grid of cells computed in a runtime.  Every cell holds nothing, a
// static value or a formula; a column may carry a column formula that
// computes each of its cells that holds nothing.  Cells are computed when
// they are read; a change marks what depends on it dirty.
//
// Cell slots (`CellMatrix`) are one word each, the two low bits a tag:
//   0  empty (word 0), or a `WorksheetCell` (a formula cell)
//   1  a static value: one of the shared 0, 1 and empty text, or a value
//      from the static-value pool
//   2  a column-formula cell block, up to date
//   3  a column-formula cell block to be recomputed before it is read; with
//      the third bit set as well (pointers are aligned to 8), a plain
//      block that its column's batch wrote its number into: still stale
//      to everything (its current value is the one stored for it, a
//      change marks it no more), its previous value's place holding the
//      number its next read takes while the batch is valid
// The block of a plain column formula is its row's pair in the column's
// value store (`CellMatrix`), an extended one an allocation of its own.
// A text of at most 19 characters that parses to a single value (a literal,
// or the error value of a text that does not parse) is stored as a static
// value; every other text becomes a formula cell.
//
// Names in formulas: "rows" and "cols" are the worksheet's dimensions (as
// impure function variables: rows(), cols()), "col" the column's number,
// other names the column aliases (without regard to case), then the
// namespace.  An outer `WorksheetResolutionOverride` set by the owner is
// asked first.
//
// Structure changes (rows and columns inserted, removed, moved) keep rows,
// columns, cells, the dimension variables and the columns' listeners
// consistent.  The owner (`Worksheet_Listener`) hears which cells changed
// value: at once, one cell at a time, or, during a removal and a retry of
// failed compilations (`recompileFailed`), once at the end as merged
// rectangles in the numbering after the change.  Indexes given to the
// structural operations are trusted: the owner mirrors its own table.
//
// Failures are values: a formula that does not compile evaluates to the
// compile error and is retried by `recompileFailed`; a column-formula cell
// that fails to evaluate is logged at DEBUG in "WORKSHEET.EvalError"; a
// chain of formula cells too deep for the stack guard ends in the error
// "stack overflow".  An owner (or another listener) whose telling of a
// change throws does not cut the change short: every reader is marked and
// the owner hears of every cell, in the usual order, before the first
// exception goes on to the caller, so that the next read of any cell gives
// what the sheet now holds.
//
// Thread safety: one thread, the runtime's; listeners are called
// synchronously and must not change the structure while they are called.
//
//   ryhqiv::Worksheet sheet(&neighborhood, neighborhood.rootNamespaceId(),
//                           10, 3, &owner);
//   sheet.setCellText(0, 0, "41");
//   sheet.setCellText(0, 1, "A1 + 1");
//   kemd::ManagedDatum out(allocator);
//   sheet.cellDatum(&out, 0, 1);                 // 42

#include <ryhqiv_abstractworksheet.h>
#include <ryhqiv_arraysource.h>
#include <ryhqiv_arrayvariable.h>
#include <ryhqiv_columncontainer.h>
#include <ryhqiv_functionvariable.h>
#include <ryhqiv_worksheetchangebuffer.h>

#include <ryhzx_value.h>

#include <rywqiv_namespace.h>
#include <rywqiv_variable.h>

#include <kemma_hugepageallocator.h>
#include <kemma_pool.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace ryhzee {
class RuntimePool;
}

namespace ryhqiv {

class Worksheet;
class ColumnFormula;
class ColumnSourceConnection;
class ColumnKernel;
class WorksheetColumn;
class WorksheetRow;

// How a worksheet's owner overrides its name resolution.  Slots: [0]
// destructor, [1] `resolveName` in a column, [2] `resolveColumn`, [3]
// `resolveName`.  Each answers null to leave the name to the worksheet.
class WorksheetResolutionOverride {
  public:
    virtual ~WorksheetResolutionOverride();
    virtual rywqiv::Variable *resolveName(std::uint32_t column, std::string_view name) = 0;
    virtual rywqiv::Variable *resolveColumn(std::uint32_t column) = 0;
    virtual rywqiv::Variable *resolveName(std::string_view name) = 0;
};

// The owner of a worksheet.  Slots: [0] destructor, [1] `worksheetChanged`.
class Worksheet_Listener {
  public:
    virtual ~Worksheet_Listener();
    // The cells of the `count` rectangles at `rectangles` changed value.
    virtual void worksheetChanged(Worksheet             *worksheet,
                                  const ChangeRectangle *rectangles,
                                  std::size_t            count) = 0;
};

// The rows and columns of a worksheet and their cell slots.  The slots are
// kept by column, each column's in one array indexed by row: a column
// formula's pass and a change to scattered rows of one column touch one
// array, not one allocation per row.
//
// A column may also keep a value store: two values (current, previous) per
// row beside its slots, the blocks of a plain column formula.  A slot of
// tag 2 or 3 whose block lies in the store points at its own row's pair;
// row changes move the pairs with the slots and point such slots at their
// pairs again.  A pair no slot points at owns nothing: nils, or the numbers
// of a block given back without a visit (a block made there is two nils
// again).  A store is visited when its blocks go only if it may hold a value
// of another kind than nil and number.
class CellMatrix {
  public:
    typedef std::uintptr_t                Slot;
    typedef std::array<ryhzx::Value, 2>   ValuePair;

    // The third bit of a slot (pointers are aligned to 8), set on a stale
    // plain block only: its batch's number written in.
    static constexpr Slot k_WRITTEN = 4;
    // Whether `slot` is a stale block (tag 3) holding its batch's number.
    static constexpr bool isWritten(Slot slot) { return (slot & 7) == (k_WRITTEN | 3); }

    struct RowRecord {
        std::shared_ptr<WorksheetRow> row;
        std::uint32_t                 index;
    };
    struct ColumnRecord {
        std::shared_ptr<WorksheetColumn> column;
        std::uint32_t                    index;
        bool                             storeMayOwn = false;   // of its store
        // Whether a pair of its store may hold a previous that is not nil
        // (a block recomputed there); until then a block made there leaves
        // the previous, a nil, unwritten.
        bool                             storePreviousSet = false;
    };

    explicit CellMatrix(kyrma::Allocator *allocator);
    CellMatrix(const CellMatrix &)            = delete;
    CellMatrix &operator=(const CellMatrix &) = delete;
    // Requires: every row and column removed.
    ~CellMatrix();

    std::uint32_t rowCount() const { return std::uint32_t(d_rows.size()); }
    std::uint32_t columnCount() const { return std::uint32_t(d_columns.size()); }
    RowRecord    &row(std::uint32_t index) { return *d_rows[index]; }
    ColumnRecord &column(std::uint32_t index) { return *d_columns[index]; }
    // Valid until the next row or column change.
    Slot         &slot(std::uint32_t row, std::uint32_t column)
    {
        return d_slots[column][row];
    }
    // The slots of `column` by row; valid until the next row or column
    // change.
    Slot *columnSlots(std::uint32_t column) { return d_slots[column].data(); }
    // The pair of (row, column) in the column's store, the store made
    // (nils) first; valid until the next row or column change.
    ryhzx::Value *storedPair(std::uint32_t row, std::uint32_t column)
    {
        std::pmr::vector<ValuePair> &store = d_values[column];
        if (store.empty()) {
            makeStore(column);
        }
        return store[row].data();
    }
    // What the first reads of a column's cells go through, for the last
    // column asked: row after row they reach it without the chains of
    // loads through the records and the vectors.  Valid until the next
    // change to the rows, the columns, a store or a column's object.
    struct HotColumn {
        std::uint32_t    index  = ~std::uint32_t(0);
        ColumnRecord    *record = nullptr;
        WorksheetColumn *object = nullptr;
        Slot            *slots  = nullptr;
        ValuePair       *store  = nullptr;   // null until the store is made
    };
    const HotColumn &hotColumn(std::uint32_t column)
    {
        if (column != d_hot.index) {
            fillHotColumn(column);
        }
        return d_hot;
    }
    void forgetHotColumn() { d_hot.index = ~std::uint32_t(0); }
    // Asks the memory for the hot column's slot of `row` (below the row
    // count), when there is a hot column: a hint.  Inlined whole: a call of
    // nothing but prefetches counts as having no effect, and is dropped.
    [[gnu::always_inline]] void prefetchHotRow(std::uint32_t row) const
    {
        if (d_hot.index != ~std::uint32_t(0)) {
            __builtin_prefetch(d_hot.slots + row);
        }
    }
    // The hot column as it is, not filled: a reader that takes only the
    // hot column's cells tests `index` itself.
    const HotColumn &currentHotColumn() const { return d_hot; }
    // `slot(row, column)` read through the hot column when it is that
    // column's, without making it so: readers going across columns pay no
    // refill per read.
    Slot readSlot(std::uint32_t row, std::uint32_t column) const
    {
        return column == d_hot.index ? d_hot.slots[row] : d_slots[column][row];
    }

    // Whether the store of `column` may hold a value that owns memory
    // (any kind but nil and number).
    bool storeMayOwn(std::uint32_t column) const
    {
        return d_columns[column]->storeMayOwn;
    }
    void setStoreMayOwn(std::uint32_t column, bool flag)
    {
        d_columns[column]->storeMayOwn = flag;
    }
    bool storePreviousSet(std::uint32_t column) const
    {
        return d_columns[column]->storePreviousSet;
    }
    void setStorePreviousSet(std::uint32_t column)
    {
        // Written once: a recomputed cell then only reads it.
        bool &flag = d_columns[column]->storePreviousSet;
        if (!flag) {
            flag = true;
        }
    }

    // `count` new row records (empty slots) at `index`, later ones
    // renumbered; the records, without row objects yet.
    void insertRows(std::uint32_t index, std::uint32_t count);
    void insertColumns(std::uint32_t index, std::uint32_t count);
    // Frees the records of the rows [index, index + count) (their slots
    // already empty) and renumbers from `index`.
    void removeRows(std::uint32_t index, std::uint32_t count);
    void removeColumns(std::uint32_t index, std::uint32_t count);
    // Rotates rows (or columns) [first, end) so that `middle` comes first,
    // renumbering them.
    void rotateRows(std::uint32_t first, std::uint32_t middle, std::uint32_t end);
    void rotateColumns(std::uint32_t first, std::uint32_t middle, std::uint32_t end);

  private:
    // The store of `column`: a pair of nils for each row (once, out of
    // line).
    [[gnu::noinline]] void makeStore(std::uint32_t column);
    // `d_hot` for `column`.
    void fillHotColumn(std::uint32_t column);
    // `edit` on every column's slots and on its store, then the slots of
    // rows [from, to) (of every row when the store moved) whose blocks lay
    // in the store pointed at their rows' pairs again.
    template <class EDIT>
    void editRows(std::size_t from, std::size_t to, const EDIT &edit);

    kemma::Pool                      d_rowPool;      // "d_rowPool"
    kemma::Pool                      d_columnPool;   // "d_columnPool"
    std::pmr::vector<RowRecord *>    d_rows;         // "d_rows"
    std::pmr::vector<ColumnRecord *> d_columns;      // "d_columns"
    // A column's slots and store are read and written at random rows: a
    // large one goes on huge pages.
    kemma::HugePageAllocator         d_slotMemory;   // over "d_cells"
    kemma::HugePageAllocator         d_valueMemory;  // over "d_values"
    std::pmr::vector<std::pmr::vector<Slot>> d_slots;  // "d_cells": by column, then row
    std::pmr::vector<std::pmr::vector<ValuePair>> d_values;  // "d_values": by column, then row
    kyrma::Allocator                *d_allocator_p;
    HotColumn                        d_hot;
};

class Worksheet : public rywqiv::Variable,
                  public ArrayVariable,
                  public ColumnContainer,
                  public WorksheetResolutionOverride,
                  public AbstractWorksheet {
  public:
    typedef CellMatrix::Slot Slot;

    // The worksheet's row or column count as an impure function variable.
    class DimensionFunction final : public rywqiv::Variable,
                                    public FunctionImpureVariablePartialImpl {
      public:
        DimensionFunction(const Worksheet *worksheet, bool rows, kyrma::Allocator *a)
        : FunctionImpureVariablePartialImpl(a)
        , d_worksheet_p(worksheet)
        , d_rows(rows)
        {
        }
        int arity() const override { return 0; }
        bool evaluate(kemd::ManagedDatum *result,
                      const kemd::Datum  *arguments,
                      std::size_t         count) override;

      private:
        const Worksheet *d_worksheet_p;
        bool             d_rows;
    };

    // A worksheet of `rows` x `columns` empty cells in `runtime`, its
    // formulas resolving names in namespace `namespaceId`; `listener` (may
    // be null) hears the changes.
    Worksheet(Neighborhood          *runtime,
              rywqiv::Namespace::Id  namespaceId,
              std::uint32_t          rows,
              std::uint32_t          columns,
              Worksheet_Listener    *listener = nullptr);
    Worksheet(const Worksheet &)            = delete;
    Worksheet &operator=(const Worksheet &) = delete;
    ~Worksheet() override;

    // Cells
    void setCellText(std::uint32_t row, std::uint32_t column, const char *text);
    void setCellValue(std::uint32_t row, std::uint32_t column, const ryhzx::Value &value);
    void clearCell(std::uint32_t row, std::uint32_t column);
    void releaseCell(Slot slot, std::uint32_t row, std::uint32_t column);
    void releaseCells(std::uint32_t firstRow, std::uint32_t rowCount,
                      std::uint32_t firstColumn, std::uint32_t columnCount);
    void setCell(Slot slot, std::uint32_t row, std::uint32_t column);
    void setColumnFormula(std::uint32_t column, const char *text);
    void setColumnName(std::uint32_t column, const char *name);
    void cellText(std::string *result, std::uint32_t row, std::uint32_t column);
    // The cell into `*result`: its datum (returned as the reader's answer,
    // so the read's last call is a jump).
    const kemd::Datum *cellDatum(kemd::ManagedDatum *result,
                                 std::uint32_t       row,
                                 std::uint32_t       column)
    {
        // Only a choice, inline in the reader: a cell read again pays no
        // frame for the first read's way, and no call for the choice.
        const Slot slot = d_matrix.readSlot(row, column);
        if (!slot) {
            return emptyCellDatum(result, row, column);
        }
        return CellMatrix::isWritten(slot) ? writtenCellDatum(result, row, column)
                                           : cellDatumImp(result, row, column);
    }
    const ryhzx::Value &storedCellValue(std::uint32_t row, std::uint32_t column);
    Slot slot(std::uint32_t row, std::uint32_t column)
    {
        return d_matrix.slot(row, column);
    }
    // Asks the memory for the slot of `row` that a change of its sources
    // marks first (that of the column last read in turn): a hint for an
    // owner about to pass on changes to rows far apart.
    [[gnu::always_inline]] void prefetchRow(std::uint32_t row) const
    {
        if (row < d_matrix.rowCount()) {
            d_matrix.prefetchHotRow(row);
        }
    }
    // `prefetchRow` with what it reads taken once, for an owner that asks
    // for many rows in turn while nothing changes the worksheet.
    struct RowPrefetcher {
        const Slot   *slots;   // the hot column's, null without one
        std::uint32_t rows;

        [[gnu::always_inline]] void operator()(std::uint32_t row) const
        {
            if (slots && row < rows) {
                __builtin_prefetch(slots + row);
            }
        }
    };
    RowPrefetcher rowPrefetcher() const
    {
        const CellMatrix::HotColumn &hot = d_matrix.currentHotColumn();
        return {hot.index != ~std::uint32_t(0) ? hot.slots : nullptr, d_matrix.rowCount()};
    }

    // Structure
    void insertRows(std::uint32_t index, std::uint32_t count);
    void insertColumns(std::uint32_t index, std::uint32_t count);
    void removeRows(std::uint32_t index, std::uint32_t count);
    // `ranges` ({first row, count}, `count` >= 1 of them) do not overlap and
    // are in decreasing order of first row, in the numbering before.
    void removeRowRanges(const std::pair<std::uint32_t, std::uint32_t> *ranges,
                         std::size_t                                     count);
    void removeColumns(std::uint32_t index, std::uint32_t count);
    void moveRows(std::uint32_t source, std::uint32_t destination, std::uint32_t count);
    void moveColumns(std::uint32_t source, std::uint32_t destination, std::uint32_t count);
    // Sets again every broken column formula and every cell formula whose
    // compilation failed, and tells the listener once.
    void recompileFailed();

    // A cell changed value.
    virtual void cellChanged(std::uint32_t row, std::uint32_t column);

    // Members
    WorksheetColumn *worksheetColumn(std::uint32_t index)
    {
        return d_matrix.column(index).column.get();
    }
    WorksheetRow *worksheetRow(std::uint32_t index)
    {
        return d_matrix.row(index).row.get();
    }
    void setListener(Worksheet_Listener *listener) { d_listener_p = listener; }
    // While `list` is set (not null), a cell the listener would hear of
    // alone, as a one-cell rectangle, is appended to `*list` as its column
    // in the high word and its row in the low word instead (rectangles of
    // several cells, and changes told at once after a structure change,
    // still reach the listener).  For an owner that only lists such cells
    // for a while: one append a cell, not a call through the listener.
    // A list that cannot grow keeps the cells listed so far, and no other
    // entry: the cells it misses are marked all the same, and the
    // allocation's failure goes on to the caller once the change is marked,
    // as the listener's own would.
    void setChangedCellList(std::pmr::vector<std::uint64_t> *list)
    {
        d_changedCellList_p = list;
    }
    // Whether a value change told to `connection` now reaches nobody but
    // the changed cell list: it marks nothing, or marks cells of one of
    // this worksheet's columns that are only listed.  The marks are then a
    // set, whatever the order and repeats of the rows told; only the
    // order of the list follows them.
    bool changesReachListOnly(const ColumnSourceConnection &connection) const;
    void setResolutionOverride(WorksheetResolutionOverride *outer) { d_outer_p = outer; }
    DimensionFunction *rowsVariable() { return &d_rowsVariable; }
    DimensionFunction *colsVariable() { return &d_colsVariable; }
    std::size_t numUncompiledCells() const { return d_uncompiled.size(); }

    // ArrayVariable
    std::uint32_t columnCount() const override { return d_matrix.columnCount(); }
    rywqiv::Variable *column(std::uint32_t index) override;
    // ColumnContainer
    rywqiv::Variable *column(std::string_view name) override;

    // WorksheetResolutionOverride and AbstractWorksheet
    rywqiv::Variable *resolveName(std::uint32_t column, std::string_view name) override;
    rywqiv::Variable *resolveColumn(std::uint32_t column) override;
    rywqiv::Variable *resolveName(std::string_view name) override;

    // AbstractWorksheet
    Neighborhood *runtime() const override { return d_runtime_p; }
    rywqiv::Namespace::Id namespaceId() const override { return d_namespaceId; }
    std::uint32_t rowCount() const final { return d_matrix.rowCount(); }
    const ryhzx::Value &cellValue(kyrma::Allocator *allocator,
                                  std::uint32_t     row,
                                  std::uint32_t     column,
                                  bool              previous) override;
    bool markColumnCellStale(std::uint32_t row, std::uint32_t column) final;
    void formulaCellDirty(std::uint32_t row, std::uint32_t column,
                          const ryhzx::Value &value) override;
    int columnCellDirty(std::uint32_t row, std::uint32_t column) override;
    int removeAlias(std::string_view name) override;
    kyrma::Allocator *tombstoneAllocator() override { return d_tombstoneAllocator_p; }
    kemma::Pool *formulaCellPool() override { return &d_formulaCellPool; }
    kemma::Pool *staticCellPool() override { return &d_staticCellPool; }
    void compileFailed(FormulaCell *cell) override { d_uncompiled.insert(cell); }
    void cellDestroyed(FormulaCell *cell) override { d_uncompiled.erase(cell); }
    bool compileOption() const override { return false; }

  private:
    struct CaselessLess {
        bool operator()(const std::pmr::string &lhs, const std::pmr::string &rhs) const;
    };
    typedef std::pmr::map<std::pmr::string, WorksheetColumn *, CaselessLess> Aliases;

    bool isSharedConstant(const ryhzx::Value *value) const
    {
        return value == &d_zero || value == &d_one || value == &d_emptyText;
    }
    // Releases `value` (an error's chain without recursion) in place.
    void releaseValue(ryhzx::Value *value);
    // `cellDatum` of an empty slot.
    [[gnu::noinline]] const kemd::Datum *emptyCellDatum(kemd::ManagedDatum *result,
                                                        std::uint32_t       row,
                                                        std::uint32_t       column);
    // `emptyCellDatum` of the hot column when its rows run ahead read
    // several sources, or none.
    [[gnu::noinline]] const kemd::Datum *emptyCellDatumOfMany(kemd::ManagedDatum *result,
                                                              std::uint32_t       row,
                                                              std::uint32_t       column);
    // The end of both: the cell at `row` of `hot`, run ahead as `number`,
    // made a plain block of it, and `*result` made it too.
    const kemd::Datum *takenAheadDatum(kemd::ManagedDatum          *result,
                                       const CellMatrix::HotColumn &hot,
                                       std::uint32_t                row,
                                       double                       number);
    // `*result`, which owns memory, made `number`; out of line, the last
    // call of a first read.
    [[gnu::noinline]] static const kemd::Datum *adoptNumber(kemd::ManagedDatum *result,
                                                            double              number);
    // The plain block of `row` in `hot`'s store when `slot` (the row's)
    // points at it, else null.
    static ryhzx::Value *plainBlockAt(const CellMatrix::HotColumn &hot,
                                      Slot                         slot,
                                      std::uint32_t                row);
    // `cellDatum` of the stale block at `*slot` of the hot column (which is
    // `column`) when it is a plain block whose row the column's batch
    // holds: the block recomputed from there as `computeColumnBlock` would,
    // true; else false, nothing changed.  A batch made here is written into
    // the column's blocks (`writeBatchCells`).
    bool takeBatchedCell(kemd::ManagedDatum *result,
                         Slot               *slot,
                         std::uint32_t       row,
                         std::uint32_t       column);
    // `takeBatchedCell` of a block of the hot column its batch wrote its
    // number into: true when the batch is valid; else false with the block
    // stale as any other (the read goes on the usual way).
    bool takeWrittenCell(kemd::ManagedDatum *result, Slot *slot, std::uint32_t row);
    // The batch `kernel` made for the hot column `hot` (which is `column`)
    // written into its blocks: each stale plain block at a row of the batch
    // whose number it holds keeps its values and takes the number in place
    // of its previous value, its slot marked written.
    void writeBatchCells(const CellMatrix::HotColumn &hot,
                         ColumnKernel                &kernel,
                         std::uint32_t                column);
    // The blocks written from the last batch of `kernel`, the hot column
    // `hot`'s, made plain stale blocks again.
    void unwriteBatchCells(const CellMatrix::HotColumn &hot, ColumnKernel &kernel);
    // A block written from its batch made a plain stale block again (the
    // number it holds for its previous value is never read then).
    static void unwriteStaleBlock(Slot *slot);
    // `cellDatum` of the stale block at `*slot` of the hot column (which is
    // `column`) when it is a plain block: the block recomputed as
    // `computeColumnBlock` would, its number taken straight from the
    // column's kernel when the kernel gives one, true; false, nothing
    // changed, when the block is not such or the stack is at its end.
    // Without `MAY_BATCH` the caller found that the column's formula may
    // take no batch.
    template <bool MAY_BATCH>
    bool takeAloneCell(kemd::ManagedDatum *result,
                       Slot               *slot,
                       std::uint32_t       row,
                       std::uint32_t       column);
    // `number`, taken for the stale block at `block` of the hot column
    // (which is `column`) by either of the two above: the block's values
    // swapped as `computeColumnBlock` swaps them (the current becomes the
    // previous, the previous goes), the current made `number`, and
    // `*result` made it too.
    void keepTakenNumber(kemd::ManagedDatum *result,
                         ryhzx::Value       *block,
                         std::uint32_t       column,
                         double              number);
    // The end of `keepTakenNumber` once the block's previous value holds
    // nothing to release: the current moved there, made `number`, and
    // `*result` made it too.
    static void shiftInNumber(kemd::ManagedDatum *result, ryhzx::Value *block, double number);
    // The rest of `takeAloneCell` when the kernel gave no number: the stale
    // block at (`row`, `column`), its slot a block's again, computed by the
    // program into `*result` (out of line: the usual cell has its number).
    [[gnu::noinline]] void computeAskedBlock(kemd::ManagedDatum *result,
                                             ColumnFormula      &formula,
                                             ryhzx::Value       *block,
                                             std::uint32_t       row,
                                             std::uint32_t       column);
    // `cellDatum` of a block its batch wrote its number into (a small
    // frame: a batch's cells are read in turn).
    [[gnu::noinline]] const kemd::Datum *writtenCellDatum(kemd::ManagedDatum *result,
                                                          std::uint32_t       row,
                                                          std::uint32_t       column);
    // `writtenCellDatum` for any written block (the usual one's way
    // chooses this one for every other).
    [[gnu::noinline]] const kemd::Datum *writtenCellDatumAll(kemd::ManagedDatum *result,
                                                             std::uint32_t       row,
                                                             std::uint32_t       column);
    // `cellDatum` but for the first read of a plain column formula's cell
    // whose row was run ahead.
    [[gnu::noinline]] const kemd::Datum *cellDatumImp(kemd::ManagedDatum *result,
                                                      std::uint32_t       row,
                                                      std::uint32_t       column);
    // `cellDatumImp` of a cell object, whose evaluation is due: in a
    // scratch of its own, out of line so that the stale block's read pays
    // no frame for it.
    [[gnu::noinline]] const kemd::Datum *evaluatedCellDatum(kemd::ManagedDatum *result,
                                                            std::uint32_t       row,
                                                            std::uint32_t       column);
    // `cellValue`; with `scratch`, the computation of a fresh column-formula
    // cell gets a local scratch over `allocator` when it needs one (a row
    // run ahead needs none: no scratch is made for it).  A read that finds
    // an evaluation due (a formula cell, a stale block) makes its scratch
    // itself.
    const ryhzx::Value &cellValueImp(kyrma::Allocator *allocator,
                                     bool              scratch,
                                     std::uint32_t     row,
                                     std::uint32_t     column,
                                     bool              previous);
    // `cellValueImp` of an empty slot: the column's constant, nil, or the
    // cell's block made (inline: every first read of a column-formula cell
    // comes here).
    const ryhzx::Value &emptyCellValue(kyrma::Allocator *allocator,
                                       bool              scratch,
                                       std::uint32_t     row,
                                       std::uint32_t     column,
                                       bool              previous);
    // The block at (row, column) of `target` (the column): made, stored
    // with tag 2 and computed.
    ryhzx::Value *makeColumnBlock(kyrma::Allocator *allocator,
                                  bool              scratch,
                                  WorksheetColumn  *target,
                                  std::uint32_t     row,
                                  std::uint32_t     column);
    // The block of an extended formula for the cell at `row` of `target`:
    // allocated, its values nil, its cell made and its arguments filled.
    ryhzx::Value *makeExtendedBlock(WorksheetColumn *target, std::uint32_t row);
    // After the evaluation of `block` (the cell at `row`, `column`) threw:
    // the value before back, what the evaluation made dropped, the block
    // stale.
    void failedColumnBlock(ryhzx::Value *block,
                           std::uint32_t row,
                           std::uint32_t column,
                           bool          fresh);
    // Computes the block's cell of `formula` (the formula of `column`)
    // again, its value first made the previous one unless the block is
    // `fresh` (both values nil); a row run ahead is taken inline unless
    // the kernel was asked already (`asked`).  A value other than a number
    // or nil marks the column's store as owning.  An evaluation that
    // throws leaves the block stale (`failedColumnBlock`).
    void computeColumnBlock(kyrma::Allocator *allocator,
                            bool              scratch,
                            ColumnFormula    &formula,
                            ryhzx::Value     *block,
                            std::uint32_t     row,
                            std::uint32_t     column,
                            bool              fresh,
                            bool              asked = false);
    // The rest of `computeColumnBlock` when the row was not run ahead: the
    // program evaluated (in a local scratch over `allocator` when
    // `scratch`), a failure logged.
    void evaluateColumnBlockAndLog(kyrma::Allocator *allocator,
                                   bool              scratch,
                                   ColumnFormula    &formula,
                                   ryhzx::Value     *block,
                                   std::uint32_t     row);
    // The block's value by the formula's program, in `allocator`; whether
    // it succeeded.
    bool evaluateColumnBlock(kyrma::Allocator *allocator,
                             ColumnFormula    &formula,
                             ryhzx::Value     *block,
                             std::uint32_t     row);
    // `evaluateColumnBlock` in a local scratch over `backing`, out of line.
    [[gnu::noinline]] bool evaluateColumnBlockInScratch(kyrma::Allocator *backing,
                                                        ColumnFormula    &formula,
                                                        ryhzx::Value     *block,
                                                        std::uint32_t     row);
    void releaseColumnBlock(ryhzx::Value *block, std::uint32_t row, std::uint32_t column);
    // `releaseCells` of the rows [firstRow, firstRow + rowCount) of one
    // column.
    void releaseColumnCells(std::uint32_t column,
                            std::uint32_t firstRow,
                            std::uint32_t rowCount);
    // The block of a plain formula for the empty slot (row, column): its
    // row's pair in the store made two nils, the slot pointing at it with
    // tag 2.
    ryhzx::Value *makePlainBlock(std::uint32_t row, std::uint32_t column);
    // `makePlainBlock` in `hot`, the column's, its store made.
    static ryhzx::Value *makePlainBlockIn(const CellMatrix::HotColumn &hot,
                                          std::uint32_t                row);
    // Gives back a plain block: its two values become nil in the store.
    static void releasePlainBlock(ryhzx::Value *block)
    {
        block[0].reset();   // per cell of a formula set again: inline
        block[1].reset();
    }
    // `WorksheetColumn::markRunsDirty` of `column`, one of the worksheet
    // `worksheet`'s, with the worksheet's marking called directly (a
    // `WorksheetColumn::RunMarker`).
    static std::size_t markColumnRuns(AbstractWorksheet     *worksheet,
                                      WorksheetColumn       *column,
                                      const ArraySourceRows *rows,
                                      std::size_t            count,
                                      ArraySourceListeners  *list);
    // `markColumnCellStale`, inline in the marking of runs.
    bool markCellStale(std::uint32_t row, std::uint32_t column);
    // The up-to-date block at `*slot` made stale and asked of the memory:
    // true; otherwise a written stale block unwritten, false.
    static bool markSlotStale(Slot *slot);
    // Whether the cells of `column` marked stale are only listed (see
    // `setChangedCellList`) and told to nobody else: no call a cell.
    bool marksListedOnly(const WorksheetColumn &column) const;
    // `markColumnRuns`'s one cell (`row`, `index`) of `column`, inside the
    // rows, when the changed-cell list has no room left: 1.
    [[gnu::noinline]] std::size_t markCellGrowing(WorksheetColumn *column,
                                                  std::uint32_t    row,
                                                  std::uint32_t    index);
    // `markColumnRuns` of `column` while `marksListedOnly(*column)` and
    // `list`, if any, calls nobody as each run is told: nothing then
    // changes the rows, the columns or whom a cell is told to, so that
    // the column's slots are reached once, not through its records a row.
    [[gnu::noinline]] std::size_t markListedRuns(WorksheetColumn       *column,
                                                 const ArraySourceRows *rows,
                                                 std::size_t            count,
                                                 ArraySourceListeners  *list);
    // `markColumnRuns` of `column` otherwise: each cell told in turn.
    [[gnu::noinline]] std::size_t markRunsInTurn(WorksheetColumn       *column,
                                                 const ArraySourceRows *rows,
                                                 std::size_t            count,
                                                 ArraySourceListeners  *list);
    // Room for more cells in the list set by `setChangedCellList`: the
    // growth of the marking's append, out of line.
    [[gnu::noinline]] void growChangedCellList();
    // `*listed` made longer (twice, or 64 cells) for the cells
    // `markListedRuns` writes past its end: its new first cell.
    [[gnu::noinline]] static std::uint64_t *growListedCells(
                                         std::pmr::vector<std::uint64_t> *listed);
    // The rest of `markListedRuns` once the list could not grow (called
    // while its exception is handled): every cell of the `told` runs
    // marked, the list cut to the `marked` cells it holds from
    // `listedFirst` on and those noted stale, then the exception goes on,
    // through `list` when it tells the runs together; `told`.
    [[gnu::noinline]] std::size_t markRunsUnlisted(WorksheetColumn       *column,
                                                   const ArraySourceRows *rows,
                                                   std::size_t            told,
                                                   ArraySourceListeners  *list,
                                                   std::size_t            listedFirst,
                                                   std::size_t            marked);
    // Appends the cell to the list set by `setChangedCellList` (column
    // high, row low), its growth out of line.
    [[gnu::always_inline]] void listChangedCell(std::uint32_t row, std::uint32_t column)
    {
        std::pmr::vector<std::uint64_t> &list = *d_changedCellList_p;
        if (list.size() == list.capacity()) {
            growChangedCellList();
        }
        listChangedCellInRoom(row, column);
    }
    // `listChangedCell` when the list is known to have room.
    [[gnu::always_inline]] void listChangedCellInRoom(std::uint32_t row, std::uint32_t column)
    {
        d_changedCellList_p->push_back(std::uint64_t(column) << 32 | row);
    }
    void makeRowObjects(std::uint32_t index, std::uint32_t count);
    void makeColumnObjects(std::uint32_t index, std::uint32_t count);
    void dropColumnAliases(const WorksheetColumn *column);
    void openBatch();
    void flushChanges();
    void notifyRowsRemovedAndRenumber(
                          const std::pair<std::uint32_t, std::uint32_t> *ranges,
                          std::size_t                                     count);

    Neighborhood                      *d_runtime_p;
    rywqiv::Namespace::Id              d_namespaceId;
    kyrma::Allocator                  *d_allocator_p;
    CellMatrix                         d_matrix;          // "cellmatrix"
    Aliases                            d_aliases;         // "wsAliases"
    std::pmr::unordered_set<FormulaCell *> d_uncompiled;  // "uncompiledCell"
    kemma::Pool                        d_staticCellPool;  // "staticprvCells"
    kemma::Pool                        d_formulaCellPool; // "formulaCells"
    kemma::Pool                        d_staticValuePool; // "staticCellValues"
    kyrma::Allocator                  *d_tombstoneAllocator_p;
    ryhzx::Value                       d_zero;
    ryhzx::Value                       d_one;
    ryhzx::Value                       d_emptyText;
    WorksheetChangeBuffer              d_changes;         // "wsChangeBuff"
    Worksheet_Listener                *d_listener_p;
    std::pmr::vector<std::uint64_t>   *d_changedCellList_p = nullptr;
    WorksheetResolutionOverride       *d_outer_p;
    DimensionFunction                  d_rowsVariable;    // "wsRowsFun"
    DimensionFunction                  d_colsVariable;    // "wsColsFun"
    ryhzx::Value                       d_nil;
};

}  // namespace ryhqiv

#endif
