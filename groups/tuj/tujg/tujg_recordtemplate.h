#ifndef INCLUDED_TUJG_RECORDTEMPLATE
#define INCLUDED_TUJG_RECORDTEMPLATE

// How one row of a bound table is rendered as a small grid of cells.  The
// owner creates a template from a factory, binds it with `setTable` (again
// after every column change), then per table row calls `updateSelections`
// first and then `initRecord`, `createIterator`, `updateCells` or
// `invalidateColumn` with the same caches.  The value cache (one datum per
// dynamic property) and the selection cache (one byte per switch cell, 255
// meaning not evaluated) belong to the caller's row state.
//
// A changed-column mask is an array of 32-bit words: column c is bit
// (31 - c % 32) of word c / 32; columns beyond the mask count as changed.
//
// Slots: [0] destructor, [1] `setTable`, [2] `secondaryColumns`, [3]
// `secondaryColumnCounts`, [4] `clearValueCache`, [5] `applyEdits`, [6]
// `updateSelections`, [7] `numRecords`, [8] `numLogicalRows`, [9]
// `initRecord`, [10] `updateCells`, [11] `invalidateColumn`, [12]
// `createIterator`, [13] `createTypeIterator`, [14] `reservedQuery`, [15]
// `selectorColumnCounts`, [16] `hasMatchingCell`, [17] `readsColumns`,
// [18] `usesLogicalRowNumber`, [19] `restartIterator`, [20]
// `restartCells`, [21] `cachesHoldNoMemory`, [22] `selectsNothing`.

#include <tujg_columnset.h>
#include <tujg_slotstatelist.h>
#include <tujg_recordtemplateiterator.h>
#include <tujg_recordtemplatetypeiterator.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>


#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tukp {
class Table;
}

namespace tujt {
class Property;
}

namespace tujg {

class CellFilter;
class RecordTemplateCellSink;

class RecordTemplate {
  public:
    // Allocator-aware, so that a cache made under an allocator tag keeps
    // its entries there too.  Its entries are the template's to write: a
    // caller hands it back as it got it (or null, or empty) and reads it.
    typedef std::pmr::vector<kemd::ManagedDatum>       ValueCache;
    typedef std::pmr::vector<unsigned char>            SelectionCache;
    typedef SlotStateList                              SlotStates;
    typedef std::vector<std::shared_ptr<tujt::Property>> Edits;

    enum { k_UNEVALUATED = 255 };

    virtual ~RecordTemplate();

    // Binds to `table` (null only clears the column tables).
    virtual void setTable(const tukp::Table *table) = 0;

    virtual const std::vector<int>           &secondaryColumns() const = 0;
    virtual const std::vector<std::uint16_t> &secondaryColumnCounts() const = 0;

    // Releases every value and empties the cache (null: nothing).
    virtual void clearValueCache(const std::shared_ptr<ValueCache> &cache) = 0;

    // Writes the edited properties of the cell `cellId` of `templateRow`
    // back into the bound table at `tableRow`.
    virtual void applyEdits(int          tableRow,
                            int          templateRow,
                            int          cellId,
                            const Edits &edits) = 0;

    // Re-evaluates every switch cell for the row (creating `*cache` when
    // null); true when any choice changed.
    virtual bool updateSelections(std::shared_ptr<SelectionCache> *cache,
                                  int                              row,
                                  int logicalRow) = 0;

    virtual int numRecords() const     = 0;
    virtual int numLogicalRows() const = 0;

    // Evaluates the row from scratch and hands every active cell to
    // `sink->initCell`; `*numRecords` is 0 when nothing was done.
    virtual void initRecord(int                                   *numRecords,
                            RecordTemplateCellSink                *sink,
                            int                                    rowOffset,
                            int                                    row,
                            std::shared_ptr<ValueCache>           *valueCache,
                            const std::shared_ptr<SelectionCache> &selectionCache,
                            int  logicalRow,
                            bool includeSecondary,
                            bool includePrimary) = 0;

    // Re-evaluates what the changed columns touch and hands each changed
    // cell to `sink->setCellProperties`.
    virtual void updateCells(int                                   *numRecords,
                             RecordTemplateCellSink                *sink,
                             int                                    rowOffset,
                             int                                    row,
                             const std::uint32_t                   *mask,
                             int                                    maskWords,
                             std::shared_ptr<ValueCache>           *valueCache,
                             const std::shared_ptr<SelectionCache> &selectionCache,
                             int  logicalRow,
                             bool includePrimary,
                             bool incremental) = 0;

    // Nulls the cached value of every active property depending on
    // `column`.
    virtual void invalidateColumn(int                                    column,
                                  const std::shared_ptr<ValueCache>     &valueCache,
                                  const std::shared_ptr<SelectionCache> &selectionCache) = 0;

    // An iterator over the cells of template rows [firstRecord, endRecord)
    // of `row`, all or (with `onlyChanged`) the changed ones and those
    // whose column is not in `knownColumns`.  The caches and `slotStates`
    // must outlive it.
    virtual kyrma::ManagedPtr<RecordTemplateIterator> createIterator(
                          int                                    firstRecord,
                          int                                    endRecord,
                          int                                    row,
                          const std::uint32_t                   *mask,
                          int                                    maskWords,
                          std::shared_ptr<ValueCache>           *valueCache,
                          const std::shared_ptr<SelectionCache> &selectionCache,
                          SlotStates                            *slotStates,
                          const ColumnSet                       &knownColumns,
                          int                                    logicalRow,
                          const CellFilter                      &filter,
                          const std::string                     &filterKey,
                          bool                                   onlyChanged,
                          kyrma::Allocator                      *allocator) = 0;

    virtual kyrma::ManagedPtr<RecordTemplateTypeIterator> createTypeIterator(
                                             kyrma::Allocator *allocator) = 0;

    virtual bool reservedQuery(int query) const = 0;

    virtual const std::vector<std::uint16_t> &selectorColumnCounts() const = 0;

    // True for an empty filter or when an active cell of the row matches.
    virtual bool hasMatchingCell(const CellFilter                      &filter,
                                 const std::shared_ptr<SelectionCache> &cache) = 0;

    // Whether a dynamic property reads a column of [first, first + count).
    virtual bool readsColumns(int first, int count) const = 0;

    virtual bool usesLogicalRowNumber() const = 0;

    // Starts `iterator`, which `createIterator` of this template made, over
    // as the iterator that `createIterator` with the same arguments would
    // make (`iterator` ending first, as if destroyed), in place; false, with
    // nothing done, where this template cannot, and the caller destroys it
    // and creates one.  For readers that walk row after row of a template:
    // the default cannot.
    virtual bool restartIterator(RecordTemplateIterator                *iterator,
                                 int                                    firstRecord,
                                 int                                    endRecord,
                                 int                                    row,
                                 const std::uint32_t                   *mask,
                                 int                                    maskWords,
                                 std::shared_ptr<ValueCache>           *valueCache,
                                 const std::shared_ptr<SelectionCache> &selectionCache,
                                 SlotStates                            *slotStates,
                                 const ColumnSet                       &knownColumns,
                                 int                                    logicalRow,
                                 const CellFilter                      &filter,
                                 const std::string                     &filterKey,
                                 bool                                   onlyChanged);

    // The arguments `restartIterator` takes after the iterator, together,
    // for a reader that hands them on row after row.
    // (The pointers first: no padding between the fields.)
    struct RowStart {
        const std::uint32_t                   *mask;
        std::shared_ptr<ValueCache>           *valueCache;
        const std::shared_ptr<SelectionCache> *selectionCache;
        SlotStates                            *slotStates;
        const ColumnSet                       *knownColumns;
        const CellFilter                      *filter;
        const std::string                     *filterKey;
        // Where the caller adds the columns of the cells it is given, as
        // known to its reader (null: nowhere, the default), and where a
        // template that did so itself says it did: it may then give each
        // cell's record past `recordOffset` and add the cells' columns to
        // `*shownColumns`, as the caller would after, and set `*shown`
        // (which the caller clears before the call).
        ColumnSet                             *shownColumns;
        bool                                  *shown;
        // The reader's read the row belongs to, or null (not said).  Rows
        // an iterator is given with one non-null `read` have the same
        // read's fields (`filter`, `filterKey`, `shown`, `maskWords`,
        // `onlyChanged`, and the filter and key they point at), so that a
        // template may take what it tested of them at the row before as
        // holding still.
        const void                            *read;
        int                                    recordOffset;
        int                                    firstRecord;
        int                                    endRecord;
        int                                    row;
        int                                    maskWords;
        int                                    logicalRow;
        bool                                   onlyChanged;
        // Whether the caller knows `mask` to mark every column changed
        // (false: not known, the mask is read), so that a row made or
        // shown whole is not read word by word to learn it again.
        bool                                   allChanged;
    };

    // `restartIterator` of `iterator` with the arguments of `start`, then,
    // where it started it over, `iterator->nextCells(cells, capacity)`:
    // that call's answer; -2, with nothing done, where it did not.  One
    // call a row for a reader taking each row's cells at once; a template
    // may show the row in the same pass as its start, and give the cells
    // as the caller takes them (see `RowStart::shownColumns`).
    virtual int restartCells(RecordTemplateIterator *iterator,
                             const RowStart         &start,
                             RecordTemplateCellView *cells,
                             int                     capacity);

    // Whether no value this template ever stored in a value cache held
    // memory of its own, so that an owner whose caches go whole with their
    // slots (all at once, as a translator's section ends) may let them go
    // without clearing them, value by value, through `clearValueCache`.
    // Counts as a write of every cache, as their clearing would.  False by
    // default: a template that does not track its values.
    virtual bool cachesHoldNoMemory();

    // Whether `updateSelections` never does anything for this template,
    // whatever the row and cache (it has nothing to select), so that an
    // owner making many rows of it need not ask row by row.  Fixed for the
    // template's life.  False by default: a template that does not say is
    // asked for every row.
    virtual bool selectsNothing() const;
};

}  // namespace tujg

#endif
