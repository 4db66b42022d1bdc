#ifndef INCLUDED_WINCOM_TASKMEM
#define INCLUDED_WINCOM_TASKMEM

// The task allocator through which COM and the shell hand memory across an
// interface (strings in property values, names returned by dialogs): what
// one side allocates with `CoTaskMemAlloc` the other frees with
// `CoTaskMemFree`.
//
// Thread safety: every function may be called from any thread.
//
//   LPWSTR copy = nullptr;
//   if (SHStrDupW(u"title", &copy) == S_OK)
//       CoTaskMemFree(copy);

#include <winbase_types.h>

// A block of `cb` bytes, or NULL when memory is short (a request of 0 bytes
// gives a valid, unusable block).
void *CoTaskMemAlloc(SIZE_T cb);

// Frees a block from `CoTaskMemAlloc`; NULL is ignored.
void CoTaskMemFree(void *pv);

// `*ppwsz` becomes a task-allocated copy of `psz` with its terminator:
// S_OK; E_INVALIDARG (and `*ppwsz` NULL) for a NULL text; E_OUTOFMEMORY
// (and `*ppwsz` NULL) when the copy cannot be allocated.
HRESULT SHStrDupW(LPCWSTR psz, LPWSTR *ppwsz);

namespace wincom {

// Lets tests reach the callers' out-of-memory paths.
struct TaskMemTestHook {
    // The calling thread's next `count` task allocations fail (NULL); a
    // count of 0 ends the failures.
    static void failAllocations(int count);

    // Blocks allocated and not yet freed, over all threads: tests check
    // that what they hand out comes back.
    static long outstandingBlocks();
};

}  // namespace wincom

#endif
