/*
 * Joins source rows to base rows by key and shares one result among source rows with equal keys.
 * evaluate turns a source row into a key tuple by way of the partner rows its cells name, then
 * finds or makes in d_resultCache the list of matching base row numbers; it takes a reference that
 * release gives back. setEventPending announces a coming base change, and processEvent brings the
 * column indexes and then the cached results up to date and sends out the differences. Two
 * fallbacks, a full rebuild and emptying the results, are passed along for when that update fails.
 * The old row count, the pending result and the last cache place are shared by these paths and
 * must be kept in step.
 */
#include <tukx_simplejoincolumn.h>

#include <tukx_vectorresulttable.h>

#include <tukxi_cellupdateset.h>
#include <tukxi_indexmap.h>
#include <tukxi_moveformutil.h>
#include <tukxi_recoveryutil.h>
#include <tukxi_rowpermutation.h>

#include <tukp_columninfo.h>
#include <tukp_table.h>

#include <tukt_datumequalityvisitor.h>
#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <algorithm>
#include <list>
#include <new>
#include <numeric>
#include <set>
#include <unordered_map>
#include <utility>

namespace tukx {
namespace {

// The key of a condition that has no usable row or column. Tuples refer to it instead of copying
// it, so it needs static storage.
constexpr kemd::Datum k_NIL = kemd::Datum::createNull();

// The partner row number a source cell holds; -1 for anything that is not
// a row of `partner`.
int partnerRow(const kemd::Datum &cell, const tukp::Table &partner)
{
    if (cell.type() != kemd::Datum::e_INTEGER) {
        return -1;
    }
    // With a partner of three rows, 2 is returned as it is, while 3 and -1 both give -1.
    const int row = cell.theInteger();
    return row >= 0 && row < partner.numRows() ? row : -1;
}

}  // namespace

// A cached result knows how many rows its observer knows it to hold (the
// rows a recovery's change deletes), and its place in the cache, so that it
// leaves the cache without a search.  The count comes first: it fits in
// what the base's last member leaves of its last word.
struct SimpleJoinColumn::CachedResult final : VectorResultTable {
    // Follows what was announced, not what is stored: while a result is being rebuilt it can
    // differ from numRows().
    int                   shown = 0;
    ResultCache::iterator place;

    explicit CachedResult(kyrma::Allocator *allocator)
    : VectorResultTable(allocator)
    {
    }
};

// What one base event tells every result's update: where the old rows
// went, which rows were updated, changed key or were inserted, and which
// rows now key into which cached result.
struct SimpleJoinColumn::UpdateScope {
    using RowSets = std::pmr::unordered_map<const VectorResultTable *,
                                            std::pmr::set<int>>;
    using RowLists = std::pmr::unordered_map<const VectorResultTable *,
                                             std::pmr::vector<int>>;

    // Indexed by the row number before the event; -1 marks a row that went. The three flag lists
    // below are indexed by the row number after it.
    std::pmr::vector<int>  oldToNew;
    std::pmr::vector<char> updatedRows;
    // Set when an update covered a key column, even if the value stayed the same. Such a row then
    // appears in keyChangedInto for the result it is already in, and updateResult keeps it there.
    std::pmr::vector<char> keyChangedRows;
    std::pmr::vector<char> insertedRows;
    RowSets                keyChangedInto;
    RowLists               insertedInto;
    // Set for column deletes and inserts but not for moves alone.
    bool                   columnsChanged = false;
    std::pmr::set<int>     noRows;
    std::pmr::vector<int>  noList;

    explicit UpdateScope(kyrma::Allocator *allocator)
    : oldToNew(allocator)
    , updatedRows(allocator)
    , keyChangedRows(allocator)
    , insertedRows(allocator)
    , keyChangedInto(100, allocator)
    , insertedInto(100, allocator)
    , noRows(allocator)
    , noList(allocator)
    {
        keyChangedInto.max_load_factor(1.0f);
        insertedInto.max_load_factor(1.0f);
    }

    const std::pmr::set<int> &keyChangedFor(const VectorResultTable *r) const
    {
        auto it = keyChangedInto.find(r);
        return it == keyChangedInto.end() ? noRows : it->second;
    }
    const std::pmr::vector<int> &insertedFor(const VectorResultTable *r) const
    {
        auto it = insertedInto.find(r);
        return it == insertedInto.end() ? noList : it->second;
    }
};

SimpleJoinColumn::SimpleJoinColumn(kyrma::ManagedPtr<tukp::Table> base,
                                   RelationalServerObserver      *observer,
                                   kyrma::Allocator              *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_base(std::move(base))
, d_columnIndexes(d_allocator_p)
, d_baseRowCount(d_base->numRows())
, d_sourceColumns(d_allocator_p)
, d_hasInnerJoin(false)
, d_resultPools(d_allocator_p)
, d_resultCache(&d_resultPools)
, d_lastPlace(d_resultCache.end())
, d_pendingResult_p(nullptr)
, d_pending(false)
, d_emitted(false)
, d_outOfStep(false)
, d_observer_p(observer)
{
    // The base must not be null: its row count was read above. That count is kept as the size
    // before the next event, which the old-to-new row map needs.
    d_base->appendObserver(this);
}

SimpleJoinColumn::~SimpleJoinColumn()
{
    d_base->removeObserver(this);
    for (const JoinCondition &condition : d_conditions) {
        // A base that is its own partner was registered once, by the constructor, and has been
        // removed above.
        if (condition.partner.get() != d_base.get()) {
            condition.partner->removeObserver(this);
        }
    }
    // Every caller has released its results by now; the cache keys go
    // with the map.
    d_resultCache.clear();
    d_lastPlace = d_resultCache.end();
    d_conditions.clear();
    d_columnIndexes.clear();
    d_base.reset();
}

void SimpleJoinColumn::addJoinCondition(
    int                            sourceColumn,
    std::string_view               partnerColumnName,
    std::string_view               baseColumnName,
    int                            joinType,
    kyrma::ManagedPtr<tukp::Table> partner)
{
    JoinCondition condition;
    condition.partner =
        kyrma::SharedPtrUtil::toShared(std::move(partner), d_allocator_p);
    condition.sourceColumn       = sourceColumn;
    condition.partnerColumnName  = partnerColumnName;
    condition.partnerColumn      = condition.partner->columnIndex(partnerColumnName);
    condition.partnerColumnStale = false;
    condition.baseColumnName     = baseColumnName;
    condition.baseColumn         = d_base->columnIndex(baseColumnName);
    condition.baseColumnStale    = false;
    condition.joinType           = joinType;
    // Type 0 is the inner join. One such condition among several is enough to keep the -1
    // placeholder out of empty results.
    if (joinType == 0) {
        d_hasInnerJoin = true;
    }
    // Two conditions may read the same source column; it is listed once.
    if (std::find(d_sourceColumns.begin(), d_sourceColumns.end(), sourceColumn)
        == d_sourceColumns.end()) {
        d_sourceColumns.push_back(sourceColumn);
    }
    // Conditions on the same base column share one index, which is built from the base's present
    // rows.
    if (d_columnIndexes.find(baseColumnName) == d_columnIndexes.end()) {
        auto inserted = d_columnIndexes.try_emplace(
            std::pmr::string(baseColumnName, d_allocator_p), d_base.get(),
            baseColumnName, d_allocator_p);
        inserted.first->second.build();
    }
    // Noted before the condition, and with it the shared pointer, is moved into the list.
    tukp::Table *partnerTable = condition.partner.get();
    d_conditions.push_back(std::move(condition));
    if (partnerTable != d_base.get()) {
        partnerTable->appendObserver(this);
    }
}

// ---- evaluation

void SimpleJoinColumn::refresh(const tukp::Table &table,
                               std::string_view   name,
                               int               *column,
                               bool              *stale)
{
    if (!*stale) {
        return;
    }
    // A column still found at its old place under its name is kept without a search. If a
    // same-named column was inserted exactly there, the newcomer passes this test;
    // processBaseEvent detects that by comparing with where the old column went.
    const bool kept = *column >= 0 && *column < table.numColumns()
                      && table.columnInfo(*column).name == name;
    // A name that is not found leaves -1, which counts as settled until the next change marks the
    // column stale again.
    if (!kept) {
        *column = table.columnIndex(name);
    }
    *stale = false;
}

void SimpleJoinColumn::refreshColumns()
{
    for (JoinCondition &condition : d_conditions) {
        refresh(*condition.partner, condition.partnerColumnName,
                &condition.partnerColumn, &condition.partnerColumnStale);
        refresh(*d_base, condition.baseColumnName, &condition.baseColumn,
                &condition.baseColumnStale);
    }
}

void *SimpleJoinColumn::evaluate(const RelationResultTable **table,
                                 int                        *selector,
                                 void                       *previous,
                                 const RowRef               &row,
                                 RelationalServerObserver   *observer)
{
    // Between a pending notice and its event the positions may be out of date, so they are settled
    // before a cell is read.
    refreshColumns();
    kemma::LocalSequentialAllocator<4096> scratch(d_allocator_p);
    const std::size_t                     n = d_conditions.size();
    std::pmr::vector<kemd::ManagedDatum>  holders(&scratch);
    // The tuple's keys refer to values that may lie in these holders, so the list must not grow
    // past its reserve and move them. A condition uses at most two: one for the source cell and
    // one for the partner cell.
    holders.reserve(2 * n);
    KeyTuple tuple(&scratch);
    tuple.reserve(n);
    for (const JoinCondition &condition : d_conditions) {
        holders.emplace_back();
        const kemd::Datum *source = row.table->valuePtr(
            &holders.back(), row.row, condition.sourceColumn);
        const int partner = partnerRow(*source, *condition.partner);
        // A source cell that names no partner row gives a nil key. Such rows share one cached
        // result per tuple, and matches lets no base row into it.
        if (condition.partnerColumn < 0 || partner < 0) {
            tuple.push_back(JoinKey::referring(k_NIL));
            continue;
        }
        holders.emplace_back();
        tuple.push_back(JoinKey::referring(*condition.partner->valuePtr(
            &holders.back(), partner, condition.partnerColumn)));
    }

    // One search finds the cached result or the place of a new one.
    const auto         place  = placeOf(tuple);
    VectorResultTable *result = nullptr;
    // The place is the first entry not less than the tuple. If the tuple is not less than that
    // entry either, the two are equal and the result is reused.
    if (place != d_resultCache.end()
        && !d_resultCache.key_comp()(tuple, place->first)) {
        result      = place->second;
        d_lastPlace = place;
    }
    else {
        // The key is copied before the result is made, and a result whose
        // entry fails is given back: its pool memory would otherwise stay
        // until the column goes, a little more at every failure.
        KeyTuple copy(d_allocator_p);
        // The search tuple borrows its values from holders that end with this call, so a new cache
        // entry needs keys of its own.
        copy.reserve(n);
        for (const JoinKey &key : tuple) {
            copy.push_back(key.isEmpty() ? JoinKey()
                                         : JoinKey(key.value(), d_allocator_p));
        }
        CachedResult *made = makeResult(tuple);
        try {
            made->place = d_resultCache.emplace_hint(place, std::move(copy), made);
        }
        catch (...) {
            discardResult(made);
            throw;
        }
        // Gives the result a way back to its key, which processBaseEvent uses to sort results in
        // cache order. The entry's address stays the same until it is erased.
        made->setCacheEntry(&*made->place);
        d_lastPlace = made->place;
        result      = made;
    }
    VectorResultTable *old = static_cast<VectorResultTable *>(previous);
    // A row that keeps its result keeps the one reference it has. Otherwise the new result gains a
    // reference and the old one loses its own, which may destroy it.
    if (old != result) {
        result->addReference(observer);
        if (old) {
            releaseResult(old);
        }
    }
    *selector = 0;
    *table    = result;
    return result;
}

SimpleJoinColumn::ResultCache::iterator
SimpleJoinColumn::placeOf(const KeyTuple &tuple)
{
    // Rows are evaluated in row order, and rows often come in key order:
    // the place after the last one found or made is tried first.
    const TupleLess less;
    // Say the last place holds key 5 and the next one 8. Then 5 returns the last place, 6 returns
    // the place of 8 as the spot to insert before, and 9 goes on to the full search.
    if (d_lastPlace != d_resultCache.end()
        && !less(tuple, d_lastPlace->first)) {
        if (!less(d_lastPlace->first, tuple)) {
            return d_lastPlace;
        }
        // The last entry's successor is the end, found without the walk up
        // the tree that stepping from it takes.
        if (&*d_lastPlace == &*d_resultCache.rbegin()) {
            return d_resultCache.end();
        }
        const auto next = std::next(d_lastPlace);
        if (!less(next->first, tuple)) {
            return next;
        }
    }
    return d_resultCache.lower_bound(tuple);
}

VectorResultTable *SimpleJoinColumn::cachedResult(const KeyTuple &tuple) const
{
    auto it = d_resultCache.find(tuple);
    return it == d_resultCache.end() ? nullptr : it->second;
}

VectorResultTable *SimpleJoinColumn::joinableResult(const KeyTuple &tuple) const
{
    // A row whose own key tuple holds a nil (or a condition without its
    // base column) matches nothing, not even the cached result of that
    // tuple, which evaluated rows with nil keys share.
    for (std::size_t i = 0; i < tuple.size(); ++i) {
        if (d_conditions[i].baseColumn < 0 || tuple[i].isEmpty()
            || tuple[i].value().type() == kemd::Datum::e_NIL) {
            return nullptr;
        }
    }
    return cachedResult(tuple);
}

SimpleJoinColumn::CachedResult *
SimpleJoinColumn::makeResult(const KeyTuple &tuple)
{
    void         *memory = d_resultPools.allocate(sizeof(CachedResult));
    CachedResult *result = new (memory) CachedResult(&d_resultPools);
    // After dropResults the indexes may not fit the base, so a result made then stays empty until
    // resynchronize fills it.
    if (!d_outOfStep) [[likely]] {
        try {
            fillResult(result, tuple);
        }
        catch (...) {
            discardResult(result);
            throw;
        }
    }
    // The caller reads a new result as it stands, so its present rows count as known.
    result->shown = result->numRows();
    return result;
}

void SimpleJoinColumn::discardResult(CachedResult *result)
{
    // For a result that never got a cache entry. Its place is not set, so releaseResult cannot be
    // used for it.
    result->~CachedResult();
    d_resultPools.deallocate(result);
}

inline void SimpleJoinColumn::fillResult(VectorResultTable *result, const KeyTuple &tuple)
{
    if (!d_conditions.empty()) {
        // The first condition's index narrows the rows, and matches then tests the full tuple.
        // With base keys 5, 7, 5 and the single key 5 the result holds rows 0 and 2.
        auto index = d_columnIndexes.find(std::string_view(d_conditions[0].baseColumnName));
        for (int row : index->second.rowsForKey(tuple[0].value())) {
            if (matches(row, tuple)) {
                result->appendValue(kemd::Datum::createInteger(row));
            }
        }
    }
    // Without an inner join an unmatched key still gives one row, holding -1 in place of a base
    // row number.
    if (!d_hasInnerJoin && result->numRows() == 0) {
        result->appendValue(kemd::Datum::createInteger(-1));
    }
}

bool SimpleJoinColumn::matches(int row, const KeyTuple &tuple) const
{
    kemd::ManagedDatum holder(d_allocator_p);
    for (std::size_t i = 0; i < d_conditions.size(); ++i) {
        const int column = d_conditions[i].baseColumn;
        const kemd::Datum &key = tuple[i].value();
        // Nil matches nothing, not even a nil cell, so rows the index may offer for a nil key are
        // turned down here.
        if (column < 0 || tuple[i].isEmpty()
            || key.type() == kemd::Datum::e_NIL) {
            return false;
        }
        const kemd::Datum *cell = d_base->valuePtr(&holder, row, column);
        if (!tukt::DatumEqualityVisitor::areEqual(*cell, key)) {
            return false;
        }
    }
    return true;
}

void SimpleJoinColumn::release(void *handle)
{
    releaseResult(static_cast<VectorResultTable *>(handle));
}

void SimpleJoinColumn::releaseResult(VectorResultTable *result)
{
    // Other rows still use the result; it goes with its last reference.
    if (result->dropReference() > 0) {
        return;
    }
    // The place is read while the result still exists, and d_lastPlace is reset before the erase,
    // which would leave it pointing at a removed entry.
    const ResultCache::iterator place = static_cast<CachedResult *>(result)->place;
    if (d_lastPlace == place) {
        d_lastPlace = d_resultCache.end();
    }
    d_resultCache.erase(place);
    if (d_pendingResult_p == result) {
        d_pendingResult_p = nullptr;  // never announce a destroyed result
    }
    result->~VectorResultTable();
    d_resultPools.deallocate(result);
}

void SimpleJoinColumn::appendSourceColumns(std::vector<int> *columns)
{
    // Adds to what the caller's list already holds; the list is not cleared.
    columns->insert(columns->end(), d_sourceColumns.begin(),
                    d_sourceColumns.end());
}

// ---- change propagation

void SimpleJoinColumn::setEventPending(const tukp::Table *table)
{
    // One table can be the base and a partner at once, so both kinds of column are marked in one
    // pass. A notice from a table that is a partner alone goes no further than this marking.
    const bool isBase = table == d_base.get();
    for (JoinCondition &condition : d_conditions) {
        if (condition.partner.get() == table) {
            condition.partnerColumnStale = true;
        }
        if (isBase) {
            condition.baseColumnStale = true;
        }
    }
    if (!isBase) {
        return;
    }
    // One cached result speaks for the whole column. It is remembered, because the change that
    // follows must mention it even if its rows stay as they are. With an empty cache the server
    // observer is told instead.
    if (!d_resultCache.empty()) {
        d_pendingResult_p                = d_resultCache.begin()->second;
        const RelationResultTable *first = d_pendingResult_p;
        d_pendingResult_p->observer()->resultsPending(
            tukt::Span<const RelationResultTable *>(&first, 1));
    }
    else if (d_observer_p) {
        d_observer_p->serverPending(this, true);
    }
    d_pending = true;
}

void SimpleJoinColumn::processEvent(const tukp::Table      *table,
                                    const tukt::TableEvent &event)
{
    // Cached results depend on their key tuples and the base, so a partner's event does no more
    // here than mark columns to be looked up again.
    if (table != d_base.get()) {
        if (event.changesColumns()) {
            for (JoinCondition &condition : d_conditions) {
                if (condition.partner.get() == table) {
                    condition.partnerColumnStale = true;
                }
            }
        }
        return;
    }
    // The callbacks run from the incremental update over a full rebuild to emptying the results.
    // In each of them d_emitted is set just before observers are told, so that a failure in an
    // observer can be told from one in the update.
    tukxi::RecoveryUtil::handle(
        &d_emitted, d_outOfStep, [&] { handleBaseEvent(event); },
        [&] { resynchronize(); }, [&] { dropResults(); });
}

void SimpleJoinColumn::handleBaseEvent(const tukt::TableEvent &event)
{
    kemma::LocalSequentialAllocator<2048> scratch(d_allocator_p);
    tukt::TableEventBuilder               triples(0, &scratch);
    // The converted event is drawn from this builder, which therefore has to outlive
    // processBaseEvent.
    tukt::TableEvent                      converted = event;
    if (event.version != 0) {
        tukxi::MoveFormUtil::toTripleForm(event, &triples);
        triples.event(&converted);
    }
    // The notice already marked these columns, but an evaluation since then may have cleared the
    // marks.
    if (converted.changesColumns()) {
        for (JoinCondition &condition : d_conditions) {
            // The base may be a partner too.
            condition.partnerColumnStale = condition.partnerColumnStale
                                           || condition.partner.get() == d_base.get();
            condition.baseColumnStale = true;
        }
    }
    processBaseEvent(converted);
}

void SimpleJoinColumn::buildBaseTuple(
    KeyTuple                             *tuple,
    std::pmr::vector<kemd::ManagedDatum> *holders,
    int                                   row) const
{
    // The keys may refer into the holders, so both are emptied together and refilled for the new
    // row. The caller reserves one holder per condition; growing the list midway would move values
    // the tuple refers to.
    tuple->clear();
    holders->clear();
    const int columns = d_base->numColumns();
    for (const JoinCondition &condition : d_conditions) {
        if (condition.baseColumn < 0 || condition.baseColumn >= columns) {
            tuple->push_back(JoinKey::referring(k_NIL));
            continue;
        }
        holders->emplace_back();
        tuple->push_back(JoinKey::referring(*d_base->valuePtr(
            &holders->back(), row, condition.baseColumn)));
    }
}

void SimpleJoinColumn::processBaseEvent(const tukt::TableEvent &event)
{
    kemma::LocalSequentialAllocator<6144> scratch(d_allocator_p);

    // An event of cell updates alone changes only the results that held an
    // updated row (found through the rows' keys before the indexes follow
    // the event) or that an updated row joins: those are the ones visited
    // then, not the whole cache.
    const bool cellsOnly = !event.changesColumns() && event.rowDeletes.empty()
                           && event.rowMoves.empty() && event.rowInserts.empty();
    std::pmr::vector<VectorResultTable *> candidates(&scratch);
    if (cellsOnly) {
        KeyTuple old(&scratch);
        for (const tukt::CellRange &cell : event.cellUpdates) {
            // Clipped to the row count before the event, since the indexes still describe the old
            // rows.
            const int end = std::min(cell.rowStart + cell.rowCount, d_baseRowCount);
            for (int l = std::max(cell.rowStart, 0); l < end; ++l) {
                old.clear();
                for (const JoinCondition &condition : d_conditions) {
                    const JoinColumnIndex &index =
                        d_columnIndexes.find(std::string_view(
                                                 condition.baseColumnName))
                            ->second;
                    // The base already shows the new values, so the old key has to come from the
                    // index. If a row's key goes from 5 to 7, the result for 5 is found here and
                    // the one for 7 through keyChangedInto later.
                    old.push_back(index.column() >= 0 && l < index.numRows()
                                      ? JoinKey::referring(index.keyOfRow(l))
                                      : JoinKey::referring(k_NIL));
                }
                if (VectorResultTable *result = joinableResult(old)) {
                    candidates.push_back(result);
                }
            }
        }
    }

    // From here on the indexes hold the new keys. This has to follow the search above, which needs
    // the old ones.
    for (auto &index : d_columnIndexes) {
        index.second.processEvent(event);
    }
    struct Affected {
        VectorResultTable      *table;
        tukt::TableEventBuilder builder;
        Affected(VectorResultTable *result, kyrma::Allocator *allocator)
        : table(result)
        , builder(0, allocator)
        {
        }
    };
    // A list, so that adding an entry leaves earlier entries and the builders inside them where
    // they are.
    std::pmr::list<Affected> affected(&scratch);
    if (d_pendingResult_p) {
        // Kept until the change goes out: a recovery announces it too.
        affected.emplace_back(d_pendingResult_p, &scratch);
    }

    // Whether a key column went or came.
    const bool changesColumns = !event.columnDeletes.empty()
                                || !event.columnMoves.empty()
                                || !event.columnInserts.empty();
    bool keyColumnChanged = false;
    if (changesColumns) {
        // Where every old column went: a key column that now resolves to
        // another column than its own (a same-named column came before it)
        // changed as much as one that went.
        tukxi::IndexMap columnMap(d_base->numColumns() - event.columnCountChange(),
                                  &scratch);
        // Applied in the event's order: deletes, then moves, then inserts. Afterwards newToOld
        // gives for a new position the old column it came from.
        columnMap.removeRanges(event.columnDeletes);
        columnMap.applyMoves(event.columnMoves);
        columnMap.insertRanges(event.columnInserts);
        std::pmr::vector<int> newToOld(&scratch);
        columnMap.toIndexes(&newToOld);
        for (JoinCondition &condition : d_conditions) {
            // Read before refresh overwrites it; the tests below compare old and new positions.
            const int old = condition.baseColumn;
            int       moved = -1;
            for (std::size_t c = 0; c < newToOld.size() && old >= 0; ++c) {
                if (newToOld[c] == old) {
                    moved = int(c);
                }
            }
            for (const tukt::IndexRange &range : event.columnDeletes) {
                if (range.position <= old && old < range.position + range.count) {
                    keyColumnChanged = true;
                }
            }
            condition.baseColumnStale = true;
            refresh(*d_base, condition.baseColumnName, &condition.baseColumn,
                    &condition.baseColumnStale);
            // The key column was missing and now exists, so rows that could match nothing may
            // match.
            if (condition.baseColumn >= 0 && old < 0) {
                keyColumnChanged = true;
            }
            // Suppose key column k was at 2 and another k is inserted at 2. The old one moves to
            // 3, but the name still resolves to 2, so the keys now come from different cells.
            if (old >= 0 && condition.baseColumn != moved) {
                keyColumnChanged = true;
            }
        }
    }

    const int rows    = d_base->numRows();
    const int columns = d_base->numColumns();
    UpdateScope scope(&scratch);
    scope.columnsChanged =
        !event.columnDeletes.empty() || !event.columnInserts.empty();

    // Old-to-new row map: the identity when no row comes, goes or moves,
    // written without building the map.
    if (event.rowDeletes.empty() && event.rowMoves.empty()
        && event.rowInserts.empty()) {
        scope.oldToNew.resize(std::size_t(d_baseRowCount));
        std::iota(scope.oldToNew.begin(), scope.oldToNew.end(), 0);
    }
    else {
        // With four rows and row 1 deleted, newToOld is 0, 2, 3 and the map becomes 0, -1, 1, 2.
        tukxi::IndexMap map(d_baseRowCount, &scratch);
        map.removeRanges(event.rowDeletes);
        map.applyMoves(event.rowMoves);
        map.insertRanges(event.rowInserts);
        std::pmr::vector<int> newToOld(&scratch);
        map.toIndexes(&newToOld);
        scope.oldToNew.assign(std::size_t(d_baseRowCount), -1);
        for (std::size_t p = 0; p < newToOld.size(); ++p) {
            const int old = newToOld[p];
            if (old >= 0 && old < d_baseRowCount) {
                scope.oldToNew[std::size_t(old)] = int(p);
            }
        }
    }

    tukt::CellRange       whole{0, rows, 0, columns};
    tukt::Span<tukt::CellRange> cells = event.cellUpdates;
    // With another key column the keys of all rows are in doubt, so the event is read as an update
    // of the whole table.
    if (keyColumnChanged) {
        cells = tukt::Span<tukt::CellRange>(&whole, 1);
    }

    // Rows that were updated or changed key, and the results they key into.
    scope.updatedRows.assign(std::size_t(rows), 0);
    scope.keyChangedRows.assign(std::size_t(rows), 0);
    scope.insertedRows.assign(std::size_t(rows), 0);
    KeyTuple                             tuple(&scratch);
    std::pmr::vector<kemd::ManagedDatum> holders(&scratch);
    tuple.reserve(d_conditions.size());
    holders.reserve(d_conditions.size());
    for (const tukt::CellRange &cell : cells) {
        const int first = std::max(cell.rowStart, 0);
        const int end   = std::min(cell.rowStart + cell.rowCount, rows);
        bool      touchesKey = false;
        for (const JoinCondition &condition : d_conditions) {
            // A condition without a base column counts as touched. joinableResult then finds
            // nothing to join, so a row held by a result is treated as leaving it.
            if (condition.baseColumn < 0
                || (cell.columnStart <= condition.baseColumn
                    && condition.baseColumn
                           < cell.columnStart + cell.columnCount)) {
                touchesKey = true;
            }
        }
        for (int l = first; l < end; ++l) {
            scope.updatedRows[std::size_t(l)] = 1;
            if (!touchesKey) {
                continue;
            }
            // Set before the result is looked up: a row whose new key has no cached result must
            // still leave its old one.
            scope.keyChangedRows[std::size_t(l)] = 1;
            buildBaseTuple(&tuple, &holders, l);
            if (VectorResultTable *result = joinableResult(tuple)) {
                scope.keyChangedInto.try_emplace(result)
                    .first->second.insert(l);
            }
        }
    }

    // Inserted rows and the results they join.
    int offset = 0;
    // The list is walked from its end while offset adds up the rows already passed, giving
    // positions after the event. For (5, 1), (2, 2) the second range covers rows 2 and 3, and the
    // first then lands at 5 + 2 = 7.
    for (std::uint32_t i = event.rowInserts.size(); i-- > 0;) {
        const tukt::IndexRange &insert = event.rowInserts[i];
        for (int k = 0; k < insert.count; ++k) {
            const int r = insert.position + offset + k;
            if (r < 0 || r >= rows) {
                continue;
            }
            scope.insertedRows[std::size_t(r)] = 1;
            buildBaseTuple(&tuple, &holders, r);
            if (VectorResultTable *result = joinableResult(tuple)) {
                scope.insertedInto.try_emplace(result)
                    .first->second.push_back(r);
            }
        }
        offset += insert.count;
    }

    auto updateOne = [&](VectorResultTable *result) {
        // Working memory for one result, given up when the call ends. The change itself is
        // collected in a builder on the outer scratch memory, because it is needed until announce.
        kemma::LocalSequentialAllocator<4096> local(&scratch);
        std::pmr::vector<int>             mapping(&local);
        std::pmr::vector<tukt::CellRange> updates(&local);
        const int oldSize = result->numRows();
        // The old size is taken first because this call rewrites the result. On false the observer
        // has nothing to learn about it.
        if (!updateResult(result, scope, &mapping, &updates)) {
            return;
        }
        Affected *target = nullptr;
        // The pending result was entered first, so its changes go into that entry instead of a
        // second one for the same table.
        if (!affected.empty() && affected.front().table == result) {
            target = &affected.front();
        }
        else {
            target = &affected.emplace_back(result, &scratch);
        }
        tukxi::RowPermutation permutation(&local);
        // The mapping lists for each new row the old row it came from, or -1. For old size 3 and
        // mapping 0, 2 the old row 1 is gone.
        permutation.setMapping(oldSize,
                               tukt::Span<int>(mapping.data(), mapping.size()));
        permutation.addDeletes(&target->builder.rowDeletes);
        permutation.addMoves(&target->builder.rowMoves);
        permutation.addInserts(&target->builder.rowInserts);
        tukxi::CellUpdateSet set(&local);
        for (const tukt::CellRange &rect : updates) {
            set.add(rect);
        }
        set.collectUpdates(&target->builder.cellUpdates);
    };
    if (cellsOnly) {
        // Adds the results that rows now key into; those the rows came from were collected before
        // the indexes changed.
        for (const auto &entry : scope.keyChangedInto) {
            candidates.push_back(const_cast<VectorResultTable *>(entry.first));
        }
        // In cache order, each once.
        auto keyOf = [](const VectorResultTable *result) -> const KeyTuple & {
            return static_cast<const ResultCache::value_type *>(
                       result->cacheEntry())
                ->first;
        };
        // Sorting makes the order of changes follow the keys and not the pointers, and brings
        // repeated results together for unique.
        std::sort(candidates.begin(), candidates.end(),
                  [&keyOf](const VectorResultTable *lhs,
                           const VectorResultTable *rhs) {
                      return TupleLess()(keyOf(lhs), keyOf(rhs));
                  });
        // A second pass over a result would start from its rewritten rows and add to the same
        // change again.
        candidates.erase(std::unique(candidates.begin(), candidates.end()),
                         candidates.end());
        for (VectorResultTable *result : candidates) {
            updateOne(result);
        }
    }
    else {
        // Rows or columns may have shifted, so any cached result can hold row numbers that need
        // mapping.
        for (const auto &entry : d_resultCache) {
            updateOne(entry.second);
        }
    }

    std::pmr::vector<RelationResultChange> changes(&scratch);
    changes.reserve(affected.size());
    for (Affected &entry : affected) {
        RelationResultChange change;
        change.table       = entry.table;
        // The spans refer to the lists in the builders, so affected has to stay alive until the
        // observer has returned.
        change.rowDeletes  = tukt::Span<tukt::IndexRange>(entry.builder.rowDeletes);
        change.rowMoves    = tukt::Span<tukt::IndexMove>(entry.builder.rowMoves);
        change.rowInserts  = tukt::Span<tukt::IndexRange>(entry.builder.rowInserts);
        change.cellUpdates = tukt::Span<tukt::CellRange>(entry.builder.cellUpdates);
        changes.push_back(change);
        // Brought up to date before the observer is called, so that a later rebuild deletes as
        // many rows as this change leaves it with.
        static_cast<CachedResult *>(entry.table)->shown = entry.table->numRows();
    }
    // The changes go out in one call, through the observer of the last affected result.
    announce(tukt::Span<RelationResultChange>(changes.data(),
                                              std::uint32_t(changes.size())),
             affected.empty() ? nullptr : affected.back().table->observer());
}

void SimpleJoinColumn::announce(tukt::Span<RelationResultChange> changes,
                                RelationalServerObserver        *observer)
{
    // Moved on at this late point because the update needs the old count up to here.
    d_baseRowCount        = d_base->numRows();
    // The pending state is noted and cleared before an observer is called, so a new notice
    // arriving during the call is not wiped out afterwards.
    const bool wasPending = d_pending;
    d_pending             = false;
    d_pendingResult_p     = nullptr;
    d_emitted             = true;  // a failure from here on is the observer's
    // A change, even one without rows, answers the pending notice. With no change to send, the
    // server observer is told that nothing is pending any more.
    if (!changes.empty()) {
        if (observer) {
            observer->resultsChanged(changes);
        }
    }
    else if (wasPending && d_observer_p) {
        d_observer_p->serverPending(this, false);
    }
}

void SimpleJoinColumn::resynchronize()
{
    // The indexes and every result made anew from the base; each result's
    // change deletes the rows its observer knows and inserts the new ones.
    for (auto &index : d_columnIndexes) {
        // The rebuild reads the base directly and so does not depend on how far the failed update
        // got.
        index.second.build();
    }
    for (JoinCondition &condition : d_conditions) {
        condition.baseColumnStale = true;
        refresh(*d_base, condition.baseColumnName, &condition.baseColumn,
                &condition.baseColumnStale);
    }
    // Cleared once the indexes fit the base again, so that makeResult fills new results from now
    // on.
    d_outOfStep = false;
    kemma::LocalSequentialAllocator<2048>  scratch(d_allocator_p);
    std::pmr::vector<RelationResultChange> changes(&scratch);
    std::pmr::vector<tukt::IndexRange>     ranges(&scratch);
    changes.reserve(d_resultCache.size());
    // Two ranges per result at most: one delete and one insert. The changes refer to elements of
    // this list, so it must not grow and move them.
    ranges.reserve(2 * d_resultCache.size());
    VectorResultTable *last = nullptr;
    for (auto &entry : d_resultCache) {
        CachedResult *result = static_cast<CachedResult *>(entry.second);
        result->clearValues();
        fillResult(result, entry.first);
    }
    for (auto &entry : d_resultCache) {
        CachedResult *result = static_cast<CachedResult *>(entry.second);
        const int     rows   = result->numRows();
        // A result that was empty and stays empty has no news, unless it was announced as pending:
        // then it needs a change to close the notice.
        if (result->shown == 0 && rows == 0 && result != d_pendingResult_p) {
            continue;
        }
        RelationResultChange change;
        change.table = result;
        if (result->shown > 0) {
            // If the observer knows three rows and the rebuild found two, the change deletes (0,
            // 3) and inserts (0, 2).
            ranges.push_back(tukt::IndexRange{0, result->shown});
            change.rowDeletes = tukt::Span<tukt::IndexRange>(&ranges.back(), 1);
        }
        if (rows > 0) {
            ranges.push_back(tukt::IndexRange{0, rows});
            change.rowInserts = tukt::Span<tukt::IndexRange>(&ranges.back(), 1);
        }
        changes.push_back(change);
        last = result;
    }
    for (auto &entry : d_resultCache) {
        // Updated in a pass of its own after the changes are complete. If building them fails,
        // shown still says what the observers know, which dropResults relies on.
        static_cast<CachedResult *>(entry.second)->shown = entry.second->numRows();
    }
    announce(tukt::Span<RelationResultChange>(changes.data(),
                                              std::uint32_t(changes.size())),
             last ? last->observer() : nullptr);
}

void SimpleJoinColumn::dropResults()
{
    // Allocates nothing: every result is emptied and its change goes out
    // on its own, the announced result's last, so that an observer waiting
    // for that one takes the others in first.  A result is held while its
    // change goes out, as its observer may release it then.
    d_outOfStep                       = true;
    d_baseRowCount                    = d_base->numRows();
    VectorResultTable *const announced = d_pendingResult_p;
    d_pendingResult_p                 = nullptr;
    const bool wasPending             = d_pending;
    d_pending                         = false;
    d_emitted                         = true;
    // Sends one change built on the stack. The deleted count comes from shown and not from
    // numRows(), because a rebuild that broke off may already have replaced the rows. The result
    // is emptied before its observer is called, so the observer reads the new state.
    auto tell = [](CachedResult *result) {
        RelationalServerObserver *observer = result->observer();
        tukt::IndexRange          deleted{0, result->shown};
        RelationResultChange      change;
        change.table = result;
        if (result->shown > 0) {
            change.rowDeletes = tukt::Span<tukt::IndexRange>(&deleted, 1);
        }
        result->clearValues();
        result->shown = 0;
        if (observer) {
            observer->resultsChanged(tukt::Span<RelationResultChange>(&change, 1));
        }
    };
    // The extra reference keeps the announced result alive while the others go out, since their
    // observers may release it.
    if (announced) {
        announced->addReference(announced->observer());
    }
    for (auto it = d_resultCache.begin(); it != d_resultCache.end();) {
        CachedResult *result = static_cast<CachedResult *>(it->second);
        // The announced result waits for its turn after the loop; one that is empty and known to
        // be empty has nothing to say.
        if (result == announced || (result->shown == 0 && result->numRows() == 0)) {
            ++it;
            continue;
        }
        result->addReference(result->observer());
        tell(result);
        ++it;  // the result is held: its place is still in the cache
        // May erase the entry, so the iterator has to be past it by now.
        releaseResult(result);
    }
    if (announced) {
        tell(static_cast<CachedResult *>(announced));
        releaseResult(announced);
    }
    else if (wasPending && d_observer_p) {
        d_observer_p->serverPending(this, false);
    }
}

// Works out the new rows of one result from its old rows and the scope, without searching the
// base. Rows are first renumbered, then joining rows are added and leaving ones removed, and the
// rest is sorted by base row. mapping receives the old row for each new one, cells the updated
// rows. A renumbering alone gives false: rows 3, 5 that become 2, 4 are stored anew, but no change
// is reported.
bool SimpleJoinColumn::updateResult(VectorResultTable                 *result,
                                    const UpdateScope                 &scope,
                                    std::pmr::vector<int>             *mapping,
                                    std::pmr::vector<tukt::CellRange> *cells)
{
    std::pmr::memory_resource *memory = mapping->get_allocator().resource();
    kemd::ManagedDatum         holder;

    // The old entries as rows; the outer placeholder leaves them empty.
    const int             oldSize = result->numRows();
    std::pmr::vector<int> entries(memory);
    entries.reserve(std::size_t(oldSize));
    for (int p = 0; p < oldSize; ++p) {
        entries.push_back(result->value(&holder, p, 0)->theInteger());
    }
    // The placeholder is no base row. It is dropped from the list, so n is 0 here although the
    // result had one row.
    const bool hadPlaceholder = oldSize > 0 && entries[0] == -1;
    if (hadPlaceholder) {
        entries.clear();
    }
    const int n = int(entries.size());

    // positions: the old entry each new entry comes from; n + r for base
    // row r joining.
    std::pmr::vector<int> &positions = *mapping;
    positions.clear();
    for (int p = 0; p < n; ++p) {
        positions.push_back(p);
    }
    // Backwards, so that an erase leaves the positions still to be visited in place. For rows 1,
    // 4, 6 with base row 4 deleted, entries become 1, -2, 5 and positions 0, 2.
    for (int p = n - 1; p >= 0; --p) {
        const int b = entries[std::size_t(p)];
        if (b < 0) {
            continue;
        }
        const int moved = b < int(scope.oldToNew.size())
                              ? scope.oldToNew[std::size_t(b)]
                              : -1;
        // -2 is neither a row nor the placeholder, so later searches by row number pass over it.
        entries[std::size_t(p)] = moved < 0 ? -2 : moved;
        if (moved < 0) {
            positions.erase(positions.begin() + p);
        }
    }
    for (int r : scope.insertedFor(result)) {
        positions.push_back(n + r);
    }

    // Rows whose key changed: joining this result or leaving it.
    bool                          changed = false;
    std::pmr::set<int>            updated(memory);
    std::pmr::set<int>            leaving(memory);
    const std::pmr::set<int>     &into = scope.keyChangedFor(result);
    const int                     rows = int(scope.updatedRows.size());
    // Entries of gone rows are negative and therefore count as not flagged.
    auto flagged = [rows](const std::pmr::vector<char> &flags, int row) {
        return row >= 0 && row < rows && flags[std::size_t(row)];
    };
    for (int b : entries) {
        if (flagged(scope.updatedRows, b)) {
            updated.insert(b);
            changed = true;
        }
        // The key was touched and the row does not key into this result any more. A row whose key
        // was rewritten with the same value is in into and stays.
        if (flagged(scope.keyChangedRows, b) && !into.count(b)) {
            leaving.insert(b);
        }
    }
    auto entryOf = [&entries](int row) -> int {
        auto it = std::find(entries.begin(), entries.end(), row);
        return it == entries.end() ? -1 : int(it - entries.begin());
    };
    for (int q : into) {
        // Inserted rows were added above, and a row already present needs no second entry.
        if (!flagged(scope.insertedRows, q) && entryOf(q) < 0) {
            positions.push_back(n + q);
        }
    }
    for (int q : leaving) {
        const int p = entryOf(q);
        if (flagged(scope.insertedRows, q) || p < 0) {
            continue;
        }
        // Searched by value, since earlier erases have shifted the list and p is no longer an
        // index into it.
        positions.erase(std::find(positions.begin(), positions.end(), p));
    }

    // The new entries in ascending base row order.
    auto rowOf = [&entries, n](int u) {
        // Values below n are old entries and the rest stand for base row u - n. With n = 2, old
        // rows 4, 9 and base row 6 joining, 6 is written as 8. Sorting gives 0, 8, 1, that is rows
        // 4, 6, 9.
        return u < n ? entries[std::size_t(u)] : u - n;
    };
    std::sort(positions.begin(), positions.end(),
              [&rowOf](int lhs, int rhs) { return rowOf(lhs) < rowOf(rhs); });
    std::pmr::vector<int> fresh(memory);
    bool                  keptOld = false;
    for (int &u : positions) {
        fresh.push_back(rowOf(u));
        if (u < n) {
            keptOld = true;
            if (scope.columnsChanged) {
                // Every kept row shows other columns now: at its new place.
                cells->push_back(tukt::CellRange{int(fresh.size()) - 1, 1, 0, 1});
                changed = true;
            }
        }
        else {
            // A joined row has no old entry, so its code is replaced by -1, which the permutation
            // reads as an insert. In the example above the mapping becomes 0, -1, 1.
            u = -1;
        }
    }

    // The outer placeholder coming or going is an update of row 0.
    const bool needPlaceholder = !d_hasInnerJoin && fresh.empty();
    if (hadPlaceholder != needPlaceholder) {
        cells->push_back(tukt::CellRange{0, 1, 0, 1});
        changed = true;
        if (hadPlaceholder) {
            // The first match takes over the placeholder's row. A result of -1 that gains base
            // rows 3 and 5 gets the mapping 0, -1: row 0 is updated and one row is inserted.
            positions[0] = 0;
        }
        else {
            // The reverse case: a result that held only base row 3 and loses it maps its old row 0
            // to the placeholder.
            positions.push_back(0);
        }
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        // The position used is the one after sorting, since an observer reads updates against the
        // new rows.
        if (updated.count(fresh[i])) {
            cells->push_back(tukt::CellRange{int(i), 1, 0, 1});
        }
    }
    if (needPlaceholder) {
        fresh.assign(1, -1);
    }

    bool reordered = false;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] != int(i)) {
            reordered = true;
        }
    }
    // Taken before the next step, which may set the first position to 0. When row 3 is replaced by
    // row 7 the mapping is -1 here and counts as a change; afterwards it would look like nothing
    // had moved.
    const bool rowsChanged =
        n == int(positions.size()) ? reordered : true;
    // None of the old rows stayed, but there are new ones. Row 0 is then reported as updated
    // instead of deleted and inserted, so the result does not pass through an empty state.
    if (n > 0 && !fresh.empty() && !keptOld && !positions.empty()) {
        cells->push_back(tukt::CellRange{0, 1, 0, 1});
        positions[0] = 0;
    }

    // Stored even when false is returned, because the base row numbers may have shifted.
    result->clearValues();
    for (int row : fresh) {
        result->appendValue(kemd::Datum::createInteger(row));
    }
    return rowsChanged || changed;
}

}  // namespace tukx
