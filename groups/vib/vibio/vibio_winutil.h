#ifndef INCLUDED_VIBIO_WINUTIL
#define INCLUDED_VIBIO_WINUTIL

// Closing kernel handles: with a logged failure, as a managed pointer's
// deleter, or as a reset of a handle variable.
//
// Thread safety: reentrant.
//
//   kyrma::ManagedPtr<void> shared = vibio::WinUtil::makeManagedHandle(h);
//   HANDLE file = ...;  vibio::WinUtil::closeAndReset(&file);

#include <kyrma_managedptr.h>

#include <winbase_types.h>

namespace vibio {

struct WinUtil {
    // Closes `handle` unless it is null; a failure is logged at ERROR with
    // the system error code.
    static void closeHandle(HANDLE handle);

    // A managed pointer owning `handle`, closed through `closeHandle` when
    // the pointer lets go of it.  A null handle gives a null pointer.
    static kyrma::ManagedPtr<void> makeManagedHandle(HANDLE handle);

    // When `*handle` is not `INVALID_HANDLE_VALUE`, closes it (a failure is
    // ignored) and sets it to `INVALID_HANDLE_VALUE`.
    static void closeAndReset(HANDLE *handle);
};

}  // namespace vibio

#endif
