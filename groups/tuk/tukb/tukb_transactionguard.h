#ifndef INCLUDED_TUKB_TRANSACTIONGUARD
#define INCLUDED_TUKB_TRANSACTIONGUARD

// Holds a table in a transaction for a scope and ends it on every path.  A
// caller that makes several edits as one (a peer's message applied to a
// table, say) would otherwise leave the table in its transaction for good
// when an edit throws: later edits would fold into it, and its observers
// would never hear of them.  On the normal path the caller ends the
// transaction with `end`, whose failures (an observer's) propagate; a
// scope left by an exception ends it in the destructor, which drops a
// failure of that end: the first exception goes on.
//
// Thread safety: that of the table.
//
//   tukb::TransactionGuard transaction(&table);
//   const int rc = applyEdits(&table);   // may throw: the guard ends it
//   transaction.end();

#include <tukp_transactabletable.h>

namespace tukb {

class TransactionGuard {
  public:
    // Begins a transaction on `*table`, which outlives the guard.
    explicit TransactionGuard(tukp::TransactableTable *table)
    : d_table_p(table)
    {
        table->beginTransaction();
    }

    TransactionGuard(const TransactionGuard &)            = delete;
    TransactionGuard &operator=(const TransactionGuard &) = delete;

    // Ends the transaction unless `end` did; a failure of that end is
    // dropped.
    ~TransactionGuard();

    // Ends the transaction (once: later calls do nothing); what the end
    // throws propagates, the transaction ended all the same.
    void end()
    {
        tukp::TransactableTable *const table = d_table_p;
        if (table) {
            d_table_p = nullptr;
            table->endTransaction();
        }
    }

  private:
    tukp::TransactableTable *d_table_p;  // null once ended
};

}  // namespace tukb

#endif
