/*
 * Puts a replaceable base table behind a forwarding view and turns each replacement into at most
 * one event. Reads go to whatever table was last given to `setForwardedTable`, and events come
 * back through `processEvent`, because the slot observes its base. For that reason the owning
 * pointer, the forwarded table and the observer registration change together, in the constructors,
 * `setBaseTable` and `exchangeBaseTable`. The built-in null table stands in when there is no base,
 * so `d_base` can be dereferenced without a check.
 */
#include <tukx_slottabletransformer.h>

#include <tukxi_listdiffutil.h>
#include <tukxi_rowpermutation.h>

#include <tukp_columninfo.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <cstdio>
#include <map>
#include <string_view>
#include <unordered_map>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.SlotTableTransformer");

// The columns of `table` tagged by the number of columns of the same name
// before them.
std::pmr::vector<tukxi::ListDiffUtil_TaggedColumn>
occurrenceTagged(const tukp::Table &table, kyrma::Allocator *allocator)
{
    // Columns named x, y, x come out tagged 0, 0, 1, so the second x can only match another
    // table's second x and repeated names stay distinct in the difference.
    const int count = table.numColumns();
    std::pmr::vector<tukxi::ListDiffUtil_TaggedColumn> columns(allocator);
    std::pmr::unordered_map<std::string_view, int>     seen(allocator);
    seen.max_load_factor(1.0f);
    columns.reserve(count);
    for (int i = 0; i < count; ++i) {
        const tukp::ColumnInfo &info = table.columnInfo(i);
        columns.emplace_back(info, seen[info.name]++, allocator);
    }
    return columns;
}

}  // namespace

SlotTableTransformer_NullSlotTable::SlotTableTransformer_NullSlotTable(
    SlotTableTransformer *owner)
: d_owner_p(owner)
{
}

SlotTableTransformer_NullSlotTable::~SlotTableTransformer_NullSlotTable() =
    default;

int SlotTableTransformer_NullSlotTable::setValueChecked(tukp::TableError *error,
                                                        int               row,
                                                        int column,
                                                        const kemd::Datum &)
{
    // The refusal names the slot rather than the internal null table, so the caller sees the table
    // it wrote to.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "Unable to set cell at (%d, %d) in this SlotView since "
                  "there is no base table!",
                  row, column);
    return error->refuse(d_owner_p, -2, buffer);
}

SlotTableTransformer::SlotTableTransformer(kyrma::Allocator *basicAllocator)
: ForwardingTablePartialImp(basicAllocator)
, d_nullSlotTable(this)
, d_base(&d_nullSlotTable, nullptr, nullptr)
, d_optimisation(true)
{
    // The null table is lent through a pointer without a deleter because it is a member of this
    // object. It is also observed like a real base, which lets a later switch detach it without a
    // special case.
    setForwardedTable(d_base.get());
    d_base->appendObserver(this);
}

SlotTableTransformer::SlotTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                                           kyrma::Allocator *basicAllocator)
: ForwardingTablePartialImp(basicAllocator)
, d_nullSlotTable(this)
, d_base(std::move(base))
, d_optimisation(true)
{
    // A null base falls back to the lent null table, which keeps the later dereferences of
    // `d_base` valid.
    if (!d_base) {
        KIVL_LOGF_ERROR("a slot view was given no base table: it shows none");
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullSlotTable, nullptr,
                                                nullptr);
    }
    setForwardedTable(d_base.get());
    d_base->appendObserver(this);
}

SlotTableTransformer::~SlotTableTransformer()
{
    // Observation ends before the pointer is released: a lent base outlives the slot and would
    // otherwise go on notifying a destroyed observer.
    d_base->removeObserver(this);
    d_base.reset();
}

void SlotTableTransformer::onBaseTableChanged(const tukp::Table *,
                                              const tukt::TableEvent &)
{
}

tukp::Table *SlotTableTransformer::baseTable() const
{
    return d_base.get();
}

void SlotTableTransformer::processEvent(const tukp::Table *,
                                        const tukt::TableEvent &event)
{
    tukp::OptionalInstrumentorGuard<> scope(
        beginEventScope("processEvent", event));
    tableStatistics().addEvent(event);
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    setPending(false);
    emitProcessEvent(event);
}

void SlotTableTransformer::diffColumns(tukt::TableEventBuilder *builder,
                                       const tukp::Table       &oldBase,
                                       const tukp::Table       &newBase,
                                       kyrma::Allocator        *scratch) const
{
    const int oldColumns = oldBase.numColumns();
    const int newColumns = newBase.numColumns();
    // With no columns on one side there is nothing to match, so the other side goes out as one
    // range: from 0 to 3 columns gives the single insert (0, 3).
    if (oldColumns == 0 || newColumns == 0) {
        if (oldColumns > 0) {
            builder->columnDeletes.push_back(tukt::IndexRange{0, oldColumns});
        }
        if (newColumns > 0) {
            builder->columnInserts.push_back(tukt::IndexRange{0, newColumns});
        }
        return;
    }
    if (d_optimisation) {
        std::pmr::vector<tukxi::ListDiffUtil_Insert> inserts(scratch);
        tukxi::ListDiffUtil::diffColumns(
            &builder->columnDeletes, &builder->columnMoves, &inserts,
            occurrenceTagged(oldBase, scratch),
            occurrenceTagged(newBase, scratch), scratch);
        for (const tukxi::ListDiffUtil_Insert &insert : inserts) {
            builder->columnInserts.push_back(
                tukt::IndexRange{insert.position, insert.count});
        }
        return;
    }
    // Each new column takes the first old column of its name not yet taken.
    std::pmr::multimap<std::string_view, int> unclaimed(scratch);
    for (int i = 0; i < oldColumns; ++i) {
        unclaimed.emplace(oldBase.columnInfo(i).name, i);
    }
    // Entry k holds the old index of new column k, or -1 for an insert. From a, b, c to b, c, d
    // the mapping is 1, 2, -1: old column 0 is deleted and one column is inserted at 2. Claimed
    // entries are erased, so no old column is used twice.
    std::pmr::vector<int> mapping(scratch);
    mapping.reserve(newColumns);
    for (int k = 0; k < newColumns; ++k) {
        const auto it = unclaimed.find(newBase.columnInfo(k).name);
        if (it == unclaimed.end()) {
            mapping.push_back(-1);
            continue;
        }
        mapping.push_back(it->second);
        unclaimed.erase(it);
    }
    tukxi::RowPermutation permutation(scratch);
    permutation.setMapping(oldColumns, mapping);
    permutation.addDeletes(&builder->columnDeletes);
    permutation.addMoves(&builder->columnMoves);
    permutation.addInserts(&builder->columnInserts);
}

void SlotTableTransformer::setBaseTable(kyrma::ManagedPtr<tukp::Table> base)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    if (!base) {
        KIVL_LOGF_ERROR("a slot view was given no base table: it keeps its "
                        "base");
        return;
    }
    if (base.get() == d_base.get()) {
        return;
    }
    // Recording starts after the early returns, so a refused or repeated base leaves no trace in
    // the instrumentor.
    instrumentor()->begin("setBaseTable");
    tukp::InstrumentorGuard               scope(instrumentor());
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    // Row counts and column difference are taken while both tables exist; the assignment to
    // `d_base` below may destroy the old one.
    const int oldRows = d_base->numRows(), newRows = base->numRows();
    if (oldRows > 0) {
        builder.rowDeletes.push_back(tukt::IndexRange{0, oldRows});
    }
    if (newRows > 0) {
        builder.rowInserts.push_back(tukt::IndexRange{0, newRows});
    }
    diffColumns(&builder, *d_base, *base, &scratch);

    d_base->removeObserver(this);
    d_base = std::move(base);
    // The forwarded pointer must follow at once, since the assignment may have destroyed the table
    // it still names.
    setForwardedTable(d_base.get());
    d_base->appendObserver(this);

    tukt::TableEvent event;
    builder.event(&event);
    // The hook runs even when the event is empty, as between two tables without rows and columns;
    // only the emission is skipped then.
    onBaseTableChanged(d_base.get(), event);
    if (!event.isEmpty()) {
        emitProcessEvent(event);
    }
}

void SlotTableTransformer::exchangeBaseTable(kyrma::ManagedPtr<tukp::Table> base)
{
    // A null or already installed base is ignored without a log entry. No event goes out from
    // here, so the derived caller has to announce the new shape itself.
    if (!base || base.get() == d_base.get()) {
        return;
    }
    d_base->removeObserver(this);
    d_base = std::move(base);
    setForwardedTable(d_base.get());
    d_base->appendObserver(this);
}

}  // namespace tukx
