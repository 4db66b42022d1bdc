#ifndef INCLUDED_TUKX_TESTRELATIONALSERVER
#define INCLUDED_TUKX_TESTRELATIONALSERVER

// A relational server for tests, fuzz harnesses and benchmarks of the
// relational view: a join of one integer source column against a list of
// partner values.  The result of a row is the ascending list of the
// partner positions whose value equals the row's key (a key that is not an
// integer matches nothing); with `outer`, a key without a match gets the
// one entry -1.  Results are cached per key, shared, and destroyed when the
// last reference goes, as the reference rule of `tukx::RelationalServer`
// says.  A fixed result count may be declared (it need not be true).
//
// Changes of the partner values are announced (`announce`: the cached
// results as pending, or the server itself when it has none) and delivered
// (`deliver`): one `resultsChanged` per observer with a record for every
// result it holds (empty for one that did not change; a result of the same
// length reports its changed entries as updated, one of another length the
// entries between the common front and back as deleted and inserted), or
// `serverPending`
// false when the server had no result to name.  `setPartners` does both.
//
// Thread safety: one thread at a time.
//
//   auto server = std::make_unique<tukx::TestRelationalServer>("key",
//                                                  std::vector<int>{1, 2, 1});
//   view.addColumn("match", true, kyrma::ManagedPtr<RelationalServer>(...));

#include <tukx_relationalserver.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukx {

class VectorResultTable;

class TestRelationalServer : public RelationalServer {
  public:
    TestRelationalServer(const std::string      &sourceColumn,
                         const std::vector<int> &partners,
                         bool                    outer          = false,
                         int                     fixedCount     = -1,
                         kyrma::Allocator       *basicAllocator = nullptr);
    ~TestRelationalServer() override;

    void *evaluate(const RelationResultTable **table,
                   int                        *selector,
                   void                       *previous,
                   const RowRef               &row,
                   RelationalServerObserver   *observer) override;
    void release(void *handle) override;
    void bindSource(const tukp::Table &source) override;
    void appendSourceColumns(std::vector<int> *columns) override;
    int  fixedResultCount() override { return d_fixedCount; }

    // The partner rows that `key` matches, as a result would hold them.
    std::vector<int> entriesFor(int key) const;
    // The entries of the result for the key in cell (`row`, `column`).
    std::vector<int> entriesForCell(const tukp::Table &table,
                                    int                row,
                                    int                column) const;

    void announce();
    void deliver(const std::vector<int> &partners);
    void setPartners(const std::vector<int> &partners)
    {
        announce();
        deliver(partners);
    }

    const std::vector<int> &partners() const { return d_partners; }
    int  liveResults() const { return int(d_cache.size()); }
    int  evaluations() const { return d_evaluations; }
    int  references() const;
    // Set when the server is destroyed (for tests of ownership).
    void setDestroyedFlag(bool *flag) { d_destroyed_p = flag; }

  private:
    static constexpr int k_NO_KEY = -2147483647 - 1;

    int  keyOf(const RowRef &row) const;
    void fill(VectorResultTable *table, int key) const;

    kyrma::Allocator                        *d_allocator_p;
    std::string                              d_sourceName;
    int                                      d_sourceColumn;
    std::vector<int>                         d_partners;
    bool                                     d_outer;
    int                                      d_fixedCount;
    std::map<int, VectorResultTable *>       d_cache;
    std::map<const VectorResultTable *, int> d_keys;
    RelationalServerObserver                *d_lastObserver_p;
    bool                                     d_announcedEmpty;
    std::set<RelationalServerObserver *>     d_announced;
    int                                      d_evaluations;
    bool                                    *d_destroyed_p;
};

}  // namespace tukx

#endif
