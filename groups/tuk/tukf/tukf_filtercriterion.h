#ifndef INCLUDED_TUKF_FILTERCRITERION
#define INCLUDED_TUKF_FILTERCRITERION

// A predicate over one row of a table: filtered views show the rows that
// every criterion of theirs accepts.  Besides answering for a row, a
// criterion binds its column references to a table's current columns,
// reports the columns it reads (so that a view knows which cell updates can
// change its answer), compares and hashes itself (so that a view can match
// equal criteria between an old and a new list), clones itself and writes
// itself back as a configuration datum (a MAP).
//
// Contract of every implementation: criteria equal by `isEqual` hash
// equally; `evaluate` never fails (unexpected types follow the strict datum
// order or make string tests false); allocation failures propagate as the
// allocator's exception.  Criteria are shared (views hold them through
// shared pointers); `bind` rewrites the resolved column indexes inside
// them, so a criterion shared by several views holds the indexes of the
// table it was bound to last.
//
// Thread safety: none; the thread of the view and its tables.
//
//   criterion->bind(table);
//   criterion->appendDependentColumns(&columns);
//   bool passes = criterion->evaluate(tukp::RowRef{&table, row});

#include <kyrma_managedptr.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kemd {
class ManagedDatum;
}

namespace kyrma {
class Allocator;
}

namespace tukp {
class Table;
struct RowRef;
}

namespace tukf {

class FilterCriterion {
  public:
    virtual ~FilterCriterion();

    // Resolves every column reference against `table`'s current columns.
    virtual void bind(const tukp::Table &table) = 0;

    // A deep copy made with `allocator` (null: the default allocator) and
    // deleted through it.
    virtual kyrma::ManagedPtr<FilterCriterion>
    clone(kyrma::Allocator *allocator) const = 0;

    // Appends the resolved indexes of the columns the criterion reads.
    virtual void appendDependentColumns(std::pmr::vector<int> *columns) const = 0;

    // Whether `row` passes.
    virtual bool evaluate(const tukp::RowRef &row) const = 0;

    virtual bool isEqual(const FilterCriterion &other) const = 0;

    virtual std::uint32_t hash() const = 0;

    // Replaces `*result`'s datum with a MAP describing the criterion, made
    // with `result`'s allocator.
    virtual void toDatum(kemd::ManagedDatum *result) const = 0;
};

}  // namespace tukf

#endif
