/*
 * Implements one node of a grouping tree: a bucket keeps its own rows, ordered sub-buckets found
 * by key and template, and the row counts that map the whole subtree onto one run of view rows.
 * Rows enter through placeRow, which follows the template's bucketizer downwards and adds to the
 * counts on the way back up. Removals, moves and inserts are first noted as state bits, recorded
 * positions and parked rows; removalPass, movePass and insertionPass then turn these notes into
 * edits of a position map. Marks for dirty summaries travel up the parent chain, and
 * recomputeSummaries consumes them, skipping sub-buckets without a mark.
 */
#include <tuzg_bucket.h>

#include <tuzg_aggregator.h>
#include <tuzg_ancestorreference.h>
#include <tuzg_bucketdescriptor.h>
#include <tuzg_bucketizer.h>
#include <tuzg_bucketrow.h>
#include <tuzg_keysearch.h>

#include <tukxi_indexmap.h>
#include <tukxi_moverecorder.h>

#include <tukp_table.h>
#include <tukp_tableerror.h>
#include <tukt_datumorderingvisitor.h>
#include <tukt_datumutil.h>
#include <tukt_tableeventbuilder.h>

#include <kemma_localsequentialallocator.h>

#include <kyrma_defaultallocator.h>

#include <kemt_datetime.h>
#include <kemt_time.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tuzg {

namespace {

// Pools of the bucket's multipool: blocks of 8 .. 128 bytes (set and map
// nodes); larger blocks (hash arrays) come from the bucket's allocator.
constexpr int k_POOLS = 5;

// The templates from the root down to `bucket`, in a vector of this
// thread's that keeps its room between buckets.
const std::vector<BucketDescriptor *> &templatePath(const Bucket *bucket)
{
    // The caller gets a reference into per-thread storage: the next call on the same thread
    // overwrites the path, so it has to be used or copied before then.
    thread_local std::vector<BucketDescriptor *> path;
    path.clear();
    for (const Bucket *b = bucket; b; b = b->d_parent_p) {
        path.push_back(b->d_template_p);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace

// A new bucket counts its headers and footers only. With 2 headers and 1 footer,
// d_headerAndOwnRows is 2 and d_fixedAndOwnRows and d_expandedRows are 3; d_visibleRows is 3 as
// well unless the bucket starts collapsed. The aggregator may be null, and then no dependency
// tracker is acquired.
Bucket::Bucket(const kemd::Datum &key,
               BucketDescriptor  *bucketTemplate,
               Bucket            *parent,
               int                firstRow,
               Aggregator        *aggregator,
               int                id,
               bool               typedExtremes,
               kyrma::Allocator  *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_template_p(bucketTemplate)
, d_parent_p(parent)
, d_rows(RowList::k_OWN, d_allocator_p)
, d_summaryState(d_allocator_p)
, d_firstRow(firstRow)
, d_headerAndOwnRows(0)
, d_fixedAndOwnRows(0)
, d_expandedRows(0)
, d_children(d_allocator_p)
, d_aggregator_p(aggregator)
, d_key(d_allocator_p)
, d_changedFirst(-1)
, d_changedLast(-1)
, d_removedPositions(d_allocator_p)
, d_tracker_p(nullptr)
, d_dependents(&d_pool)
, d_secondaryDependents(&d_pool)
, d_visibleRows(0)
, d_id(id)
, d_typedExtremes(typedExtremes)
, d_dirtyColumns(&d_pool)
, d_touchedRows(&d_pool)
, d_state(e_NEW_BUCKET_STATE)
, d_collapse(0)
, d_newRows(d_allocator_p)
, d_insertedEpoch(0)
, d_parkedRows(d_allocator_p)
, d_childKeys(d_allocator_p)
, d_childKeysMissing(-1)
, d_statistics_p(parent ? parent->d_statistics_p : nullptr)
, d_totals(d_allocator_p)
, d_subtreeRows(0)
, d_pool(k_POOLS, d_allocator_p)
, d_newPositions(d_allocator_p)
{
    // Statistics come from the parent, so a sub-bucket made during placement shares them from
    // birth. A root starts without statistics until attachStatistics is called.
    if (d_statistics_p) {
        d_statistics_p->initTotals(&d_totals, &d_pool);
    }
    d_key.assign(key);
    const int headers = d_template_p->numHeaderRows();
    const int fixed   = headers + d_template_p->numFooterRows();
    d_headerAndOwnRows = headers;
    d_fixedAndOwnRows  = fixed;
    d_expandedRows     = fixed;
    // A default collapse counts as one by request, so that openSubtree keeps the bucket closed
    // when its parent is expanded without allChildren.
    if (d_template_p->isCollapsedByDefault()) {
        d_collapse    = e_COLLAPSED | e_COLLAPSED_BY_REQUEST;
        d_visibleRows = d_template_p->numHeaderRowsOnCollapse();
    }
    else {
        d_visibleRows = fixed;
    }
    d_template_p->initSummaryValues(&d_summaryState, this);
    if (d_aggregator_p) {
        d_tracker_p = d_aggregator_p->acquireDependencyTracker(templatePath(this));
    }
    // Below a collapsed parent nothing shows, whatever was counted above. The by-request bit is
    // not added here, so a bucket collapsed merely for this reason opens together with its parent.
    if (d_parent_p && d_parent_p->isCollapsed()) {
        d_collapse |= e_COLLAPSED;
        d_visibleRows = 0;
    }
    registerReferences(true);
}

Bucket::~Bucket()
{
    // Sub-buckets unregister from this bucket's maps: drop them while the
    // maps still live.
    d_children.clear();
    // Takes this bucket out of its ancestors' maps; they would otherwise hold a dangling pointer
    // that notifyDependents follows.
    registerReferences(false);
    if (d_aggregator_p && d_tracker_p) {
        d_aggregator_p->releaseDependencyTracker(d_tracker_p);
    }
    // The containers' nodes come from the pool, which goes first: give
    // them back while it lives.
    d_dependents          = DependentMap(&d_pool);
    d_secondaryDependents = DependentMap(&d_pool);
    d_dirtyColumns.clear();
    d_touchedRows.clear();
    d_totals.clear();
}

// Switches the whole subtree to other statistics, or to none when the argument is null. Totals and
// row counts restart empty, and nothing here counts the rows already held: right after a non-null
// attach, countAll gives 0 for this bucket.
void Bucket::attachStatistics(SummaryStatistics *statistics)
{
    d_statistics_p = statistics;
    d_subtreeRows  = 0;
    d_totals.clear();
    if (statistics) {
        statistics->initTotals(&d_totals, &d_pool);
    }
    for (const auto &child : d_children) {
        child->attachStatistics(statistics);
    }
}

// Null means that no totals of this kind are kept for the column, and callers such as sumAndCount
// then walk the rows instead.
const ColumnTotals *Bucket::totalsOf(int column, int kind) const
{
    if (!d_statistics_p) {
        return nullptr;
    }
    const int slot = d_statistics_p->slotOf(column);
    return slot >= 0 && slot < int(d_totals.size()) && (d_statistics_p->kinds(slot) & kind)
               ? &d_totals[std::size_t(slot)]
               : nullptr;
}

// Enters this bucket in, or takes it out of, the maps of the ancestors whose named summaries its
// template refers to. Names an ancestor does not have are skipped in both directions. The parent
// link must be set, as the ancestors are reached by level.
void Bucket::registerReferences(bool add)
{
    const std::vector<AncestorReference> *lists[2] = {
        &d_template_p->summaryAncestorReferences(),
        &d_template_p->overrideAncestorReferences()};
    // The list index doubles as the kind of dependents, so the order of the two lists has to
    // follow the value of e_SUMMARY_DEPENDENTS.
    for (int kind = 0; kind < 2; ++kind) {
        for (const AncestorReference &reference : *lists[kind]) {
            Bucket *ancestor = this->ancestor(reference.d_levels);
            const auto &names = ancestor->d_template_p->namedSummaries();
            const auto  found = names.find(reference.d_name);
            if (found == names.end()) {
                continue;
            }
            DependentMap &map = kind == e_SUMMARY_DEPENDENTS
                                    ? ancestor->d_dependents
                                    : ancestor->d_secondaryDependents;
            const std::pair<Bucket *, int> entry(this, reference.d_operationIndex);
            if (add) {
                map[found->second].insert(entry);
            }
            else {
                auto slot = map.find(found->second);
                if (slot != map.end()) {
                    slot->second.erase(entry);
                    // An emptied entry goes too, so that notifyDependents returns at once for a
                    // summary nobody refers to any more.
                    if (slot->second.empty()) {
                        map.erase(slot);
                    }
                }
            }
        }
    }
}

// Counts parent links: the root is at depth 0, its sub-buckets at depth 1.
int Bucket::depth() const
{
    int depth = 0;
    for (const Bucket *b = d_parent_p; b; b = b->d_parent_p) {
        ++depth;
    }
    return depth;
}

// Looking at the direct parent is enough, because collapsing a bucket marks its whole subtree
// collapsed. A collapsed bucket below an open parent is itself still visible, with the rows it
// keeps.
bool Bucket::isVisible() const
{
    return !d_parent_p || !d_parent_p->isCollapsed();
}

// Gives the view row of an own row in the open layout. With first row 10, 2 headers and
// sub-buckets showing 3 and 4 rows, position 1 is at 10 + 2 + 7 + 1 = 20; under layoutFlag1 the
// own rows come straight after the headers and it is at 13. Neither the position nor the collapse
// state is checked here.
int Bucket::dataRowViewRow(int position) const
{
    int row = d_firstRow + d_template_p->numHeaderRows();
    if (!d_template_p->layoutFlag1()) {
        for (const auto &child : d_children) {
            row += child->d_visibleRows;
        }
    }
    return row + position;
}

const tukp::Table *Bucket::sourceTable() const
{
    return d_aggregator_p ? &d_aggregator_p->baseTable() : nullptr;
}

// Touches the bucket's own rows, not those of sub-buckets. A row with fewer values is skipped;
// under layoutFlag2, for instance, addOwnRow returns before it sets up any override values.
void Bucket::markRowValues(int index)
{
    for (BucketRow *row : d_rows) {
        if (index >= 0 && index < int(row->d_values.size())) {
            row->d_values[index].d_dirty = true;
        }
    }
}

// Rows that have no value at this index do not count against the answer, so a bucket without rows
// gives true.
bool Bucket::allRowValuesMarked(int index) const
{
    for (const BucketRow *row : d_rows) {
        if (index >= 0 && index < int(row->d_values.size())
            && !row->d_values[index].d_dirty) {
            return false;
        }
    }
    return true;
}

// Passes a change of value `index` on to the buckets registered for it through registerReferences.
// The kind picks both the map and the call that invalidates the dependent operation.
void Bucket::notifyDependents(int kind, int index, Rects *rects)
{
    DependentMap &map = kind == e_SUMMARY_DEPENDENTS ? d_dependents
                                                     : d_secondaryDependents;
    const auto found = map.find(index);
    if (found == map.end()) {
        return;
    }
    // A copy: invalidation may create or drop nothing, but it recurses
    // into this very map when a bucket refers to itself.
    const std::vector<std::pair<Bucket *, int>> targets(found->second.begin(),
                                                        found->second.end());
    for (const auto &[bucket, operation] : targets) {
        if (kind == e_SUMMARY_DEPENDENTS) {
            bucket->d_template_p->invalidateSummary(operation, bucket, rects);
        }
        else {
            bucket->d_template_p->invalidateOverride(operation, bucket, rects);
        }
    }
}

// ---- placing rows

BucketDescriptor *Bucket::classifyRow(const BucketRow &row, kemd::ManagedDatum *key)
{
    // A null result tells placeRow and ownerFor that the row stays in this bucket. That is the
    // answer without a bucketizer or an aggregator, and also when the selector cannot be turned
    // into a template id.
    Bucketizer *bucketizer = d_template_p->subgroupBucketizer();
    if (!bucketizer || !d_aggregator_p) {
        return nullptr;
    }
    kemd::ManagedDatum         selector(d_allocator_p);
    const Bucketizer::TableRow where = {&d_aggregator_p->baseTable(), row.baseRow()};
    bucketizer->bucketize(&selector, key, where, this);
    // Rows without a key are filed under integer 0, together with rows of the same template whose
    // key really is 0. An integer also keeps the index of integer keys usable.
    if (key->datum().type() == kemd::Datum::e_NIL) {
        key->assign(kemd::Datum::createInteger(0));
    }
    const kemd::Datum &choice = selector.datum();
    if (choice.type() == kemd::Datum::e_STRING) {
        return d_aggregator_p->templateByName(choice.theString());
    }
    if (choice.type() == kemd::Datum::e_INTEGER) {
        return d_aggregator_p->templateById(choice.theInteger());
    }
    const std::optional<int> id = tukt::DatumUtil::asInt(choice);
    return id ? d_aggregator_p->templateById(*id) : nullptr;
}

// Negative when the key and template belong before the child, positive when after, 0 when they
// sort alike. This is the order d_children is kept in, so both the search and the insertion depend
// on it.
int Bucket::compareChild(const kemd::Datum &key, int templateId, const Bucket &child) const
{
    const kemd::Datum &other = child.d_key.datum();
    int                order = 0;
    if (key.type() == kemd::Datum::e_INTEGER && other.type() == kemd::Datum::e_INTEGER) {
        // Integer keys, the common case, order by value in the strict order.
        order = key.theInteger() < other.theInteger()   ? -1
                : key.theInteger() > other.theInteger() ? 1
                                                        : 0;
    }
    else {
        tukt::DatumOrderingVisitor::Result result;
        tukt::DatumOrderingVisitor::compare(result, key, other);
        order = tukt::DatumOrderingVisitor::threeWay(result);
    }
    // Only the key order is turned round, not the template order below. Under a descending order,
    // key 5 against a child with key 3 gives 1, then -1, so 5 comes first.
    if (d_template_p->subgroupOrder() != 0) {
        order = -order;
    }
    if (order != 0) {
        return order;
    }
    // Sub-buckets of different templates may share a key; the ordinal gives them a fixed order
    // among themselves.
    const int childId = child.d_template_p->ordinal();
    return templateId < childId ? -1 : templateId > childId ? 1 : 0;
}

namespace {

// An integer key and a template id as one number in the children's order.
std::int64_t childOrder(int key, int templateId)
{
    // The key with its sign fills the high 32 bits, the template id the low 32, so the key decides
    // first. Key 2 with id 3 gives 8589934595, below key 3 with id 0 at 12884901888; key -1 with
    // id 0 gives -4294967296, below the keys from 0 up. For ids from 0 up this matches
    // compareChild in ascending order.
    return std::int64_t(std::uint64_t(std::int64_t(key)) << 32 | std::uint32_t(templateId));
}

}  // namespace

// Tells whether the key index can be used, rebuilding it first when its size differs from that of
// d_children. Equal sizes are a cheap sign of being current, not a proof, which is why findChild
// checks what the index says against the children.
bool Bucket::integerChildKeys() const
{
    if (d_childKeys.size() == d_children.size()) {
        return true;
    }
    // Holds the child count at which a non-integer key was last met. While the count stays the
    // same, the scan below is not repeated.
    if (d_childKeysMissing == int(d_children.size())) {
        return false;  // known: a key is no integer
    }
    // Children added or taken by another hand: index them again when all
    // their keys are integers.
    d_childKeys.clear();
    for (const auto &child : d_children) {
        const kemd::Datum &key = child->d_key.datum();
        if (key.type() != kemd::Datum::e_INTEGER) {
            d_childKeys.clear();
            d_childKeysMissing = int(d_children.size());
            return false;
        }
        d_childKeys.push_back(childOrder(key.theInteger(), child->d_template_p->ordinal()));
    }
    return true;
}

// Returns a position and whether the exact key and template are there. When they are not, the
// position is where placeRow must insert a new sub-bucket to keep the order. The index of integer
// keys answers if it can, otherwise a binary search over the children does.
std::pair<int, bool> Bucket::findChild(const kemd::Datum &key, int templateId) const
{
    if (key.type() == kemd::Datum::e_INTEGER && d_template_p->subgroupOrder() == 0
        && !d_children.empty() && integerChildKeys()) {
        // Ascending integer keys: a search of the keys' index, checked on
        // the child it finds.
        const std::int64_t wanted = childOrder(key.theInteger(), templateId);
        const int index =
            int(KeySearch::lowerBound(d_childKeys.data(), d_childKeys.size(), wanted));
        const auto at = d_childKeys.begin() + index;
        if (at != d_childKeys.end() && *at == wanted) {
            const Bucket &child = *d_children[index];
            if (child.d_key.datum() == key && child.d_template_p->ordinal() == templateId) {
                return {index, true};
            }
            // The index contradicts its child: drop it and let the search below answer. With the
            // index empty, a later call builds it afresh.
            d_childKeys.clear();
        }
        else {
            // Not there: the real neighbours must agree (the index may
            // lag children someone else changed).
            const auto agrees = [&](int i, bool before) {
                const kemd::Datum &other = d_children[i]->d_key.datum();
                if (other.type() != kemd::Datum::e_INTEGER) {
                    return false;
                }
                const std::int64_t order =
                    childOrder(other.theInteger(), d_children[i]->d_template_p->ordinal());
                return before ? order < wanted : order > wanted;
            };
            // With keys 10, 20 and 30 and 25 wanted, the index says 2; 20 before and 30 after
            // agree, so 2 is the insertion point. At either end there is no neighbour to ask.
            if ((index == 0 || agrees(index - 1, true))
                && (index == int(d_children.size()) || agrees(index, false))) {
                return {index, false};
            }
            d_childKeys.clear();
        }
    }
    int low  = 0;
    int high = int(d_children.size());
    // Finds the first child that the wanted pair does not sort after. This needs the children in
    // compareChild order, which placeRow keeps by inserting at the position found here.
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (compareChild(key, templateId, *d_children[middle]) > 0) {
            low = middle + 1;
        }
        else {
            high = middle;
        }
    }
    // The position alone proves nothing: it may be the end or the next larger child, and keys that
    // compare alike need not be equal.
    const bool found = low < int(d_children.size())
                       && d_children[low]->d_key.datum() == key
                       && d_children[low]->d_template_p->ordinal() == templateId;
    return {low, found};
}

// Finds a sub-bucket by key whatever its template, the first one in order if several share the
// key. Searching with ordinal 0 lands at the start of the children with that key, given ordinals
// from 0 up.
Bucket *Bucket::findChildByKey(const kemd::Datum &key) const
{
    for (int i = findChild(key, 0).first; i < int(d_children.size()); ++i) {
        if (d_children[i]->d_key.datum() == key) {
            return d_children[i].get();
        }
        // Passing the child's own ordinal cancels the tie-break, so the walk goes on while the
        // keys sort alike and stops at the first child with a later key.
        if (compareChild(key, d_children[i]->d_template_p->ordinal(), *d_children[i])
            != 0) {
            break;
        }
    }
    return nullptr;
}

// The search goes by ordinal; the template itself is compared as well, so a child with the same
// ordinal but another template object gives null.
Bucket *Bucket::findChildByKeyAndTemplate(const kemd::Datum      &key,
                                          const BucketDescriptor *bucketTemplate) const
{
    const auto [position, found] = findChild(key, bucketTemplate->ordinal());
    return found && d_children[position]->d_template_p == bucketTemplate
               ? d_children[position].get()
               : nullptr;
}

// Goes down one level per key. An empty list gives this bucket, a key without a sub-bucket gives
// null.
Bucket *Bucket::descendByKeys(const std::vector<kemd::ManagedDatum> &keys)
{
    Bucket *bucket = this;
    for (std::size_t i = 0; bucket && i < keys.size(); ++i) {
        bucket = bucket->findChildByKey(keys[i].datum());
    }
    return bucket;
}

// As descendByKeys, with the template of each level fixed too. Lists of different length and a
// null template both give null.
Bucket *Bucket::descendByKeysAndTemplates(const std::vector<kemd::ManagedDatum>  &keys,
                                          const std::vector<BucketDescriptor *> &templates)
{
    if (keys.size() != templates.size()) {
        return nullptr;
    }
    Bucket *bucket = this;
    for (std::size_t i = 0; bucket && i < keys.size(); ++i) {
        bucket = templates[i] ? bucket->findChildByKeyAndTemplate(keys[i].datum(),
                                                                  templates[i])
                              : nullptr;
    }
    return bucket;
}

// Adds to this bucket what a sub-bucket gained and returns how much of it shows here, which is
// what the next bucket up has to add. The full count grows in any case; the visible one grows only
// if this bucket is open and the child is open or new. A new child that starts collapsed still
// brings the rows it keeps.
inline int Bucket::countPlacedBelow(const Bucket &child,
                                    bool          childIsNew,
                                    int           expanded,
                                    int           visible)
{
    d_expandedRows += expanded;
    int shown = 0;
    if (!isCollapsed() && (!child.isCollapsed() || childIsNew)) {
        d_visibleRows += visible;
        shown = visible;
    }
    // Marks the path down to the new row, since the insertion pass enters only sub-buckets with
    // this bit.
    d_state |= e_NEEDS_INSERTION;
    if (shown > 0) {
        d_state |= e_SUMMARIES_DIRTY;
    }
    return shown;
}

// Files a row below this bucket, creating missing sub-buckets on the way. Returns the rows added
// to the expanded count and adds those that show to *visibleAdded. Counts and state bits are
// updated as the recursion returns; view positions and the map wait for insertionPass.
int Bucket::placeRow(BucketRow *row, int *visibleAdded)
{
    kemd::ManagedDatum key(d_allocator_p);
    BucketDescriptor  *childTemplate = classifyRow(*row, &key);
    if (!childTemplate) {
        const int added = addOwnRow(row);
        d_state |= e_NEEDS_INSERTION;
        if (!isCollapsed()) {
            *visibleAdded += added;
        }
        return added;
    }
    const auto [position, found] = findChild(key.datum(), childTemplate->ordinal());
    if (!found) {
        // The key index stays in step only if it was before, and this has to come ahead of the
        // insert into d_children because the two sizes are compared. A non-integer key is left
        // out: the sizes then differ, and integerChildKeys scans the children and turns the index
        // down.
        if (key.datum().type() == kemd::Datum::e_INTEGER
            && d_childKeys.size() == d_children.size()) {
            d_childKeys.insert(d_childKeys.begin() + position,
                               childOrder(key.datum().theInteger(),
                                          childTemplate->ordinal()));
        }
        d_children.insert(d_children.begin() + position,
                          std::allocate_shared<Bucket>(
                              std::pmr::polymorphic_allocator<Bucket>(d_allocator_p),
                              key.datum(), childTemplate, this, d_firstRow,
                              d_aggregator_p,
                              d_aggregator_p ? d_aggregator_p->nextBucketId() : 0,
                              d_typedExtremes, d_allocator_p));
    }
    Bucket   *child        = d_children[position].get();
    int       childVisible = 0;
    int       result       = child->placeRow(row, &childVisible);
    // A new sub-bucket brings its headers and footers along with the row. With 1 header, 1 footer
    // and the row it adds 3, although its own placeRow returned 1.
    if (!found) {
        result       = child->d_expandedRows;
        childVisible = child->d_visibleRows;
    }
    *visibleAdded += countPlacedBelow(*child, !found, result, childVisible);
    return result;
}

// Places a row from a bucket that is already known instead of descending from the root. The
// expanded gain is the same at every level above, as no bucket there is new; the visible gain
// becomes 0 at the first collapsed one.
int Bucket::placeRowBelow(BucketRow *row, int *visibleAdded)
{
    int       visible = 0;
    const int result  = placeRow(row, &visible);
    // Each bucket above found its child and counts what the child added,
    // as its own `placeRow` does after the child's.
    const Bucket *child = this;
    for (Bucket *up = d_parent_p; up; child = up, up = up->d_parent_p) {
        visible = up->countPlacedBelow(*child, false, result, visible);
    }
    *visibleAdded += visible;
    return result;
}

// Returns how many view rows the row takes in the full layout: 1, or 0 when the bucket already
// owns it or layoutFlag2 is set. With layoutFlag2 the row is listed and feeds the statistics but
// takes no place in the counts.
int Bucket::addOwnRow(BucketRow *row)
{
    if (row->d_bucket_p == this) {
        return 0;
    }
    // Read before the insert: noteNewPosition compares it with the epoch kept after the last noted
    // insert, to tell whether anything else changed the list in between.
    const unsigned epochBefore = d_rows.epoch();
    const int      index       = insertOwnRow(row);
    row->d_bucket_p = this;
    if (d_newRows.capacity() == 0) {
        d_newRows.reserve(8);
    }
    d_newRows.push_back(row);
    if (d_rows.size() != int(d_newRows.size())) {
        // Not every row is new (a bucket being filled needs no note; places
        // kept before are stale then, which the epochs tell).
        noteNewPosition(index, epochBefore);
    }
    // Reported once the row is listed; applyRemovedRows in turn reports a leaving row while it
    // still is.
    if (d_statistics_p) {
        d_statistics_p->rowJoined(this, row);
    }
    markAllDirty(true);
    // Positions waiting for removal are indexes into d_rows, so an insert at or before them shifts
    // them: with 4 pending, an insert at 2 makes it 5. Unshifted, the removal pass would erase
    // another row.
    if (d_state & e_NEEDS_REMOVAL) {
        for (int &removed : d_removedPositions) {
            if (removed >= index) {
                ++removed;
            }
        }
    }
    if (d_template_p->layoutFlag2()) {
        return 0;
    }
    ++d_headerAndOwnRows;
    ++d_fixedAndOwnRows;
    ++d_expandedRows;
    if (!isCollapsed()) {
        ++d_visibleRows;
    }
    d_template_p->initOverrideValues(&row->d_values);
    return 1;
}

// ---- positions and lookup

int Bucket::countedOwnRows() const
{
    // The own rows that take view rows, derived from the counts and not from d_rows, so it is 0
    // under layoutFlag2. With 7 fixed and own rows, 1 header and 1 footer it gives 5.
    return d_fixedAndOwnRows - d_template_p->numHeaderRows()
           - d_template_p->numFooterRows();
}

// Gives the view row of an own row, or -1 if it does not show. Collapsed, own rows follow the
// headers up to the rows kept: with first row 10, 1 header and 3 rows kept, position 1 is at 12
// and position 2 gives -1.
int Bucket::shownOwnRow(int position) const
{
    if (!isVisible() || d_firstRow < 0 || position < 0
        || position >= countedOwnRows()) {
        return -1;
    }
    const int headers = d_template_p->numHeaderRows();
    if (isCollapsed()) {
        const int index = headers + position;
        return index < std::min(d_visibleRows, d_fixedAndOwnRows) ? d_firstRow + index
                                                                  : -1;
    }
    return dataRowViewRow(position);
}

// True if at least one own row shows. A collapsed bucket shows own rows only when it keeps more
// rows than it has headers.
bool Bucket::showsOwnRows() const
{
    if (!isVisible() || d_firstRow < 0 || countedOwnRows() <= 0) {
        return false;
    }
    return !isCollapsed()
           || d_template_p->numHeaderRows() < std::min(d_visibleRows, d_fixedAndOwnRows);
}

// The view row of the first own row in the open layout, or -1 when there is none. A collapsed
// bucket gives -1 even if it keeps some own rows, and detachRow and reattachRow then leave the map
// alone.
int Bucket::ownRowOffset() const
{
    return isVisible() && !isCollapsed() && !d_template_p->layoutFlag2() && d_firstRow >= 0
               ? dataRowViewRow(0)
               : -1;
}

int Bucket::ownRowIndexFor(const BucketRow &row) const
{
    if (d_rows.empty()) {
        return 0;
    }
    // Rows of the view's base list compare by their order labels, kept
    // beside them in the own list; a row put into a bucket by hand, by its
    // base-row field.
    if (RowList::listOf(&row, RowList::k_BASE)) {
        const std::uint64_t label = row.d_label;
        // The last row is tried first, so rows that arrive in base order go to the end without a
        // search.
        return d_rows.backLabel() < label ? d_rows.size() : d_rows.lowerBoundLabel(label);
    }
    const int  number = row.baseRow();
    const auto less   = [number](const BucketRow *r) { return r->baseRow() < number; };
    return less(d_rows.back()) ? d_rows.size() : d_rows.lowerBound(less);
}

// Returns the index the row got, which addOwnRow needs to shift pending positions and reattachRow
// to move the row in the map.
int Bucket::insertOwnRow(BucketRow *row)
{
    if (RowList::listOf(row, RowList::k_BASE)) {
        // One search by label finds the place and its block.
        return d_rows.insertByLabel(row);
    }
    const int index = ownRowIndexFor(*row);
    d_rows.insert(index, row);
    return index;
}

// Sets first rows down the subtree from the visible counts, which must be right by then. With
// first 10, 1 header, 2 own rows placed first and sub-buckets showing 4 and 3 rows, these start at
// 13 and 17. The walk stops at a collapsed bucket, and one below a collapsed parent gets -1.
void Bucket::assignPositions(int first)
{
    d_firstRow = first;
    if (isCollapsed()) {
        if (d_parent_p && d_parent_p->isCollapsed()) {
            d_firstRow = -1;
        }
        return;
    }
    int next = first + d_template_p->numHeaderRows();
    if (d_template_p->layoutFlag1()) {
        next += countedOwnRows();
    }
    for (const auto &child : d_children) {
        child->assignPositions(next);
        next += child->d_visibleRows;
    }
}

// Returns the deepest bucket that the view row falls in. Only rows before the first one give null:
// a row past the end gives this bucket, and placeOf then finds no cell for it. First rows must be
// assigned, as the search relies on them.
Bucket *Bucket::findBucketForRow(int row)
{
    if (d_firstRow < 0 || row < d_firstRow) {
        return nullptr;
    }
    if (isCollapsed() || d_children.empty()) {
        return this;
    }
    const Bucket &last = *d_children.back();
    // Rows outside the span of the sub-buckets are this bucket's own headers, footers or own rows.
    if (row < d_children.front()->d_firstRow || row >= last.d_firstRow + last.d_visibleRows) {
        return this;
    }
    // Finds the first sub-bucket that starts after the row, so the one before it is the last to
    // start at or before the row.
    const auto after = std::upper_bound(d_children.begin(), d_children.end(), row,
                                        [](int r, const std::shared_ptr<Bucket> &child) {
                                            return r < child->d_firstRow;
                                        });
    Bucket *found = after == d_children.begin() ? nullptr
                                                : (*(after - 1))->findBucketForRow(row);
    return found ? found : this;
}

// Searches the subtree depth first, as ids say nothing about where a bucket sits.
Bucket *Bucket::findBucketById(int id)
{
    if (d_id == id) {
        return this;
    }
    for (const auto &child : d_children) {
        if (Bucket *found = child->findBucketById(id)) {
            return found;
        }
    }
    return nullptr;
}

// ---- cells

namespace {

// Where row `index` of a bucket falls.
struct CellPlace {
    enum Kind { e_NONE, e_HEADER, e_OWN, e_FOOTER } kind = e_NONE;
    // Counts within its kind: the first footer is 0 wherever the footers start. It stays -1 with
    // e_NONE.
    int index = -1;
};

// Splits a row index relative to the bucket into header, own row or footer; rows of sub-buckets
// and rows that do not show give e_NONE. With 1 header, 5 rows of sub-buckets, 2 own rows placed
// last and 1 footer, index 0 is the header, 1 to 5 give e_NONE, 6 and 7 are own rows 0 and 1, and
// 8 is the footer.
CellPlace placeOf(const Bucket &bucket, int index)
{
    CellPlace place;
    const BucketDescriptor &t = *bucket.d_template_p;
    if (!bucket.isVisible() || bucket.d_firstRow < 0 || index < 0
        || index >= bucket.d_expandedRows
        || (bucket.isCollapsed()
            && index >= std::min(bucket.d_visibleRows, bucket.d_fixedAndOwnRows))) {
        return place;
    }
    const int headers  = t.numHeaderRows();
    const int own      = bucket.countedOwnRows();
    // In an open bucket, whatever shows beyond its fixed and own rows belongs to sub-buckets.
    // Collapsed, sub-buckets show nothing and own rows sit right after the headers.
    const int children = bucket.isCollapsed()
                             ? 0
                             : bucket.d_visibleRows - bucket.d_fixedAndOwnRows;
    const int footerStart = headers + own + children;
    if (index < headers) {
        place = {CellPlace::e_HEADER, index};
    }
    else if (index >= footerStart) {
        // With collapsed sub-buckets, d_expandedRows is larger than the rows shown, so the range
        // test at the top does not bound an open bucket; the footer count does it here.
        if (index - footerStart < t.numFooterRows()) {
            place = {CellPlace::e_FOOTER, index - footerStart};
        }
    }
    else {
        const int ownIndex = t.layoutFlag1() || bucket.isCollapsed()
                                 ? index - headers
                                 : index - headers - children;
        if (ownIndex >= 0 && ownIndex < own) {
            place = {CellPlace::e_OWN, ownIndex};
        }
    }
    return place;
}

}  // namespace

BucketRow *Bucket::ownRowAt(int row, int *baseRow) const
{
    const CellPlace place = placeOf(*this, row - d_firstRow);
    return place.kind == CellPlace::e_OWN ? d_rows.rowAndBaseIndex(place.index, baseRow)
                                          : nullptr;
}

// Checks whether a view row falls on a given own row without fetching the row. The size test
// covers counts that run ahead of the list.
bool Bucket::holdsOwnRowAt(int row, int position) const
{
    const CellPlace place = placeOf(*this, row - d_firstRow);
    return place.kind == CellPlace::e_OWN && place.index == position
           && position < d_rows.size();
}

// Gives 0 and a pointer to the value, or -1 when the row is not this bucket's own. Header and
// footer values are built in scratch, so *result is good only until scratch is used again.
int Bucket::visitCell(const kemd::Datum **result,
                      kemd::ManagedDatum *scratch,
                      int                 row,
                      int                 column)
{
    const CellPlace place = placeOf(*this, row - d_firstRow);
    switch (place.kind) {
      case CellPlace::e_HEADER:
        d_template_p->headerCellValue(scratch, this, place.index, column);
        *result = &scratch->datum();
        return 0;
      case CellPlace::e_FOOTER:
        d_template_p->footerCellValue(scratch, this, place.index, column);
        *result = &scratch->datum();
        return 0;
      case CellPlace::e_OWN:
        if (!d_aggregator_p) {
            return -1;
        }
        d_template_p->dataCellValue(result, scratch, d_rows[place.index],
                                    d_aggregator_p->baseTable(), column);
        return 0;
      case CellPlace::e_NONE:
        break;
    }
    return -1;
}

// Going from the root down means that an ancestor's summaries are fresh by the time a bucket that
// refers to them is recomputed.
void Bucket::recomputeColumnUpwards(int column, Rects *rects)
{
    // The root first, then down to this bucket (as deep as the tree, and
    // called for every dirty column: no list of the chain is built).
    if (d_parent_p) {
        d_parent_p->recomputeColumnUpwards(column, rects);
    }
    d_template_p->invalidateColumn(this, column, rects);
}

// Writes a cell of this bucket itself; a row of a sub-bucket gives -1. Returns 0 when the write
// was taken, and adds to `rects` the cells whose shown value changed.
int Bucket::setCell(tukp::TableError  *error,
                    int                row,
                    int                column,
                    const kemd::Datum &value,
                    Rects             *rects)
{
    const CellPlace place = placeOf(*this, row - d_firstRow);
    switch (place.kind) {
      case CellPlace::e_HEADER: {
        const int action = d_template_p->setHeaderCellValue(this, place.index, column,
                                                            value);
        // Code 1 spreads the value over the subtree, 2 opens and 3 closes the bucket, -1 refuses
        // the write, and any other code means that the template kept the value.
        switch (action) {
          case 1:
            return writeThrough(row, column, value, rects);
          case 2:
          case 3:
            if (action == 2) {
                d_aggregator_p->expandNode(d_id, false);
            }
            else {
                d_aggregator_p->collapseNode(d_id, false);
            }
            // The template keeps the written value: observers learn of it
            // when the row is still shown.
            if (isVisible() && row - d_firstRow < d_visibleRows) {
                rects->push_back(tukt::CellRange{row, 1, column, 1});
            }
            return 0;
          case -1:
            if (error) {
                error->message = "Unable to set cell at (" + std::to_string(row) + ", "
                                 + std::to_string(column)
                                 + ") in this AggregationView since this is a value in "
                                   "a header row that cannot be modified!";
                error->table = nullptr;
                error->code  = -2;
            }
            return -2;
          default:
            // The stored value is shown: observers learn of it.
            rects->push_back(tukt::CellRange{row, 1, column, 1});
            recomputeColumnUpwards(column, rects);
            return 0;
        }
      }
      case CellPlace::e_FOOTER: {
        const int result = d_template_p->setFooterCellValue(error, this, place.index,
                                                            column, value);
        if (result == 0) {
            rects->push_back(tukt::CellRange{row, 1, column, 1});
        }
        return result;
      }
      case CellPlace::e_OWN: {
        if (!d_aggregator_p) {
            return -1;
        }
        // The protocol hands the base out read-only; writes go to it all
        // the same, that is what an own-row write means.
        tukp::Table *base = const_cast<tukp::Table *>(&d_aggregator_p->baseTable());
        bool         held = false;
        const int    result =
            d_template_p->setDataCellValue(d_rows[place.index], base, column, value, &held);
        if (result == 0) {
            // The cell shows the new value now, before the base (whose
            // event the view holds back during the write) reports it; an
            // overridden cell the base never reports.
            rects->push_back(tukt::CellRange{row, 1, column, 1});
        }
        return result;
      }
      case CellPlace::e_NONE:
        break;
    }
    return -1;
}

// Spreads a value written in a header over the bucket: its headers, its footers, its sub-buckets
// if no header stored the value, and its own rows in the base table. A row that is not one of the
// headers gives -1.
int Bucket::writeThrough(int row, int column, const kemd::Datum &value, Rects *rects)
{
    const int headers = d_template_p->numHeaderRows();
    const int index   = row - d_firstRow;
    if (index < 0 || index >= headers) {
        return -1;
    }
    bool anyStored = false;
    for (int m = 0; m < headers; ++m) {
        const int action = d_template_p->setHeaderCellValue(this, m, column, value);
        anyStored        = anyStored || action == 0;
        // A collapsed bucket may keep fewer rows than it has headers, so only the headers within
        // the kept rows are reported.
        if (action >= 0 && isVisible()
            && (!isCollapsed() || m < std::min(d_visibleRows, d_fixedAndOwnRows))) {
            rects->push_back(tukt::CellRange{d_firstRow + m, 1, column, 1});
        }
    }
    const int footers = d_template_p->numFooterRows();
    for (int f = 0; f < footers; ++f) {
        if (d_template_p->setFooterCellValue(nullptr, this, f, column, value) == 0
            && isVisible() && !isCollapsed()) {
            // Footers are the last rows of an open bucket: with first row 10, 8 rows shown and 2
            // footers, they are at 16 and 17.
            rects->push_back(tukt::CellRange{
                d_firstRow + d_visibleRows - footers + f, 1, column, 1});
        }
    }
    recomputeColumnUpwards(column, rects);
    // A header that stored the value (action 0) ends the spreading downwards. The own rows below
    // are written either way.
    if (!anyStored) {
        for (const auto &child : d_children) {
            if (child->d_template_p->numHeaderRows() > 0) {
                // Starting at the child's own first row makes its header index 0, which holds for
                // a hidden child with first row -1 as well.
                child->writeThrough(child->d_firstRow, column, value, rects);
            }
        }
    }
    tukp::Table *base = d_aggregator_p
                            ? const_cast<tukp::Table *>(&d_aggregator_p->baseTable())
                            : nullptr;
    if (!base) {
        return 0;
    }
    for (int p = 0; p < int(d_rows.size()); ++p) {
        bool      held    = false;
        const int written = d_template_p->setDataCellValue(d_rows[p], base, column,
                                                           value, &held);
        const int shown   = shownOwnRow(p);
        if (written == 0 && shown >= 0) {
            rects->push_back(tukt::CellRange{shown, 1, column, 1});
        }
    }
    return 0;
}

// ---- expand and collapse

int Bucket::collapsedRowCount() const
{
    // A collapsed bucket keeps the rows its template asks for, but no more than it has outside its
    // sub-buckets, and with sub-buckets the footers go too. Asked for 5 with 1 header, 2 own rows
    // and 1 footer, it keeps 4 without sub-buckets and 3 with them.
    const int cap = d_children.empty()
                        ? d_fixedAndOwnRows
                        : d_fixedAndOwnRows - d_template_p->numFooterRows();
    return std::max(0, std::min(d_template_p->numHeaderRowsOnCollapse(), cap));
}

// Opens this bucket and works out what shows below it. Sub-buckets closed by request stay closed
// unless allChildren is set. The total is returned and not stored for this bucket, as expand still
// needs the old count; first rows are not assigned here.
int Bucket::openSubtree(bool allChildren)
{
    d_collapse = 0;
    int rows   = d_fixedAndOwnRows;
    for (const auto &child : d_children) {
        if ((child->d_collapse & e_COLLAPSED_BY_REQUEST) && !allChildren) {
            child->d_collapse    = e_COLLAPSED | e_COLLAPSED_BY_REQUEST;
            child->d_visibleRows = child->collapsedRowCount();
        }
        else {
            child->d_visibleRows = child->openSubtree(allChildren);
        }
        if (allChildren) {
            child->d_state |= e_LAYOUT_CHANGED;
        }
        rows += child->d_visibleRows;
    }
    return rows;
}

// Hides everything below a collapsed bucket. Without byRequest, requests made earlier further down
// keep their bit, so a later expand brings back the same arrangement; with it, the whole subtree
// stays closed until opened bucket by bucket or with allChildren.
void Bucket::hideSubtree(bool byRequest)
{
    for (const auto &child : d_children) {
        child->d_collapse |= e_COLLAPSED;
        if (byRequest) {
            child->d_collapse |= e_COLLAPSED_BY_REQUEST;
        }
        child->d_visibleRows = 0;
        child->d_firstRow    = -1;
        child->hideSubtree(byRequest);
    }
}

void Bucket::expand(tukt::TableEventBuilder *builder, bool allChildren)
{
    if (!isCollapsed()) {
        return;
    }
    // Below a collapsed parent nothing can show yet. Dropping the request is enough for the bucket
    // to open when its parent does.
    if (d_parent_p && d_parent_p->isCollapsed()) {
        d_collapse &= ~e_COLLAPSED_BY_REQUEST;
        return;
    }
    const int before = d_visibleRows;
    const int after  = openSubtree(allChildren);
    const int added  = after - before;
    // The rows shown before stay at the top and the new ones follow: going from 1 row to 6 with
    // first row 10 reports 5 inserts at 11.
    if (added > 0) {
        builder->rowInserts.push_back(tukt::IndexRange{d_firstRow + before, added});
    }
    else if (added < 0) {
        builder->rowDeletes.push_back(tukt::IndexRange{d_firstRow + after, -added});
    }
    d_visibleRows = after;
    // The parent is open here, and so are the buckets above it, so the same number is added to
    // each of their visible counts.
    for (Bucket *b = this; b; b = b->d_parent_p) {
        b->d_state |= e_LAYOUT_CHANGED;
        if (b != this) {
            b->d_visibleRows += added;
        }
    }
    reportKeptRows(builder, before);
}

void Bucket::collapse(tukt::TableEventBuilder *builder, bool allChildren)
{
    // This also covers a bucket that is hidden by an ancestor: it gets no request bit here.
    if (isCollapsed()) {
        return;
    }
    // The kept count is read and the deletion reported before the subtree is hidden. With 10 rows
    // shown, 1 kept and first row 20, 9 deletes are reported at 21.
    const int kept    = collapsedRowCount();
    const int removed = d_visibleRows - kept;
    if (removed > 0) {
        builder->rowDeletes.push_back(tukt::IndexRange{d_firstRow + kept, removed});
    }
    d_visibleRows = kept;
    for (Bucket *b = this; b; b = b->d_parent_p) {
        b->d_state |= e_LAYOUT_CHANGED;
        if (b != this) {
            b->d_visibleRows -= removed;
        }
    }
    hideSubtree(allChildren);
    d_collapse = e_COLLAPSED | e_COLLAPSED_BY_REQUEST;
    reportKeptRows(builder, kept);
}

void Bucket::reportKeptRows(tukt::TableEventBuilder *builder, int kept) const
{
    // Collapsed, a bucket shows its own rows right after its headers; open,
    // its sub-buckets come first when own rows come last.  The rows kept
    // across the change then show other rows than before.
    const int          headers = d_template_p->numHeaderRows();
    const tukp::Table *table   = sourceTable();
    if (d_children.empty() || d_template_p->layoutFlag1() || kept <= headers
        || d_firstRow < 0 || !table || table->numColumns() <= 0) {
        return;
    }
    // With first row 10, 1 header and 3 rows kept, rows 11 and 12 are reported in all columns; the
    // header itself shows the same as before.
    builder->cellUpdates.push_back(
        tukt::CellRange{d_firstRow + headers, kept - headers, 0, table->numColumns()});
}

// Calls `visit` for the own rows whose value in the column converts to a number and skips the
// rest. Sub-buckets are left to the callers, which recurse themselves.
template <class VISIT>
void Bucket::forEachOwnNumber(int column, VISIT &&visit) const
{
    kemd::ManagedDatum scratch(d_allocator_p);
    for (BucketRow *row : d_rows) {
        if (const auto x = tukt::DatumUtil::asDouble(cellValue(&scratch, row, column))) {
            visit(*x);
        }
    }
}

// Adds to *sum, so the caller starts it at 0. The mean must be that of the same rows, which makes
// this the second walk of a variance.
void Bucket::sumSquaredDeviations(int column, double mean, double *sum)
{
    forEachOwnNumber(column, [mean, sum](double x) { *sum += (x - mean) * (x - mean); });
    for (const auto &child : d_children) {
        child->sumSquaredDeviations(column, mean, sum);
    }
}

// ---- column statistics

namespace {

// The typed-extreme families.
enum { e_NUMBER_FAMILY, e_DATE_FAMILY, e_TIME_FAMILY, e_DATETIME_FAMILY };

// Strings belong to the number family, so text among numbers does not end the number routine;
// precedes later ignores text without a number. Nil belongs to no family.
bool familyAccepts(int family, int type)
{
    switch (family) {
      case e_NUMBER_FAMILY:
        return type == kemd::Datum::e_DOUBLE || type == kemd::Datum::e_INTEGER ||
               type == kemd::Datum::e_INTEGER64 || type == kemd::Datum::e_STRING;
      case e_DATE_FAMILY:
        return type == kemd::Datum::e_DATE;
      case e_TIME_FAMILY:
        return type == kemd::Datum::e_TIME;
      default:
        return type == kemd::Datum::e_DATETIME;
    }
}

// The value a typed routine starts from: the far end of its family.
kemd::Datum familyStart(int family, bool isMin, kyrma::Allocator *allocator)
{
    // The lower end is the negated maximum, because numeric_limits<double>::min() is the smallest
    // positive normal number and not the lowest one.
    const double greatest = std::numeric_limits<double>::max();
    switch (family) {
      case e_NUMBER_FAMILY:
        return kemd::Datum::createDouble(isMin ? greatest : -greatest);
      case e_DATE_FAMILY:
        return kemd::Datum::createDateFromSerial(isMin ? 3652061 : 1);
      case e_TIME_FAMILY:
        return kemd::Datum::createTime(isMin ? kemt::Time(23, 59, 59, 999)
                                             : kemt::Time(0, 0, 0, 0));
      default:
        return kemd::Datum::createDatetime(
            isMin ? kemt::Datetime(9999, 12, 31, 23, 59, 59, 999)
                  : kemt::Datetime(1, 1, 1, 0, 0, 0, 0),
            allocator);
    }
}

// Whether `candidate` strictly precedes `best` in the routine's order.
// Values of another family, and strings without a number, never do.
bool precedes(int family, bool isMin, const kemd::Datum &candidate, const kemd::Datum &best)
{
    if (!familyAccepts(family, candidate.type()) || !familyAccepts(family, best.type())) {
        return false;
    }
    // Numbers of different types are compared as doubles, so that an integer 3 and a double 2.5
    // have an order.
    if (family == e_NUMBER_FAMILY) {
        const auto c = tukt::DatumUtil::asDouble(candidate);
        const auto b = tukt::DatumUtil::asDouble(best);
        if (!c || !b) {
            return false;
        }
        return isMin ? *c < *b : *c > *b;
    }
    return isMin ? tukt::DatumOrderingVisitor::lessThan(candidate, best)
                 : tukt::DatumOrderingVisitor::lessThan(best, candidate);
}

// NaN after every other number, so that the order is a strict weak one.
bool lessNanLast(double lhs, double rhs)
{
    // Only the right side needs a test: with NaN on the left and a number on the right, the plain
    // comparison is false already. Plain < alone would break the ordering that std::sort requires.
    if (std::isnan(rhs)) {
        return !std::isnan(lhs);
    }
    return lhs < rhs;
}

}  // namespace

// Gives a shared nil datum when there is no aggregator or the template yields no value, so callers
// need no null test. The reference can point into scratch and is good only until scratch is used
// again.
const kemd::Datum &
Bucket::cellValue(kemd::ManagedDatum *scratch, BucketRow *row, int column) const
{
    static const kemd::Datum nil = kemd::Datum::createNull();
    if (!d_aggregator_p || !d_template_p) {
        return nil;
    }
    const kemd::Datum *value = nullptr;
    d_template_p->dataCellValue(&value, scratch, row, d_aggregator_p->baseTable(), column);
    return value ? *value : nil;
}

double Bucket::sum(int column) const
{
    int count = 0;
    return sumAndCount(column, &count);
}

// Adds to *count instead of setting it, so the recursion shares one counter that the caller starts
// at 0. Where no kept sum is known the rows are walked, but each sub-bucket still tries its own
// totals first.
double Bucket::sumAndCount(int column, int *count) const
{
    if (const ColumnTotals *totals = totalsOf(column, SummaryStatistics::e_NUMBERS)) {
        if (const std::optional<double> known = totals->sum()) {
            *count += totals->d_numbers;
            return *known;
        }
    }
    double total = 0.0;
    forEachOwnNumber(column, [&total, count](double x) {
        total += x;
        ++*count;
    });
    for (const auto &child : d_children) {
        total += child->sumAndCount(column, count);
    }
    return total;
}

// Empty when the subtree has no number in the column. Kept extremes answer if they can; otherwise
// own rows and the sub-buckets' minima are compared.
std::optional<double> Bucket::minValue(int column) const
{
    std::optional<double> best;
    if (const ColumnTotals *totals = totalsOf(column, SummaryStatistics::e_EXTREMES)) {
        if (totals->extreme(true, &best)) {
            return best;
        }
    }
    auto                  offer = [&best](double x) {
        if (!best || *best > x) {
            best = x;
        }
    };
    forEachOwnNumber(column, offer);
    for (const auto &child : d_children) {
        if (const auto x = child->minValue(column)) {
            offer(*x);
        }
    }
    return best;
}

std::optional<double> Bucket::maxValue(int column) const
{
    std::optional<double> best;
    if (const ColumnTotals *totals = totalsOf(column, SummaryStatistics::e_EXTREMES)) {
        if (totals->extreme(false, &best)) {
            return best;
        }
    }
    auto                  offer = [&best](double x) {
        if (!best || !(*best >= x)) {
            best = x;
        }
    };
    forEachOwnNumber(column, offer);
    for (const auto &child : d_children) {
        if (const auto x = child->maxValue(column)) {
            offer(*x);
        }
    }
    return best;
}

// Appends to the vector and does not clear it, own rows first and then the sub-buckets; the values
// come out unsorted.
void Bucket::collectValues(int column, std::pmr::vector<double> *values) const
{
    forEachOwnNumber(column, [values](double x) { values->push_back(x); });
    for (const auto &child : d_children) {
        child->collectValues(column, values);
    }
}

// Copies and sorts the numbers of the whole subtree, so the cost grows with its rows. For 1, 3, 5
// and 9 it gives (3 + 5) / 2 = 4; without any number it gives 0.
double Bucket::median(int column) const
{
    std::pmr::vector<double> values(kyrma::DefaultAllocator::orDefault(d_allocator_p));
    collectValues(column, &values);
    const std::size_t n = values.size();
    if (n == 0) {
        return 0.0;
    }
    std::sort(values.begin(), values.end(), lessNanLast);
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

int Bucket::countAll() const
{
    // With statistics attached the count is kept up to date and no walk is needed.
    if (d_statistics_p) {
        return d_subtreeRows;
    }
    int count = int(d_rows.size());
    for (const auto &child : d_children) {
        count += child->countAll();
    }
    return count;
}

// No value means that no distinct count is available for the column; there is no fall-back to
// walking the rows here.
std::optional<int> Bucket::distinctCount(int column, bool all) const
{
    const ColumnTotals *totals = totalsOf(column, all ? SummaryStatistics::e_DISTINCT_ALL
                                                      : SummaryStatistics::e_DISTINCT_OWN);
    return totals ? totals->distinct(all) : std::nullopt;
}

// Stops at the first value that differs. A subtree without rows gives true, a negative column
// false.
bool Bucket::allEqual(const kemd::Datum &value, int column) const
{
    if (column < 0) {
        return false;
    }
    kemd::ManagedDatum scratch(d_allocator_p);
    for (BucketRow *row : d_rows) {
        if (!(cellValue(&scratch, row, column) == value)) {
            return false;
        }
    }
    for (const auto &child : d_children) {
        if (!child->allEqual(value, column)) {
            return false;
        }
    }
    return true;
}

// A row counts only if both cells are numbers, so a missing value does not add its weight. Data 10
// with weight 2 and data 20 without a weight give sums of 20 and 2. Both outputs are added to, so
// the caller starts them at 0.
void Bucket::weightedSums(double *weightedSum,
                          double *totalWeight,
                          int     dataColumn,
                          int     weightColumn) const
{
    kemd::ManagedDatum scratch(d_allocator_p);
    for (BucketRow *row : d_rows) {
        const auto data = tukt::DatumUtil::asDouble(cellValue(&scratch, row, dataColumn));
        if (!data) {
            continue;
        }
        const auto weight =
            tukt::DatumUtil::asDouble(cellValue(&scratch, row, weightColumn));
        if (!weight) {
            continue;
        }
        *weightedSum += *data * *weight;
        *totalWeight += *weight;
    }
    for (const auto &child : d_children) {
        child->weightedSums(weightedSum, totalWeight, dataColumn, weightColumn);
    }
}

int Bucket::headerAndFooterRowCount() const
{
    return d_template_p ? d_template_p->numFooterRows() + d_template_p->numHeaderRows() : 0;
}

// Finds the smallest or largest value of one type family. An own row of another family makes the
// whole result nil, while a sub-bucket's value of another family is merely passed over. Without
// any better value the result is the family's start value, not nil, and a parent's strict
// comparison passes over that.
void Bucket::typedExtreme(kemd::ManagedDatum *result, int column, int family, bool isMin) const
{
    // The best value so far lives on the stack, then in the bucket's pool.
    kemma::LocalSequentialAllocator<256> local(&d_pool);
    kemd::ManagedDatum                   best(&local);
    best.adopt(familyStart(family, isMin, &local));
    kemd::ManagedDatum scratch(&local);
    for (BucketRow *row : d_rows) {
        const kemd::Datum &value = cellValue(&scratch, row, column);
        if (!familyAccepts(family, value.type())) {
            result->clear();
            return;
        }
        if (precedes(family, isMin, value, best.datum())) {
            best.assign(value);
        }
    }
    for (const auto &child : d_children) {
        // Sub-buckets are asked for their extreme over all families, so what comes back may be of
        // another family than this one; precedes then turns it down.
        if (isMin) {
            child->minDatum(&scratch, column);
        }
        else {
            child->maxDatum(&scratch, column);
        }
        if (precedes(family, isMin, scratch.datum(), best.datum())) {
            best.assign(scratch.datum());
        }
    }
    result->assign(best.datum());
}

// Tries number, date, time and datetime in turn and keeps the first result that is not nil. A
// column of dates fails the number routine at its first own row and is answered by the second. Own
// rows of mixed families fail all four and leave nil.
void Bucket::minDatum(kemd::ManagedDatum *result, int column) const
{
    for (int family = e_NUMBER_FAMILY; family <= e_DATETIME_FAMILY; ++family) {
        typedExtreme(result, column, family, true);
        if (result->datum().type() != kemd::Datum::e_NIL) {
            return;
        }
    }
}

void Bucket::maxDatum(kemd::ManagedDatum *result, int column) const
{
    for (int family = e_NUMBER_FAMILY; family <= e_DATETIME_FAMILY; ++family) {
        typedExtreme(result, column, family, false);
        if (result->datum().type() != kemd::Datum::e_NIL) {
            return;
        }
    }
}

// Unlike minDatum, it tries no other family: one own value that is neither number nor string makes
// the result nil.
void Bucket::minNumber(kemd::ManagedDatum *result, int column) const
{
    typedExtreme(result, column, e_NUMBER_FAMILY, true);
}

void Bucket::maxNumber(kemd::ManagedDatum *result, int column) const
{
    typedExtreme(result, column, e_NUMBER_FAMILY, false);
}

void Bucket::minDate(kemd::ManagedDatum *result, int column) const
{
    typedExtreme(result, column, e_DATE_FAMILY, true);
}

void Bucket::maxDate(kemd::ManagedDatum *result, int column) const
{
    typedExtreme(result, column, e_DATE_FAMILY, false);
}

void Bucket::minTime(kemd::ManagedDatum *result, int column) const
{
    typedExtreme(result, column, e_TIME_FAMILY, true);
}

void Bucket::maxTime(kemd::ManagedDatum *result, int column) const
{
    typedExtreme(result, column, e_TIME_FAMILY, false);
}

void Bucket::minDatetime(kemd::ManagedDatum *result, int column) const
{
    typedExtreme(result, column, e_DATETIME_FAMILY, true);
}

void Bucket::maxDatetime(kemd::ManagedDatum *result, int column) const
{
    typedExtreme(result, column, e_DATETIME_FAMILY, false);
}

// ---- change passes

void Bucket::markRowRemoved(int position)
{
    // Only notes the place. The row stays in d_rows, and the counts stay as they are, until the
    // removal pass. The bit goes to the ancestors as well, because the pass enters only
    // sub-buckets that carry it.
    d_removedPositions.push_back(position);
    d_changedFirst = d_changedFirst < 0 ? position : std::min(d_changedFirst, position);
    d_changedLast  = std::max(d_changedLast, position);
    for (Bucket *b = this; b; b = b->d_parent_p) {
        b->d_state |= e_NEEDS_REMOVAL;
    }
    d_state |= e_SUMMARIES_DIRTY;
}

// Erases the noted own rows, logs them for the map if they show, and resets the notes. Returns the
// number of rows to take off the counts, which is 0 under layoutFlag2 however many were erased.
int Bucket::applyRemovedRows(MapEdits *edits, int ownOffset, bool shown)
{
    if (d_changedFirst < 0 || d_rows.empty() || d_removedPositions.empty()) {
        d_removedPositions.clear();
        d_changedFirst = d_changedLast = -1;
        return 0;
    }
    // A row noted twice must go only once: the second erase at the same position would take its
    // successor.
    std::sort(d_removedPositions.begin(), d_removedPositions.end());
    d_removedPositions.erase(
        std::unique(d_removedPositions.begin(), d_removedPositions.end()),
        d_removedPositions.end());
    const bool counted = !d_template_p->layoutFlag2();
    int        erased  = 0;
    // The recorded positions are the rows' places before any of them goes:
    // in the numbering before the pass they follow the rows it removed so
    // far, all of which lie before this bucket's own rows.
    const int before = ownOffset + edits->d_count;
    int       logged = 0;
    // Going from the last position to the first keeps the remaining ones valid: erasing 5 leaves 2
    // where it was.
    for (auto p = d_removedPositions.rbegin(); p != d_removedPositions.rend(); ++p) {
        if (*p < 0 || *p >= d_rows.size()) {
            continue;
        }
        // Reported before the erase, while the row can still be read from the list.
        if (d_statistics_p) {
            d_statistics_p->rowLeft(this, d_rows[*p]);
        }
        d_rows.erase(*p);
        // With own rows starting at 20 and 3 rows already removed before them, position 2 is
        // logged as row 25, its place before the pass.
        if (shown && counted) {
            edits->d_ranges.push_back(tukt::IndexRange{before + *p, 1});
            ++logged;
        }
        ++erased;
    }
    edits->d_count += logged;
    d_removedPositions.clear();
    d_changedFirst = d_changedLast = -1;
    return counted ? erased : 0;
}

// Carries out the noted removals of the whole subtree and returns the rows taken off the expanded
// count. The map and droppedBuckets may be null; with a null map the tree is still updated.
int Bucket::removalPass(tukxi::IndexMap *map,
                        int              offset,
                        bool             dropEmpty,
                        int             *visibleRemoved,
                        int             *droppedBuckets)
{
    // The pass keeps its edits of the position map and makes them in one
    // sweep at its end (one by one they cost as many runs each).
    MapEdits  edits(d_allocator_p);
    const int total = removeRows(&edits, offset, dropEmpty, visibleRemoved);
    if (droppedBuckets) {
        *droppedBuckets += edits.d_dropped;
    }
    if (map && !edits.d_ranges.empty()) {
        // The ranges are in the numbering before the pass, so the map has to take the last one
        // first; each removal then leaves the earlier positions as they were.
        std::sort(edits.d_ranges.begin(), edits.d_ranges.end(),
                  [](const tukt::IndexRange &a, const tukt::IndexRange &b) {
                      return a.position > b.position;
                  });
        map->removeRanges(
            tukt::Span<tukt::IndexRange>(edits.d_ranges.data(), edits.d_ranges.size()));
    }
    return total;
}

// Goes through the bucket in view order. `next` is the current view row after the removals so far,
// and edits->d_count says how many rows have gone, so their sum is a row's place before the pass.
// Own rows therefore have to be handled at their true place, before or after the sub-buckets.
int Bucket::removeRows(MapEdits *edits, int offset, bool dropEmpty, int *visibleRemoved)
{
    const bool shown   = !isCollapsed();
    const bool ownFirst = d_template_p->layoutFlag1();
    const int  headers = d_template_p->numHeaderRows();
    int        total   = 0;
    int        visible = 0;
    int        next    = offset + (shown ? headers : 0);

    const auto removeOwn = [&] {
        const int erased = applyRemovedRows(edits, next, shown);
        // The counts go down before countedOwnRows is read, so that `next` moves past the rows
        // that are left. d_visibleRows is corrected at the end with everything else.
        d_headerAndOwnRows -= erased;
        d_fixedAndOwnRows -= erased;
        total += erased;
        if (shown) {
            visible += erased;
            next += countedOwnRows();
        }
    };

    if (ownFirst) {
        removeOwn();
    }
    bool                   keepFlag = false;
    std::pmr::vector<int>  dropped(d_allocator_p);
    for (int i = 0; i < int(d_children.size()); ++i) {
        Bucket           &child      = *d_children[i];
        // Remembers where this child's edits begin, so that they can be replaced by a single range
        // if the child is dropped.
        const std::size_t mark       = edits->d_ranges.size();
        const int         doneBefore = edits->d_count;
        if (child.d_state & e_NEEDS_REMOVAL) {
            int childVisible = 0;
            total += child.removeRows(edits, next, dropEmpty, &childVisible);
            if (shown) {
                visible += childVisible;
            }
        }
        // A child without removals of its own still moves up when rows before it have gone.
        if (shown && child.d_firstRow != next) {
            child.assignPositions(next);
        }
        if (child.d_rows.empty() && child.d_children.empty()) {
            // An empty child that has to stay keeps the removal bit alive, so that a later pass
            // with dropEmpty comes back for it.
            if (!dropEmpty) {
                keepFlag = true;
            }
            else {
                if (shown && child.d_visibleRows > 0) {
                    // All the child showed before the pass goes: one range
                    // in place of the rows its own pass removed.
                    const int shownBefore = child.d_visibleRows + edits->d_count - doneBefore;
                    edits->d_ranges.resize(mark);
                    edits->d_ranges.push_back(
                        tukt::IndexRange{next + doneBefore, shownBefore});
                    edits->d_count = doneBefore + shownBefore;
                    visible += child.d_visibleRows;
                }
                // The rows removed by the child's own pass are in the total already; this adds the
                // headers and footers that were left.
                total += child.d_expandedRows;
                dropped.push_back(i);
                ++edits->d_dropped;
                // `next` stays where it is, so the following sub-bucket takes the dropped one's
                // place.
                continue;
            }
        }
        if (shown) {
            next += child.d_visibleRows;
        }
        keepFlag = keepFlag || (child.d_state & e_NEEDS_REMOVAL);
    }
    // Erased from the last to the first so that the noted indexes stay right. The key index goes
    // first, since its size is compared with that of the children.
    for (auto i = dropped.rbegin(); i != dropped.rend(); ++i) {
        if (d_childKeys.size() == d_children.size()) {
            d_childKeys.erase(d_childKeys.begin() + *i);
        }
        d_children.erase(d_children.begin() + *i);
    }
    if (!ownFirst) {
        removeOwn();
    }
    d_expandedRows -= total;
    d_visibleRows -= visible;
    *visibleRemoved += visible;
    if (!keepFlag) {
        d_state &= ~e_NEEDS_REMOVAL;
    }
    return total;
}

// Parks an own row while the base moves it; a row that is not listed is ignored. The counts do not
// change, because the row keeps a view row behind the listed ones. With 4 rows listed and 1
// parked, detaching position 1 moves output row own + 1 to own + 5.
void Bucket::detachRow(BucketRow *row, tukxi::IndexMap *map)
{
    const int position = d_rows.indexOf(row);
    if (position < 0) {
        return;
    }
    // The own rows' output rows: the listed ones, then the parked ones.
    const int own   = ownRowOffset();
    const int total = d_rows.size() + int(d_parkedRows.size());
    d_rows.erase(position);
    d_parkedRows.push_back(row);
    if (own >= 0 && map && position != total - 1) {
        map->move(tukt::IndexMove{own + total, own + position, 1});
    }
    // A marked bucket has its ancestors marked too, so the walk may stop at the first one.
    for (Bucket *b = this; b && !(b->d_state & e_ROWS_REORDERED); b = b->d_parent_p) {
        b->d_state |= e_ROWS_REORDERED;
    }
}

// Puts a parked row back at its sorted place and moves its output row there.
void Bucket::reattachRow(BucketRow *row, tukxi::IndexMap *map)
{
    const auto parked = std::find(d_parkedRows.begin(), d_parkedRows.end(), row);
    if (parked == d_parkedRows.end()) {
        return;
    }
    const int own   = ownRowOffset();
    const int size  = d_rows.size();
    // The row's place among listed and parked rows, worked out before either list changes. With 4
    // listed, the second parked row is at 5; going back in at 2 moves output row own + 5 to own +
    // 2.
    const int slot  = size + int(parked - d_parkedRows.begin());
    d_parkedRows.erase(parked);
    const int index = insertOwnRow(row);
    if (own >= 0 && map && index != slot) {
        map->move(tukt::IndexMove{own + index, own + slot, 1});
    }
}

void Bucket::movePass(tukxi::IndexMap *map)
{
    // The rows detached while the base moved go back, each by search, in
    // the order they left.
    while (!d_parkedRows.empty()) {
        reattachRow(d_parkedRows.front(), map);
    }
    for (const auto &child : d_children) {
        if (child->d_state & e_ROWS_REORDERED) {
            child->movePass(map);
        }
    }
    d_state &= ~e_ROWS_REORDERED;
}

// Keeps the places of up to 16 new rows alongside d_newRows, so that the insertion pass need not
// look them up. Whatever breaks the step clears the notes, and newRowPositions then searches
// instead.
void Bucket::noteNewPosition(int index, unsigned epochBefore)
{
    // Few enough that moving the later ones costs less than searching for
    // each row in the insertion pass.
    constexpr std::size_t k_KEPT = 16;
    const std::size_t     count  = d_newRows.size();
    if (count > k_KEPT || d_rows.size() == int(count)) {
        // Too many to keep, or every row is new (their places need no
        // note).
        d_newPositions.clear();
        return;
    }
    // In step: the places of the rows before this one were kept, and no
    // other edit came after the last of them.
    const bool inStep = count == 1
                        || (d_newPositions.size() + 1 == count
                            && epochBefore == d_insertedEpoch);
    d_insertedEpoch = d_rows.epoch();
    if (count == 1 || !inStep) {
        d_newPositions.clear();
    }
    // Once out of step it stays so until d_newRows is emptied, because the sizes no longer fit
    // together.
    if (!inStep) {
        return;
    }
    // An insert moves the later rows down: with 2 and 5 kept, a row at 3 turns the notes into 2, 6
    // and 3, in the order the rows came.
    for (int &position : d_newPositions) {
        if (position >= index) {
            ++position;
        }
    }
    if (d_newPositions.capacity() == 0) {
        d_newPositions.reserve(8);
    }
    d_newPositions.push_back(index);
}

// Adds the places in d_rows of the new rows, in the order they were added; insertNewOwnRows sorts
// them. The vector is expected to be empty.
void Bucket::newRowPositions(std::pmr::vector<int> *positions)
{
    positions->reserve(d_newRows.size());
    if (d_newPositions.size() == d_newRows.size() && d_rows.epoch() == d_insertedEpoch) {
        // Only these adds changed the list since the first of them.
        positions->assign(d_newPositions.begin(), d_newPositions.end());
        return;
    }
    if (int(d_newRows.size()) > RowList::k_MAX_CHUNK) {
        // Many new rows: note every row's place in one pass.
        d_rows.cacheIndexes();
    }
    for (const BucketRow *row : d_newRows) {
        const int position = d_rows.indexOf(row);
        // A new row that has left the list since it was added has no place and is left out.
        if (position >= 0) {
            positions->push_back(position);
        }
    }
}

// Logs the new own rows as runs if they show, then forgets them. A null `edits` just forgets them.
void Bucket::insertNewOwnRows(MapEdits *edits, int ownOffset, bool shown)
{
    if (shown && edits && !d_template_p->layoutFlag2()
        && int(d_newRows.size()) == d_rows.size()) {
        // Every own row is new: one run.
        edits->insertNew(ownOffset, d_rows.size());
    }
    else if (shown && edits && !d_template_p->layoutFlag2() && !d_newRows.empty()) {
        kemma::LocalSequentialAllocator<1024> scratch(d_allocator_p);
        std::pmr::vector<int>                 positions(&scratch);
        newRowPositions(&positions);
        std::sort(positions.begin(), positions.end());
        // Runs of new rows, first to last, each at its final place.
        for (std::size_t i = 0; i < positions.size();) {
            std::size_t end = i + 1;
            // Sorted places 2, 3 and 7 with own rows starting at 10 give a run of 2 at 12 and a
            // run of 1 at 17.
            while (end < positions.size() && positions[end] == positions[end - 1] + 1) {
                ++end;
            }
            edits->insertNew(ownOffset + positions[i], int(end - i));
            i = end;
        }
    }
    // Forgotten even when hidden; otherwise the next pass would report these rows again as new.
    d_newRows.clear();
    d_newPositions.clear();
}

// Marks a hidden part as laid out without logging anything. Its rows are reported by expand when
// they come into view.
void Bucket::settleHidden()
{
    insertNewOwnRows(nullptr, 0, false);
    for (const auto &child : d_children) {
        if (child->d_state & e_NEEDS_INSERTION) {
            child->settleHidden();
        }
    }
    d_state = (d_state & ~e_NEEDS_INSERTION) | e_LAID_OUT;
}

int Bucket::insertionPass(tukxi::IndexMap *map, int *visibleInserted, int offset)
{
    // As the removal pass: the new positions go into the map at the end,
    // in one sweep.
    MapEdits  edits(d_allocator_p);
    // Only rows that show are logged, so the same number serves as the return value and for
    // *visibleInserted.
    const int inserted = insertRows(&edits, offset);
    *visibleInserted += inserted;
    if (map && !edits.d_ranges.empty()) {
        // Logged first to last, in the numbering before the pass: the
        // sweep takes them last to first.
        std::reverse(edits.d_ranges.begin(), edits.d_ranges.end());
        map->insertRanges(
            tukt::Span<tukt::IndexRange>(edits.d_ranges.data(), edits.d_ranges.size()));
    }
    return inserted;
}

// Takes a place in the final numbering and logs it in the numbering before the pass, by taking off
// the rows inserted so far. Runs of 2 at 12 and 1 at 17 are logged at 12 and 15. Calls must
// therefore come in view order.
void Bucket::MapEdits::insertNew(int position, int count)
{
    if (count > 0) {
        d_ranges.push_back(tukt::IndexRange{position - d_count, count});
        d_count += count;
    }
}

// Walks the subtree in view order from its final first row `offset` and logs what is new. The
// visible counts were raised by placeRow already, so they can be used to step from one part to the
// next.
int Bucket::insertRows(MapEdits *edits, int offset)
{
    if (!isVisible()) {
        settleHidden();
        return 0;
    }
    // Unset until the bucket's first insertion pass, in which its headers and footers are new as
    // well as its rows.
    const bool laidOut = d_state & e_LAID_OUT;
    const int  before  = edits->d_count;
    d_firstRow         = offset;
    // A collapsed bucket logs the rows it keeps once, as one run. Rows added later do not change
    // how many show, so they are only settled.
    if (isCollapsed()) {
        if (!laidOut && d_visibleRows > 0) {
            edits->insertNew(offset, d_visibleRows);
        }
        settleHidden();
        return edits->d_count - before;
    }
    const int headers = d_template_p->numHeaderRows();
    if (!laidOut && headers > 0) {
        edits->insertNew(offset, headers);
    }
    int next = offset + headers;
    if (d_template_p->layoutFlag1()) {
        insertNewOwnRows(edits, next, true);
        next += countedOwnRows();
    }
    for (const auto &child : d_children) {
        // Sub-buckets without new rows still move when something was inserted before them, so
        // positions are assigned whether or not the child needs the pass.
        child->assignPositions(next);
        if (child->d_state & e_NEEDS_INSERTION) {
            child->insertRows(edits, next);
        }
        next += child->d_visibleRows;
    }
    // Own rows that come last are logged after the sub-buckets, so that the runs stay in ascending
    // order for insertNew.
    if (!d_template_p->layoutFlag1()) {
        insertNewOwnRows(edits, next, true);
        next += countedOwnRows();
    }
    const int footers = d_template_p->numFooterRows();
    if (!laidOut && footers > 0) {
        edits->insertNew(next, footers);
    }
    d_state = (d_state & ~e_NEEDS_INSERTION) | e_LAID_OUT;
    return edits->d_count - before;
}

// Gives -1 if the row already sits in the bucket it belongs to, and -2 if it belongs elsewhere or
// its sub-bucket does not exist yet.
int Bucket::locateRow(const BucketRow &row)
{
    const Bucket *owner = ownerFor(row);
    return owner && row.d_bucket_p == owner ? -1 : -2;
}

// Follows the same path as placeRow but creates nothing, so it gives null where placeRow would
// make a new sub-bucket.
Bucket *Bucket::ownerFor(const BucketRow &row)
{
    Bucket *bucket = this;
    for (;;) {
        kemd::ManagedDatum key(d_allocator_p);
        BucketDescriptor  *childTemplate = bucket->classifyRow(row, &key);
        if (!childTemplate) {
            return bucket;
        }
        const auto [position, found] = bucket->findChild(key.datum(),
                                                         childTemplate->ordinal());
        if (!found) {
            return nullptr;
        }
        bucket = bucket->d_children[position].get();
    }
}

// With true, marks this bucket and its ancestors for full recomputation, which makes their noted
// column ranges pointless. With false, clears that mark and the ranges up the chain but leaves
// e_SUMMARIES_DIRTY as it is.
void Bucket::markAllDirty(bool flag)
{
    for (Bucket *b = this; b; b = b->d_parent_p) {
        // A bucket marked all dirty before marked its ancestors too, and no
        // column range reaches past it until recomputation clears them.
        if (flag && (b->d_state & (e_ALL_DIRTY | e_SUMMARIES_DIRTY))
                        == (e_ALL_DIRTY | e_SUMMARIES_DIRTY)
            && b->d_dirtyColumns.empty()) {
            return;
        }
        b->d_dirtyColumns.clear();
        if (flag) {
            b->d_state |= e_ALL_DIRTY | e_SUMMARIES_DIRTY;
        }
        else {
            b->d_state &= ~e_ALL_DIRTY;
        }
    }
}

void Bucket::markColumnsDirty(const std::vector<std::pair<int, int>> &ranges)
{
    for (Bucket *b = this; b; b = b->d_parent_p) {
        b->d_state |= e_SUMMARIES_DIRTY;
        // A bucket that is all dirty recomputes its columns anyway, so neither it nor its
        // ancestors need the ranges.
        if (b->d_state & e_ALL_DIRTY) {
            return;
        }
        bool added = false;
        for (const auto &range : ranges) {
            // The insert stands first in the condition so that it runs for every range; with
            // `added` in front, the ranges after the first new one would be skipped.
            added = b->d_dirtyColumns.insert(range).second || added;
        }
        // A bucket that had these ranges marked its ancestors with them
        // already (until recomputation clears them all).
        if (!added && (b->d_state & e_SUMMARIES_DIRTY)) {
            return;
        }
    }
}

// Sets or clears the mark up to the root, and stops at the first bucket that has the wanted state
// already, on the rule that its ancestors have it too.
void Bucket::markOrderChanged(bool flag)
{
    for (Bucket *b = this; b; b = b->d_parent_p) {
        if (bool(b->d_state & e_ORDER_DIRTY) == flag) {
            return;
        }
        if (flag) {
            b->d_state |= e_ORDER_DIRTY;
        }
        else {
            b->d_state &= ~e_ORDER_DIRTY;
        }
    }
}

void Bucket::reportCollapsedRows(Rects *rects) const
{
    // A collapsed bucket that keeps more than its headers shows its first
    // own rows (and footers) there: when its rows changed, so may they.
    const int headers = d_template_p->numHeaderRows();
    const tukp::Table *table = sourceTable();
    if (isCollapsed() && isVisible() && d_firstRow >= 0 && d_visibleRows > headers
        && (d_state & (e_ALL_DIRTY | e_ORDER_DIRTY)) && table && table->numColumns() > 0) {
        rects->push_back(tukt::CellRange{d_firstRow + headers, d_visibleRows - headers, 0,
                                         table->numColumns()});
    }
}

// Refreshes what was marked dirty and clears the marks. Sub-buckets come first, but a dirty one
// brings its marked ancestors up to date itself, from the root down, before its own values.
void Bucket::recomputeSummaries(Rects *rects)
{
    for (std::size_t i = 0; i < d_children.size(); ++i) {
        Bucket &child = *d_children[i];
        if ((child.d_state & (e_SUMMARIES_DIRTY | e_ORDER_DIRTY | e_ALL_DIRTY))
            || !child.d_touchedRows.empty()) {
            child.recomputeSummaries(rects);
        }
    }
    // Reads the dirty marks, so it has to come before they are cleared below.
    reportCollapsedRows(rects);
    if (d_state & e_ALL_DIRTY) {
        // If a sub-bucket has cleared this bit already, this bucket was recomputed as part of that
        // child's chain, and only the remaining marks are cleared.
        if (d_state & e_SUMMARIES_DIRTY) {
            d_state &= ~e_SUMMARIES_DIRTY;
            std::vector<Bucket *> chain;
            // Clearing the bits on the way up keeps the next dirty sibling from recomputing the
            // same ancestors. With a root, A below it and A1 below that all dirty, A1 takes the
            // root first, then A, then itself.
            for (Bucket *b = d_parent_p; b && (b->d_state & e_SUMMARIES_DIRTY);
                 b = b->d_parent_p) {
                b->d_state &= ~e_SUMMARIES_DIRTY;
                chain.push_back(b);
            }
            for (auto b = chain.rbegin(); b != chain.rend(); ++b) {
                (*b)->d_template_p->invalidateAllColumns(*b, rects);
            }
            d_template_p->invalidateAllColumns(this, rects);
        }
        d_state &= ~(e_ALL_DIRTY | e_ORDER_DIRTY);
    }
    else {
        // A range is a first column and a count: {3, 2} covers columns 3 and 4.
        for (const auto &[first, count] : d_dirtyColumns) {
            for (int c = first; c < first + count; ++c) {
                recomputeColumnUpwards(c, rects);
            }
        }
        d_dirtyColumns.clear();
        if (d_state & e_ORDER_DIRTY) {
            d_template_p->invalidateOrderDependent(this, rects);
        }
        // Consumed: a later event walks only the buckets it marks.
        d_state &= ~(e_ORDER_DIRTY | e_SUMMARIES_DIRTY);
    }
    if (!d_touchedRows.empty()) {
        // The rows are copied and the set is emptied before the call, so rows touched while it
        // runs are kept for the next round.
        const std::vector<BucketRow *> rows(d_touchedRows.begin(), d_touchedRows.end());
        d_touchedRows.clear();
        d_template_p->invalidateRowOverrides(rows, rects);
    }
}

}  // namespace tuzg
