#include <tukx_filtertabletransformer.h>

#include <tukf_filtercriterion.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_rowpermutation.h>
#include <tukxi_windowmappingutil.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_rowref.h>
#include <tukp_tablestatistics.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_blockgrowth.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <unordered_map>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.FilterTableTransformer");

typedef FilterTableTransformer::CriterionPtr CriterionPtr;
typedef std::pmr::vector<CriterionPtr>       Criteria;

// Appends row `position` to a list of runs, lengthening the last run when
// it ends there.
void appendRun(std::pmr::vector<tukt::IndexRange> *list, int position)
{
    if (!list->empty()
        && list->back().position + list->back().count == position) {
        ++list->back().count;
        return;
    }
    list->push_back(tukt::IndexRange{position, 1});
}

// Appends an insert of one row at `position` (in the numbering before the
// inserts): entering rows at one position share an entry.
void appendInsert(std::pmr::vector<tukt::IndexRange> *list, int position)
{
    if (!list->empty() && list->back().position == position) {
        ++list->back().count;
        return;
    }
    list->push_back(tukt::IndexRange{position, 1});
}

// Whether an equal criterion (`isEqual`, looked up by `hash`) is in `index`.
typedef std::pmr::unordered_multimap<std::uint32_t, const tukf::FilterCriterion *>
    CriterionIndex;

bool contains(const CriterionIndex &index, const tukf::FilterCriterion &criterion)
{
    const auto range = index.equal_range(criterion.hash());
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->isEqual(criterion)) {
            return true;
        }
    }
    return false;
}

void addAll(CriterionIndex *index, const Criteria &criteria)
{
    for (const CriterionPtr &criterion : criteria) {
        index->emplace(criterion->hash(), criterion.get());
    }
}

// The first dependent column inside the columns of `cells`; columns that
// would pass the largest int count from the start on.
bool touchesDependentColumn(const std::pmr::vector<int> &dependent,
                            const tukt::CellRange       &cells)
{
    const auto first =
        std::lower_bound(dependent.begin(), dependent.end(), cells.columnStart);
    if (first == dependent.end()) {
        return false;
    }
    const std::int64_t end =
        std::int64_t(cells.columnStart) + std::int64_t(cells.columnCount);
    return end > INT32_MAX || *first < end;
}

}  // namespace

// ---------------------------------------------------------------------------
// FilterTableTransformerItemInfo

FilterTableTransformerItemInfo::~FilterTableTransformerItemInfo() = default;

// ---------------------------------------------------------------------------
// FilterTableTransformerItemInfoFactory

FilterTableTransformerItemInfoFactory::FilterTableTransformerItemInfoFactory(
    kyrma::Allocator *basicAllocator)
: d_pool(sizeof(FilterTableTransformerItemInfo), kemma::BlockGrowth::e_CONSTANT,
         256, basicAllocator)
{
}

FilterTableTransformerItemInfoFactory::~FilterTableTransformerItemInfoFactory() =
    default;

tukxi::BaseViewMappingItemInfo *
FilterTableTransformerItemInfoFactory::createItem(int baseIndex, int viewIndex)
{
    void *block = d_pool.allocate();
    if (!block) {
        throw std::bad_alloc();
    }
    return ::new (block) FilterTableTransformerItemInfo(baseIndex, viewIndex);
}

void FilterTableTransformerItemInfoFactory::destroyItem(
    tukxi::BaseViewMappingItemInfo *item)
{
    if (!item) {
        return;
    }
    item->~BaseViewMappingItemInfo();
    d_pool.deallocate(item);
}

// ---------------------------------------------------------------------------
// FilterTableTransformer

FilterTableTransformer::FilterTableTransformer(
    kyrma::Allocator              *basicAllocator,
    kyrma::ManagedPtr<tukp::Table> base)
: TableTransformerPartialImp(basicAllocator)
, d_numRows(0)
, d_numColumns(0)
, d_base(std::move(base))
, d_criteria(allocator())
, d_dependentColumns(allocator())
, d_itemInfoFactory(allocator())
, d_mapping(0, &d_itemInfoFactory, allocator())
{
    if (!d_base) {
        KIVL_LOGF_ERROR("a filter view was given no base table: it shows none");
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullBase, nullptr, nullptr);
    }
    d_numRows    = d_base->numRows();
    d_numColumns = d_base->numColumns();
    d_base->appendObserver(this);
}

FilterTableTransformer::~FilterTableTransformer()
{
    d_base->removeObserver(this);
    d_mapping.reset(0);
    d_base.reset();
}

FilterTableTransformer::Item *FilterTableTransformer::item(int baseIndex) const
{
    return static_cast<Item *>(d_mapping.item(baseIndex));
}

int FilterTableTransformer::baseRow(int row) const
{
    if (d_criteria.empty()) {
        return row;
    }
    return d_mapping.viewItems()[row]->baseIndex;
}

int FilterTableTransformer::viewRow(int row) const
{
    if (d_criteria.empty()) {
        return row;
    }
    return item(row)->viewIndex;
}

bool FilterTableTransformer::isInRange(int row, int column) const
{
    return row >= 0 && row < d_numRows && column >= 0 && column < d_numColumns;
}

bool FilterTableTransformer::evaluate(int row) const
{
    const tukp::RowRef reference{d_base.get(), row};
    for (const CriterionPtr &criterion : d_criteria) {
        if (!criterion->evaluate(reference)) {
            return false;
        }
    }
    return true;
}

void FilterTableTransformer::rebind()
{
    d_dependentColumns.clear();
    for (const CriterionPtr &criterion : d_criteria) {
        criterion->bind(*this);
        criterion->appendDependentColumns(&d_dependentColumns);
    }
    std::sort(d_dependentColumns.begin(), d_dependentColumns.end());
    d_dependentColumns.erase(
        std::unique(d_dependentColumns.begin(), d_dependentColumns.end()),
        d_dependentColumns.end());
}

void FilterTableTransformer::removeDuplicates(kyrma::Allocator *scratch)
{
    CriterionIndex kept(scratch);
    std::size_t    write = 0;
    for (std::size_t read = 0; read < d_criteria.size(); ++read) {
        const CriterionPtr &criterion = d_criteria[read];
        if (!criterion || contains(kept, *criterion)) {
            continue;
        }
        kept.emplace(criterion->hash(), criterion.get());
        if (write != read) {
            d_criteria[write] = std::move(d_criteria[read]);
        }
        ++write;
    }
    d_criteria.resize(write);
}

void FilterTableTransformer::rebuildViewItems()
{
    tukxi::BaseViewMapping::Items &view = d_mapping.viewItems();
    view.clear();
    for (tukxi::BaseViewMappingItemInfo *record : d_mapping.items()) {
        if (static_cast<Item *>(record)->d_included) {
            view.push_back(record);
        }
        else {
            record->viewIndex = -1;
        }
    }
}

void FilterTableTransformer::setFilterCriterion(tukt::Span<CriterionPtr> criteria)
{
    instrumentor()->begin("setFilterCriterion");
    tukp::InstrumentorGuard scope(instrumentor());
    tukp::ProcessingTimer   timer(tukp::ProcessingTimer::e_SELF,
                                  timingStatistics());
    if (d_criteria.empty() && criteria.empty()) {
        return;
    }
    kemma::LocalSequentialAllocator<6144> scratch(allocator());
    Criteria old(d_criteria.begin(), d_criteria.end(), &scratch);
    std::pmr::vector<tukt::IndexRange> deletes(&scratch);
    std::pmr::vector<tukt::IndexRange> inserts(&scratch);
    try {
        d_criteria.assign(criteria.begin(), criteria.end());
        removeDuplicates(&scratch);
        rebind();
        if (!applyCriteriaChange(&deletes, &inserts, old, &scratch)) {
            return;
        }
    }
    catch (...) {
        restoreCriteria(old);
        throw;
    }
    std::reverse(deletes.begin(), deletes.end());
    std::reverse(inserts.begin(), inserts.end());
    tukt::TableEvent event(movesVersion());
    event.rowDeletes = deletes;
    event.rowInserts = inserts;
    emitProcessEvent(event);
}

void FilterTableTransformer::restoreCriteria(const Criteria &old)
{
    d_criteria.assign(old.begin(), old.end());
    rebind();
    if (d_criteria.empty()) {
        d_mapping.reset(0);
        d_numRows = d_base->numRows();
        return;
    }
    // The old criteria give the old answers back.
    for (int i = 0; i < d_mapping.numItems(); ++i) {
        item(i)->d_included = evaluate(i);
    }
    rebuildViewItems();
    d_mapping.renumberView();
    d_numRows = int(d_mapping.viewItems().size());
}

bool FilterTableTransformer::applyCriteriaChange(
    std::pmr::vector<tukt::IndexRange> *deletes,
    std::pmr::vector<tukt::IndexRange> *inserts,
    const Criteria                     &old,
    kyrma::Allocator                   *scratch)
{
    const int n = d_base->numRows();

    if (d_criteria.empty()) {
        // Cleared: every hidden row comes back.
        int shown = 0;
        for (int i = 0; i < n; ++i) {
            if (item(i)->d_included) {
                ++shown;
            }
            else {
                appendInsert(inserts, shown);
            }
        }
        d_mapping.reset(0);
        d_numRows = n;
    }
    else {
        if (old.empty()) {
            d_mapping.reset(n);
        }
        CriterionIndex oldIndex(scratch), newIndex(scratch);
        addAll(&oldIndex, old);
        addAll(&newIndex, d_criteria);
        std::pmr::vector<int> added(scratch);
        for (std::size_t i = 0; i < d_criteria.size(); ++i) {
            if (!contains(oldIndex, *d_criteria[i])) {
                added.push_back(int(i));
            }
        }
        bool removed = false;
        for (const CriterionPtr &criterion : old) {
            if (!contains(newIndex, *criterion)) {
                removed = true;
                break;
            }
        }
        if (added.empty() && !removed) {
            return false;
        }
        if (!added.empty()) {
            // Rows can only leave: the rows in view against the added
            // criteria, runs of consecutive positions from the last run on.
            std::pmr::vector<tukt::IndexRange> runs(scratch);
            for (int position : added) {
                appendRun(&runs, position);
            }
            const tukxi::BaseViewMapping::Items &view = d_mapping.viewItems();
            for (int v = 0; v < d_numRows; ++v) {
                const tukp::RowRef row{d_base.get(), view[v]->baseIndex};
                bool               passes = true;
                for (auto run = runs.rbegin(); passes && run != runs.rend();
                     ++run) {
                    for (int k = 0; passes && k < run->count; ++k) {
                        passes = d_criteria[run->position + k]->evaluate(row);
                    }
                }
                if (!passes) {
                    static_cast<Item *>(view[v])->d_included = false;
                    appendRun(deletes, v);
                }
            }
        }
        if (removed) {
            // Rows can only enter: the rows out of view against all.
            int kept = 0;
            for (int i = 0; i < n; ++i) {
                Item *record = item(i);
                if (record->d_included) {
                    ++kept;
                }
                else if (evaluate(i)) {
                    record->d_included = true;
                    appendInsert(inserts, kept);
                }
            }
        }
        rebuildViewItems();
        d_mapping.renumberView();
        d_numRows = int(d_mapping.viewItems().size());
    }
    return true;
}

void FilterTableTransformer::processEvent(const tukp::Table *,
                                          const tukt::TableEvent &event)
{
    setPending(false);
    kemma::LocalSequentialAllocator<6144> scratch(allocator());
    ProcessEventScope processing(this, event);

    const int n  = d_base->numRows();
    d_numColumns = d_base->numColumns();
    if (d_criteria.empty()) {
        d_numRows = n;
        emitProcessEvent(event);
        return;
    }

    const bool columnsChanged =
        !event.columnDeletes.empty() || !event.columnInserts.empty()
        || (event.version == 0 ? !event.columnMoves.empty()
                               : !event.columnMoveRanges.empty());
    if (columnsChanged) {
        rebind();
    }

    d_mapping.removeBaseRows(event.rowDeletes, false);
    if (event.version != 0) {
        d_mapping.reorderBaseRows(event.rowMoveRanges);
    }
    else {
        d_mapping.moveBaseRows(event.rowMoves);
    }
    d_mapping.insertBaseRows(event.rowInserts);

    if (columnsChanged) {
        for (int i = 0; i < n; ++i) {
            item(i)->d_included = evaluate(i);
        }
    }
    else {
        int shift = 0;
        for (std::uint32_t k = event.rowInserts.size(); k > 0; --k) {
            const tukt::IndexRange &range = event.rowInserts[k - 1];
            for (int i = 0; i < range.count; ++i) {
                const int row = range.position + shift + i;
                item(row)->d_included = evaluate(row);
            }
            shift += range.count;
        }
    }

    // Rows whose criteria columns changed are evaluated again; those that
    // start to pass become inserts, not cell updates.
    std::pmr::vector<int> entered(&scratch);
    bool                  inclusionChanged = false;
    for (const tukt::CellRange &cells : event.cellUpdates) {
        if (!touchesDependentColumn(d_dependentColumns, cells)) {
            continue;
        }
        for (int row = cells.rowStart; row < cells.rowStart + cells.rowCount;
             ++row) {
            Item      *record = item(row);
            const bool before = record->d_included;
            record->d_included = evaluate(row);
            inclusionChanged  = inclusionChanged || before != record->d_included;
            if (!before && record->d_included) {
                entered.push_back(row);
            }
        }
    }
    std::sort(entered.begin(), entered.end());

    // An event that moves no row in or out of the view, nor around it,
    // leaves the view order and its numbering as they are: its cost then
    // follows the event, not the table.
    tukt::TableEventBuilder builder(event.version, &scratch);
    const bool rowsChanged = columnsChanged || inclusionChanged
                             || !event.rowDeletes.empty()
                             || !event.rowInserts.empty()
                             || !event.rowMoves.empty()
                             || !event.rowMoveRanges.empty();
    if (rowsChanged) {
        rebuildViewItems();
        tukxi::IndexMap map(&scratch);
        d_mapping.takeViewChanges(&map);
        tukxi::RowPermutation permutation(&scratch);
        permutation.setMappingFromRanges(map);
        permutation.addDeletes(&builder.rowDeletes);
        if (event.version == 0) {
            permutation.addMoves(&builder.rowMoves);
        }
        else {
            permutation.addMoveRanges(&builder.rowMoveRanges);
        }
        permutation.addInserts(&builder.rowInserts);
        d_numRows = int(d_mapping.viewItems().size());
    }

    for (const tukt::CellRange &cells : event.cellUpdates) {
        for (int row = cells.rowStart; row < cells.rowStart + cells.rowCount;
             ++row) {
            const Item *record = item(row);
            if (record->d_included
                && !std::binary_search(entered.begin(), entered.end(), row)) {
                builder.cellUpdates.push_back(tukt::CellRange{
                    record->viewIndex, 1, cells.columnStart, cells.columnCount});
            }
        }
    }
    tukxi::CellUpdateUtil::normalize(&builder.cellUpdates, &scratch);

    tukt::TableEvent out;
    builder.event(&out);
    out.columnDeletes    = event.columnDeletes;
    out.columnMoveRanges = event.columnMoveRanges;
    out.columnMoves      = event.columnMoves;
    out.columnInserts    = event.columnInserts;
    out.version          = event.version;
    emitProcessEvent(out);
}

// ---- the table protocol

void FilterTableTransformer::setValue(int                row,
                                      int                column,
                                      const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    d_base->setValue(baseRow(row), column, value);
}

int FilterTableTransformer::setValueChecked(tukp::TableError  *error,
                                            int                row,
                                            int                column,
                                            const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (!isInRange(row, column)) {
        return -1;
    }
    return d_base->setValueChecked(error, baseRow(row), column, value);
}

int FilterTableTransformer::numRows() const
{
    return d_numRows;
}

int FilterTableTransformer::numColumns() const
{
    return d_numColumns;
}

void FilterTableTransformer::getValue(kemd::ManagedDatum *result,
                                      int                 row,
                                      int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    kemd::ManagedDatum buffer(result->allocator());
    result->assign(*d_base->valuePtr(&buffer, baseRow(row), column));
}

int FilterTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                            int                 row,
                                            int                 column) const
{
    if (!isInRange(row, column)) {
        return -1;
    }
    getValue(result, row, column);
    return 0;
}

const kemd::Datum *FilterTableTransformer::valuePtr(kemd::ManagedDatum *buffer,
                                                    int                 row,
                                                    int column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    return d_base->valuePtr(buffer, baseRow(row), column);
}

void FilterTableTransformer::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(beginTranslatedCellVisit(windows.size()));
    tukp::TableStatistics  &statistics = tableStatistics();
    if (d_criteria.empty()) {
        tukp::TableStatistics::add(&statistics.windowsOutCount, windows.size());
        d_base->visitCellValues(visitor, windows);
        return;
    }
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<tukp::CellWindow>    translated(&scratch);
    for (const tukp::CellWindow &window : windows) {
        if (window.rowCount <= 0) {
            continue;
        }
        const int first = baseRow(window.row);
        const int last  = baseRow(window.row + window.rowCount - 1);
        if (last - first == window.rowCount - 1) {
            tukp::CellWindow whole = window;
            whole.row              = first;
            translated.push_back(whole);
            continue;
        }
        tukxi::WindowMappingUtil::appendBaseWindows(
            &translated, window, [this](int row) { return baseRow(row); });
    }
    tukp::TableStatistics::add(&statistics.windowsOutCount, translated.size());
    d_base->visitCellValues(visitor, translated);
}

const tukp::ColumnInfo &FilterTableTransformer::columnInfo(int column) const
{
    return d_base->columnInfo(column);
}

int FilterTableTransformer::columnIndex(std::string_view name) const
{
    return d_base->columnIndex(name);
}

}  // namespace tukx
