/*
 * Keeps one factory-made record per base row and edits that list in place as rows are deleted,
 * moved and inserted, renumbering only the part an edit can have shifted. The view list is
 * separate: the base edits never touch it, so after deletes that destroy records it holds stale
 * pointers until the view refills it. Only then may `takeViewChanges` or `renumberView` run, since
 * both write through those pointers. The viewIndex left by one numbering is the previous position
 * that the next one reports.
 */
#include <tukxi_baseviewmapping.h>

#include <tukxi_indexmap.h>
#include <tukxi_permutationutil.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventutil.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace tukxi {

BaseViewMappingItemInfo::~BaseViewMappingItemInfo() = default;

BaseViewMappingItemInfoFactory::~BaseViewMappingItemInfoFactory() = default;

BaseViewMapping::BaseViewMapping(int                             n,
                                 BaseViewMappingItemInfoFactory *factory,
                                 kyrma::Allocator *basicAllocator)
: d_factory_p(factory)
, d_items(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_viewItems(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_viewSize(0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    reset(n);
}

BaseViewMapping::~BaseViewMapping()
{
    // This calls `destroyItem` for the records still in `d_items`, so the factory must outlive the
    // mapping.
    reset(0);
}

void BaseViewMapping::reset(int n)
{
    for (Item *item : d_items) {
        d_factory_p->destroyItem(item);
    }
    d_items.clear();
    d_viewItems.clear();
    d_viewSize = 0;
    // With the room reserved up front, the `push_back` calls below cannot fail and lose a record
    // just made.
    d_items.reserve(n);
    d_viewItems.reserve(n);
    for (int i = 0; i < n; ++i) {
        Item *item = d_factory_p->createItem(i, i);
        d_items.push_back(item);
        d_viewItems.push_back(item);
    }
    d_viewSize = n;
}

void BaseViewMapping::renumberBase(int from, int to)
{
    for (int i = from; i < to; ++i) {
        d_items[i]->baseIndex = i;
    }
}

void BaseViewMapping::applyBaseRowChanges(const tukt::TableEvent &event)
{
    removeBaseRows(event.rowDeletes, false);
    if (event.version == 1) {
        reorderBaseRows(event.rowMoveRanges);
    }
    else {
        moveBaseRows(event.rowMoves);
    }
    insertBaseRows(event.rowInserts);
}

void BaseViewMapping::removeBaseRows(tukt::Span<tukt::IndexRange> deletes,
                                     bool keepRecords)
{
    if (deletes.empty()) {
        return;
    }
    // From the smallest position up: a two-pointer compaction.
    const int size  = int(d_items.size());
    // The list is descending, so its last entry has the smallest position; everything before it
    // keeps its place and its number.
    const int first = deletes[deletes.size() - 1].position;
    int       write = first;
    int       read  = first;
    for (std::uint32_t k = deletes.size(); k > 0; --k) {
        const tukt::IndexRange &range = deletes[k - 1];
        // Survivors slide down over the gap. With 6 rows and deletes (4, 1), (0, 2), rows 0 and 1
        // go, 2 and 3 land at 0 and 1, row 4 goes, and 5 lands at 2.
        while (read < range.position) {
            d_items[write++] = d_items[read++];
        }
        for (int i = 0; i < range.count; ++i, ++read) {
            Item *item = d_items[read];
            if (keepRecords) {
                // From here on `d_items` no longer refers to the record, so neither `reset` nor
                // the destructor will destroy it.
                item->baseIndex = -1;
            }
            else {
                d_factory_p->destroyItem(item);
            }
        }
    }
    while (read < size) {
        d_items[write++] = d_items[read++];
    }
    d_items.resize(write);
    renumberBase(first, write);
}

void BaseViewMapping::reorderBaseRows(tukt::Span<tukt::IndexRange> order)
{
    if (order.empty()) {
        return;
    }
    PermutationUtil::applyRangeOrder(&d_items, order, 0);
    const tukt::IndexRange moved =
        tukt::TableEventUtil::movedSpan(order, int(d_items.size()));
    renumberBase(moved.position, moved.position + moved.count);
}

void BaseViewMapping::moveBaseRows(tukt::Span<tukt::IndexMove> moves)
{
    if (moves.empty()) {
        return;
    }
    const int size = int(d_items.size());
    if (tukt::TableEventUtil::exceedsMoveBudget(size, moves)) {
        PermutationUtil::applyMovesInOnePass(&d_items, moves, d_allocator_p);
    }
    else {
        PermutationUtil::applyMoves(&d_items, moves);
    }
    // Each move disturbs only its own span, so the union of the spans covers every record whose
    // position may have changed. The loop works on copies, which leaves the caller's list as it
    // was.
    int from = size, to = 0;
    for (tukt::IndexMove move : moves) {
        tukt::IndexMove::normalize(&move);
        from = std::min(from, move.destination);
        to   = std::max(to, move.position + move.count);
    }
    renumberBase(std::max(from, 0), std::min(to, size));
}

void BaseViewMapping::insertBaseRows(tukt::Span<tukt::IndexRange> inserts)
{
    int total = 0;
    for (const tukt::IndexRange &range : inserts) {
        total += range.count;
    }
    if (total == 0) {
        return;
    }
    // The new records first, in ascending base order (entry (p, c) taken
    // from the back lands at p + s, s the counts taken before it), so that
    // a failing factory leaves the mapping as it was.
    Items fresh(d_items.get_allocator());
    fresh.reserve(total);
    try {
        int shift = 0;
        for (std::uint32_t k = inserts.size(); k > 0; --k) {
            const tukt::IndexRange &range = inserts[k - 1];
            for (int i = 0; i < range.count; ++i) {
                fresh.push_back(
                    d_factory_p->createItem(range.position + shift + i, -1));
            }
            shift += range.count;
        }
        // The last step that can throw; a failed resize leaves `d_items` unchanged, so destroying
        // the fresh records is all the undoing needed.
        d_items.resize(d_items.size() + total);
    }
    catch (...) {
        for (Item *item : fresh) {
            d_factory_p->destroyItem(item);
        }
        throw;
    }
    // Merges from the back, so that no record is overwritten before it is moved. With 3 rows and
    // inserts (3, 1), (0, 2), the last fresh record goes to 5, the old rows move to 4, 3 and 2,
    // and the other two fresh ones fill 1 and 0.
    int read  = int(d_items.size()) - total;
    int write = int(d_items.size());
    int next  = total;
    for (const tukt::IndexRange &range : inserts) {
        while (read > range.position) {
            d_items[--write] = d_items[--read];
        }
        for (int i = 0; i < range.count; ++i) {
            d_items[--write] = fresh[--next];
        }
    }
    renumberBase(inserts[inserts.size() - 1].position, int(d_items.size()));
}

void BaseViewMapping::takeViewChanges(IndexMap *map)
{
    int last = -1;
    for (std::size_t i = 0; i < d_viewItems.size(); ++i) {
        Item     *item     = d_viewItems[i];
        // Read before it is overwritten: this is the only trace of where the record stood in the
        // previous view.
        const int previous = item->viewIndex;
        item->viewIndex    = int(i);
        map->appendOrExtend(IndexMap::Run{int(i), 1, previous}, &last);
    }
    // The map needs the previous size, so this comes before `d_viewSize` is updated.
    map->setBaseSize(d_viewSize);
    d_viewSize = int(d_viewItems.size());
}

void BaseViewMapping::renumberView()
{
    for (std::size_t i = 0; i < d_viewItems.size(); ++i) {
        // The previous positions are lost here, so the next `takeViewChanges` reports changes
        // relative to this numbering.
        d_viewItems[i]->viewIndex = int(i);
    }
    d_viewSize = int(d_viewItems.size());
}

}  // namespace tukxi
