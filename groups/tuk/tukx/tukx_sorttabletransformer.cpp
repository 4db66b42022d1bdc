/*
 * Shows a base table's rows in the order of a sort criterion and, when a grouping is set, depth
 * first through a tree of groups. Each base row has an item in `d_mapping` that carries its key,
 * set node and group links; `d_sorted` orders these items, and `d_viewBase` and `d_baseView`
 * translate positions both ways. A base event passes through while the view is unsorted, moves
 * single rows in place when only cells changed, and otherwise updates the mapping and rebuilds the
 * view order. Changes run under a recovery handler that can rebuild everything from the base or,
 * failing that, show no rows.
 */
#include <tukx_sorttabletransformer.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_moverecorder.h>
#include <tukxi_recoveryutil.h>
#include <tukxi_restindex.h>
#include <tukxi_rowpermutation.h>
#include <tukxi_windowmappingutil.h>

#include <tukp_cellwindow.h>
#include <tukp_indexrangeset.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tablestatistics.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>
#include <tukt_tableeventutil.h>

#include <tuks_mergesort.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.SortTableTransformer");

// Sorts `*columns` and drops the duplicates.
void sortUnique(std::pmr::vector<int> *columns)
{
    // `std::unique` drops only neighbouring duplicates, so the values have to be sorted first.
    std::sort(columns->begin(), columns->end());
    columns->erase(std::unique(columns->begin(), columns->end()),
                   columns->end());
}

// Whether the event changes the columns in the moves encoding it carries.
bool changesColumnsInItsEncoding(const tukt::TableEvent &event)
{
    // An event lists its column moves as ranges in version 1 and as single moves in version 0;
    // only the list that belongs to its version is looked at.
    const bool moved = event.version == 1 ? !event.columnMoveRanges.empty()
                                          : !event.columnMoves.empty();
    return moved || !event.columnDeletes.empty()
           || !event.columnInserts.empty();
}

// The final positions of an insert list (descending, each counted before
// the inserts), ascending.
void insertedPositions(std::pmr::vector<tukt::IndexRange> *out,
                       tukt::Span<tukt::IndexRange>        inserts)
{
    // Walking backwards visits the lowest position first, so `offset` is the number of rows
    // already inserted before the current range. The list (5, 1), (2, 3) gives (2, 3) and then (8,
    // 1).
    int offset = 0;
    for (std::size_t i = inserts.size(); i-- > 0;) {
        const tukt::IndexRange &range = inserts[i];
        if (range.count > 0) {
            out->push_back(tukt::IndexRange{range.position + offset,
                                            range.count});
            offset += range.count;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// SortTableTransformer_Less

bool SortTableTransformer_Less::operator()(
    const SortTableTransformerRowInfo *a,
    const SortTableTransformerRowInfo *b) const
{
    // Without a criterion, as in a view that is only grouped, the base index alone decides and
    // rows keep their base order.
    const tuks::SortCriterion *criterion = d_view_p->d_criterion.get();
    if (criterion) {
        // The prefixes answer as the criterion would, where they can.
        int order = tuks::SortKeyPrefix::decide(a->sortPrefix, b->sortPrefix);
        if (order == tuks::SortKeyPrefix::k_UNDECIDED) {
            const tukp::Table *base = d_view_p->d_base.get();
            order = criterion->compare(tukp::RowRef{base, a->baseIndex},
                                       tukp::RowRef{base, b->baseIndex}, a->sortKey,
                                       b->sortKey);
        }
        if (order != 0) {
            return order < 0;
        }
    }
    // The base index breaks ties, so equal rows stand in base order. It follows that a row whose
    // base index changes relative to others must leave the set and be inserted again.
    return a->baseIndex < b->baseIndex;
}

// ---------------------------------------------------------------------------
// SortTableTransformerRowInfo

SortTableTransformerRowInfo::SortTableTransformerRowInfo(int base, int view)
: tukxi::BaseViewMappingItemInfo(base, view)
{
}

SortTableTransformerRowInfo::~SortTableTransformerRowInfo() = default;

// ---------------------------------------------------------------------------
// SortTableTransformerRowInfoFactory

SortTableTransformerRowInfoFactory::SortTableTransformerRowInfoFactory(
    kyrma::Allocator *basicAllocator)
: d_pools(8, basicAllocator)
{
}

SortTableTransformerRowInfoFactory::~SortTableTransformerRowInfoFactory() =
    default;

tukxi::BaseViewMappingItemInfo *
SortTableTransformerRowInfoFactory::createItem(int baseIndex, int viewIndex)
{
    void *memory = d_pools.allocate(sizeof(SortTableTransformerRowInfo));
    return new (memory) SortTableTransformerRowInfo(baseIndex, viewIndex);
}

void SortTableTransformerRowInfoFactory::destroyItem(
    tukxi::BaseViewMappingItemInfo *item)
{
    // The destructor does not release the sort key, which comes from another allocator.
    // `destroyKey` must therefore have run before the mapping drops an item.
    if (item) {
        item->~BaseViewMappingItemInfo();
        d_pools.deallocate(item);
    }
}

// ---------------------------------------------------------------------------
// SortTableTransformerGroup

void SortTableTransformerGroup::appendChild(SortTableTransformerGroup *child)
{
    // The links are overwritten without a look at their old values, so a child that sits in
    // another list must be unlinked there first.
    child->parent          = this;
    child->previousSibling = lastChild;
    child->nextSibling     = nullptr;
    (lastChild ? lastChild->nextSibling : firstChild) = child;
    lastChild                                         = child;
    ++childCount;
}

void SortTableTransformerGroup::unlinkChild(SortTableTransformerGroup *child)
{
    (child->previousSibling ? child->previousSibling->nextSibling
                            : firstChild) = child->nextSibling;
    (child->nextSibling ? child->nextSibling->previousSibling : lastChild) =
        child->previousSibling;
    // `parent` is left as it was; `appendChild` sets it when the child gets its next place.
    child->previousSibling = child->nextSibling = nullptr;
    --childCount;
}

void SortTableTransformerGroup::appendRow(SortTableTransformerRowInfo *row)
{
    row->group         = this;
    row->groupPrevious = lastRow;
    row->groupNext     = nullptr;
    (lastRow ? lastRow->groupNext : firstRow) = row;
    lastRow                                   = row;
    ++rowCount;
}

void SortTableTransformerGroup::unlinkRow(SortTableTransformerRowInfo *row)
{
    (row->groupPrevious ? row->groupPrevious->groupNext : firstRow) =
        row->groupNext;
    (row->groupNext ? row->groupNext->groupPrevious : lastRow) =
        row->groupPrevious;
    // Unlike a child group, a row also loses its owner here, so a null `group` means that the row
    // is in no list.
    row->groupPrevious = row->groupNext = nullptr;
    row->group                          = nullptr;
    --rowCount;
}

void SortTableTransformerGroup::clearLists()
{
    // Only the heads and counts are dropped. The rows keep `group` and the subgroups keep
    // `parent`, and `rebuildViewOrder` relies on both to fill the lists again.
    firstChild = lastChild = nullptr;
    childCount             = 0;
    firstRow = lastRow = nullptr;
    rowCount           = 0;
}

// ---------------------------------------------------------------------------
// SortTableTransformer

SortTableTransformer::SortTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                                           kyrma::Allocator *basicAllocator)
: MappedReadTransformerPartialImp(basicAllocator)
, d_objectAllocator(4, allocator())
, d_base(std::move(base))
, d_numRows(0)
, d_numColumns(0)
, d_criterionColumns(allocator())
, d_groupingColumns(allocator())
, d_factory(allocator())
, d_mapping(0, &d_factory, allocator())
, d_sorted(SortTableTransformer_Less{this}, &d_objectAllocator)
, d_groups(&d_objectAllocator)
, d_viewBase(allocator())
, d_baseView(allocator())
, d_viewIndexStale(false)
{
    if (!d_base) {
        KIVL_LOGF_ERROR("a sort view was given no base table: it shows none");
    }
    attachBase();
}

SortTableTransformer::~SortTableTransformer()
{
    // Keys and groups are reached through the mapping's items, so both go before
    // `d_mapping.reset(0)`. The set holds pointers to the same items and is emptied before them
    // too.
    destroyAllKeys();
    d_base->removeObserver(this);
    d_sorted.clear();
    removeAllGroups();
    d_mapping.reset(0);
    d_criterion.reset();
    d_grouping.reset();
    d_base.reset();
}

int SortTableTransformer::baseRow(int row) const
{
    // An unsorted view keeps no position vectors and its rows are the base's. In a sorted view
    // `row` must be a valid view row, as the index is not checked.
    if (!isSorted()) {
        return row;
    }
    return d_viewBase[std::size_t(row)];
}

void SortTableTransformer::prepare()
{
    // Column positions are only good for the base's current layout, so both lists are built again
    // whenever the criterion, the grouping or the base's columns change. They come out ascending
    // and without duplicates.
    d_criterionColumns.clear();
    d_groupingColumns.clear();
    if (d_criterion) {
        d_criterion->resolve(*d_base);
        d_criterion->collectColumns(&d_criterionColumns);
        sortUnique(&d_criterionColumns);
    }
    if (d_grouping) {
        d_grouping->resolve(*d_base);
        d_grouping->collectColumns(&d_groupingColumns);
        sortUnique(&d_groupingColumns);
    }
}

void SortTableTransformer::updateKey(RowInfo                   *row,
                                     const tukp::IndexRangeSet *columns)
{
    if (!d_criterion) {
        return;
    }
    // `columns` names the base columns whose values changed, which lets the criterion refresh just
    // those parts of the key.
    d_criterion->updateCache(row->sortKey, columns,
                             tukp::RowRef{d_base.get(), row->baseIndex},
                             &d_objectAllocator);
    // The prefix must follow every key change: the comparison asks it first, and a stale one would
    // decide the order without looking at the new key.
    row->sortPrefix.assign(d_criterion.get(), row->sortKey);
}

void SortTableTransformer::destroyKey(RowInfo *row)
{
    if (row->sortKey) {
        tuks::SortCriterionCache::destroy(row->sortKey, &d_objectAllocator);
        row->sortKey = nullptr;
    }
    // The prefix is cleared with the key, so no comparison can be decided by a value that no
    // longer exists.
    row->sortPrefix = tuks::SortKeyPrefix();
}

void SortTableTransformer::destroyAllKeys()
{
    for (tukxi::BaseViewMappingItemInfo *item : d_mapping.items()) {
        destroyKey(static_cast<RowInfo *>(item));
    }
}

SortTableTransformer::Group *
SortTableTransformer::groupForHandle(tuks::SortGrouping::GroupHandle *handle,
                                     bool                             created)
{
    // A null handle means that the row belongs to no group and goes to the root. A handle reported
    // as new needs no lookup, and one that is known to the grouping but has no group here gets
    // one.
    if (!handle) {
        return &d_root;
    }
    if (!created) {
        const auto found = d_groups.find(handle);
        if (found != d_groups.end()) {
            return found->second;
        }
    }
    return createGroup(handle);
}

SortTableTransformer::Group *
SortTableTransformer::createGroup(tuks::SortGrouping::GroupHandle *handle)
{
    Group *group = new (d_objectAllocator.allocate(sizeof(Group))) Group();
    group->handle = handle;
    // The group is registered before its siblings are examined, so that the lookup of a sibling's
    // parent can already find it.
    d_groups.emplace(handle, group);

    tuks::SortGrouping::GroupHandle *parentHandle = d_grouping->parentOf(handle);
    Group                           *parent       = &d_root;
    if (parentHandle) {
        const auto found = d_groups.find(parentHandle);
        if (found != d_groups.end()) {
            parent = found->second;
        }
        else {
            // The grouping names a parent it has not reported a row of:
            // the group waits at the top until it is adopted.
            KIVL_LOGF_DEBUG("a group's parent has no group in the sort view "
                            "yet: the group is placed at the top level");
        }
    }
    parent->appendChild(group);

    // A group created now may enclose groups created before it.
    for (Group *child = parent->firstChild; child;) {
        // The next sibling is read first because `appendChild` overwrites the link when the child
        // moves. For example, a group that waited at the top level for its parent is taken out
        // here and hung below that parent once it has been created.
        Group *next = child->nextSibling;
        if (child != group) {
            tuks::SortGrouping::GroupHandle *now =
                d_grouping->parentOf(child->handle);
            if (now != parent->handle) {
                const auto found = now ? d_groups.find(now) : d_groups.end();
                Group *target = found != d_groups.end() ? found->second
                                                        : &d_root;
                if (target != parent) {
                    parent->unlinkChild(child);
                    target->appendChild(child);
                }
            }
        }
        child = next;
    }
    return group;
}

void SortTableTransformer::removeGroup(Group *group)
{
    // The children are not removed with the group but move up to the end of its parent's list.
    Group *parent = group->parent ? group->parent : &d_root;
    if (group->parent) {
        parent->unlinkChild(group);
    }
    while (Group *child = group->firstChild) {
        group->unlinkChild(child);
        parent->appendChild(child);
    }
    // Any rows still listed are detached, so that none keeps a pointer to the freed group.
    // `rebuildViewOrder` passes only groups without rows, for which this loop does nothing.
    for (RowInfo *row = group->firstRow; row;) {
        RowInfo *next = row->groupNext;
        group->unlinkRow(row);
        row = next;
    }
    if (d_grouping) {
        // The handle is given back to the grouping while the group that stores it still exists.
        d_grouping->releaseGroup(group->handle);
    }
    d_groups.erase(group->handle);
    group->~Group();
    d_objectAllocator.deallocate(group);
}

void SortTableTransformer::removeAllGroups()
{
    // Rows forget their groups before these are freed. Unlike `removeGroup`, this gives no single
    // handle back, so callers clear or drop the grouping as a whole. It needs the mapping's items
    // and so has to run before the mapping is reset.
    for (tukxi::BaseViewMappingItemInfo *item : d_mapping.items()) {
        RowInfo *row       = static_cast<RowInfo *>(item);
        row->group         = nullptr;
        row->groupPrevious = row->groupNext = nullptr;
    }
    for (auto &entry : d_groups) {
        entry.second->~Group();
        d_objectAllocator.deallocate(entry.second);
    }
    d_groups.clear();
    d_root.clearLists();
}

void SortTableTransformer::assignGroup(RowInfo *row)
{
    Group *group = &d_root;
    if (d_grouping) {
        bool                             created = false;
        tuks::SortGrouping::GroupHandle *handle  = d_grouping->groupOf(
            &created, tukp::RowRef{d_base.get(), row->baseIndex});
        group = groupForHandle(handle, created);
    }
    // A row that stays in its group keeps its links. Otherwise it joins the end of the new group's
    // list, which is not yet its sorted place; `rebuildViewOrder` puts that right and also removes
    // a group left without rows.
    if (row->group == group) {
        return;
    }
    if (row->group) {
        row->group->unlinkRow(row);
    }
    group->appendRow(row);
}

void SortTableTransformer::unrank(RowInfo *row)
{
    // A rank of 0 or more means that the row is in the set and `node` can be used. Erasing by node
    // compares nothing, so it works even after the row's key has changed.
    if (row->rank >= 0) {
        d_sorted.erase(row->node);
        row->rank = -1;
    }
}

void SortTableTransformer::rank(RowInfo *row)
{
    // A multiset: an inconsistent criterion may call two rows equal even
    // with the base-row tie-break, and the row must go in all the same.
    row->node = d_sorted.insert(row);
    // The 0 only marks membership; the running number is assigned by `rebuildViewOrder`. The code
    // here tests no more than the sign.
    row->rank = 0;
}

void SortTableTransformer::fullRebuild()
{
    // Expects one item for each base row. The set is emptied before any key changes, and each row
    // has its new key before it is inserted, since insertion compares keys.
    for (tukxi::BaseViewMappingItemInfo *item : d_mapping.items()) {
        static_cast<RowInfo *>(item)->rank = -1;
    }
    d_sorted.clear();
    tukp::IndexRangeSet all(allocator());
    // All columns are named as changed, so every key is computed afresh whatever it held before.
    all.add(tukt::IndexRange{0, d_numColumns});
    for (tukxi::BaseViewMappingItemInfo *item : d_mapping.items()) {
        updateKey(static_cast<RowInfo *>(item), &all);
    }
    for (tukxi::BaseViewMappingItemInfo *item : d_mapping.items()) {
        rank(static_cast<RowInfo *>(item));
    }
    for (tukxi::BaseViewMappingItemInfo *item : d_mapping.items()) {
        assignGroup(static_cast<RowInfo *>(item));
    }
    rebuildViewOrder();
}

void SortTableTransformer::rebuildViewOrder()
{
    tukxi::BaseViewMapping::Items &order = d_mapping.viewItems();
    order.clear();
    order.reserve(d_sorted.size());
    if (!d_grouping) {
        // Everything is in the root: the view order is the sorted order.
        int rank = 0;
        for (RowInfo *row : d_sorted) {
            row->rank = rank++;
            order.push_back(row);
        }
        return;
    }

    // 1. Groups without rows go; their children move up.
    for (auto it = d_groups.begin(); it != d_groups.end();) {
        Group *group = it->second;
        // The iterator moves on first because `removeGroup` erases the entry it pointed to.
        ++it;
        if (group->rowCount == 0) {
            removeGroup(group);
        }
    }
    // 2. The lists are rebuilt from the sorted walk.
    d_root.clearLists();
    for (auto &entry : d_groups) {
        entry.second->clearLists();
    }
    // 3. Rows in sort order; a group joins its parent with its first row.
    int rank = 0;
    for (RowInfo *row : d_sorted) {
        row->rank    = rank++;
        Group *group = row->group ? row->group : &d_root;
        // A count of 0 identifies the group's first row, as the lists were just cleared and groups
        // without rows are gone. Sibling groups thus stand in the order of their best sorted
        // direct rows. If sorted rows r0, r1, r2 belong to top-level groups A, B, A, the children
        // are A, B and the view shows r0, r2, r1.
        if (group->rowCount == 0 && group != &d_root) {
            Group *parent = group->parent ? group->parent : &d_root;
            parent->appendChild(group);
        }
        group->appendRow(row);
    }
    // 4. Depth first: a group's rows, then its children in order.  An
    // explicit stack: path groupings may nest deeply.
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<Group *>             stack(&scratch);
    stack.push_back(&d_root);
    while (!stack.empty()) {
        Group *group = stack.back();
        stack.pop_back();
        for (RowInfo *row = group->firstRow; row; row = row->groupNext) {
            order.push_back(row);
        }
        // Children are pushed from last to first, so the first one is on top of the stack and its
        // whole subtree is written before its next sibling.
        for (Group *child = group->lastChild; child;
             child        = child->previousSibling) {
            stack.push_back(child);
        }
    }
}

void SortTableTransformer::buildRowChanges(tukt::TableEventBuilder *builder,
                                           kyrma::Allocator        *scratch)
{
    tukxi::IndexMap map(scratch);
    d_mapping.takeViewChanges(&map);
    // From here on `d_baseView` holds the new positions, which `mapCellUpdates` needs; it must
    // therefore run after this method.
    storePositions();
    tukxi::RowPermutation permutation(scratch);
    permutation.setMappingFromRanges(map);
    permutation.addDeletes(&builder->rowDeletes);
    if (builder->version == 1) {
        permutation.addMoveRanges(&builder->rowMoveRanges);
    }
    else {
        permutation.addMoves(&builder->rowMoves);
    }
    permutation.addInserts(&builder->rowInserts);
}

void SortTableTransformer::commonUpdate(CriterionPtr criterion,
                                        GroupingPtr  grouping)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    // The keys, the set, the groups and the mapping change before the
    // view's event goes out: a failure then leaves them partly rebuilt, so
    // the order (the new one, installed by then) is made anew from the
    // base, as after a failed base event.  No base event is in hand: the
    // replacement has no column part.  A view showing no row after an
    // earlier failure keeps showing none unless this change fails too.
    const int              previousRows = d_numRows;
    const tukt::TableEvent noBaseEvent;
    tukxi::RecoveryUtil::handle(
        &d_emitted, false,
        [&] { changeOrder(std::move(criterion), std::move(grouping)); },
        [&] { resynchronize(noBaseEvent, previousRows); },
        [&] { dropAll(noBaseEvent, previousRows); });
}

void SortTableTransformer::changeOrder(CriterionPtr criterion,
                                       GroupingPtr  grouping)
{
    // The old state is read before the members are replaced, since the steps below depend on both
    // the old and the new one.
    const bool wasUnsorted    = !isSorted();
    const bool willBeUnsorted = !criterion && !grouping;
    refreshViewIndexes();

    d_criterion = std::move(criterion);
    // The groups hold handles of the old grouping, so they are removed and that grouping is
    // cleared before the new one takes its place. An unchanged grouping keeps its groups.
    if (grouping != d_grouping) {
        if (d_grouping) {
            removeAllGroups();
            d_grouping->clear();
        }
        d_grouping = std::move(grouping);
    }
    prepare();
    if (wasUnsorted && !willBeUnsorted) {
        if (d_grouping) {
            d_grouping->clear();
        }
        // An unsorted view keeps no items, so the mapping is first filled with one per row in base
        // order. The event can then describe the sort as moves away from that order.
        d_mapping.reset(d_numRows);
        d_sorted.clear();
    }
    // This runs even when criterion and grouping are both gone. The rows then compare by base
    // index alone, which produces the moves that bring the view back to base order.
    fullRebuild();

    kemma::LocalSequentialAllocator<10240> scratch(allocator());
    tukt::TableEventBuilder                builder(0, &scratch);
    buildRowChanges(&builder, &scratch);
    tukt::TableEvent event;
    builder.event(&event);
    emitOwnEvent(event);

    // The order now equals the base's and has been announced, so its structures can go. Swapping
    // with empty vectors gives their memory back, which `clear` would not do.
    if (willBeUnsorted) {
        if (d_grouping) {
            d_grouping->clear();
        }
        removeAllGroups();
        d_sorted.clear();
        d_mapping.reset(0);
        std::pmr::vector<int>(allocator()).swap(d_viewBase);
        std::pmr::vector<int>(allocator()).swap(d_baseView);
    }
}

void SortTableTransformer::setSortCriterion(CriterionPtr criterion)
{
    instrumentor()->begin("setSortCriterion");
    tukp::InstrumentorGuard scope(instrumentor());
    // There is no shortcut for the criterion already installed: setting it again rebuilds all
    // keys, which also picks up a change inside the criterion.
    if (d_criterion) {
        // The keys are the old criterion's.
        destroyAllKeys();
    }
    commonUpdate(std::move(criterion), d_grouping);
}

void SortTableTransformer::setSortGrouping(GroupingPtr grouping)
{
    instrumentor()->begin("setSortGrouping");
    tukp::InstrumentorGuard scope(instrumentor());
    // The same grouping again changes nothing, though the call has been recorded by then.
    if (grouping == d_grouping) {
        return;
    }
    commonUpdate(d_criterion, std::move(grouping));
}

void SortTableTransformer::mapCellUpdates(tukt::TableEventBuilder *builder,
                                          const tukt::TableEvent  &event,
                                          kyrma::Allocator        *scratch) const
{
    std::pmr::vector<tukt::CellRange> &out = builder->cellUpdates;
    for (const tukt::CellRange &range : event.cellUpdates) {
        // Rows outside the table are cut off. Each remaining row becomes a rectangle of its own,
        // because neighbours in the base may be far apart in the view: base rows 2 and 3 shown at
        // 5 and 0 give two rectangles. The columns stay as they are.
        const int first = std::max(range.rowStart, 0);
        const int end   = std::min(range.rowStart + range.rowCount, d_numRows);
        for (int b = first; b < end; ++b) {
            out.push_back(tukt::CellRange{d_baseView[std::size_t(b)], 1,
                                          range.columnStart,
                                          range.columnCount});
        }
    }
    tukxi::CellUpdateUtil::normalize(&out, scratch);
}

void SortTableTransformer::collectUpdatedRows(std::pmr::vector<RowInfo *> *resort,
                                              const tukt::TableEvent &event,
                                              kyrma::Allocator       *scratch)
{
    // Cut the rows into bands over which the same rectangles apply, so
    // that each row's key is updated once with exactly its changed
    // criterion columns.
    if (d_criterionColumns.empty() && d_groupingColumns.empty()) {
        return;
    }
    std::pmr::vector<int> bounds(scratch);
    // The edges of all rectangles become band limits. Updates of rows 0 to 3 and 2 to 5 give the
    // limits 0, 2, 4, 6 and so the bands 0-1, 2-3 and 4-5; only the middle one collects columns
    // from both.
    for (const tukt::CellRange &range : event.cellUpdates) {
        bounds.push_back(std::max(range.rowStart, 0));
        bounds.push_back(std::min(range.rowStart + range.rowCount, d_numRows));
    }
    sortUnique(&bounds);
    std::pmr::vector<int> regroup(scratch);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const int           from = bounds[i], to = bounds[i + 1];
        tukp::IndexRangeSet changed(scratch);
        bool                groupingChanged = false;
        for (const tukt::CellRange &range : event.cellUpdates) {
            // No edge lies inside a band, so a rectangle covers it completely or not at all, and a
            // test of the two ends is enough.
            if (range.rowStart > from || range.rowStart + range.rowCount < to) {
                continue;
            }
            const int columnEnd = range.columnStart + range.columnCount;
            for (int column : d_criterionColumns) {
                if (column >= range.columnStart && column < columnEnd) {
                    changed.add(tukt::IndexRange{column, 1});
                }
            }
            for (int column : d_groupingColumns) {
                groupingChanged = groupingChanged
                                  || (column >= range.columnStart
                                      && column < columnEnd);
            }
        }
        for (int b = from; b < to; ++b) {
            RowInfo *row = rowInfo(b);
            if (row->rank < 0) {
                continue;  // inserted: placed anyway
            }
            if (!changed.empty()) {
                // The key changes while the row is still in the set, which is then out of order.
                // The callers take all collected rows out before they insert any.
                updateKey(row, &changed);
                resort->push_back(row);
            }
            if (groupingChanged) {
                regroup.push_back(b);
            }
        }
    }
    // Bands do not overlap, so each row is regrouped at most once. A new group alone does not put
    // a row into `resort`, since its place in the set depends only on its key and base index.
    for (int b : regroup) {
        assignGroup(rowInfo(b));
    }
}

bool SortTableTransformer::resortInPlace(tukt::TableEventBuilder *builder,
                                         const tukt::TableEvent  &event,
                                         kyrma::Allocator        *scratch)
{
    // With a grouping the view order is not the set's order, and changes of rows or columns need
    // the mapping updated. False is returned before anything has been touched, so the caller can
    // take the long way.
    if (d_grouping || event.changesColumns() || !event.rowDeletes.empty()
        || !event.rowInserts.empty() || !event.rowMoves.empty()
        || !event.rowMoveRanges.empty()) {
        return false;
    }
    std::pmr::vector<RowInfo *> moving(scratch);
    collectUpdatedRows(&moving, event, scratch);
    // Sorted by address merely to find duplicates; `placeRows` brings the rows into their real
    // order.
    std::sort(moving.begin(), moving.end());
    moving.erase(std::unique(moving.begin(), moving.end()), moving.end());
    if (!moving.empty()) {
        placeRows(builder, &moving, scratch);
    }
    // The cell updates are mapped after the rows have moved, because they are reported at the new
    // view positions.
    mapCellUpdates(builder, event, scratch);
    return true;
}

void SortTableTransformer::placeRows(tukt::TableEventBuilder     *builder,
                                     std::pmr::vector<RowInfo *> *moving,
                                     kyrma::Allocator            *scratch)
{
    tukxi::BaseViewMapping::Items &items = d_mapping.viewItems();
    const int                      n     = int(items.size());
    const int                      k     = int(moving->size());

    // The moving rows leave the set; the rest of the order is read in
    // place, rest index i standing at i plus the moving places before it.
    std::pmr::vector<int> places(scratch);
    places.reserve(moving->size());
    for (RowInfo *row : *moving) {
        // The old places are read before anything shifts. In a view A, B, C, D, E where B now
        // belongs after D, `places` is 1 and the rest is A, C, D, E.
        places.push_back(d_baseView[std::size_t(row->baseIndex)]);
        d_sorted.erase(row->node);
    }
    std::sort(places.begin(), places.end());
    const tukxi::RestIndex rest(places, scratch);

    // Sorted among themselves, then placed by binary search among the rest
    // (which is in set order).
    const SortTableTransformer_Less less = d_sorted.key_comp();
    tuks::MergeSort::sort(moving, less);
    std::pmr::vector<int> finals(scratch);  // final positions, ascending
    int                   from = 0;
    for (int j = 0; j < k; ++j) {
        RowInfo *row = (*moving)[std::size_t(j)];
        // The moving rows are sorted, so the search for each can start where the last one ended.
        // `low` counts the resting rows before this row and `j` the moving ones. In the example A,
        // C and D come before B, so its final position is 3 + 0 = 3.
        int      low = from, high = n - k;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (less(static_cast<RowInfo *>(
                         items[std::size_t(rest.place(middle))]),
                     row)) {
                low = middle + 1;
            }
            else {
                high = middle;
            }
        }
        finals.push_back(low + j);
        from = low;
    }

    // Only the window between the first and the last place that changes.
    const int lo = std::min(places.front(), finals.front());
    const int hi = std::max(places.back(), finals.back()) + 1;
    std::pmr::vector<int> movedFrom(scratch);  // by final position
    movedFrom.reserve(moving->size());
    for (RowInfo *row : *moving) {
        movedFrom.push_back(d_baseView[std::size_t(row->baseIndex)]);
    }
    // Version 1 needs the complete order of the window. Version 0 uses it only while the window is
    // small in relation to the number of moving rows; otherwise the placements are recorded
    // without listing every position.
    if (builder->version == 1 || hi - lo <= k * k_RUNS_FROM) {
        // For each new position of the window, its old one.
        std::pmr::vector<int> order(scratch);
        order.reserve(std::size_t(hi - lo));
        std::size_t next = 0, left = 0;
        int         old  = lo;
        for (int position = lo; position < hi; ++position) {
            // A final position takes the next moving row; the others take the resting rows in
            // turn, skipping the places that were left. In the example the order, relative to
            // `lo`, is 1, 2, 0.
            if (next < finals.size() && finals[next] == position) {
                order.push_back(movedFrom[next++] - lo);
                continue;
            }
            while (left < places.size() && places[left] == old) {
                ++left;
                ++old;
            }
            order.push_back(old++ - lo);
        }
        appendMoves(builder, order, lo, n, scratch);
    }
    else {
        tukxi::MoveRecorder::recordPlacement(&builder->rowMoves, rest, places, finals,
                                             movedFrom, lo, hi, scratch);
    }
    // This comes after the moves have been recorded, which needs the old places, and before the
    // loop below, which derives `d_baseView` from the shifted `d_viewBase`.
    shiftWindow(*moving, places, finals, hi);
    for (int position = lo; position < hi; ++position) {
        d_baseView[std::size_t(d_viewBase[std::size_t(position)])] = position;
    }
    for (RowInfo *row : *moving) {
        // The nodes were already erased above, so the rank is reset directly; `unrank` would erase
        // them a second time.
        row->rank = -1;
        rank(row);
    }
    // The items' own `viewIndex` is not updated here, which avoids a walk over all rows. The flag
    // makes `refreshViewIndexes` catch up before the next full rebuild.
    d_viewIndexStale = true;
}

void SortTableTransformer::shiftWindow(const std::pmr::vector<RowInfo *> &moving,
                                       const std::pmr::vector<int>       &places,
                                       const std::pmr::vector<int>       &finals,
                                       int                                hi)
{
    tukxi::BaseViewMapping::Items &items = d_mapping.viewItems();
    const std::size_t              k     = places.size();
    // The rest closes up over the places that left ...
    std::size_t write = std::size_t(places.front());
    for (std::size_t t = 0; t < k; ++t) {
        const std::size_t from = std::size_t(places[t]) + 1;
        const std::size_t to   = t + 1 < k ? std::size_t(places[t + 1]) : std::size_t(hi);
        // This copy runs forwards because the rows move towards the front and the ranges may
        // overlap. With B leaving place 1 and a window that ends at 4, C and D move to 1 and 2.
        std::copy(items.begin() + std::ptrdiff_t(from), items.begin() + std::ptrdiff_t(to),
                  items.begin() + std::ptrdiff_t(write));
        std::copy(d_viewBase.begin() + std::ptrdiff_t(from),
                  d_viewBase.begin() + std::ptrdiff_t(to),
                  d_viewBase.begin() + std::ptrdiff_t(write));
        write += to - from;
    }
    // ... and opens from the back at the final positions.
    std::size_t readEnd = std::size_t(hi) - k, writeEnd = std::size_t(hi);
    // Working from the back, with backward copies, keeps resting rows from being overwritten
    // before they are read. If D goes from 3 to 1 in A, B, C, D, E, then B and C shift to 2 and 3
    // and D is written at 1, giving A, D, B, C, E.
    for (std::size_t j = k; j-- > 0;) {
        const std::size_t at    = std::size_t(finals[j]);
        const std::size_t count = writeEnd - at - 1;
        std::copy_backward(items.begin() + std::ptrdiff_t(readEnd - count),
                           items.begin() + std::ptrdiff_t(readEnd),
                           items.begin() + std::ptrdiff_t(writeEnd));
        std::copy_backward(d_viewBase.begin() + std::ptrdiff_t(readEnd - count),
                           d_viewBase.begin() + std::ptrdiff_t(readEnd),
                           d_viewBase.begin() + std::ptrdiff_t(writeEnd));
        readEnd -= count;
        writeEnd       = at;
        items[at]      = moving[j];
        d_viewBase[at] = moving[j]->baseIndex;
    }
}

void SortTableTransformer::appendMoves(tukt::TableEventBuilder     *builder,
                                       const std::pmr::vector<int> &order,
                                       int                          offset,
                                       int                          total,
                                       kyrma::Allocator            *scratch)
{
    if (order.empty()) {
        return;
    }
    if (builder->version == 1) {
        // A range order covers every row: the rows before and after the
        // span stay in place.
        tukxi::RowPermutation permutation(scratch);
        permutation.setMapping(int(order.size()),
                               tukt::Span<int>(order.data(), order.size()));
        std::pmr::vector<tukt::IndexRange> ranges(scratch);
        permutation.addMoveRanges(&ranges);
        // No ranges means that nothing moved, so the unmoved rows around the window must not be
        // listed either.
        if (ranges.empty()) {
            return;
        }
        // With 5 rows and a window of 3 starting at 1, (0, 1) is put in front and (4, 1) behind,
        // so the ranges together cover the whole table.
        if (offset > 0) {
            builder->rowMoveRanges.push_back(tukt::IndexRange{0, offset});
        }
        for (const tukt::IndexRange &range : ranges) {
            builder->rowMoveRanges.push_back(
                tukt::IndexRange::shifted(range, offset));
        }
        const int end = offset + int(order.size());
        if (end < total) {
            builder->rowMoveRanges.push_back(
                tukt::IndexRange{end, total - end});
        }
        return;
    }
    std::pmr::vector<tukt::IndexMove> moves(scratch);
    tukxi::MoveRecorder               recorder(&moves, scratch);
    // The moves are recorded relative to the start of the window and then shifted by `offset` to
    // become view positions.
    recorder.recordMoves(order.data(), int(order.size()));
    for (const tukt::IndexMove &move : moves) {
        builder->rowMoves.push_back(tukt::IndexMove::shifted(move, offset));
    }
}

void SortTableTransformer::refreshViewIndexes()
{
    // Only `placeRows` leaves the items behind `d_baseView`. Callers run this before the mapping
    // changes, so that the difference starts from the order observers last saw.
    if (!d_viewIndexStale) {
        return;
    }
    for (tukxi::BaseViewMappingItemInfo *item : d_mapping.items()) {
        item->viewIndex = d_baseView[std::size_t(item->baseIndex)];
    }
    d_viewIndexStale = false;
}

void SortTableTransformer::storePositions()
{
    const tukxi::BaseViewMapping::Items &items = d_mapping.viewItems();
    // The two vectors are inverses of each other. View items with base rows 2, 0, 1 give
    // `d_viewBase` 2, 0, 1 and `d_baseView` 1, 2, 0. This requires that the base indexes run from
    // 0 to the size less one without gaps.
    d_viewBase.resize(items.size());
    d_baseView.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int base                   = items[i]->baseIndex;
        d_viewBase[i]                    = base;
        d_baseView[std::size_t(base)]    = int(i);
    }
    d_viewIndexStale = false;
}

void SortTableTransformer::resortIncrementally(const tukt::TableEvent &event,
                                               kyrma::Allocator       *scratch)
{
    // a. The inserted rows, in their final numbering.
    std::pmr::vector<tukt::IndexRange> inserted(scratch);
    // Rows that are merely shifted by inserts or deletes keep their order among themselves, so
    // they stay in the set. Only inserted, changed and moved rows have to be placed again.
    insertedPositions(&inserted, event.rowInserts);
    tukp::IndexRangeSet criterionSet(scratch);
    for (int column : d_criterionColumns) {
        criterionSet.add(tukt::IndexRange{column, 1});
    }
    std::pmr::vector<RowInfo *> resort(scratch);
    for (const tukt::IndexRange &range : inserted) {
        for (int b = range.position; b < range.position + range.count; ++b) {
            RowInfo *row = rowInfo(b);
            updateKey(row, &criterionSet);
            assignGroup(row);
            resort.push_back(row);
        }
    }

    // b. Rows whose criterion cells changed.
    collectUpdatedRows(&resort, event, scratch);

    // The span of the moves, carried past the inserts.
    tukt::IndexRange span{0, 0};
    if (event.version == 1 && !event.rowMoveRanges.empty()) {
        int total = 0;
        for (const tukt::IndexRange &range : event.rowMoveRanges) {
            total += range.count;
        }
        span = tukt::TableEventUtil::movedSpan(event.rowMoveRanges, total);
    }
    else if (event.version == 0 && !event.rowMoves.empty()) {
        // All moves are covered by one span from the lowest to the highest row touched: moves over
        // [2, 5) and [7, 9) give [2, 9). Rows in between are placed again as well, which costs
        // time but changes nothing.
        int low = -1, high = -1;
        for (tukt::IndexMove move : event.rowMoves) {
            tukt::IndexMove::normalize(&move);
            const tukt::IndexRange touched = tukt::IndexMove::span(move);
            if (touched.count <= 0) {
                continue;
            }
            low  = low < 0 ? touched.position
                           : std::min(low, touched.position);
            high = std::max(high, touched.position + touched.count);
        }
        if (low >= 0) {
            span = tukt::IndexRange::fromBounds(low, high);
        }
    }
    if (span.count > 0) {
        // Insert positions are counted before the inserts, so they are compared with the original
        // span. For the span [2, 5), an insert of 1 at 4 widens it and an insert of 2 at 1 shifts
        // it, which gives [4, 8).
        int begin = span.position, end = span.position + span.count;
        for (const tukt::IndexRange &range : event.rowInserts) {
            if (range.position <= span.position) {
                begin += range.count;
                end += range.count;
            }
            else if (range.position < span.position + span.count) {
                end += range.count;
            }
        }
        end = std::min(end, d_numRows);
        for (int b = begin; b < end; ++b) {
            RowInfo *row = rowInfo(b);
            // Moved rows keep their keys, but their base indexes changed and with them the
            // tie-break. Inserted rows in the span are skipped because step a has collected them.
            if (row->rank >= 0) {
                resort.push_back(row);
            }
        }
    }

    // c. Out of the set, all of them first, then back in.
    for (RowInfo *row : resort) {
        unrank(row);
    }
    for (RowInfo *row : resort) {
        if (row->rank < 0) {
            rank(row);
        }
    }
}

void SortTableTransformer::processEvent(const tukp::Table *,
                                        const tukt::TableEvent &event)
{
    setPending(false);
    ProcessEventScope processing(this, event);

    // The keys, the set and the mapping change before the view's event
    // goes out: a failure then leaves them partly updated, so the order is
    // made anew from the base.  A failure after it is an observer's, the
    // view being in step.
    const int previousRows = d_numRows;
    tukxi::RecoveryUtil::handle(
        &d_emitted, d_outOfStep, [&] { processBaseEvent(event); },
        [&] { resynchronize(event, previousRows); },
        [&] { dropAll(event, previousRows); });
}

void SortTableTransformer::emitOwnEvent(const tukt::TableEvent &event)
{
    // The flag is set before the call, so that an exception thrown by an observer counts as raised
    // after the view's own work was complete.
    d_emitted = true;
    emitProcessEvent(event);
}

void SortTableTransformer::clearOrder()
{
    // Keys and groups go while the items still exist, and the mapping is reset after them.
    // Criterion and grouping remain installed, so the order can be built again from the base.
    destroyAllKeys();
    d_sorted.clear();
    removeAllGroups();
    if (d_grouping) {
        d_grouping->clear();
    }
    d_mapping.reset(0);
    d_viewBase.clear();
    d_baseView.clear();
    d_viewIndexStale = false;
}

void SortTableTransformer::resynchronize(const tukt::TableEvent &event,
                                         int                     previousRows)
{
    d_outOfStep  = false;
    // Nothing of the old order is trusted: counts, items, keys and groups are all made anew from
    // the base's present state.
    d_numRows    = d_base->numRows();
    d_numColumns = d_base->numColumns();
    clearOrder();
    if (isSorted()) {
        prepare();
        d_mapping.reset(d_numRows);
        fullRebuild();
        // No difference from the old order is computed, because the event replaces all previous
        // rows by the current ones. The items simply take their new positions.
        d_mapping.renumberView();
        storePositions();
    }
    const tukxi::RecoveryUtil::RowsReplaced out(event, previousRows, d_numRows);
    emitOwnEvent(out.event());
}

void SortTableTransformer::dropAll(const tukt::TableEvent &event,
                                   int                     previousRows)
{
    clearOrder();
    // The last resort shows no rows but still reports the base's columns, and `d_outOfStep` tells
    // the next base event that the order has to be made anew.
    d_numRows    = 0;
    d_numColumns = d_base->numColumns();
    d_outOfStep  = true;
    // If no rows were shown and the columns did not change, observers have nothing to learn and no
    // event is sent.
    if (previousRows > 0 || event.changesColumns()) {
        const tukxi::RecoveryUtil::RowsReplaced out(event, previousRows, 0);
        emitOwnEvent(out.event());
    }
}

void SortTableTransformer::processBaseEvent(const tukt::TableEvent &event)
{
    kemma::LocalSequentialAllocator<10240> scratch(allocator());

    // 1. The counts.
    d_numRows    = d_base->numRows();
    d_numColumns = d_base->numColumns();

    // 2. Unsorted: a pass-through.
    if (!isSorted()) {
        // The base's event is passed on as it came, after the counts were updated, so observers
        // that ask for the shape see the new one.
        emitOwnEvent(event);
        return;
    }

    // Cell updates alone move only the rows whose keys changed: placed in
    // the contiguous order without a walk over every row.
    {
        // The builder has its own scope: when `resortInPlace` declines, it has added nothing and a
        // fresh one is used for the full path below.
        tukt::TableEventBuilder builder(event.version == 1 ? 1 : 0, &scratch);
        if (resortInPlace(&builder, event, &scratch)) {
            tukt::TableEvent out;
            builder.event(&out);
            emitOwnEvent(out);
            return;
        }
    }
    // Earlier in-place updates may have left the items' view indexes behind, and the row changes
    // built below start from them.
    refreshViewIndexes();

    // 3. A change of columns binds criterion and grouping again.
    const bool columnChange = changesColumnsInItsEncoding(event);
    if (columnChange) {
        prepare();
    }

    // 4. The deleted rows leave their groups, the set and their keys.
    for (std::size_t i = 0; i < event.rowDeletes.size(); ++i) {
        // The positions are in the numbering from before the event, so this must happen before the
        // mapping applies the row changes. The keys are released here because destroying an item
        // does not do it.
        const tukt::IndexRange &range = event.rowDeletes[i];
        for (int b = range.position; b < range.position + range.count; ++b) {
            if (b < 0 || b >= d_mapping.numItems()) {
                continue;
            }
            RowInfo *row = rowInfo(b);
            if (row->group) {
                row->group->unlinkRow(row);
            }
            unrank(row);
            destroyKey(row);
        }
    }

    // 5. The mapping follows the base's rows.
    d_mapping.applyBaseRowChanges(event);

    // 6./7. Everything again, or only what the event touched.
    if (columnChange) {
        // The keys may depend on columns that changed their position or vanished, so all of them
        // are computed again. `fullRebuild` ends with the new view order itself.
        fullRebuild();
    }
    else {
        resortIncrementally(event, &scratch);
        // 8. The view order.
        rebuildViewOrder();
    }

    // 9. The view's event.
    tukt::TableEventBuilder builder(event.version == 1 ? 1 : 0, &scratch);
    // The row changes come first because they store the new positions that `mapCellUpdates` reads.
    // Column changes are copied from the base's event, as sorting affects rows only.
    buildRowChanges(&builder, &scratch);
    builder.setColumnChanges(event);
    mapCellUpdates(&builder, event, &scratch);
    tukt::TableEvent out;
    builder.event(&out);
    // 10.
    emitOwnEvent(out);
}

// ---- the table protocol

void SortTableTransformer::appendBaseWindows(
    std::pmr::vector<tukp::CellWindow> *baseWindows,
    const tukp::CellWindow             &window) const
{
    // Each view row is translated by itself through `baseRow`, since rows that are adjacent in the
    // view need not be adjacent in the base. While unsorted, the translation leaves the rows as
    // they are.
    tukxi::WindowMappingUtil::appendBaseWindows(
        baseWindows, window, [this](int row) { return baseRow(row); });
}

}  // namespace tukx
