#ifndef INCLUDED_TUKX_VECTORRESULTTABLE
#define INCLUDED_TUKX_VECTORRESULTTABLE

// The result table a server keeps in its result cache: a vector of values
// it owns, the cache entry that owns the table, the observer of the most
// recent `evaluate` that gained a reference on it, and the number of
// references the callers hold.  `value` returns the address of the stored
// entry, the same until the entries change; holder and selector play no
// part.  Its server creates it (no references, no entries) and destroys it
// when the last reference goes.
//
// Thread safety: the script thread only.
//
//   tukx::VectorResultTable result(allocator);
//   result.appendValue(kemd::Datum::createInteger(-1));   // outer, no match
//   result.addReference(observer);

#include <tukx_relationresulttable.h>

#include <kemd_manageddatum.h>

#include <absl/container/inlined_vector.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukx {

class RelationalServerObserver;

class VectorResultTable : public RelationResultTable {
  public:
    explicit VectorResultTable(kyrma::Allocator *basicAllocator = nullptr);
    VectorResultTable(const VectorResultTable &) = delete;
    VectorResultTable &operator=(const VectorResultTable &) = delete;
    ~VectorResultTable() override;

    int numRows() const override { return int(d_entries.size()); }
    const kemd::Datum *value(kemd::ManagedDatum *holder,
                             int                 position,
                             int                 selector) const override;

    // Appends a clone of `value` on the table's allocator.
    void appendValue(const kemd::Datum &value);
    // Inserts a clone of `value` before entry `position`.
    void insertValue(int position, const kemd::Datum &value);
    // Replaces entry `position` by a clone of `value`.
    void setValue(int position, const kemd::Datum &value);
    // Removes `count` entries from `position`.
    void removeValues(int position, int count);
    // Removes every entry.
    void clearValues();

    // The server's cache entry that owns this table.
    void *cacheEntry() const { return d_cacheEntry_p; }
    void  setCacheEntry(void *entry) { d_cacheEntry_p = entry; }

    // The receiver of this table's change notifications.
    RelationalServerObserver *observer() const { return d_observer_p; }

    // One more reference, `observer` stored as the receiver.
    void addReference(RelationalServerObserver *observer);
    // One reference less; returns the references left.
    int dropReference();
    int referenceCount() const { return d_referenceCount; }

  private:
    kyrma::Allocator                    *d_allocator_p;
    // Most results hold one entry, kept in the table.
    absl::InlinedVector<kemd::ManagedDatum, 1,
                        std::pmr::polymorphic_allocator<kemd::ManagedDatum>>
        d_entries;
    void                                *d_cacheEntry_p;
    RelationalServerObserver            *d_observer_p;
    int                                  d_referenceCount;
};

}  // namespace tukx

#endif
