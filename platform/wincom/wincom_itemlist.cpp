/*
 * Keeps a path inside a single heap block behind a small header and hands that block out as an
 * opaque item list. Blocks come from one process-wide allocator over malloc, which is why ILFree
 * and the allocator's Free are interchangeable. Creating a list from a caller's path first asks
 * the file system, while reading one back relies only on its mark and stored length.
 */
#include <wincom_itemlist.h>

#include <kemb_charconvertutf16.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <malloc.h>
#include <sys/stat.h>

// The block behind an item list: a mark, the path's length, the path.
struct ITEMIDLIST {
    std::uint32_t mark;
    std::uint32_t length;
    // Declared with one unit but allocated to fit the whole path and a terminator, which `length`
    // does not count.
    char16_t      path[1];
};

namespace {

const std::uint32_t k_MARK = 0x5d4c4449;  // "IDL]"

class ShellAllocator : public IMalloc {
  public:
    HRESULT QueryInterface(REFIID riid, void **ppvObject) override
    {
        if (!ppvObject) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IMalloc) {
            *ppvObject = static_cast<IMalloc *>(this);
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG  AddRef() override { return 2; }
    ULONG  Release() override { return 1; }  // lives for the process
    // malloc(0) may return null, which a caller would take for exhausted memory, so an empty
    // request asks for one byte.
    void  *Alloc(SIZE_T cb) override { return std::malloc(cb ? cb : 1); }
    void  *Realloc(void *pv, SIZE_T cb) override { return std::realloc(pv, cb); }
    void   Free(void *pv) override { std::free(pv); }
    SIZE_T GetSize(void *pv) override { return pv ? malloc_usable_size(pv) : SIZE_T(-1); }
    int    DidAlloc(void *) override { return -1; }  // cannot tell
    void   HeapMinimize() override {}
};

ShellAllocator &shellAllocator()
{
    // Never deleted, so blocks can still be freed through it while static objects are being
    // destroyed.
    static ShellAllocator *instance = new ShellAllocator;
    return *instance;
}

std::string utf8(LPCWSTR path)
{
    std::string result;
    kemb::CharConvertUtf16::utf16ToUtf8(&result, std::u16string_view(path));
    return result;
}

bool exists(LPCWSTR path, bool directoryOnly)
{
    struct stat status;
    // stat follows links, so a link whose target is gone counts as missing.
    if (::stat(utf8(path).c_str(), &status) != 0) {
        return false;
    }
    return !directoryOnly || S_ISDIR(status.st_mode);
}

}  // close unnamed namespace

HRESULT SHGetMalloc(IMalloc **ppMalloc)
{
    if (!ppMalloc) {
        return E_POINTER;
    }
    *ppMalloc = &shellAllocator();
    (*ppMalloc)->AddRef();
    return S_OK;
}

PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR pszPath)
{
    if (!pszPath || !pszPath[0] || !exists(pszPath, false)) {
        return nullptr;
    }
    std::u16string_view path(pszPath);
    // Existence was tested on the untrimmed path, so a regular file written with a trailing
    // separator is already refused. The size test keeps "/" from becoming empty.
    while (path.size() > 1 && path.back() == u'/') {
        path.remove_suffix(1);
    }
    return wincom::ItemList::create(path);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath)
{
    if (!pszPath) {
        return FALSE;
    }
    pszPath[0] = 0;
    std::u16string_view path;
    // A path of exactly MAX_PATH units is refused because the terminator needs the last one.
    if (!wincom::ItemList::path(pidl, &path) || path.empty() || path.size() >= MAX_PATH) {
        return FALSE;
    }
    std::memcpy(pszPath, path.data(), path.size() * sizeof(char16_t));
    pszPath[path.size()] = 0;
    return TRUE;
}

void ILFree(PIDLIST_ABSOLUTE pidl)
{
    shellAllocator().Free(pidl);
}

BOOL PathIsDirectoryW(LPCWSTR pszPath)
{
    return pszPath && pszPath[0] && exists(pszPath, true) ? TRUE : FALSE;
}

namespace wincom {

PIDLIST_ABSOLUTE ItemList::create(std::u16string_view path)
{
    // One unit more than the path, for the terminator: with the header's 8 bytes, "/tmp" takes 8 +
    // 5 * 2 = 18 bytes.
    const std::size_t bytes = offsetof(ITEMIDLIST, path) + (path.size() + 1) * sizeof(char16_t);
    auto *item = static_cast<ITEMIDLIST *>(shellAllocator().Alloc(bytes));
    if (!item) {
        return nullptr;
    }
    item->mark   = k_MARK;
    item->length = static_cast<std::uint32_t>(path.size());
    std::memcpy(item->path, path.data(), path.size() * sizeof(char16_t));
    item->path[path.size()] = 0;
    return item;
}

bool ItemList::path(PCIDLIST_ABSOLUTE pidl, std::u16string_view *path)
{
    if (!pidl || pidl->mark != k_MARK) {
        return false;
    }
    *path = std::u16string_view(pidl->path, pidl->length);
    return true;
}

}  // namespace wincom
