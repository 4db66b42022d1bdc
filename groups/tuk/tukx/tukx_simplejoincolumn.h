#ifndef INCLUDED_TUKX_SIMPLEJOINCOLUMN
#define INCLUDED_TUKX_SIMPLEJOINCOLUMN

// The relational server of an equality join.  It owns one table, its base,
// and finds for a row of the evaluating view the base rows that match it:
// for every join condition the row carries a row number of a partner
// table, the key is that partner row's value in the partner column, and a
// base row matches when its value in the base column of every condition
// equals the condition's key.  A nil key matches nothing, nor does any row
// when a condition's column is missing.
//
// Results are ascending lists of matching base rows (the single entry -1
// for an outer join that found none, an empty list for an inner one),
// cached by key tuple and shared by every row that evaluates to the same
// tuple.  One `tukx::JoinColumnIndex` per distinct base column finds the
// candidates.  The column observes its base and its partners: base events
// update every cached result in place and reach the results' observer as
// row deletes, moves, inserts and cell updates of each result, in one
// `resultsChanged` call; partner events only make the partner columns be
// resolved again by name.  Events of either moves encoding are read.
//
// A base event whose handling fails (no memory, say) before the results'
// observer hears of it leaves results partly updated: they are then all
// made anew from the base, and each reaches the observer as its old rows
// deleted and its new ones inserted.  When that fails too, every result
// holds no row (a result made meanwhile too) until the next base event
// makes them anew.  The failure propagates.
//
// Thread safety: the script thread only.
//
//   tukx::SimpleJoinColumn join(std::move(right), &relationalView, alloc);
//   join.addJoinCondition(0, "id", "leftId", 1, std::move(left));
//   void *handle = join.evaluate(&result, &selector, nullptr, row, &view);

#include <tukx_joincolumnindex.h>
#include <tukx_joinkey.h>
#include <tukx_relationalserver.h>

#include <tukp_tableobserver.h>

#include <kemma_multipoolallocator.h>
#include <kyrma_managedptr.h>

#include <absl/container/inlined_vector.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace tukp {
class Table;
}
namespace tukt {
struct TableEvent;
}

namespace tukx {

class VectorResultTable;

// One condition of a join: the source column holding partner row numbers,
// the partner column giving the key and the base column compared with it,
// each resolved by name (stale: to be confirmed before the next use).
struct JoinCondition {
    std::shared_ptr<tukp::Table> partner;
    int                          sourceColumn = 0;
    std::string                  partnerColumnName;
    int                          partnerColumn      = 0;
    bool                         partnerColumnStale = true;
    std::string                  baseColumnName;
    int                          baseColumn      = 0;
    bool                         baseColumnStale = true;
    int                          joinType        = 0;  // 0 inner, else outer
};

class SimpleJoinColumn : public RelationalServer, public tukp::TableObserver {
  public:
    // Most joins have one condition, whose key lives in the tuple.
    using KeyTuple = absl::InlinedVector<JoinKey, 1,
                                         std::pmr::polymorphic_allocator<JoinKey>>;

    // Lexicographic by `JoinKey::less`; inline, as a map's descent makes
    // one call per level.
    struct TupleLess {
        bool operator()(const KeyTuple &lhs, const KeyTuple &rhs) const
        {
            const std::size_t common = lhs.size() < rhs.size() ? lhs.size()
                                                               : rhs.size();
            for (std::size_t i = 0; i < common; ++i) {
                if (JoinKey::less(lhs[i], rhs[i])) {
                    return true;
                }
                if (JoinKey::less(rhs[i], lhs[i])) {
                    return false;
                }
            }
            return lhs.size() < rhs.size();
        }
    };
    using ResultCache = std::pmr::map<KeyTuple, VectorResultTable *, TupleLess>;

    // Takes `base` over and observes it; `observer` hears `serverPending`.
    SimpleJoinColumn(kyrma::ManagedPtr<tukp::Table> base,
                     RelationalServerObserver      *observer,
                     kyrma::Allocator              *basicAllocator = nullptr);
    SimpleJoinColumn(const SimpleJoinColumn &)            = delete;
    SimpleJoinColumn &operator=(const SimpleJoinColumn &) = delete;
    ~SimpleJoinColumn() override;

    // Adds the condition "partner row's `partnerColumnName` equals the base
    // row's `baseColumnName`", the partner row number read from
    // `sourceColumn` of the evaluated row; `joinType` 0 is inner.
    void addJoinCondition(int                            sourceColumn,
                          std::string_view               partnerColumnName,
                          std::string_view               baseColumnName,
                          int                            joinType,
                          kyrma::ManagedPtr<tukp::Table> partner);

    // tukx::RelationalServer
    void *evaluate(const RelationResultTable **table,
                   int                        *selector,
                   void                       *previous,
                   const RowRef               &row,
                   RelationalServerObserver   *observer) override;
    void release(void *handle) override;
    void bindSource(const tukp::Table &) override {}
    void appendSourceColumns(std::vector<int> *columns) override;
    int  fixedResultCount() override { return -1; }

    // tukp::TableObserver
    void setEventPending(const tukp::Table *table) override;
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;
    bool isEventPending() const override { return d_pending; }

    const tukp::Table &baseTable() const { return *d_base; }
    int numConditions() const { return int(d_conditions.size()); }
    const JoinCondition &condition(int index) const
    {
        return d_conditions[index];
    }
    int numColumnIndexes() const { return int(d_columnIndexes.size()); }
    int numResults() const { return int(d_resultCache.size()); }

  private:
    struct UpdateScope;
    struct CachedResult;

    void refreshColumns();
    static void refresh(const tukp::Table &table,
                        std::string_view   name,
                        int               *column,
                        bool              *stale);
    void buildBaseTuple(KeyTuple                        *tuple,
                        std::pmr::vector<kemd::ManagedDatum> *holders,
                        int                              row) const;
    // A result of `tuple`, not yet in the cache; on a failure it keeps
    // nothing.
    CachedResult      *makeResult(const KeyTuple &tuple);
    // Destroys `result`, in no cache, and gives its memory back.
    void               discardResult(CachedResult *result);
    // Appends the base rows matching `tuple` (or the outer placeholder).
    void               fillResult(VectorResultTable *result, const KeyTuple &tuple);
    // The cache's lower bound of `tuple`.
    ResultCache::iterator placeOf(const KeyTuple &tuple);
    bool               matches(int row, const KeyTuple &tuple) const;
    VectorResultTable *cachedResult(const KeyTuple &tuple) const;
    VectorResultTable *joinableResult(const KeyTuple &tuple) const;
    void               releaseResult(VectorResultTable *result);
    bool               updateResult(VectorResultTable *result,
                                    const UpdateScope &scope,
                                    std::pmr::vector<int> *mapping,
                                    std::pmr::vector<tukt::CellRange> *cells);
    // A base event in either moves encoding; `processBaseEvent` takes it
    // in the triple one.
    void               handleBaseEvent(const tukt::TableEvent &event);
    void               processBaseEvent(const tukt::TableEvent &event);
    void               announce(tukt::Span<RelationResultChange> changes,
                                RelationalServerObserver        *observer);
    void               resynchronize();
    void               dropResults();

    kyrma::Allocator                                 *d_allocator_p;
    kyrma::ManagedPtr<tukp::Table>                    d_base;
    std::pmr::map<std::pmr::string, JoinColumnIndex, std::less<>>
                                                      d_columnIndexes;
    int                                               d_baseRowCount;
    std::vector<JoinCondition>                        d_conditions;
    std::pmr::vector<int>                             d_sourceColumns;
    bool                                              d_hasInnerJoin;
    // The cached results and the cache's nodes, one of each per distinct
    // key tuple: pooled, as a view over a large table makes one per row.
    kemma::MultipoolAllocator                         d_resultPools;
    ResultCache                                       d_resultCache;
    ResultCache::iterator d_lastPlace;  // last found or made; end: none
    VectorResultTable                                *d_pendingResult_p;
    bool                                              d_pending;
    // Whether this event's change went out, and whether the results hold
    // no row after a failed recovery.
    bool                                              d_emitted;
    bool                                              d_outOfStep;
    RelationalServerObserver                         *d_observer_p;
};

}  // namespace tukx

#endif
