/*
 * Keeps GDI objects behind handles that are plain numbers, not addresses. A creating function
 * checks its input, fills a `GdiObject` and passes it to `addObject`, which stores it in a map
 * under a new number; the other functions look the number up again and check the object's type
 * before using it. Stock objects live outside the map, in a fixed array reached by arithmetic on
 * the handle, so they need no lock and cannot be deleted. One mutex guards the map and the choice
 * of numbers, but not the contents of an object after it has been looked up.
 */
#include <wingdi_object.h>

#include <wingdi_emfheader.h>
#include <wingdi_failure.h>
#include <wingdi_handlenumbers.h>

#include <winuser_clipboard.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace wingdi {
namespace {

// Stock objects: fixed objects inside the layer, one per index, whose
// handles are the first numbers of the objects' range.
constexpr int            k_NUM_STOCK    = 6;
constexpr std::uintptr_t k_FIRST_OBJECT = 0x20000000;

// The array is built on first use, which the language makes happen once even with several threads,
// and is never freed, so stock handles still work while static objects are being destroyed.
// Entries 1 and 2 both keep the default colour 0 and differ only in their handle.
GdiObject &stock(int index)
{
    static GdiObject *s_objects = [] {
        GdiObject *objects = new GdiObject[k_NUM_STOCK];
        objects[0].type    = OBJ_BRUSH;
        objects[0].colour  = RGB(255, 255, 255);
        objects[1].type    = OBJ_BRUSH;
        objects[2].type    = OBJ_BRUSH;
        objects[3].type    = OBJ_FONT;
        std::memcpy(objects[3].font.lfFaceName, u"System", sizeof u"System");
        objects[3].font.lfHeight = 16;
        objects[3].font.lfWeight = 700;
        objects[4].type          = OBJ_BITMAP;
        objects[4].surface       = std::make_unique<Surface>(1, 1, 1);
        objects[5].type          = OBJ_PEN;
        objects[5].penWidth      = 1;
        return objects;
    }();
    return s_objects[index];
}

HGDIOBJ stockHandle(int index)
{
    // Index 5, the pen, becomes 0x20000014; `stockIndex` is the inverse.
    return reinterpret_cast<HGDIOBJ>(k_FIRST_OBJECT + 4 * std::uintptr_t(index));
}

// The index of the stock object `h`, or -1.
int stockIndex(const void *h)
{
    const std::uintptr_t number = reinterpret_cast<std::uintptr_t>(h);
    // Without the test for multiples of 4, 0x20000002 would divide down to index 0 and pass for
    // the white brush.
    if (number < k_FIRST_OBJECT || number % 4 != 0) {
        return -1;
    }
    const std::uintptr_t index = (number - k_FIRST_OBJECT) / 4;
    // Compared at full width before narrowing to int, so a large number cannot be cut down to a
    // valid index.
    return index < std::uintptr_t(k_NUM_STOCK) ? int(index) : -1;
}

}  // close unnamed namespace

bool isStock(const void *h)
{
    return stockIndex(h) >= 0;
}

HGDIOBJ defaultBitmap()
{
    return stockHandle(4);
}

namespace {

std::mutex &objectLock()
{
    static std::mutex s_lock;
    return s_lock;
}

// Read or change the map only while holding `objectLock`. It owns the objects through pointers, so
// adding or removing one entry does not move the others. Like the stock array it is never freed.
std::map<const void *, std::unique_ptr<GdiObject>> &liveObjects()
{
    static auto *s_objects = new std::map<const void *, std::unique_ptr<GdiObject>>;
    return *s_objects;
}

// Object handles are multiples of 4 from 2^29 up, below 2^30, after the
// stock objects' (DCs and icons have ranges of their own).
HandleNumbers &objectNumbers()
{
    // Starting 0x100 further on leaves room for 64 stock handles, so `k_NUM_STOCK` can grow to
    // that before the two ranges meet.
    static HandleNumbers s_numbers(k_FIRST_OBJECT + 0x100, 0x40000000);  // under the lock
    return s_numbers;
}

// The DIB formats the layer keeps.
bool supportedFormat(const BITMAPINFOHEADER &header)
{
    // Run-length and other packed forms are refused, so a row's size follows from width and bit
    // count alone.
    switch (header.biBitCount) {
      case 1:
      case 4:
      case 8:
      case 24: return header.biCompression == BI_RGB;
      case 16:
      case 32: return header.biCompression == BI_RGB || header.biCompression == BI_BITFIELDS;
      default: return false;
    }
}


}  // close unnamed namespace

GdiObject *objectOf(HGDIOBJ h)
{
    // Stock handles are never in the map, so they have to be tried first.
    if (const int index = stockIndex(h); index >= 0) {
        return &stock(index);
    }
    std::lock_guard<std::mutex> guard(objectLock());
    // The lock covers only the lookup. The pointer handed out is good until the object is deleted,
    // so the caller must not let another thread delete it meanwhile.
    auto                        found = liveObjects().find(h);
    return found == liveObjects().end() ? nullptr : found->second.get();
}

HGDIOBJ addObject(std::unique_ptr<GdiObject> object)
{
    // Done before the lock is taken: the function given to the clipboard ends in `DeleteObject`,
    // which takes this same lock, and a `std::mutex` cannot be taken twice by one thread.
    if (object && object->type == OBJ_BITMAP) {
        installClipboardFunctions();  // the clipboard may be given it
    }
    std::lock_guard<std::mutex> guard(objectLock());
    // Choosing the number and storing the object happen under one lock, so two threads cannot be
    // given the same handle. The callback reports numbers still in use and reads the map without
    // locking again.
    const HGDIOBJ               handle = reinterpret_cast<HGDIOBJ>(objectNumbers().next(
        [](std::uintptr_t n) { return liveObjects().count(reinterpret_cast<void *>(n)) != 0; }));
    liveObjects()[handle] = std::move(object);
    return handle;
}

void installClipboardFunctions()
{
    static std::once_flag s_once;
    // Threads arriving together wait until the installation is finished, so no bitmap handle is
    // given out before its release function is in place.
    std::call_once(s_once, [] {
        winuser::ClipboardFunctions::install([](HANDLE bitmap) { DeleteObject(bitmap); });
    });
}

int ObjectTestHook::liveCount()
{
    std::lock_guard<std::mutex> guard(objectLock());
    return int(liveObjects().size());
}

}  // namespace wingdi

using wingdi::GdiObject;

HGDIOBJ GetStockObject(int i)
{
    // The public indices have gaps, so they are mapped by hand: BLACK_PEN, 7, is entry 5. Entry 4,
    // the default bitmap, has no public index and is reached only through `defaultBitmap`.
    switch (i) {
      case WHITE_BRUSH: return wingdi::stockHandle(0);
      case BLACK_BRUSH: return wingdi::stockHandle(1);
      case NULL_BRUSH: return wingdi::stockHandle(2);
      case SYSTEM_FONT: return wingdi::stockHandle(3);
      case BLACK_PEN: return wingdi::stockHandle(5);
      default: return nullptr;
    }
}

BOOL DeleteObject(HGDIOBJ ho)
{
    if (wingdi::isStock(ho)) {
        return TRUE;
    }
    // Declared outside the locked block, so the object and its pixels are freed after the lock is
    // released.
    std::unique_ptr<GdiObject> doomed;
    {
        std::lock_guard<std::mutex> guard(wingdi::objectLock());
        auto                        found = wingdi::liveObjects().find(ho);
        // A metafile is refused here and goes through `DeleteEnhMetaFile` instead. A selected
        // bitmap is refused because a DC still refers to it.
        if (found == wingdi::liveObjects().end() || found->second->type == OBJ_ENHMETAFILE
            || found->second->selected > 0) {
            return FALSE;
        }
        doomed = std::move(found->second);
        wingdi::liveObjects().erase(found);
    }
    return TRUE;
}

int GetObjectW(HGDIOBJ h, int c, LPVOID pv)
{
    const GdiObject *object = wingdi::objectOf(h);
    if (!object) {
        return 0;
    }
    if (object->type == OBJ_BITMAP) {
        if (!pv) {
            return int(sizeof(BITMAP));
        }
        if (c < int(sizeof(BITMAP))) {
            return 0;
        }
        const wingdi::Surface &surface = *object->surface;
        BITMAP                 info{};
        info.bmWidth      = surface.width();
        info.bmHeight     = surface.height();
        info.bmWidthBytes = wingdi::Surface::strideOf(surface.width(), surface.bitCount());
        info.bmPlanes     = 1;
        info.bmBitsPixel  = WORD(surface.bitCount());
        // Only a DIB section shows its pixel memory; for other bitmaps the pointer is null.
        info.bmBits       = object->dib ? const_cast<BYTE *>(surface.bits()) : nullptr;
        // Copied as bytes, so `pv` needs no particular alignment.
        std::memcpy(pv, &info, sizeof info);
        return int(sizeof info);
    }
    if (object->type == OBJ_FONT) {
        if (!pv) {
            return int(sizeof(LOGFONTW));
        }
        if (c < int(sizeof(LOGFONTW))) {
            return 0;
        }
        std::memcpy(pv, &object->font, sizeof(LOGFONTW));
        return int(sizeof(LOGFONTW));
    }
    return 0;
}

HBITMAP CreateCompatibleBitmap(HDC, int cx, int cy)
{
    if (!wingdi::Surface::fits(cx, cy, 32)) {
        return nullptr;
    }
    auto object     = std::make_unique<GdiObject>();
    object->type    = OBJ_BITMAP;
    object->surface = std::make_unique<wingdi::Surface>(cx, cy, 32);
    return static_cast<HBITMAP>(wingdi::addObject(std::move(object)));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO *pbmi, UINT, void **ppvBits, HANDLE, DWORD)
{
    if (ppvBits) {
        *ppvBits = nullptr;
    }
    // The lowest LONG is refused by itself, because negating it for the surface's height further
    // down would overflow. The absolute value is taken in 64 bits for the same reason.
    if (!pbmi || !wingdi::supportedFormat(pbmi->bmiHeader) || pbmi->bmiHeader.biWidth <= 0
        || pbmi->bmiHeader.biHeight == 0 || pbmi->bmiHeader.biHeight == LONG(0x80000000)
        || !wingdi::Surface::fits(pbmi->bmiHeader.biWidth,
                                  std::llabs((long long)pbmi->bmiHeader.biHeight),
                                  pbmi->bmiHeader.biBitCount)) {
        return nullptr;
    }
    const BITMAPINFOHEADER &header = pbmi->bmiHeader;
    auto                    object = std::make_unique<GdiObject>();
    object->type                   = OBJ_BITMAP;
    object->dib                    = true;
    object->surface                = std::make_unique<wingdi::Surface>(
        header.biWidth, header.biHeight < 0 ? -header.biHeight : header.biHeight,
        header.biBitCount, header.biHeight > 0);
    if (header.biBitCount <= 8) {
        // A `biClrUsed` of 0 means the full table: 256 colours at 8 bits. A larger count than the
        // format can index is cut, so 300 at 1 bit reads 2 entries.
        const int count = header.biClrUsed ? int(header.biClrUsed) : 1 << header.biBitCount;
        object->surface->setColours(pbmi->bmiColors, std::min(count, 1 << header.biBitCount));
    }
    // Taken before `object` is moved into the map, after which it is null here. The caller gets
    // the surface's own memory and must not use it once the bitmap is deleted.
    if (ppvBits) {
        *ppvBits = object->surface->bits();
    }
    return static_cast<HBITMAP>(wingdi::addObject(std::move(object)));
}

int GetDIBits(HDC, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, BITMAPINFO *lpbmi, UINT)
{
    const GdiObject *object = wingdi::objectOf(hbm);
    if (!object || object->type != OBJ_BITMAP || !lpbmi
        || wingdi::takeFailure(wingdi::GdiCall::e_GET_DIBITS)) {
        return 0;
    }
    const wingdi::Surface &source = *object->surface;
    BITMAPINFOHEADER      &header = lpbmi->bmiHeader;
    // A query only: the incoming format is not read, and the fields not set here, `biSize` among
    // them, stay as the caller left them. The height is reported positive even for a bitmap made
    // top-down.
    if (!lpvBits) {
        header.biWidth       = source.width();
        header.biHeight      = source.height();
        header.biPlanes      = 1;
        header.biBitCount    = WORD(source.bitCount());
        header.biCompression = BI_RGB;
        header.biSizeImage   = DWORD(source.size());
        return 1;
    }
    // The width must match the bitmap's, as rows are converted but never scaled or cut; the height
    // may differ.
    if (!wingdi::supportedFormat(header) || header.biWidth != source.width()
        || !wingdi::Surface::fits(header.biWidth, std::llabs((long long)header.biHeight),
                                  header.biBitCount)) {
        return 0;
    }
    const bool bottomUp = header.biHeight > 0;
    const int  height   = bottomUp ? header.biHeight : -header.biHeight;
    wingdi::Surface target(source.width(), height, header.biBitCount, bottomUp);
    if (header.biBitCount <= 8) {
        const int count = 1 << header.biBitCount;
        // `BITMAPINFO` declares a single colour, so the caller's block must have room behind the
        // header for the format's whole table.
        std::copy(target.colours().begin(), target.colours().end(), lpbmi->bmiColors);
        (void)count;
    }
    // Rows are counted from the bottom of the bitmap; the lines asked for
    // are counted in 64 bits, so that no start or count wraps around.
    const std::uint64_t last = std::min<std::uint64_t>(
        std::uint64_t(start) + cLines, std::uint64_t(std::min(source.height(), height)));
    // With `start` 0xFFFFFFFF and 2 lines of an 8-row bitmap, the sum stays above 8, `last` is 8
    // and nothing is copied; a 32-bit sum would wrap to 1.
    const int copied = start < last ? int(last - start) : 0;
    for (int line = int(start); line < int(start) + copied; ++line) {
        const int sourceRow = source.height() - 1 - line;
        const int targetRow = height - 1 - line;
        for (int x = 0; x < source.width(); ++x) {
            target.setPixel(x, targetRow, source.pixel(x, sourceRow));
        }
        // At equal depth the raw row replaces the converted one, keeping bits that a COLORREF has
        // no place for, such as the fourth byte of a 32-bit pixel. Up to 8 bits this would be
        // wrong, since the values index colour tables that may differ.
        if (source.bitCount() == header.biBitCount && header.biBitCount > 8) {
            std::memcpy(target.row(targetRow), source.row(sourceRow), std::size_t(target.stride()));
        }
    }
    // Only the copied rows are written, at their place in the caller's block.
    for (int line = int(start); line < int(start) + copied; ++line) {
        const int         targetRow = height - 1 - line;
        const std::size_t at        = std::size_t(bottomUp ? line - int(start) : targetRow)
                               * std::size_t(target.stride());
        std::memcpy(static_cast<BYTE *>(lpvBits) + at, target.row(targetRow),
                    std::size_t(target.stride()));
    }
    return copied;
}

HFONT CreateFontIndirectW(const LOGFONTW *lplf)
{
    if (!lplf) {
        return nullptr;
    }
    auto object  = std::make_unique<GdiObject>();
    object->type = OBJ_FONT;
    object->font = *lplf;
    return static_cast<HFONT>(wingdi::addObject(std::move(object)));
}

HENHMETAFILE SetEnhMetaFileBits(UINT nSize, const BYTE *pb)
{
    wingdi::EmfHeader header;
    if (!pb || nSize < sizeof header) {
        return nullptr;
    }
    std::memcpy(&header, pb, sizeof header);
    // Together these require the struct's size <= `size` <= `bytes` <= `nSize`, so the copy below
    // stays inside the caller's buffer. The records after the header are not looked at here;
    // playing checks them.
    if (header.type != 1 || header.signature != wingdi::k_EMF_SIGNATURE
        || header.size < sizeof header || header.size > nSize || header.bytes > nSize
        || header.bytes < header.size) {
        return nullptr;
    }
    auto object      = std::make_unique<GdiObject>();
    object->type     = OBJ_ENHMETAFILE;
    // Bytes beyond the header's own total are dropped: of 200 given with a total of 108, 108 are
    // kept.
    object->metafile.assign(pb, pb + header.bytes);
    return static_cast<HENHMETAFILE>(wingdi::addObject(std::move(object)));
}

UINT GetEnhMetaFileBits(HENHMETAFILE hEMF, UINT nSize, BYTE *lpData)
{
    const GdiObject *object = wingdi::objectOf(hEMF);
    if (!object || object->type != OBJ_ENHMETAFILE) {
        return 0;
    }
    const UINT size = UINT(object->metafile.size());
    if (!lpData) {
        return size;
    }
    // All or nothing: 100 bytes offered for a metafile of 108 give 0 and leave the buffer
    // untouched.
    if (nSize < size) {
        return 0;
    }
    std::memcpy(lpData, object->metafile.data(), size);
    return size;
}

BOOL DeleteEnhMetaFile(HENHMETAFILE hmf)
{
    std::lock_guard<std::mutex> guard(wingdi::objectLock());
    auto                        found = wingdi::liveObjects().find(hmf);
    // Any other kind of object, and a stock handle, is FALSE here, whereas `DeleteObject` answers
    // TRUE for stock.
    if (found == wingdi::liveObjects().end() || found->second->type != OBJ_ENHMETAFILE) {
        return FALSE;
    }
    wingdi::liveObjects().erase(found);
    return TRUE;
}
