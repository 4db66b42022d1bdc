#ifndef INCLUDED_TUKX_RELATIONALSERVER
#define INCLUDED_TUKX_RELATIONALSERVER

// The server of a relational column: for a row it finds or makes the
// result table (the column's values for that row), owns it, and shares it
// between every row that evaluates to the same result.
//
// Reference rule of `evaluate`: with a null `previous` the new result gains
// one reference; with `previous` equal to the handle of the new result
// nothing changes (not even the stored observer); otherwise `previous`
// loses one reference (its result destroyed, before returning, when none
// is left) and the new result gains one.  Whenever a reference is gained
// the result stores `observer` as the receiver of its notifications.
//
// Thread safety: the script thread only.
//
//   const tukx::RelationResultTable *table = nullptr;
//   int selector = 0;
//   void *handle = server->evaluate(&table, &selector, nullptr,
//                                   tukx::RowRef{&rowTable, 0}, observer);
//   ...
//   server->release(handle);

#include <tukx_rowref.h>

#include <vector>

namespace tukp {
class Table;
}

namespace tukx {

class RelationResultTable;
class RelationalServerObserver;

class RelationalServer {
  public:
    virtual ~RelationalServer();

    // Writes the result for `row` to `*table` and the value to pass back
    // to its `value` to `*selector`; returns the handle the caller keeps
    // (for `release` or as the `previous` of the cell's next evaluation).
    virtual void *evaluate(const RelationResultTable **table,
                           int                        *selector,
                           void                       *previous,
                           const RowRef               &row,
                           RelationalServerObserver   *observer) = 0;

    // Drops the reference `handle` stands for; at zero the result leaves
    // the server and is destroyed.
    virtual void release(void *handle) = 0;

    // The table whose rows `evaluate` will receive (without a row).
    virtual void bindSource(const tukp::Table &source) = 0;

    // Appends the indexes of the source columns the server reads.
    virtual void appendSourceColumns(std::vector<int> *columns) = 0;

    // The number of entries of every result, or -1 when it varies.
    virtual int fixedResultCount() = 0;
};

}  // namespace tukx

#endif
