#include <tukb_transactionguard.h>

namespace tukb {

TransactionGuard::~TransactionGuard()
{
    if (!d_table_p) {
        return;
    }
    try {
        d_table_p->endTransaction();
    }
    catch (...) {
        // The scope is left by an exception (or `end` was not called): the
        // transaction is ended all the same, and the exception that left
        // the scope is the one the caller hears.
    }
}

}  // namespace tukb
