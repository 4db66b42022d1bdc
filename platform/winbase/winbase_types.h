#ifndef INCLUDED_WINBASE_TYPES
#define INCLUDED_WINBASE_TYPES

// The shared scalar, handle and geometry types of the platform stand-ins,
// under the names and widths the calling code uses.  Every other stand-in
// (the window layer included) builds on these definitions; none defines
// them a second time.
//
// Widths follow the 64-bit model of the other system: DWORD and LONG are 32
// bits; the pointer-sized types (WPARAM, LPARAM, LRESULT, ULONG_PTR, ...) are
// 64 bits.  Text: `WCHAR` is `char16_t` (UTF-16), `CHAR` is `char` (UTF-8).
//
//   DWORD code = GetLastError();
//   RECT  r    = {0, 0, 640, 480};
//   HANDLE h   = INVALID_HANDLE_VALUE;

#include <cstddef>
#include <cstdint>

typedef std::uint8_t   BYTE;
typedef std::uint8_t   BOOLEAN;
typedef std::uint16_t  WORD;
typedef std::int16_t   SHORT;
typedef std::uint32_t  DWORD;
typedef std::uint64_t  DWORD64;
typedef std::uint64_t  ULONGLONG;
typedef std::int64_t   LONGLONG;
typedef int            BOOL;
typedef int            INT;
typedef unsigned int   UINT;
typedef std::int32_t   LONG;
typedef std::uint32_t  ULONG;
typedef LONG          *LPLONG;
typedef std::intptr_t  INT_PTR;
typedef std::uintptr_t UINT_PTR;
typedef std::intptr_t  LONG_PTR;
typedef std::uintptr_t ULONG_PTR;
typedef std::uintptr_t DWORD_PTR;
typedef std::size_t    SIZE_T;
typedef char           CHAR;
typedef char16_t       WCHAR;

typedef void           *PVOID;
typedef void           *LPVOID;
typedef const void     *LPCVOID;
typedef DWORD          *LPDWORD;
typedef DWORD          *PDWORD;
typedef BOOL           *PBOOL;
typedef BOOL           *LPBOOL;
typedef CHAR           *LPSTR;
typedef const CHAR     *LPCSTR;
typedef WCHAR          *LPWSTR;
typedef const WCHAR    *LPCWSTR;

typedef WCHAR       *PWSTR;
typedef const WCHAR *PCWSTR;

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef LONG     HRESULT;

// Kernel objects: a small multiple of 4 (see winbase_handles.h).
typedef void   *HANDLE;
typedef HANDLE *PHANDLE;
typedef HANDLE *LPHANDLE;

// Modules: the load address of the module (see winbase_module.h).
struct winbase_ModuleBase;
typedef winbase_ModuleBase *HMODULE;
typedef HMODULE             HINSTANCE;

// Windows and bitmaps: opaque handles of the window and drawing layers.
struct HWND__;
typedef HWND__ *HWND;
struct winbase_Bitmap;
typedef winbase_Bitmap *HBITMAP;

// COM results and interface identifiers.
inline constexpr HRESULT S_OK         = 0;
inline constexpr HRESULT E_FAIL       = HRESULT(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);

struct GUID {
    DWORD Data1;
    WORD  Data2;
    WORD  Data3;
    BYTE  Data4[8];
};
typedef GUID        IID;
typedef const IID  &REFIID;

// Memory blocks handed out by the layer (error texts, resources).
typedef void *HLOCAL;
typedef void *HGLOBAL;
struct winbase_ResourceEntry;
typedef const winbase_ResourceEntry *HRSRC;

// An exported entry point; callers cast it to the entry's own type.  It is
// `void (*)()`, the one function type that converts to every other without a
// cast warning.
typedef void (*FARPROC)();

inline constexpr BOOL   TRUE  = 1;
inline constexpr BOOL   FALSE = 0;
inline constexpr DWORD  MAX_PATH = 260;
inline constexpr DWORD  INFINITE = 0xFFFFFFFF;

// The invalid handle value; never a real handle.  Pointer constants have
// internal linkage: a shared library that includes this header stays
// unloadable (no process-unique symbols).
const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(-1);

struct POINT {
    LONG x;
    LONG y;
};
typedef POINT *LPPOINT;

struct SIZE {
    LONG cx;
    LONG cy;
};
typedef SIZE *LPSIZE;
typedef SIZE *PSIZE;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT       *LPRECT;
typedef const RECT *LPCRECT;

struct SECURITY_ATTRIBUTES {
    DWORD  nLength;
    LPVOID lpSecurityDescriptor;
    BOOL   bInheritHandle;
};
typedef SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;

// 64-bit values in two halves, reachable both as the anonymous pair and
// through `u`, as callers of either spelling expect.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG  HighPart;
    };
    struct {
        DWORD LowPart;
        LONG  HighPart;
    } u;
    LONGLONG QuadPart;
};

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

#endif
