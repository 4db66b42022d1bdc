#include <tukx_indexprovidertabletransformer.h>

#include <tukx_indexprovidertabletransformerchildimp.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_moverecorder.h>
#include <tukxi_permutationutil.h>
#include <tukxi_viewmapping.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tablestatistics.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_datumequalityvisitor.h>
#include <tukt_tableevent.h>
#include <tukt_tableeventutil.h>

#include <kemd_manageddatum.h>
#include <kemma_hugepageregion.h>
#include <kemma_hugepageutil.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string_view>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.IndexProviderTableTransformer");

typedef IndexProviderTableTransformer_ChildContext Context;

// A row takes about 5.3 bytes of a list filled to three quarters, up to
// twice that in a pool grown by doubling, with its heads and the blocks a
// growth frees until another list takes them.
const std::size_t k_LIST_REGION_BYTES_A_ROW = 24;

// A list's arrays from this size on lie in the region: smaller ones, of
// short lists, stay in cache.
const std::size_t k_LIST_REGION_THRESHOLD = 4096;

// Collects the rows whose value equals the key value.
class ColumnIndexVisitor : public tukp::TableValueVisitor {
  public:
    ColumnIndexVisitor(kyrma::Allocator      *allocator,
                       std::pmr::vector<int> *rows,
                       const kemd::Datum     &key)
    : d_allocator_p(allocator)
    , d_rows_p(rows)
    , d_key(key)
    {}

    void visit(int row, int, const kemd::Datum &value) override
    {
        if (tukt::DatumEqualityVisitor::areEqual(d_key, value)) {
            d_rows_p->push_back(row);
        }
    }

    void visitOwned(int row, int column, const kemd::Datum &value) override
    {
        visit(row, column, value);
        kemd::Datum::destroy(value, d_allocator_p);
    }

    kyrma::Allocator *allocator() const override { return d_allocator_p; }

  private:
    kyrma::Allocator      *d_allocator_p;
    std::pmr::vector<int> *d_rows_p;
    const kemd::Datum     &d_key;
};

// The descending delete or insert ranges of ascending positions, equal
// positions joined (inserts) or consecutive ones (deletes).
void rangesOf(std::pmr::vector<tukt::IndexRange> *out,
              const std::pmr::vector<int>        &ascending,
              bool                                consecutive)
{
    for (int position : ascending) {
        if (!out->empty()) {
            tukt::IndexRange &last = out->back();
            if (consecutive ? last.position + last.count == position
                            : last.position == position) {
                ++last.count;
                continue;
            }
        }
        out->push_back(tukt::IndexRange{position, 1});
    }
    std::reverse(out->begin(), out->end());
}

// The calls of a walk for the provider's children (`appendChild`): what
// their virtual `setEventPending` and `processEvent` of an event of
// `version` do, inline (flattened: the inliner would otherwise keep the
// delivery's steps as calls).  The version is read before the walk: a
// child's observers, called between, may store anywhere, and each load of
// it would wait for their stores.  `VERSION` is `int`, or `CellVersion`
// for the one-cell event, whose version each child then knows without a
// load or a test.
template <class VERSION>
struct ChildCalls {
    VERSION version;

    static IndexProviderTableTransformerChildImp *
    child(tukp::TableObserver *observer)
    {
        return static_cast<IndexProviderTableTransformerChildImp *>(observer);
    }
    [[gnu::flatten]] void announce(tukp::TableObserver *observer) const
    {
        child(observer)->takeProviderAnnouncement();
    }
    [[gnu::flatten]] void process(tukp::TableObserver *observer,
                                  const tukt::TableEvent &) const
    {
        child(observer)->takeProviderEvent(int(version));
    }
};

// The version of the one-cell event, 0 (as `emitCellUpdate` makes it).
struct CellVersion {
    constexpr explicit operator int() const { return 0; }
};

void applyRowEvent(Context *context, const tukt::TableEvent &event)
{
    context->d_childImp->applyRowChanges(event);
}

// Applies the row deletes or inserts `ranges` to `context`'s child.
void applyRanges(Context                           *context,
                 const tukt::Span<tukt::IndexRange> ranges,
                 bool                               deletes)
{
    tukt::TableEvent event;
    (deletes ? event.rowDeletes : event.rowInserts) = ranges;
    applyRowEvent(context, event);
}

// Applies the deletes of the ascending old child rows `positions`, or the
// inserts at them, to `context`'s child; one row needs no scratch.
void applyPositions(Context                     *context,
                    const std::pmr::vector<int> &positions,
                    bool                         deletes,
                    kyrma::Allocator            *allocator)
{
    if (positions.size() == 1) {
        tukt::IndexRange range{positions[0], 1};
        applyRanges(context, tukt::Span<tukt::IndexRange>(&range, 1), deletes);
        return;
    }
    kemma::LocalSequentialAllocator<1024> scratch(allocator);
    std::pmr::vector<tukt::IndexRange>    ranges(&scratch);
    rangesOf(&ranges, positions, deletes);
    applyRanges(context,
                tukt::Span<tukt::IndexRange>(ranges.data(), ranges.size()),
                deletes);
}

}  // namespace

// ---------------------------------------------------------------------------
// helpers of the records

std::size_t IndexProviderTableTransformer_ColumnIdHash::operator()(
    const tukp::ColumnId &column) const
{
    switch (column.kind()) {
      case tukp::ColumnId::e_INDEX:
        return std::hash<int>()(column.index());
      case tukp::ColumnId::e_NAME:
        return std::hash<std::string_view>()(column.name()) * 31
               + column.name().size();
      default:
        return 0;
    }
}

IndexProviderTableTransformer_KeyColumn::IndexProviderTableTransformer_KeyColumn(
    int               index,
    kyrma::Allocator *basicAllocator)
: d_index(index)
, d_values(basicAllocator)
, d_integerKeys(basicAllocator)
, d_dense(basicAllocator)
{
}

namespace {

// The upper word of every INTEGER datum: the test the key order and the
// equality make for one.
constexpr std::uint64_t k_INTEGER_KEY_HIGH_WORD =
    kemd::Datum::createInteger(0).word() >> 32;

bool isIntegerKey(const kemd::Datum &datum)
{
    return datum.word() >> 32 == k_INTEGER_KEY_HIGH_WORD;
}

int integerOfKey(const kemd::Datum &datum)
{
    return std::int32_t(std::uint32_t(datum.word()));
}

// The first position of `keys` whose int is not below `value`, without a
// branch on the data.
std::size_t integerKeyLowerBound(const std::pmr::vector<std::pair<int, Context *>> &keys,
                                 int value)
{
    const std::pair<int, Context *> *base  = keys.data();
    std::size_t                      count = keys.size();
    if (count == 0) {
        return 0;
    }
    while (count > 1) {
        const std::size_t half = count / 2;
        base = base[half].first < value ? base + half : base;
        count -= half;
    }
    return std::size_t(base - keys.data()) + (base->first < value);
}

}  // namespace

void IndexProviderTableTransformer_KeyColumn::addKey(
    const kemd::Datum                          &value,
    IndexProviderTableTransformer_ChildContext *context)
{
    if (!isIntegerKey(value)) {
        ++d_otherKeys;
        return;
    }
    const int key = integerOfKey(value);
    d_integerKeys.insert(d_integerKeys.begin()
                             + std::ptrdiff_t(integerKeyLowerBound(d_integerKeys, key)),
                         IntegerKey(key, context));
    rebuildDense();
}

void IndexProviderTableTransformer_KeyColumn::removeKey(const kemd::Datum &value)
{
    if (!isIntegerKey(value)) {
        --d_otherKeys;
        return;
    }
    const int         key = integerOfKey(value);
    const std::size_t at  = integerKeyLowerBound(d_integerKeys, key);
    if (at < d_integerKeys.size() && d_integerKeys[at].first == key) {
        d_integerKeys.erase(d_integerKeys.begin() + std::ptrdiff_t(at));
    }
    rebuildDense();
}

void IndexProviderTableTransformer_KeyColumn::rebuildDense()
{
    d_dense.clear();
    if (d_integerKeys.empty()) {
        return;
    }
    // Keys change seldom, values are looked up at every key write: a table
    // a few times longer than the keys' count is worth its remaking.
    const std::int64_t first = d_integerKeys.front().first;
    const std::int64_t span  = std::int64_t(d_integerKeys.back().first) - first + 1;
    if (span > 4 * std::int64_t(d_integerKeys.size()) + 64) {
        return;
    }
    d_denseFirst = first;
    d_dense.assign(std::size_t(span), nullptr);
    for (const IntegerKey &entry : d_integerKeys) {
        d_dense[std::size_t(entry.first - first)] = entry.second;
    }
}

IndexProviderTableTransformer_ChildContext *
IndexProviderTableTransformer_KeyColumn::find(const kemd::Datum &value) const
{
    if (d_otherKeys == 0 && isIntegerKey(value)) {
        // INTEGERs are ordered and equal by their ints alone.
        const int key = integerOfKey(value);
        if (!d_dense.empty()) {
            // Below the first key the difference wraps past the end.
            const std::uint64_t offset =
                std::uint64_t(std::int64_t(key) - d_denseFirst);
            return offset < d_dense.size() ? d_dense[std::size_t(offset)] : nullptr;
        }
        const std::size_t at = integerKeyLowerBound(d_integerKeys, key);
        return at < d_integerKeys.size() && d_integerKeys[at].first == key
                   ? d_integerKeys[at].second
                   : nullptr;
    }
    const auto found = d_values.find(value);
    // The order finds the entry; equality decides, as when the child
    // collected its rows.
    if (found != d_values.end()
        && tukt::DatumEqualityVisitor::areEqual(found->first, value)) {
        return found->second;
    }
    return nullptr;
}

IndexProviderTableTransformer_ChildContext::IndexProviderTableTransformer_ChildContext(
    kyrma::Allocator *basicAllocator)
: d_addedRows(basicAllocator)
, d_deletedRows(basicAllocator)
, d_movedRows(basicAllocator)
, d_addedBase(basicAllocator)
, d_cellUpdates(basicAllocator)
{
}

// ---------------------------------------------------------------------------
// IndexProviderTableTransformer_ChildWalk

IndexProviderTableTransformer_ChildWalk::IndexProviderTableTransformer_ChildWalk(
    IndexProviderTableTransformer *provider,
    kyrma::Allocator  *basicAllocator)
: d_provider_p(provider)
, d_children(basicAllocator)
, d_late(basicAllocator)
{
}

void IndexProviderTableTransformer_ChildWalk::setEventPending(const tukp::Table *)
{
    // The provider passing its base's announcement on: the list's walk of
    // virtual calls.
    d_announced = true;
    ++d_walkDepth;
    // A child appended meanwhile is not announced, as a walk of the list
    // would not reach its entry.
    const std::size_t end = d_children.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (Child *child = d_children[i]) {
            child->takeEventPending();
        }
    }
    endWalk();
}

void IndexProviderTableTransformer_ChildWalk::processEvent(const tukp::Table *,
                                                           const tukt::TableEvent &event)
{
    // Only the provider delivers to its children, through `deliver`; an
    // event the list hands over is the walk of virtual calls.
    deliverNested(e_NESTED_CELL, event.version, &event, 0, 0);
}

template <IndexProviderTableTransformer_ChildWalk::Mode MODE, class VERSION>
void IndexProviderTableTransformer_ChildWalk::deliver(VERSION                 version,
                                                      const tukt::TableEvent *event,
                                                      int                     row,
                                                      int                     column)
{
    ++d_walkDepth;
    const int live = d_live;
    if (live > 1 && !d_announced) {
        d_announced = true;
        const std::size_t end = d_children.size();
        for (std::size_t i = 0; i < end; ++i) {
            if (Child *child = d_children[i]) {
                if constexpr (MODE == e_NESTED_CELL) {
                    // Inside a walk a one-cell event goes as a plain
                    // event: the walk of virtual calls.
                    child->takeEventPending();
                }
                else {
                    child->takeProviderAnnouncement();
                }
            }
        }
    }
    d_announced = false;
    if (d_cleared) {
        // The list took the children over meanwhile: its flag is the one
        // the second walk clears.
        d_provider_p->dropUnseenEvent();
    }
    // The list's second walk would reach the children appended during its
    // first, and the observers appended once the children went into the
    // list meanwhile: it starts now.
    const std::size_t end     = d_children.size();
    const std::size_t lateEnd = d_late.size();
    // Outside a walk one observer is called as the one-observer path does,
    // inside one as the walk of direct calls; a one-cell event inside one
    // as the walk of virtual calls.
    const bool counted = MODE == e_NESTED_CELL || (MODE == e_TOP && live == 1);
    if (counted) {
        for (std::size_t i = 0; i < end; ++i) {
            if (Child *child = d_children[i]) {
                child->takeLoneProviderEvent(int(version));
            }
        }
    }
    else if constexpr (MODE == e_TOP) {
        for (std::size_t i = 0; i < end; ++i) {
            if (Child *child = d_children[i]) {
                child->takeTopProviderEvent(int(version), &d_kept);
            }
        }
    }
    else {
        for (std::size_t i = 0; i < end; ++i) {
            if (Child *child = d_children[i]) {
                child->takeProviderEvent(int(version));
            }
        }
    }
    if (lateEnd != 0) {
        deliverLate(lateEnd, int(version), counted, event, row, column);
    }
    endWalk();
}

void IndexProviderTableTransformer_ChildWalk::deliverNested(Mode                    mode,
                                                            int                     version,
                                                            const tukt::TableEvent *event,
                                                            int                     row,
                                                            int                     column)
{
    if (mode == e_NESTED_CELL) {
        deliver<e_NESTED_CELL>(version, event, row, column);
    }
    else {
        deliver<e_NESTED_EVENT>(version, event, row, column);
    }
}

void IndexProviderTableTransformer_ChildWalk::deliverLate(std::size_t             end,
                                                          int                     version,
                                                          bool                    counted,
                                                          const tukt::TableEvent *event,
                                                          int                     row,
                                                          int                     column)
{
    // The one-cell event the provider's list would have been given.
    const tukt::CellRange cell{row, 1, column, 1};
    tukt::TableEvent      cellEvent(version);
    cellEvent.cellUpdates = tukt::Span<tukt::CellRange>(&cell, 1);
    for (std::size_t i = 0; i < end; ++i) {
        const Late entry = d_late[i];
        if (entry.child) {
            if (counted) {
                entry.child->takeLoneProviderEvent(version);
            }
            else {
                entry.child->takeProviderEvent(version);
            }
        }
        else if (entry.observer) {
            entry.observer->processEvent(d_provider_p, event ? *event : cellEvent);
        }
    }
}

void IndexProviderTableTransformer_ChildWalk::append(Child *child)
{
    d_children.push_back(child);
    ++d_live;
}

void IndexProviderTableTransformer_ChildWalk::appendLate(tukp::TableObserver *observer,
                                                         Child               *child)
{
    if (d_walkDepth > 0 && d_cleared) {
        d_late.push_back(Late{observer, child});
    }
}

bool IndexProviderTableTransformer_ChildWalk::forget(const tukp::TableObserver *observer)
{
    for (Late &entry : d_late) {
        if (entry.observer == observer) {
            entry = Late{nullptr, nullptr};
            break;
        }
    }
    for (std::size_t i = 0; i < d_children.size(); ++i) {
        if (d_children[i] && static_cast<const tukp::TableObserver *>(d_children[i])
                                 == observer) {
            --d_live;
            if (d_walkDepth > 0) {
                // A walk under way reads the array: dropped as it ends.
                d_children[i] = nullptr;
                d_forgotten   = true;
            }
            else {
                d_children.erase(d_children.begin() + std::ptrdiff_t(i));
            }
            return true;
        }
    }
    return false;
}

void IndexProviderTableTransformer_ChildWalk::clear()
{
    if (d_walkDepth > 0) {
        d_cleared = true;
        return;
    }
    d_children.clear();
    d_live = 0;
}

void IndexProviderTableTransformer_ChildWalk::endWalk()
{
    if (--d_walkDepth != 0) {
        return;
    }
    if (d_cleared) {
        d_cleared   = false;
        d_forgotten = false;
        d_children.clear();
        d_late.clear();
        d_live = 0;
        return;
    }
    if (d_forgotten) {
        d_forgotten = false;
        d_children.erase(std::remove(d_children.begin(), d_children.end(), nullptr),
                         d_children.end());
    }
}

// ---------------------------------------------------------------------------
// IndexProviderTableTransformer

IndexProviderTableTransformer::IndexProviderTableTransformer(
    kyrma::ManagedPtr<tukp::Table> base,
    kyrma::Allocator              *basicAllocator)
: ForwardingTablePartialImp(basicAllocator)
, d_childWalk(this, allocator())
, d_base(std::move(base))
, d_contexts(allocator())
, d_keys(allocator())
, d_memberships(allocator())
, d_withAddedRows(allocator())
, d_touchedScratch(allocator())
, d_matchedScratch(allocator())
, d_leavingScratch(allocator())
, d_childRowsScratch(allocator())
{
    d_keys.max_load_factor(1.0f);
    if (!d_base) {
        KIVL_LOGF_ERROR("an index provider was given no base table: it shows "
                        "none");
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullBase, nullptr, nullptr);
    }
    setForwardedTable(d_base.get());
    reserveMemberships(d_base->numRows());
    makeListRegion(d_base->numRows());
    d_memberships.resize(d_base->numRows());
    enableBaseCells();
    d_base->appendObserver(this);
}

IndexProviderTableTransformer::~IndexProviderTableTransformer()
{
    for (const std::shared_ptr<Context> &context : d_contexts) {
        context->d_childImp->detachProvider();
    }
    for (Membership &membership : d_memberships) {
        freeOverflow(&membership);
    }
    d_base->removeObserver(this);
    for (auto &entry : d_keys) {
        for (auto &value : entry.second.d_values) {
            kemd::Datum::destroy(value.first, allocator());
        }
    }
    d_memberships.clear();
    d_keys.clear();
    d_contexts.clear();
    d_base.reset();
}

// ---- memberships

void IndexProviderTableTransformer::reserveMemberships(int rows)
{
    // The records of a base of a million rows fill several huge pages:
    // asked for before their first touch, a write reading a record at
    // random then makes no page walk for it (as the base's own rows).
    d_memberships.reserve(std::size_t(rows));
    const std::size_t bytes = d_memberships.capacity() * sizeof(Membership);
    if (bytes >= 4 * kemma::HugePageUtil::k_HUGE_PAGE) {
        kemma::HugePageUtil::advise(d_memberships.data(), bytes);
    }
}

void IndexProviderTableTransformer::makeListRegion(int rows)
{
    // The children's lists of a base of a million rows are each a fraction
    // of a huge page and searched at random together: in one advised
    // region a write's search of them makes no page walk.
    const std::size_t bytes = std::size_t(rows) * k_LIST_REGION_BYTES_A_ROW;
    if (bytes < 4 * kemma::HugePageUtil::k_HUGE_PAGE) {
        return;
    }
    kyrma::Allocator *a = allocator();
    d_listRegion        = std::allocate_shared<kemma::HugePageRegion>(
        std::pmr::polymorphic_allocator<kemma::HugePageRegion>(a), bytes,
        k_LIST_REGION_THRESHOLD, a);
}

static_assert(sizeof(IndexProviderTableTransformer_RowMembership) == 16,
              "a row's record is one word and the child row");

template <class FUNCTION>
void IndexProviderTableTransformer::forEachMembership(Membership *membership,
                                                      FUNCTION    function)
{
    if (Membership::Overflow *overflow = membership->overflow()) {
        for (Membership::Pair &pair : *overflow) {
            function(pair.first, pair.second);
        }
    }
    else if (Context *context = membership->context()) {
        function(membership->d_childRow, context);
    }
}

void IndexProviderTableTransformer::addMembership(Membership *membership,
                                                  int         childRow,
                                                  Context    *context)
{
    if (Membership::Overflow *overflow = membership->overflow()) {
        overflow->emplace_back(childRow, context);
        return;
    }
    Context *const only = membership->context();
    if (!only) {
        membership->d_childRow = childRow;
        membership->setContext(context);
        return;
    }
    void *block = allocator()->allocate(sizeof(Membership::Overflow));
    if (!block) {
        throw std::bad_alloc();
    }
    Membership::Overflow *overflow = ::new (block) Membership::Overflow(allocator());
    overflow->reserve(2);
    overflow->emplace_back(membership->d_childRow, only);
    overflow->emplace_back(childRow, context);
    membership->setOverflow(overflow);
}

void IndexProviderTableTransformer::removeMembership(Membership    *membership,
                                                     const Context *context)
{
    if (Membership::Overflow *overflow = membership->overflow()) {
        Membership::Overflow &pairs = *overflow;
        for (auto it = pairs.begin(); it != pairs.end(); ++it) {
            if (it->second == context) {
                pairs.erase(it);
                return;
            }
        }
        return;
    }
    if (membership->context() == context) {
        membership->d_childRow = -1;
        membership->setContext(nullptr);
    }
}

int IndexProviderTableTransformer::rowIn(const Context *context, int baseRow)
{
    // A child lists its base rows ascending: its row of a member is a
    // search, so a join or a leave renumbers no other member.
    return context->d_childImp->rowList().lowerBound(baseRow);
}

void IndexProviderTableTransformer::freeOverflow(Membership *membership)
{
    if (Membership::Overflow *overflow = membership->overflow()) {
        std::destroy_at(overflow);
        allocator()->deallocate(overflow);
        membership->setContext(nullptr);
    }
}

template <class FUNCTION>
void IndexProviderTableTransformer::forEachMatch(int row, FUNCTION function) const
{
    const int          columns = d_base->numColumns();
    kemd::ManagedDatum buffer(allocator());
    for (const auto &entry : d_keys) {
        const int column = entry.second.d_index;
        if (column < 0 || column >= columns) {
            continue;
        }
        const kemd::Datum *value = d_base->valuePtr(&buffer, row, column);
        if (Context *match = entry.second.find(*value)) {
            function(match);
        }
    }
}

void IndexProviderTableTransformer::matchRow(Contexts *out, int row) const
{
    forEachMatch(row, [out](Context *match) { out->push_back(match); });
}

// ---- children

void IndexProviderTableTransformer::childForKey(
    std::shared_ptr<tukp::Table> *result,
    const tukp::ColumnId         &column,
    const kemd::Datum            &value)
{
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukp::ColumnId                        resolved(column, &scratch);
    resolved.resolve(*d_base);
    const int index = resolved.resolvedIndex();

    auto keyColumn = d_keys.find(resolved);
    if (keyColumn != d_keys.end()) {
        const auto found = keyColumn->second.d_values.find(value);
        if (found != keyColumn->second.d_values.end()) {
            if (std::shared_ptr<IndexProviderTableTransformerChildImp> child =
                    found->second->d_child.lock()) {
                *result = std::move(child);
                return;
            }
        }
    }

    kyrma::Allocator        *a = allocator();
    std::shared_ptr<Context> context = std::allocate_shared<Context>(
        std::pmr::polymorphic_allocator<Context>(a), a);
    d_contexts.push_back(context);
    context->d_node = std::prev(d_contexts.end());

    void *block = a->allocate(sizeof(IndexProviderTableTransformerChildImp));
    if (!block) {
        throw std::bad_alloc();
    }
    IndexProviderTableTransformerChildImp *child =
        ::new (block) IndexProviderTableTransformerChildImp(this, d_listRegion, a);
    Context *raw = context.get();
    std::shared_ptr<IndexProviderTableTransformerChildImp> shared(
        child,
        [a, raw](IndexProviderTableTransformerChildImp *object) {
            if (IndexProviderTableTransformer *provider = object->provider()) {
                provider->releaseChild(raw);
            }
            object->~IndexProviderTableTransformerChildImp();
            a->deallocate(object);
        },
        std::pmr::polymorphic_allocator<char>(a));
    context->d_child    = shared;
    context->d_childImp = child;

    if (index >= 0) {
        std::pmr::vector<int>  rows(a);
        ColumnIndexVisitor     visitor(a, &rows, value);
        const tukp::CellWindow window{0, 0, d_base->numRows(), 0, index, 1};
        d_base->visitCellValues(&visitor,
                                tukt::Span<tukp::CellWindow>(&window, 1));
        std::stable_sort(rows.begin(), rows.end());
        for (std::size_t p = 0; p < rows.size(); ++p) {
            addMembership(&d_memberships[rows[p]], int(p), raw);
        }
        child->rowList().assign(rows.data(), rows.data() + rows.size());
        // Each member's block, for the writes that find the member again.
        child->rowList().forEachWithSlot([this](int row, int slot) {
            d_memberships[std::size_t(row)].d_slot = slot;
        });
    }
    if (keyColumn == d_keys.end()) {
        keyColumn = d_keys
                        .try_emplace(tukp::ColumnId(resolved, a),
                                     IndexProviderTableTransformer_KeyColumn(index, a))
                        .first;
    }
    context->d_keyColumn = &*keyColumn;  // stays valid when the map grows
    const auto added =
        keyColumn->second.d_values.emplace(kemd::Datum::clone(value, a), raw);
    context->d_keyValue = added.first;
    if (added.second) {
        keyColumn->second.addKey(added.first->first, raw);
    }
    context->d_hasKey = true;
    child->resetChange();
    *result = std::move(shared);
}

void IndexProviderTableTransformer::releaseChild(Context *context)
{
    if (context->d_hasKey) {
        auto &values = context->d_keyColumn->second.d_values;
        const kemd::Datum  key    = context->d_keyValue->first;
        values.erase(context->d_keyValue);
        context->d_keyColumn->second.removeKey(key);
        kemd::Datum::destroy(key, allocator());
        if (values.empty()) {
            d_keys.erase(d_keys.find(context->d_keyColumn->first));
        }
        context->d_hasKey = false;
    }
    context->d_childImp->rowList().forEach([&](int row) {
        if (row >= 0 && row < int(d_memberships.size())) {
            removeMembership(&d_memberships[row], context);
        }
    });
    d_contexts.erase(context->d_node);  // destroys the context
}

int IndexProviderTableTransformer::childRowOf(const tukp::Table *child,
                                              int                baseRow) const
{
    if (baseRow < 0 || baseRow >= int(d_memberships.size())) {
        return -1;
    }
    int result = -1;
    forEachMembership(const_cast<Membership *>(&d_memberships[baseRow]),
                      [&](int &, Context *x) {
                          if (x->d_childImp == child) {
                              result = rowIn(x, baseRow);
                          }
                      });
    return result;
}

// ---- the event translation

void IndexProviderTableTransformer::touch(Contexts *touched, Context *context)
{
    if (!context->d_touched) {
        context->d_touched = true;
        touched->push_back(context);
    }
}

void IndexProviderTableTransformer::noteAddedRow(Context *context, int row)
{
    if (context->d_addedRows.empty()) {
        d_withAddedRows.push_back(context);
    }
    context->d_addedRows.push_back(tukt::IndexRange{row, 1});
}

void IndexProviderTableTransformer::startCursors(int first)
{
    for (const std::shared_ptr<Context> &context : d_contexts) {
        context->d_cursor = context->d_childImp->rowList().lowerBound(first);
        context->d_start = context->d_cursor;
    }
}

void IndexProviderTableTransformer::renumber(int first, int last)
{
    for (int i = first; i < last; ++i) {
        forEachMembership(&d_memberships[i], [i](int &, Context *x) {
            x->d_childImp->rowList().set(x->d_cursor, i);
            ++x->d_cursor;
        });
    }
}

void IndexProviderTableTransformer::deleteRows(
    tukt::Span<tukt::IndexRange> deletes)
{
    if (deletes.empty()) {
        return;
    }
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    Contexts                              touched(&scratch);
    const int first = deletes[deletes.size() - 1].position;
    startCursors(first);
    for (const tukt::IndexRange &range : deletes) {
        for (int r = range.position; r < range.position + range.count; ++r) {
            forEachMembership(&d_memberships[r], [&](int &, Context *x) {
                x->d_deletedRows.push_back(rowIn(x, r));
                touch(&touched, x);
            });
            freeOverflow(&d_memberships[r]);
        }
        d_memberships.erase(d_memberships.begin() + range.position,
                            d_memberships.begin() + range.position + range.count);
    }
    for (Context *x : touched) {
        std::sort(x->d_deletedRows.begin(), x->d_deletedRows.end());
        applyPositions(x, x->d_deletedRows, true, allocator());
        IndexProviderTableTransformerRowList &rows = x->d_childImp->rowList();
        rows.resize(rows.size() - int(x->d_deletedRows.size()));
        x->d_deletedRows.clear();
        x->d_touched = false;
    }
    renumber(first, int(d_memberships.size()));
}

void IndexProviderTableTransformer::noteChildRows(int first, int last)
{
    if (first >= last) {
        return;
    }
    startCursors(first);
    for (int i = first; i < last; ++i) {
        forEachMembership(&d_memberships[i], [](int &childRow, Context *x) {
            childRow = x->d_cursor;
            ++x->d_cursor;
        });
    }
}

void IndexProviderTableTransformer::moveRows(const tukt::TableEvent &event)
{
    if (event.version == 0 ? event.rowMoves.empty()
                           : event.rowMoveRanges.empty()) {
        return;  // most events move nothing: no scratch for them
    }
    const int n     = int(d_memberships.size());
    int       first = n;
    int       last  = 0;
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    if (event.version == 0) {
        for (tukt::IndexMove move : event.rowMoves) {
            tukt::IndexMove::normalize(&move);
            if (move.count == 0 || move.destination == move.position) {
                continue;
            }
            // The smallest destination, whatever the order of the triples.
            first = std::min(first, move.destination);
            last  = std::max(last, move.position + move.count);
        }
        noteChildRows(first, last);
        if (tukt::TableEventUtil::exceedsMoveBudget(n, event.rowMoves)) {
            tukxi::PermutationUtil::applyMovesInOnePass(&d_memberships,
                                                        event.rowMoves, &scratch);
        }
        else {
            tukxi::PermutationUtil::applyMoves(&d_memberships, event.rowMoves);
        }
    }
    else {
        // A range-encoded reorder is followed like triples: the moved span
        // is renumbered and each child records its own permutation.
        const tukt::IndexRange span =
            tukt::TableEventUtil::movedSpan(event.rowMoveRanges, n);
        if (span.count == 0) {
            return;
        }
        first = span.position;
        last  = span.position + span.count;
        noteChildRows(first, last);
        tukxi::PermutationUtil::applyRangeOrder(&d_memberships,
                                                event.rowMoveRanges, 0);
    }
    if (first >= last) {
        return;
    }
    Contexts touched(&scratch);
    startCursors(first);
    for (int i = first; i < last; ++i) {
        forEachMembership(&d_memberships[i], [&](int &childRow, Context *x) {
            touch(&touched, x);
            x->d_movedRows.push_back(childRow);
            x->d_childImp->rowList().set(x->d_cursor, i);
            ++x->d_cursor;
        });
    }
    for (Context *x : touched) {
        kemma::LocalSequentialAllocator<256> recorderScratch(allocator());
        std::pmr::vector<tukt::IndexMove>    triples(&scratch);
        tukxi::MoveRecorder                  recorder(&triples, &recorderScratch);
        if (x->d_start > 0) {
            recorder.recordMove(0, x->d_start);
        }
        recorder.recordMoves(x->d_movedRows.data(), int(x->d_movedRows.size()));
        if (!triples.empty()) {
            tukt::TableEvent moves;
            moves.rowMoves =
                tukt::Span<tukt::IndexMove>(triples.data(), triples.size());
            applyRowEvent(x, moves);
        }
        x->d_movedRows.clear();
        x->d_touched = false;
    }
}

void IndexProviderTableTransformer::applyJoins(Context                     *x,
                                               const std::pmr::vector<int> *childRows)
{
    if (x->d_addedBase.size() == 1) {
        tukt::IndexRange range{childRows ? (*childRows)[0]
                                         : rowIn(x, x->d_addedBase[0]),
                               1};
        applyRanges(x, tukt::Span<tukt::IndexRange>(&range, 1), false);
        x->d_addedBase.clear();
        return;
    }
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<int>                 positions(&scratch);
    positions.reserve(x->d_addedBase.size());
    for (std::size_t k = 0; k < x->d_addedBase.size(); ++k) {
        const int childRow =
            childRows ? (*childRows)[k] : rowIn(x, x->d_addedBase[k]);
        positions.push_back(childRow - int(k));  // among the rows that were there
    }
    applyPositions(x, positions, false, allocator());
    x->d_addedBase.clear();
}

void IndexProviderTableTransformer::insertRows(
    tukt::Span<tukt::IndexRange> inserts,
    bool                         cellsToo)
{
    if (inserts.empty()) {
        return;
    }
    const int first = inserts[inserts.size() - 1].position;
    startCursors(first);
    // Open the records at their final places, smallest first.
    int shift = 0;
    for (std::uint32_t k = inserts.size(); k > 0; --k) {
        const tukt::IndexRange &range = inserts[k - 1];
        d_memberships.insert(d_memberships.begin() + range.position + shift,
                             range.count, Membership());
        shift += range.count;
    }
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    Contexts                              touched(&scratch);
    Contexts                              matched(&scratch);
    shift = 0;
    for (std::uint32_t k = inserts.size(); k > 0; --k) {
        const tukt::IndexRange &range = inserts[k - 1];
        for (int i = 0; i < range.count; ++i) {
            const int row = range.position + shift + i;
            matched.clear();
            matchRow(&matched, row);
            for (Context *x : matched) {
                touch(&touched, x);
                addMembership(&d_memberships[row], -1, x);
                x->d_addedBase.push_back(row);
                if (cellsToo) {
                    noteAddedRow(x, row);
                }
            }
        }
        shift += range.count;
    }
    for (Context *x : touched) {
        IndexProviderTableTransformerRowList &rows = x->d_childImp->rowList();
        rows.resize(rows.size() + int(x->d_addedBase.size()), INT_MAX);
    }
    renumber(first, int(d_memberships.size()));
    for (Context *x : touched) {
        applyJoins(x);
        x->d_touched = false;
    }
}

void IndexProviderTableTransformer::reevaluateRows(
    const std::pmr::vector<int> &rows,
    bool                         cellsToo)
{
    if (rows.empty()) {
        return;
    }
    if (rows.size() == 1) {
        reevaluateRow(rows[0], cellsToo);
        return;
    }
    Contexts &touched = d_touchedScratch;
    Contexts &matched = d_matchedScratch;
    Contexts &leaving = d_leavingScratch;
    touched.clear();
    for (int r : rows) {
        Membership &membership = matchAgain(r);
        for (Context *x : leaving) {
            x->d_deletedRows.push_back(rowIn(x, r));
        }
        for (Context *x : leaving) {
            touch(&touched, x);
            removeMembership(&membership, x);
        }
        // Joining: matches that were no members.
        for (Context *x : matched) {
            if (!x->d_matched) {
                continue;
            }
            x->d_matched = false;
            touch(&touched, x);
            addMembership(&membership, -1, x);
            x->d_addedBase.push_back(r);
            if (cellsToo) {
                noteAddedRow(x, r);
            }
        }
    }
    for (Context *x : touched) {
        IndexProviderTableTransformerRowList &list = x->d_childImp->rowList();
        std::sort(x->d_deletedRows.begin(), x->d_deletedRows.end());
        if (!x->d_deletedRows.empty()) {
            applyPositions(x, x->d_deletedRows, true, allocator());
        }
        const std::size_t changes =
            x->d_deletedRows.size() + x->d_addedBase.size();
        std::pmr::vector<int> &joinedAt = d_childRowsScratch;
        joinedAt.clear();
        if (changes <= 8 || changes * 64 <= std::size_t(list.size())) {
            // Few changes for the child's length: edited in place, each a
            // block's worth of work.
            for (auto it = x->d_deletedRows.rbegin();
                 it != x->d_deletedRows.rend(); ++it) {
                list.erase(*it);
            }
            // Ascending: a row's place is final once it is inserted.
            for (int baseRow : x->d_addedBase) {
                joinedAt.push_back(list.insertSorted(baseRow));
            }
        }
        else {
            // The survivors merged with the joining rows, in base order.
            std::pmr::vector<int> old(allocator());
            list.appendTo(&old);
            std::pmr::vector<int> merged(allocator());
            merged.reserve(old.size() - x->d_deletedRows.size()
                           + x->d_addedBase.size());
            std::size_t deleted = 0;
            std::size_t added   = 0;
            for (std::size_t p = 0; p <= old.size(); ++p) {
                const int next = p < old.size() ? old[p] : INT_MAX;
                while (added < x->d_addedBase.size()
                       && x->d_addedBase[added] < next) {
                    merged.push_back(x->d_addedBase[added++]);
                }
                if (p == old.size()) {
                    break;
                }
                if (deleted < x->d_deletedRows.size()
                    && x->d_deletedRows[deleted] == int(p)) {
                    ++deleted;
                    continue;
                }
                merged.push_back(old[p]);
            }
            list.assign(merged.data(), merged.data() + merged.size());
        }
        if (!x->d_addedBase.empty()) {
            applyJoins(x, joinedAt.empty() ? nullptr : &joinedAt);
        }
        x->d_deletedRows.clear();
        x->d_touched = false;
    }
}

IndexProviderTableTransformer::Membership &IndexProviderTableTransformer::matchAgain(int r)
{
    Contexts &matched = d_matchedScratch;
    Contexts &leaving = d_leavingScratch;
    matched.clear();
    matchRow(&matched, r);
    for (Context *x : matched) {
        x->d_matched = true;
    }
    Membership &membership = d_memberships[r];
    // Leaving: memberships whose key no longer matches.
    leaving.clear();
    forEachMembership(&membership, [&](int &, Context *x) {
        if (x->d_matched) {
            x->d_matched = false;
        }
        else {
            leaving.push_back(x);
        }
    });
    return membership;
}

void IndexProviderTableTransformer::leaveChild(Membership *membership,
                                               int         r,
                                               Context    *x)
{
    // Its place in the list, found by the erase's own search, in the
    // block the record names when it still holds the row.
    const int childRow = x->d_childImp->rowList().eraseSorted(r, membership->d_slot);
    removeMembership(membership, x);
    x->d_childImp->applyRow(childRow, true);
}

void IndexProviderTableTransformer::joinChild(Membership *membership,
                                              int         r,
                                              bool        cellsToo,
                                              Context    *x)
{
    addMembership(membership, -1, x);
    if (cellsToo) {
        noteAddedRow(x, r);
    }
    const int childRow = x->d_childImp->rowList().insertSorted(r, &membership->d_slot);
    x->d_childImp->applyRow(childRow, false);
}

IndexProviderTableTransformer::Single
IndexProviderTableTransformer::reevaluateSingle(int r, bool cellsToo)
{
    if (d_keys.size() != 1) {
        return e_NOT_SINGLE;
    }
    // One key column matches one child at most.
    // The child it joins is not searched ahead in full (that costs more
    // than the wait it saves): only its summaries, to ask for the lines of
    // the block the row goes to, which come while it leaves the other.
    Context *now = nullptr;
    forEachMatch(r, [&now](Context *match) { now = match; });
    Membership &membership = d_memberships[r];
    if (membership.overflow()) {
        return e_NOT_SINGLE;
    }
    Context *was   = membership.context();
    int      place = -1;  // the slot of the block of `now` the row joins
    if (was && was != now) {
        // The block it leaves, while the search for it reads the summaries.
        was->d_childImp->rowList().prefetchSlot(membership.d_slot);
        if (now) {
            place = now->d_childImp->rowList().prefetchPlace(r);
        }
    }
    if (was == now) {
        return e_STAYED;
    }
    if (was) {
        leaveChild(&membership, r, was);
    }
    if (now) {
        // The look-ahead's block is the insert's hint: the summaries are
        // not searched twice.
        membership.d_slot = place;
        joinChild(&membership, r, cellsToo, now);
    }
    return e_MOVED;
}

void IndexProviderTableTransformer::reevaluateRow(int r, bool cellsToo)
{
    if (reevaluateSingle(r, cellsToo) == e_NOT_SINGLE) {
        reevaluateAnyRow(r, cellsToo);
    }
}

void IndexProviderTableTransformer::reevaluateAnyRow(int r, bool cellsToo)
{
    Contexts   &matched    = d_matchedScratch;
    Contexts   &leaving    = d_leavingScratch;
    Membership &membership = matchAgain(r);
    // One change per child: its row leaves, or joins at its place in the
    // ascending list, with one event range each.
    for (Context *x : leaving) {
        leaveChild(&membership, r, x);
    }
    for (Context *x : matched) {
        if (!x->d_matched) {
            continue;
        }
        x->d_matched = false;
        joinChild(&membership, r, cellsToo, x);
    }
}

void IndexProviderTableTransformer::forwardCell(const tukt::CellRange &cell)
{
    const int   r          = cell.rowStart;
    Membership &membership = d_memberships[r];
    if (!membership.overflow()) {
        if (Context *x = membership.context()) {
            // The one child: its row found in the block the record names
            // (the summaries searched only when that block lost the row),
            // and the block found kept in the record for the next write.
            if (!x->d_addedRows.empty() && isAdded(x, r)) {
                return;  // a new member: inserted, not updated
            }
            int       slot     = membership.d_slot;
            const int childRow = x->d_childImp->rowList().lowerBound(r, &slot);
            if (slot != membership.d_slot) {
                // Stored only when renewed: a record left clean is not
                // written back when it leaves the cache.
                membership.d_slot = slot;
            }
            x->d_childImp->addCellsOfRow(childRow, cell.columnStart, cell.columnCount);
        }
        return;
    }
    forEachMembership(&membership, [&](int &, Context *x) {
        if (isAdded(x, r)) {
            return;  // a new member: inserted, not updated
        }
        x->d_childImp->addCellsOfRow(rowIn(x, r), cell.columnStart, cell.columnCount);
    });
}

bool IndexProviderTableTransformer::isAdded(const Context *context, int row)
{
    for (const tukt::IndexRange &added : context->d_addedRows) {
        if (added.position <= row && row < added.position + added.count) {
            return true;
        }
    }
    return false;
}

void IndexProviderTableTransformer::forwardCells(tukt::Span<tukt::CellRange> cells)
{
    if (cells.empty()) {
        return;
    }
    if (cells.size() == 1 && cells[0].rowCount == 1
        && cells[0].columnCount > 0) {
        forwardCell(cells[0]);
        return;
    }
    Contexts &touched = d_touchedScratch;
    touched.clear();
    for (Context *context : d_withAddedRows) {
        std::sort(context->d_addedRows.begin(), context->d_addedRows.end(),
                  [](const tukt::IndexRange &a, const tukt::IndexRange &b) {
                      return a.position < b.position;
                  });
    }
    for (const tukt::CellRange &range : cells) {
        for (int r = range.rowStart; r < range.rowStart + range.rowCount; ++r) {
            forEachMembership(&d_memberships[r], [&](int &, Context *x) {
                const auto it = std::lower_bound(
                    x->d_addedRows.begin(), x->d_addedRows.end(), r,
                    [](const tukt::IndexRange &a, int row) {
                        return a.position + a.count <= row;
                    });
                if (it != x->d_addedRows.end() && it->position <= r) {
                    return;  // a new member: inserted, not updated
                }
                touch(&touched, x);
                x->d_cellUpdates.push_back(tukt::CellRange{
                    rowIn(x, r), 1, range.columnStart, range.columnCount});
            });
        }
    }
    for (Context *x : touched) {
        if (x->d_cellUpdates.size() != 1
            || x->d_cellUpdates[0].columnCount <= 0) {
            // One rectangle of columns is its own normal form.
            tukxi::CellUpdateUtil::normalizeRows(&x->d_cellUpdates);
        }
        tukt::TableEvent event;
        event.cellUpdates = tukt::Span<tukt::CellRange>(x->d_cellUpdates.data(),
                                                        x->d_cellUpdates.size());
        x->d_childImp->addCellUpdates(event);
        x->d_cellUpdates.clear();
        x->d_touched = false;
    }
}

bool IndexProviderTableTransformer::writesKeyColumn(
    const tukt::CellRange &range) const
{
    for (const auto &entry : d_keys) {
        const int column = entry.second.d_index;
        if (column >= range.columnStart
            && column - range.columnStart < range.columnCount) {
            return true;
        }
    }
    return false;
}

void IndexProviderTableTransformer::resolveKeys()
{
    for (auto &entry : d_keys) {
        tukp::ColumnId column(entry.first, allocator());
        column.resolve(*d_base);
        entry.second.d_index = column.resolvedIndex();
    }
}

bool IndexProviderTableTransformer::isOneCellWrite(const tukt::TableEvent &event)
{
    return event.cellUpdates.size() == 1 && event.cellUpdates[0].rowCount == 1
           && event.cellUpdates[0].columnCount > 0 && event.rowDeletes.empty()
           && event.rowInserts.empty() && event.rowMoves.empty()
           && event.rowMoveRanges.empty() && !event.changesColumns();
}

void IndexProviderTableTransformer::followCellWrite(const tukt::CellRange &cell)
{
    // The steps of `processEvent` that such an event has: no rows or
    // columns to follow, one row to reevaluate when it holds a key.
    if (writesKeyColumn(cell)) {
        switch (reevaluateSingle(cell.rowStart, false)) {
          case e_MOVED:
            // It left its child, which deletes it, or joined one, which
            // inserts it: no child is left to update it.
            return;
          case e_NOT_SINGLE:
            reevaluateAnyRow(cell.rowStart, true);
            break;
          case e_STAYED:
            break;
        }
    }
    // A write of no key column looks nothing up ahead: the row's record is
    // asked for with the base's own write of the row, and arrives with it;
    // an early search of the child by the row's key would wait for that
    // same row, then search the child's list a second time.
    forwardCell(cell);
    for (Context *context : d_withAddedRows) {
        context->d_addedRows.clear();
    }
    d_withAddedRows.clear();
}

void IndexProviderTableTransformer::appendChild(
    IndexProviderTableTransformerChildImp *child)
{
    if (!d_walkingChildren) {
        d_childWalk.appendLate(child, child);
        appendDirectObserver(child);
        return;
    }
    d_childWalk.append(child);
    if (!d_childWalkListed) {
        // Listed while it has children: with none the list is empty, as
        // it would be without the walk.
        d_childWalkListed = true;
        ForwardingTablePartialImp::appendObserver(&d_childWalk);
    }
}

void IndexProviderTableTransformer::listChildren()
{
    if (!d_walkingChildren) {
        return;
    }
    d_walkingChildren = false;
    if (d_childWalkListed) {
        d_childWalkListed = false;
        ForwardingTablePartialImp::removeObserver(&d_childWalk);
    }
    // The announced flag the list's walks would have left, set while the
    // list holds no live entry (no call): the walk of its own kept it, the
    // list's was not told of the deliveries the provider made itself.
    if (d_childWalk.isEventPending()) {
        announceEventPending();
    }
    else {
        dropUnseenEvent();
    }
    for (IndexProviderTableTransformerChildImp *child : d_childWalk.children()) {
        if (child) {
            appendDirectObserver(child);
        }
    }
    // A walk under way still calls the rest of them; none after it.
    d_childWalk.clear();
}

void IndexProviderTableTransformer::appendObserver(tukp::TableObserver *observer)
{
    listChildren();
    d_childWalk.appendLate(observer, nullptr);
    ForwardingTablePartialImp::appendObserver(observer);
}

void IndexProviderTableTransformer::removeObserver(tukp::TableObserver *observer)
{
    // Also once listed: a walk of its own under way must skip it.
    const bool walked = d_childWalk.forget(observer);
    if (d_walkingChildren && walked) {
        if (d_childWalk.liveCount() == 0 && d_childWalkListed) {
            d_childWalkListed = false;
            ForwardingTablePartialImp::removeObserver(&d_childWalk);
        }
        return;
    }
    ForwardingTablePartialImp::removeObserver(observer);
}

void IndexProviderTableTransformer::beginTransaction()
{
    // A transaction's observers are those of its start, each given the
    // changes after its own appending: the list keeps that.
    listChildren();
    ForwardingTablePartialImp::beginTransaction();
}

void IndexProviderTableTransformer::setInstrumentor(tukp::Instrumentor *instrumentor)
{
    listChildren();
    ForwardingTablePartialImp::setInstrumentor(instrumentor);
}

// Flattened, as `emitCellToChildren`: with two walks sharing the children's
// announcement, the inliner would otherwise keep it as a call per child.
[[gnu::flatten]] void IndexProviderTableTransformer::emitToChildren(const tukt::TableEvent &event)
{
    if (d_walkingChildren && d_childWalk.liveCount() > 0) {
        if (d_childWalk.isIdle()) {
            d_childWalk.deliver<Walk::e_TOP>(event.version, &event, 0, 0);
        }
        else {
            d_childWalk.deliverNested(Walk::e_NESTED_EVENT, event.version, &event, 0, 0);
        }
        return;
    }
    emitProcessEventDirect(event, ChildCalls<int>{event.version});
}

void IndexProviderTableTransformer::processCellWrite(const tukt::TableEvent &event)
{
    ProcessEventScope processing(this, event);
    setPending(false);
    followCellWrite(event.cellUpdates[0]);
    emitToChildren(event);
}

void IndexProviderTableTransformer::prefetchMembership(int row) const
{
    if (std::size_t(row) < d_memberships.size()) {
        __builtin_prefetch(&d_memberships[std::size_t(row)]);
    }
}

bool IndexProviderTableTransformer::takeBaseCell(int row, int column,
                                                  const tukpi::CellSource &)
{
    if (isInstrumented()) {
        return false;  // the event path opens the instrumentor's scope
    }
    prefetchMembership(row);
    setPending(false);
    CellUpdateScope processing(this);
    followCellWrite(tukt::CellRange{row, 1, column, 1});
    emitCellToChildren(row, column);
    return true;
}

[[gnu::flatten]] void IndexProviderTableTransformer::emitCellToChildren(int row, int column)
{
    if (d_walkingChildren && d_childWalk.liveCount() > 0) {
        if (d_childWalk.isIdle()) {
            d_childWalk.deliver<Walk::e_TOP>(CellVersion{}, nullptr, row, column);
        }
        else {
            d_childWalk.deliverNested(Walk::e_NESTED_CELL, 0, nullptr, row, column);
        }
        return;
    }
    emitCellUpdateDirect(row, column, ChildCalls<CellVersion>{});
}

void IndexProviderTableTransformer::processEvent(const tukp::Table *,
                                                 const tukt::TableEvent &event)
{
    if (event.cellUpdates.size() == 1) {
        prefetchMembership(event.cellUpdates[0].rowStart);
    }
    if (isOneCellWrite(event)) {
        processCellWrite(event);
        return;
    }
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    ProcessEventScope processing(this, event);
    setPending(false);

    const bool columnsChanged =
        !event.columnDeletes.empty() || !event.columnInserts.empty()
        || (event.version == 0 ? !event.columnMoves.empty()
                               : !event.columnMoveRanges.empty());
    if (columnsChanged) {
        tukt::TableEvent columns(event.version);
        columns.columnDeletes    = event.columnDeletes;
        columns.columnMoves      = event.columnMoves;
        columns.columnMoveRanges = event.columnMoveRanges;
        columns.columnInserts    = event.columnInserts;
        for (const std::shared_ptr<Context> &context : d_contexts) {
            context->d_childImp->applyColumnChanges(columns);
        }
        resolveKeys();
    }
    const bool cellsToo = !event.cellUpdates.empty();
    deleteRows(event.rowDeletes);
    moveRows(event);
    insertRows(event.rowInserts, cellsToo);

    std::pmr::vector<int> rows(&scratch);
    if (columnsChanged) {
        rows.resize(d_memberships.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i] = int(i);
        }
    }
    else {
        // A write of no key column leaves every membership as it is.
        for (const tukt::CellRange &range : event.cellUpdates) {
            if (!writesKeyColumn(range)) {
                continue;
            }
            for (int r = range.rowStart; r < range.rowStart + range.rowCount;
                 ++r) {
                rows.push_back(r);
            }
        }
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    }
    reevaluateRows(rows, cellsToo);
    forwardCells(event.cellUpdates);
    for (Context *context : d_withAddedRows) {
        context->d_addedRows.clear();
    }
    d_withAddedRows.clear();
    emitToChildren(event);
}

}  // namespace tukx
