#ifndef INCLUDED_WINBASE_HANDLES
#define INCLUDED_WINBASE_HANDLES

// The process-wide handle table and `CloseHandle`.
//
// A handle is a multiple of 4 in [4, 2^31): never 0, never one of the
// pseudo values (HANDLE)-1 and (HANDLE)-2, and small enough for scripts and
// command lines to carry in 32 bits.  Numbers are handed out in rising
// order and wrap only after 2^29 handles (skipping numbers still open), so
// a closed handle is not reused soon and a stale one fails with
// `ERROR_INVALID_HANDLE`.  Each entry holds one reference to its object and
// the access rights the handle was opened with; a wait or registration that
// holds its own reference keeps the object alive after `CloseHandle`.
//
// The table lives in memory from mmap, never the heap, so that the crash
// path can open and close handles (Toolhelp snapshots).
//
// Thread safety: all functions may be called from any thread.
//
//   HANDLE h = winbase::HandleTable::insert(std::move(object), access);
//   auto event = winbase::HandleTable::lookup(h, nullptr);   // or empty
//   CloseHandle(h);

#include <winbase_object.h>
#include <winbase_types.h>

// Closes a handle: TRUE, or FALSE with `ERROR_INVALID_HANDLE` for a handle
// that is not open (or a wait registration, which `UnregisterWaitEx` ends).
// The pseudo handles of the current process and thread close as TRUE.
BOOL CloseHandle(HANDLE hObject);

namespace winbase {

// The handle of `GetCurrentProcess()` and of `GetCurrentThread()`.
const HANDLE k_CURRENT_PROCESS_HANDLE = reinterpret_cast<HANDLE>(-1);
const HANDLE k_CURRENT_THREAD_HANDLE  = reinterpret_cast<HANDLE>(-2);

struct HandleTable {
    // Adds `object` (taking its reference) with `access`; returns its new
    // handle, or NULL with `ERROR_NOT_ENOUGH_MEMORY`.
    static HANDLE insert(ObjectPtr<Object> object, DWORD access);

    // The object of `handle` (one more reference) and its access rights, or
    // an empty pointer with `ERROR_INVALID_HANDLE` set.
    static ObjectPtr<Object> lookup(HANDLE handle, DWORD *access);

    // As `lookup`, but also empty with `ERROR_INVALID_HANDLE` when the
    // object is not of `kind`.
    static ObjectPtr<Object> lookup(HANDLE handle, ObjectKind kind, DWORD *access);

    // Removes `handle` and returns its object, or an empty pointer with
    // `ERROR_INVALID_HANDLE`.
    static ObjectPtr<Object> remove(HANDLE handle);

    // The number of open handles (for tests).
    static std::size_t size();
};

// `object` cast to its derived type (the caller checked the kind).
template <class TYPE>
ObjectPtr<TYPE> objectCast(ObjectPtr<Object> object)
{
    return ObjectPtr<TYPE>::share(static_cast<TYPE *>(object.get()));
}

}  // namespace winbase

#endif
