#ifndef INCLUDED_WINCOM_BSTR
#define INCLUDED_WINCOM_BSTR

// The COM string type `BSTR` and its three allocation calls.
//
// A `BSTR` points at UTF-16 characters followed by a NUL unit; the 4 bytes
// just before the characters hold their length in bytes.  The block comes
// from the C library's allocator, so a string allocated by one module can be
// freed by any other.  A null `BSTR` is a valid empty string for every
// reader (`SysStringLen` gives 0).
//
// Thread safety: any thread; a string is owned by one thread at a time.
//
//   BSTR text = SysAllocStringLen(u"abc", 3);
//   UINT n    = SysStringLen(text);         // 3
//   SysFreeString(text);

#include <winbase_types.h>

typedef WCHAR *BSTR;

// A new string of `ui` characters copied from `strIn`, or left
// uninitialised (but NUL-terminated) when `strIn` is null.  NULL when
// memory runs out or the byte length would not fit in 32 bits.
BSTR SysAllocStringLen(const WCHAR *strIn, UINT ui);

// A new string copied from the NUL-terminated `psz`; NULL for a null
// `psz` or when memory runs out.
BSTR SysAllocString(const WCHAR *psz);

// The number of characters of `pbstr`; 0 for a null string.
UINT SysStringLen(BSTR pbstr);

// Frees `bstrString`; a null string is ignored.
void SysFreeString(BSTR bstrString);

namespace wincom {

// Lets tests reach the callers' out-of-memory paths.
struct BstrTestHook {
    // After `after` more successful string allocations, the calling
    // thread's next `count` allocations fail (NULL); a count of 0 ends the
    // failures.
    static void failAllocations(int count, int after = 0);
};

}  // namespace wincom

#endif
