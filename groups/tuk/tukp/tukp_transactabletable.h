#ifndef INCLUDED_TUKP_TRANSACTABLETABLE
#define INCLUDED_TUKP_TRANSACTABLETABLE

// The root of the table protocols: transactions.  A writer brackets related
// edits with `beginTransaction` and `endTransaction`; transactions nest by
// depth, and closing the outermost level delivers one merged event for the
// whole transaction to the table's observers.  Each edit outside a
// transaction is announced as one event of its own.
//
// Requires: begins and ends paired, so that the depth never goes below 0.
// Thread safety: one thread at a time per table (the script thread).
//
//   table->beginTransaction();
//   table->setValue(0, 0, a);
//   table->setValue(1, 0, b);
//   table->endTransaction();   // observers see one event

namespace tukp {

class TransactableTable {
  public:
    virtual ~TransactableTable();

    // Opens one more level of transaction.
    virtual void beginTransaction() = 0;

    // Closes one level; closing the outermost delivers the merged event.
    virtual void endTransaction() = 0;

    // Whether the depth is above zero.
    virtual bool isTransactionActive() const = 0;
};

}  // namespace tukp

#endif
