#ifndef INCLUDED_TUJG_RECORDEVENTCOLLECTOR
#define INCLUDED_TUJG_RECORDEVENTCOLLECTOR

// Folds a sequence of record events into one with the same overall effect:
// an index map follows the records (survivors keep their first index, new
// ones are -1) and a cell-update set the updated ones (records as rows of
// one column).  `reset` starts over from the identity of the current
// records, so that one batch never leaks into the next and records that
// existed before it are represented.
//
// Thread safety: none; the translator's thread.
//
//   tujg::RecordEventCollector collector(allocator);
//   collector.reset(numRecords);
//   collector.add(first);
//   collector.add(second);
//   collector.collect(&builder);   // first then second, as one event

#include <tukxi_cellupdateset.h>
#include <tukxi_indexmap.h>

namespace kyrma {
class Allocator;
}

namespace tujg {

struct RecordEvent;
class RecordEventBuilder;

class RecordEventCollector {
  public:
    explicit RecordEventCollector(kyrma::Allocator *basicAllocator = nullptr);

    // The identity of `numRecords` records, nothing updated.
    void reset(int numRecords);

    void add(const RecordEvent &event);

    // Appends the folded deletes, moves (the builder's form), inserts and
    // updates (in the final numbering) to `*builder`.
    void collect(RecordEventBuilder *builder) const;

    int numRecords() const { return d_map.totalSize(); }

  private:
    kyrma::Allocator     *d_allocator_p;
    tukxi::IndexMap       d_map;
    mutable tukxi::CellUpdateSet d_updates;
};

}  // namespace tujg

#endif
