#include <tukx_v2sorttabletransformer.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_moveformutil.h>
#include <tukxi_moverecorder.h>
#include <tukxi_permutationutil.h>
#include <tukxi_rowpermutation.h>
#include <tukxi_windowmappingutil.h>

#include <tukp_cellwindow.h>
#include <tukp_indexrangeset.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tablestatistics.h>
#include <tukp_tablevaluevisitor.h>

#include <tuks_mergesort.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <algorithm>
#include <numeric>

namespace tukx {
namespace v2 {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.SortTableTransformer");

// Copies visited cells into the value store and keeps the rows whose
// stored value differed (a stored nil always differs).
class TableStoragePopulator : public tukp::TableValueVisitor {
  public:
    TableStoragePopulator(tukb::RowStore *store, tukp::IndexRangeSet *changed)
    : d_store_p(store)
    , d_changed_p(changed)
    {}

    void visitOwned(int row, int column, const kemd::Datum &value) override
    {
        if (same(row, column, value)) {
            kemd::Datum::destroy(value, d_store_p->allocator());
            return;
        }
        d_store_p->adopt(row, column, value);
        d_changed_p->add(tukt::IndexRange{row, 1});
    }

    void visit(int row, int column, const kemd::Datum &value) override
    {
        if (same(row, column, value)) {
            return;
        }
        d_store_p->set(row, column, value);
        d_changed_p->add(tukt::IndexRange{row, 1});
    }

    kyrma::Allocator *allocator() const override
    {
        return d_store_p->allocator();
    }

  private:
    bool same(int row, int column, const kemd::Datum &value) const
    {
        const kemd::Datum &stored = d_store_p->cell(row, column);
        return stored.type() != kemd::Datum::e_NIL && stored == value;
    }

    tukb::RowStore      *d_store_p;
    tukp::IndexRangeSet *d_changed_p;
};

// Whether the event changes columns (the triple form: version-1 events
// are converted before they get here).
bool changesColumnsAsTriples(const tukt::TableEvent &event)
{
    return !event.columnDeletes.empty() || !event.columnMoves.empty()
           || !event.columnInserts.empty();
}

}  // namespace

SortTableTransformer::SortTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                                           kyrma::Allocator *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_updater_p(nullptr)
, d_baseToView(allocator())
, d_viewToBase(allocator())
, d_values(allocator())
, d_properties(allocator())
, d_rowNumberFlag(false)
, d_criterionColumns(allocator())
, d_columnRuns(allocator())
, d_columnMap(allocator())
, d_numRows(0)
, d_numColumns(0)
{
    if (!d_base) {
        KIVL_LOGF_ERROR("a sort view was given no base table: it shows none");
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullBase, nullptr, nullptr);
    }
    d_numRows    = d_base->numRows();
    d_numColumns = d_base->numColumns();
    d_base->appendObserver(this);
}

SortTableTransformer::~SortTableTransformer()
{
    releaseAllProperties();
    d_base->removeObserver(this);
    d_values.clear();
    d_properties.clear();
    d_criterion.reset();
    d_base.reset();
}

// ---- rows as the criterion sees them

tuks::v2::RowView SortTableTransformer::rowView(int row) const
{
    tuks::v2::RowView view;
    view.values           = d_values.row(row).data();
    view.columnMap        = &d_columnMap;
    view.tieBreakPosition = 0;  // the row number, when it is stored
    return view;
}

tuks::PropertySpan SortTableTransformer::properties(int row) const
{
    const tukt::Span<kemd::Datum> cells = d_properties.row(row);
    // The properties are the criterion's to write, also through reads.
    return tuks::PropertySpan{d_properties.allocator(),
                              const_cast<kemd::Datum *>(cells.data()),
                              int(cells.size())};
}

int SortTableTransformer::compare(int rowA, int rowB) const
{
    return d_criterion->compare(rowView(rowA), rowView(rowB), properties(rowA),
                                properties(rowB));
}

bool SortTableTransformer::before(int rowA, int rowB) const
{
    const int order = compare(rowA, rowB);
    return order != 0 ? order < 0 : rowA < rowB;
}

// ---- the stores

int SortTableTransformer::storageWidth() const
{
    int width = d_rowNumberFlag ? 1 : 0;
    for (int column : d_criterionColumns) {
        width += column >= 0 && column < d_numColumns ? 1 : 0;
    }
    return width;
}

void SortTableTransformer::rebuildColumnMap()
{
    d_columnMap.assign(std::size_t(d_numColumns), -1);
    d_columnRuns.clear();
    int storage = d_rowNumberFlag ? 1 : 0;
    for (int column : d_criterionColumns) {
        if (column < 0 || column >= d_numColumns) {
            continue;
        }
        d_columnMap[std::size_t(column)] = storage;
        if (!d_columnRuns.empty()) {
            SortTableTransformer_ColumnRun &last = d_columnRuns.back();
            if (last.baseColumn + last.count == column
                && last.storageColumn + last.count == storage) {
                ++last.count;
                ++storage;
                continue;
            }
        }
        d_columnRuns.push_back(
            SortTableTransformer_ColumnRun{storage, column, 1});
        ++storage;
    }
}

void SortTableTransformer::resetStores()
{
    d_values.clear();
    d_values.insertColumns(tukt::IndexRange{0, storageWidth()});
    d_values.insertRows(tukt::IndexRange{0, d_numRows});
    d_properties.clear();
    d_properties.insertColumns(
        tukt::IndexRange{0, d_updater_p ? d_updater_p->numProperties() : 0});
    d_properties.insertRows(tukt::IndexRange{0, d_numRows});
}

void SortTableTransformer::reread(tukp::IndexRangeSet *rows, bool keepRows)
{
    if (rows->empty() || d_columnRuns.empty()) {
        if (!keepRows) {
            rows->clear();
        }
        return;
    }
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    std::pmr::vector<tukp::CellWindow>    windows(&scratch);
    for (const tukt::IndexRange range : *rows) {
        for (const SortTableTransformer_ColumnRun &run : d_columnRuns) {
            windows.push_back(tukp::CellWindow{range.position, range.position,
                                               range.count, run.storageColumn,
                                               run.baseColumn, run.count});
        }
    }
    if (!keepRows) {
        rows->clear();
    }
    TableStoragePopulator populator(&d_values, rows);
    d_base->visitCellValues(&populator, windows);
}

void SortTableTransformer::storeRowNumbers(tukp::IndexRangeSet *changed)
{
    if (!d_rowNumberFlag) {
        return;
    }
    for (int row = 0; row < d_numRows; ++row) {
        const kemd::Datum &stored = d_values.cell(row, 0);
        if (stored.type() != kemd::Datum::e_INTEGER
            || stored.theInteger() != row) {
            d_values.set(row, 0, kemd::Datum::createInteger(row));
            if (changed) {
                changed->add(tukt::IndexRange{row, 1});
            }
        }
    }
}

void SortTableTransformer::releaseAllProperties()
{
    if (!d_updater_p) {
        return;
    }
    for (int row = 0; row < d_properties.numRows(); ++row) {
        d_updater_p->releaseProperties(properties(row));
    }
}

// ---- the order

void SortTableTransformer::sortEntries(Entries *entries)
{
    tuks::MergeSort::sort(entries, [this](const Entry &a, const Entry &b) {
        return before(int(a.base & k_INDEX), int(b.base & k_INDEX));
    });
    for (std::size_t i = 0; i < entries->size(); ++i) {
        Entry &entry = (*entries)[i];
        entry.base &= k_INDEX;
        if (i > 0
            && compare(int((*entries)[i - 1].base & k_INDEX), int(entry.base))
                   == 0) {
            entry.base |= k_TIE;
        }
    }
}

void SortTableTransformer::assignOrder(const Entries &entries)
{
    d_viewToBase.resize(entries.size());
    d_baseToView.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint32_t base = entries[i].base;
        d_viewToBase[i]          = base;
        d_baseToView[base & k_INDEX] = std::uint32_t(i) | (base & k_TIE);
    }
}

void SortTableTransformer::emitMoves(const std::pmr::vector<int> &oldViewOf)
{
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    tukxi::MoveRecorder                   recorder(&builder.rowMoves, &scratch);
    recorder.recordMoves(oldViewOf.data(), int(oldViewOf.size()));
    if (builder.rowMoves.empty()) {
        return;
    }
    tukt::TableEvent event;
    builder.event(&event);
    emitProcessEvent(event);
}

void SortTableTransformer::setSortCriterion(CriterionPtr criterion)
{
    if (!criterion) {
        removeSortCriterion();
        return;
    }
    instrumentor()->begin("setSortCriterion");
    tukp::InstrumentorGuard scope(instrumentor());
    tukp::ProcessingTimer   timer(tukp::ProcessingTimer::e_SELF,
                                  timingStatistics());
    if (!d_criterion) {
        d_viewToBase.resize(std::size_t(d_numRows));
        std::iota(d_viewToBase.begin(), d_viewToBase.end(), 0u);
        d_baseToView = d_viewToBase;
        d_columnMap.assign(std::size_t(d_numColumns), -1);
    }
    releaseAllProperties();
    d_criterion = std::move(criterion);

    std::pmr::set<int> columns(allocator());
    d_criterion->resolve(*d_base, &columns);
    const bool columnsChanged = columns != d_criterionColumns;
    d_criterionColumns.swap(columns);
    d_updater_p           = d_criterion->propertyUpdater();
    const bool wasFlagged = d_rowNumberFlag;
    // The property facet reads the row number as its tie-break.
    d_rowNumberFlag = d_updater_p != nullptr;

    d_properties.clear();
    d_properties.insertColumns(
        tukt::IndexRange{0, d_updater_p ? d_updater_p->numProperties() : 0});
    d_properties.insertRows(tukt::IndexRange{0, d_numRows});
    if (columnsChanged || wasFlagged != d_rowNumberFlag
        || d_values.numRows() != d_numRows) {
        rebuildColumnMap();
        d_values.clear();
        d_values.insertColumns(tukt::IndexRange{0, storageWidth()});
        d_values.insertRows(tukt::IndexRange{0, d_numRows});
        kemma::LocalSequentialAllocator<256> scratch(allocator());
        tukp::IndexRangeSet                  all(&scratch);
        all.add(tukt::IndexRange{0, d_numRows});
        reread(&all, true);
    }
    if (d_numRows == 0) {
        return;
    }
    storeRowNumbers(nullptr);
    if (d_updater_p) {
        for (int row = 0; row < d_numRows; ++row) {
            d_updater_p->initProperties(rowView(row), properties(row));
        }
    }
    Entries entries(allocator());
    entries.reserve(std::size_t(d_numRows));
    for (int view = 0; view < d_numRows; ++view) {
        entries.push_back(Entry{d_viewToBase[std::size_t(view)] & k_INDEX, view});
    }
    sortEntries(&entries);
    std::pmr::vector<int> oldViewOf(allocator());
    oldViewOf.reserve(entries.size());
    for (const Entry &entry : entries) {
        oldViewOf.push_back(entry.oldView);
    }
    assignOrder(entries);
    emitMoves(oldViewOf);
}

void SortTableTransformer::removeSortCriterion()
{
    instrumentor()->begin("removeSortCriterion");
    tukp::InstrumentorGuard scope(instrumentor());
    if (!d_criterion) {
        return;
    }
    releaseAllProperties();
    d_criterion.reset();
    d_updater_p     = nullptr;
    d_rowNumberFlag = false;
    d_criterionColumns.clear();
    std::pmr::vector<int> oldViewOf(allocator());
    oldViewOf.reserve(d_baseToView.size());
    for (std::uint32_t view : d_baseToView) {
        oldViewOf.push_back(int(view & k_INDEX));
    }
    d_values.clear();
    d_properties.clear();
    std::pmr::vector<std::uint32_t>(allocator()).swap(d_baseToView);
    std::pmr::vector<std::uint32_t>(allocator()).swap(d_viewToBase);
    std::pmr::vector<SortTableTransformer_ColumnRun>(allocator()).swap(
        d_columnRuns);
    std::pmr::vector<int>(allocator()).swap(d_columnMap);
    emitMoves(oldViewOf);
}

// ---- base events

void SortTableTransformer::resort(Entries                   *entries,
                                  const tukp::IndexRangeSet &changed,
                                  const tukp::IndexRangeSet &inserted,
                                  bool                       columnChange,
                                  kyrma::Allocator          *scratch)
{
    Entries moving(scratch);
    for (const tukt::IndexRange range : inserted) {
        for (int row = range.position; row < range.position + range.count;
             ++row) {
            moving.push_back(Entry{std::uint32_t(row), -1});
        }
    }
    if (columnChange) {
        entries->insert(entries->end(), moving.begin(), moving.end());
        sortEntries(entries);
        return;
    }

    // Existing rows that changed leave the order; a row after a removed
    // run stays tied only when the whole run was tied to what precedes it.
    if (!changed.empty()) {
        std::pmr::vector<char> isChanged(std::size_t(d_numRows), 0, scratch);
        for (const tukt::IndexRange range : changed) {
            for (int row = range.position; row < range.position + range.count;
                 ++row) {
                isChanged[std::size_t(row)] = 1;
            }
        }
        for (const Entry &entry : moving) {
            isChanged[entry.base] = 0;  // new rows are placed anyway
        }
        std::size_t kept      = 0;
        bool        runTied   = true;
        bool        inRun     = false;
        for (std::size_t i = 0; i < entries->size(); ++i) {
            Entry entry = (*entries)[i];
            if (isChanged[entry.base & k_INDEX]) {
                runTied = (inRun ? runTied : true) && (entry.base & k_TIE);
                inRun   = true;
                entry.base &= k_INDEX;
                moving.push_back(entry);
                continue;
            }
            if (inRun && !runTied) {
                entry.base &= k_INDEX;
            }
            if (kept == 0) {
                entry.base &= k_INDEX;
            }
            inRun                 = false;
            (*entries)[kept++]    = entry;
        }
        entries->resize(kept);
    }
    if (moving.empty()) {
        return;
    }
    sortEntries(&moving);

    // Merge: each moving row goes where the comparator puts it among the
    // rest, found by binary search; only the flags beside it change.
    Entries     merged(scratch);
    merged.reserve(entries->size() + moving.size());
    std::size_t from = 0;
    for (const Entry &entry : moving) {
        const int   row  = int(entry.base & k_INDEX);
        std::size_t low = from, high = entries->size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (before(int((*entries)[middle].base & k_INDEX), row)) {
                low = middle + 1;
            }
            else {
                high = middle;
            }
        }
        merged.insert(merged.end(), entries->begin() + std::ptrdiff_t(from),
                      entries->begin() + std::ptrdiff_t(low));
        from        = low;
        Entry placed = entry;
        placed.base &= k_INDEX;
        if (!merged.empty()
            && compare(int(merged.back().base & k_INDEX), row) == 0) {
            placed.base |= k_TIE;
        }
        merged.push_back(placed);
        if (from < entries->size()) {
            Entry &next = (*entries)[from];
            next.base   = (next.base & k_INDEX)
                        | (compare(row, int(next.base & k_INDEX)) == 0 ? k_TIE
                                                                        : 0u);
        }
    }
    merged.insert(merged.end(), entries->begin() + std::ptrdiff_t(from),
                  entries->end());
    entries->swap(merged);
}

void SortTableTransformer::mapCellUpdates(tukt::TableEventBuilder *builder,
                                          const tukt::TableEvent  &event,
                                          kyrma::Allocator        *scratch) const
{
    for (const tukt::CellRange &cells : event.cellUpdates) {
        const int end = std::min(cells.rowStart + cells.rowCount, d_numRows);
        for (int row = std::max(cells.rowStart, 0); row < end; ++row) {
            builder->cellUpdates.push_back(
                tukt::CellRange{int(d_baseToView[std::size_t(row)] & k_INDEX), 1,
                                cells.columnStart, cells.columnCount});
        }
    }
    tukxi::CellUpdateUtil::normalize(&builder->cellUpdates, scratch);
}

void SortTableTransformer::placeChangedRows(tukt::TableEventBuilder   *builder,
                                            const tukp::IndexRangeSet &changed,
                                            kyrma::Allocator          *scratch)
{
    if (changed.empty()) {
        return;
    }
    const int             n = d_numRows;
    std::pmr::vector<int> places(scratch);
    std::pmr::vector<int> moving(scratch);
    for (const tukt::IndexRange range : changed) {
        for (int row = range.position; row < range.position + range.count;
             ++row) {
            moving.push_back(row);
            places.push_back(int(d_baseToView[std::size_t(row)] & k_INDEX));
        }
    }
    const int k = int(moving.size());
    std::sort(places.begin(), places.end());

    // The rest of the order is read in place: rest index i stands at i
    // plus the moving places before it.
    std::pmr::vector<int> shifted(scratch);
    for (int t = 0; t < k; ++t) {
        shifted.push_back(places[std::size_t(t)] - t);
    }
    auto original = [&](int restIndex) {
        return restIndex
               + int(std::upper_bound(shifted.begin(), shifted.end(), restIndex)
                     - shifted.begin());
    };

    tuks::MergeSort::sort(&moving, [this](int a, int b) { return before(a, b); });
    std::pmr::vector<int> finals(scratch);
    int                   from = 0;
    for (int j = 0; j < k; ++j) {
        const int row = moving[std::size_t(j)];
        int       low = from, high = n - k;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            const int other =
                int(d_viewToBase[std::size_t(original(middle))] & k_INDEX);
            if (before(other, row)) {
                low = middle + 1;
            }
            else {
                high = middle;
            }
        }
        finals.push_back(low + j);
        from = low;
    }

    // The window that changes, one row past it for its tie flag: a row
    // keeps its flag while its predecessor stays the same unchanged row,
    // else it is compared with the new one.
    const int lo  = std::min(places.front(), finals.front());
    const int hi  = std::max(places.back(), finals.back()) + 1;
    const int end = std::min(hi + 1, n);
    std::pmr::vector<std::uint32_t> window(scratch);
    window.reserve(std::size_t(end - lo));
    int         restIndex      = lo;
    std::size_t next           = 0;
    bool        previousMoved  = false;  // the row before changed its values
    auto        previous       = [&]() -> int {
        if (!window.empty()) {
            return int(window.back() & k_INDEX);
        }
        return lo > 0 ? int(d_viewToBase[std::size_t(lo - 1)] & k_INDEX) : -1;
    };
    for (int position = lo; position < end; ++position) {
        std::uint32_t word;
        int           oldPrevious;
        bool          moved = false;
        if (next < finals.size() && finals[next] == position) {
            word        = std::uint32_t(moving[next++]);
            oldPrevious = -2;  // always compared
            moved       = true;
        }
        else {
            const int at = original(restIndex++);
            word         = d_viewToBase[std::size_t(at)];
            oldPrevious  = at > 0 ? int(d_viewToBase[std::size_t(at - 1)] & k_INDEX)
                                  : -1;
        }
        const int before = previous();
        if (before < 0) {
            word &= k_INDEX;
        }
        else if (previousMoved || before != oldPrevious) {
            const bool tied = compare(before, int(word & k_INDEX)) == 0;
            word            = (word & k_INDEX) | (tied ? k_TIE : 0u);
        }
        window.push_back(word);
        previousMoved = moved;
    }

    std::pmr::vector<int> order(scratch);
    order.reserve(window.size());
    for (const std::uint32_t word : window) {
        order.push_back(int(d_baseToView[word & k_INDEX] & k_INDEX) - lo);
    }
    order.resize(std::size_t(hi - lo));
    std::pmr::vector<tukt::IndexMove> moves(scratch);
    tukxi::MoveRecorder               recorder(&moves, scratch);
    recorder.recordMoves(order.data(), int(order.size()));
    for (const tukt::IndexMove &move : moves) {
        builder->rowMoves.push_back(tukt::IndexMove::shifted(move, lo));
    }
    for (std::size_t i = 0; i < window.size(); ++i) {
        const int           position      = lo + int(i);
        const std::uint32_t word          = window[i];
        d_viewToBase[std::size_t(position)] = word;
        d_baseToView[word & k_INDEX] = std::uint32_t(position) | (word & k_TIE);
    }
}

void SortTableTransformer::processEvent(const tukp::Table *,
                                        const tukt::TableEvent &incoming)
{
    setPending(false);
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    ProcessEventScope processing(this, incoming);

    const int oldRows = d_numRows;
    d_numRows += incoming.rowCountChange();
    d_numColumns += incoming.columnCountChange();
    if (!d_criterion || incoming.isEmpty()) {
        emitProcessEvent(incoming);
        return;
    }

    // Range-encoded moves would otherwise be left unapplied.
    tukt::TableEventBuilder converted(0, &scratch);
    tukxi::MoveFormUtil::toTripleForm(incoming, &converted);
    tukt::TableEvent event;
    converted.event(&event);

    // 2. The stores follow the base.
    const bool          columnChange = changesColumnsAsTriples(event);
    tukp::IndexRangeSet changed(&scratch);
    tukp::IndexRangeSet inserted(&scratch);
    {
        int offset = 0;
        for (std::size_t i = event.rowInserts.size(); i-- > 0;) {
            const tukt::IndexRange &range = event.rowInserts[i];
            inserted.add(tukt::IndexRange{range.position + offset, range.count});
            offset += range.count;
        }
    }
    if (columnChange) {
        releaseAllProperties();
        std::pmr::set<int> columns(allocator());
        d_criterion->resolve(*d_base, &columns);
        d_criterionColumns.swap(columns);
        rebuildColumnMap();
        resetStores();
        changed.add(tukt::IndexRange{0, d_numRows});
        reread(&changed, true);
    }
    else {
        for (const tukt::IndexRange &range : event.rowDeletes) {
            for (int row = range.position; row < range.position + range.count;
                 ++row) {
                if (d_updater_p) {
                    d_updater_p->releaseProperties(properties(row));
                }
            }
        }
        d_values.removeRows(event.rowDeletes);
        d_properties.removeRows(event.rowDeletes);
        for (const tukt::IndexMove &move : event.rowMoves) {
            d_values.moveRows(move);
            d_properties.moveRows(move);
        }
        d_values.insertRows(event.rowInserts);
        d_properties.insertRows(event.rowInserts);
        for (const tukt::IndexRange range : inserted) {
            changed.add(range);
        }
        for (const tukt::CellRange &cells : event.cellUpdates) {
            const int end = cells.columnStart + cells.columnCount;
            bool      read = false;
            for (const SortTableTransformer_ColumnRun &run : d_columnRuns) {
                read = read
                       || (run.baseColumn < end
                           && cells.columnStart < run.baseColumn + run.count);
            }
            if (read && cells.rowCount > 0) {
                changed.add(tukt::IndexRange{cells.rowStart, cells.rowCount});
            }
        }
        reread(&changed, false);
    }
    if (columnChange || !event.rowDeletes.empty() || !event.rowMoves.empty()
        || !event.rowInserts.empty()) {
        storeRowNumbers(&changed);
    }
    if (d_updater_p) {
        for (const tukt::IndexRange range : changed) {
            for (int row = range.position; row < range.position + range.count;
                 ++row) {
                bool isNew = columnChange;
                for (const tukt::IndexRange added : inserted) {
                    isNew = isNew
                            || (row >= added.position
                                && row < added.position + added.count);
                }
                if (isNew) {
                    d_updater_p->initProperties(rowView(row), properties(row));
                }
                else {
                    d_updater_p->updateProperties(rowView(row), properties(row));
                }
            }
        }
        if (d_updater_p->affectsOtherRows()) {
            d_updater_p->collectAffectedRows(&changed);
        }
    }

    // Cell updates alone: the changed rows are placed again in the
    // arrays without a pass over every row.
    if (!columnChange && event.rowDeletes.empty() && event.rowMoves.empty()
        && event.rowInserts.empty()) {
        tukt::TableEventBuilder builder(0, &scratch);
        placeChangedRows(&builder, changed, &scratch);
        mapCellUpdates(&builder, event, &scratch);
        tukt::TableEvent out;
        builder.event(&out);
        emitProcessEvent(out);
        return;
    }

    // 3. The surviving rows in their old view order, numbered as after
    // the deletes; a row after a deleted run stays tied only when the
    // whole run was tied to what precedes it.
    std::pmr::vector<int> newBase(std::size_t(oldRows), 0, &scratch);
    {
        for (const tukt::IndexRange &range : event.rowDeletes) {
            for (int row = range.position; row < range.position + range.count;
                 ++row) {
                newBase[std::size_t(row)] = -1;
            }
        }
        int next = 0;
        for (int &entry : newBase) {
            entry = entry < 0 ? -1 : next++;
        }
    }
    Entries entries(&scratch);
    entries.reserve(std::size_t(d_numRows));
    {
        bool runTied = true, inRun = false;
        for (int view = 0; view < oldRows; ++view) {
            const std::uint32_t word = d_viewToBase[std::size_t(view)];
            const int           base = newBase[word & k_INDEX];
            if (base < 0) {
                runTied = (inRun ? runTied : true) && (word & k_TIE);
                inRun   = true;
                continue;
            }
            std::uint32_t flag = word & k_TIE;
            if ((inRun && !runTied) || entries.empty()) {
                flag = 0;
            }
            inRun = false;
            entries.push_back(Entry{std::uint32_t(base) | flag, view});
        }
    }

    // 5. Moves: survivors take their new base rows; a tie group whose base
    // rows are no longer ascending is put back in base order.
    if (!event.rowMoves.empty()) {
        const int             survivors = int(entries.size());
        std::pmr::vector<int> oldAt(std::size_t(survivors), 0, &scratch);
        std::iota(oldAt.begin(), oldAt.end(), 0);
        tukxi::PermutationUtil::applyMoves(&oldAt, event.rowMoves);
        std::pmr::vector<int> newOf(std::size_t(survivors), 0, &scratch);
        for (int i = 0; i < survivors; ++i) {
            newOf[std::size_t(oldAt[std::size_t(i)])] = i;
        }
        for (Entry &entry : entries) {
            entry.base = std::uint32_t(newOf[entry.base & k_INDEX])
                         | (entry.base & k_TIE);
        }
        for (std::size_t start = 0; start < entries.size();) {
            std::size_t end        = start + 1;
            bool        ascending  = true;
            while (end < entries.size() && (entries[end].base & k_TIE)) {
                ascending = ascending
                            && (entries[end - 1].base & k_INDEX)
                                   < (entries[end].base & k_INDEX);
                ++end;
            }
            if (!ascending) {
                std::sort(entries.begin() + std::ptrdiff_t(start),
                          entries.begin() + std::ptrdiff_t(end),
                          [](const Entry &a, const Entry &b) {
                              return (a.base & k_INDEX) < (b.base & k_INDEX);
                          });
                for (std::size_t i = start; i < end; ++i) {
                    entries[i].base = (entries[i].base & k_INDEX)
                                      | (i > start ? k_TIE : 0u);
                }
            }
            start = end;
        }
    }
    // Inserts shift the survivors' base rows.
    if (!event.rowInserts.empty()) {
        std::pmr::vector<int> finalOf(entries.size(), 0, &scratch);
        int                   next = 0;
        auto                  gap  = inserted.begin();
        for (std::size_t i = 0; i < finalOf.size(); ++i) {
            while (gap != inserted.end() && (*gap).position <= next) {
                next += (*gap).count;
                ++gap;
            }
            finalOf[i] = next++;
        }
        for (Entry &entry : entries) {
            entry.base = std::uint32_t(finalOf[entry.base & k_INDEX])
                         | (entry.base & k_TIE);
        }
    }

    // 6./7. The re-sort.
    resort(&entries, changed, inserted, columnChange, &scratch);

    // 9. The event: the row parts from where every row was, the cell
    // updates row by row at the rows' new places.
    tukt::TableEventBuilder builder(0, &scratch);
    builder.setColumnChanges(event);
    {
        std::pmr::vector<int> oldViewOf(&scratch);
        oldViewOf.reserve(entries.size());
        for (const Entry &entry : entries) {
            oldViewOf.push_back(entry.oldView);
        }
        tukxi::RowPermutation permutation(&scratch);
        permutation.setMapping(oldRows,
                               tukt::Span<int>(oldViewOf.data(), oldViewOf.size()));
        permutation.addDeletes(&builder.rowDeletes);
        permutation.addMoves(&builder.rowMoves);
        permutation.addInserts(&builder.rowInserts);
    }
    assignOrder(entries);
    mapCellUpdates(&builder, event, &scratch);
    tukt::TableEvent out;
    builder.event(&out);
    emitProcessEvent(out);
}

// ---- the table protocol

void SortTableTransformer::setValue(int                row,
                                    int                column,
                                    const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    d_base->setValue(baseRow(row), column, value);
}

int SortTableTransformer::setValueChecked(tukp::TableError  *error,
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

void SortTableTransformer::getValue(kemd::ManagedDatum *result,
                                    int                 row,
                                    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    kemd::ManagedDatum buffer(result->allocator());
    result->assign(*valuePtr(&buffer, row, column));
}

int SortTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                          int                 row,
                                          int                 column) const
{
    if (!isInRange(row, column)) {
        return -1;
    }
    getValue(result, row, column);
    return 0;
}

const kemd::Datum *SortTableTransformer::valuePtr(kemd::ManagedDatum *buffer,
                                                  int                 row,
                                                  int column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    const int base = baseRow(row);
    if (d_criterion && column < int(d_columnMap.size())
        && d_columnMap[std::size_t(column)] >= 0) {
        // The copy is current: every base change reached it first.
        return &d_values.cell(base, d_columnMap[std::size_t(column)]);
    }
    return d_base->valuePtr(buffer, base, column);
}

void SortTableTransformer::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(beginTranslatedCellVisit(windows.size()));
    tukp::TableStatistics  &statistics = tableStatistics();
    if (!d_criterion) {
        tukp::TableStatistics::add(&statistics.windowsOutCount, windows.size());
        d_base->visitCellValues(visitor, windows);
        return;
    }
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<tukp::CellWindow>    baseWindows(&scratch);
    for (const tukp::CellWindow &window : windows) {
        tukxi::WindowMappingUtil::appendBaseWindows(
            &baseWindows, window, [this](int row) { return baseRow(row); });
    }
    tukp::TableStatistics::add(&statistics.windowsOutCount, baseWindows.size());
    d_base->visitCellValues(visitor, baseWindows);
}

const tukp::ColumnInfo &SortTableTransformer::columnInfo(int column) const
{
    return d_base->columnInfo(column);
}

int SortTableTransformer::columnIndex(std::string_view name) const
{
    return d_base->columnIndex(name);
}

}  // namespace v2
}  // namespace tukx
