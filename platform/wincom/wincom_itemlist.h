#ifndef INCLUDED_WINCOM_ITEMLIST
#define INCLUDED_WINCOM_ITEMLIST

// The shell's item-identifier lists and its task allocator, headless: an
// item list is one block from the shell allocator that names a folder or
// file by its POSIX path (UTF-16).  The shell allocator (`SHGetMalloc`) is
// one process-wide object over malloc; its `Free` and `ILFree` both
// release item lists.  `PathIsDirectoryW` asks the file system.
//
// Thread safety: any thread.
//
//   PIDLIST_ABSOLUTE item = ILCreateFromPathW(u"/tmp");
//   WCHAR path[MAX_PATH];
//   SHGetPathFromIDListW(item, path);   // "/tmp"
//   ILFree(item);

#include <wincom_unknown.h>

#include <string_view>

// {00000002-0000-0000-C000-000000000046}
inline constexpr IID IID_IMalloc = {
    0x00000002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IMalloc : IUnknown {
    virtual void  *Alloc(SIZE_T cb)              = 0;
    virtual void  *Realloc(void *pv, SIZE_T cb)  = 0;
    virtual void   Free(void *pv)                = 0;
    virtual SIZE_T GetSize(void *pv)             = 0;
    virtual int    DidAlloc(void *pv)            = 0;
    virtual void   HeapMinimize()                = 0;

  protected:
    ~IMalloc() = default;
};
typedef IMalloc *LPMALLOC;

inline const IID &comInterfaceId(const IMalloc *) { return IID_IMalloc; }

// An item list: opaque to callers.
struct ITEMIDLIST;
typedef ITEMIDLIST       *PIDLIST_ABSOLUTE;
typedef ITEMIDLIST       *LPITEMIDLIST;
typedef const ITEMIDLIST *PCIDLIST_ABSOLUTE;
typedef const ITEMIDLIST *LPCITEMIDLIST;

// The shell allocator, with a reference for the caller (the object is
// never freed).  A null `ppMalloc`: `E_POINTER`.
HRESULT SHGetMalloc(IMalloc **ppMalloc);

// An item list naming `pszPath` (a trailing separator dropped), or NULL
// when the path is null, empty or names nothing that exists.
PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR pszPath);

// Copies the file-system path of `pidl` with its terminator into the
// `MAX_PATH`-unit buffer `pszPath`.  A null or foreign list, an item
// without a file-system path, or a path of `MAX_PATH` units or more: FALSE
// with `pszPath` empty.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath);

// Frees an item list (NULL: nothing).
void ILFree(PIDLIST_ABSOLUTE pidl);

// TRUE when `pszPath` names an existing directory (links followed).
BOOL PathIsDirectoryW(LPCWSTR pszPath);

namespace wincom {

struct ItemList {
    // The stand-in's own: an item list naming `path` without looking at
    // the file system; an empty path makes an item without a file-system
    // path (a virtual folder).
    static PIDLIST_ABSOLUTE create(std::u16string_view path);

    // Whether `pidl` is an item list of this layer, and then its path.
    static bool path(PCIDLIST_ABSOLUTE pidl, std::u16string_view *path);
};

}  // namespace wincom

#endif
