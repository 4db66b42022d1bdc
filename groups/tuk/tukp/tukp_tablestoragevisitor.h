#ifndef INCLUDED_TUKP_TABLESTORAGEVISITOR
#define INCLUDED_TUKP_TABLESTORAGEVISITOR

// Writes the cells a table visits into a row store (`tukb::RowStore`):
// `visit` stores a clone of the lent value, `visitOwned` stores the handed
// over value as it is; either destroys the cell's old value.  Copies of
// tables are made with it (`tukb::RowStore::assignFromTable`).
//
// STORE is the row store type: `set`(row, column, value) storing a clone,
// `adopt`(row, column, value) storing the value as it is, and `allocator`.
// It is a parameter because the row stores live in a package built on this
// one.
//
// Requires: the visited coordinates lie inside the store; the store
// outlives the visitor.  Thread safety: the store's thread.
//
//   tukp::TableStorageVisitor<tukb::RowStore> visitor(&store);
//   table.visitCellValues(&visitor, windows);

#include <tukp_tablevaluevisitor.h>

namespace tukp {

template <class STORE>
class TableStorageVisitor : public TableValueVisitor {
  public:
    // Writes into `*store`, which is not owned.
    explicit TableStorageVisitor(STORE *store)
    : d_store_p(store)
    {}

    // Stores `value` (made with `allocator()`) as it is.
    void visitOwned(int row, int column, const kemd::Datum &value) override
    {
        d_store_p->adopt(row, column, value);
    }

    // Stores a clone of `value`.
    void visit(int row, int column, const kemd::Datum &value) override
    {
        d_store_p->set(row, column, value);
    }

    // The store's allocator.
    kyrma::Allocator *allocator() const override
    {
        return d_store_p->allocator();
    }

  private:
    STORE *d_store_p;
};

}  // namespace tukp

#endif
