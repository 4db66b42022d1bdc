/*
 * Keeps icons and cursors in one table from handle to image, and makes them from file bytes, from
 * a caller's bitmaps or from built-in patterns. LoadImageW sends a file name to loadFile, which
 * reads the bytes and passes them to one of two parsers, and an ordinal to loadShared. Each new
 * icon enters the table through addIcon, while bitmaps become ordinary GDI objects through
 * addObject. One mutex guards the tables, and addIcon takes it itself, so it must not be called
 * with the lock held. The parsers check each size against the bytes they were given before they
 * copy anything.
 */
#include <wingdi_icon.h>

#include <wingdi_failure.h>
#include <wingdi_handlenumbers.h>
#include <wingdi_surface.h>

#include <winuser_desktop.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wingdi {
namespace {

// An icon or, with `isIcon` false, a cursor; the hot spot is filled in only for cursors and stays
// 0 for icons. The surfaces are owned copies, so no bitmap of a caller is tied to the icon's life.
struct Icon {
    bool                     isIcon = true;
    DWORD                    hotX   = 0;
    DWORD                    hotY   = 0;
    std::unique_ptr<Surface> colour;  // null for a monochrome icon
    std::unique_ptr<Surface> mask;    // twice the height without colour
    const void              *sharedKey = nullptr;
};

// Guards liveIcons, sharedImages and the handle counter in addIcon. It is not recursive: a
// function that holds it must not call another that locks it.
std::mutex &iconLock()
{
    static std::mutex s_lock;
    return s_lock;
}

std::map<HICON, std::unique_ptr<Icon>> &liveIcons()
{
    // Allocated once and never destroyed, so a call made while static objects are being torn down
    // still finds a valid table.
    static auto *s_icons = new std::map<HICON, std::unique_ptr<Icon>>;
    return *s_icons;
}

// The handle of each shared image while it lives, by its name.
std::map<std::uintptr_t, void *> &sharedImages()
{
    // The values are plain pointers because bitmaps and icons share this map. An entry may outlive
    // its image, so loadShared checks that the handle is alive before using it.
    static auto *s_images = new std::map<std::uintptr_t, void *>;
    return *s_images;
}

// Icon handles are multiples of 4 from 2^30 up, below 2^31 (so that a
// 32-bit number carries one exactly), and come back only after 2^28 more.
HICON addIcon(std::unique_ptr<Icon> icon)
{
    static HandleNumbers        s_numbers(0x40000000, 0x80000000);  // under the lock
    std::lock_guard<std::mutex> guard(iconLock());
    // Choosing the number and storing the icon happen under one lock, so two threads cannot be
    // given the same handle.
    const HICON                 handle = reinterpret_cast<HICON>(s_numbers.next(
        [](std::uintptr_t n) { return liveIcons().count(reinterpret_cast<HICON>(n)) != 0; }));
    liveIcons()[handle] = std::move(icon);
    return handle;
}

// A UTF-16 path in UTF-8; false for a lone surrogate.
bool toUtf8(const WCHAR *text, std::string *out)
{
    // Appends to `out`, so after a false result it may already hold the characters before the bad
    // one.
    for (; *text; ++text) {
        std::uint32_t c = *text;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // At the end of the text `text[1]` is the terminating zero, which fails this test, so
            // nothing past the terminator is read.
            if (text[1] < 0xDC00 || text[1] > 0xDFFF) {
                return false;
            }
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step below skips the second half, which would otherwise be refused as a lone
            // one.
            c = 0x10000 + ((c - 0xD800) << 10) + (std::uint32_t(text[1]) - 0xDC00);
            ++text;
        }
        else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        // The lead byte tells the length and each following byte holds 6 bits: 0xE9 becomes C3 A9,
        // from 0xE9 >> 6 = 3 and 0xE9 & 0x3F = 0x29.
        if (c < 0x80) {
            out->push_back(char(c));
        }
        else if (c < 0x800) {
            out->push_back(char(0xC0 | (c >> 6)));
            out->push_back(char(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000) {
            out->push_back(char(0xE0 | (c >> 12)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        }
        else {
            out->push_back(char(0xF0 | (c >> 18)));
            out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

constexpr std::size_t k_MAX_FILE = 16 * 1024 * 1024;
// The longest side a file's image may have. At 32 bits a full 1024 by 1024 image takes 4 MiB, so
// the size sums in the parsers cannot overflow.
constexpr int         k_MAX_SIDE = 1024;

// Builds the value byte by byte, so `p` needs no alignment; the caller makes sure the bytes are
// there.
std::uint32_t read16(const BYTE *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
}

std::uint32_t read32(const BYTE *p)
{
    return read16(p) | (read16(p + 2) << 16);
}

}  // close unnamed namespace

// The icon or cursor in `bytes`, or null (also used by the fuzz harness).
std::unique_ptr<Icon> parseIconFile(const BYTE *bytes, std::size_t size, int cx, int cy,
                                    bool wantCursor);

// Works in three steps: check the directory and choose an entry, check that entry's image header
// and sizes, then copy the pixels. A `cx` or `cy` of 0 matches no entry, since a stored 0 is read
// as 256, and so selects the first one.
std::unique_ptr<Icon> parseIconFile(const BYTE *bytes, std::size_t size, int cx, int cy,
                                    bool wantCursor)
{
    if (size < 6 || read16(bytes) != 0) {
        return nullptr;
    }
    const std::uint32_t type  = read16(bytes + 2);
    const std::uint32_t count = read16(bytes + 4);
    // Type 1 is an icon file and type 2 a cursor file, and the file must be of the kind asked for.
    // The whole directory has to fit: two entries need 6 + 32 = 38 bytes.
    if ((type != 1 && type != 2) || (type == 2) != wantCursor || count == 0
        || 6 + 16 * std::size_t(count) > size) {
        return nullptr;
    }
    // Without an exact match of width and height the first entry is used; nothing looks for the
    // nearest size.
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const BYTE *entry  = bytes + 6 + 16 * i;
        // The directory has one byte per side, so 256 is stored as 0.
        const int   width  = entry[0] ? entry[0] : 256;
        const int   height = entry[1] ? entry[1] : 256;
        if (width == cx && height == cy) {
            chosen = i;
            break;
        }
    }
    const BYTE         *entry     = bytes + 6 + 16 * chosen;
    const std::uint32_t imageSize = read32(entry + 8);
    const std::uint32_t offset    = read32(entry + 12);
    // The offset is tested first so that `size - offset` cannot wrap below zero. The minimum of 40
    // covers the header copied next.
    if (offset > size || imageSize > size - offset || imageSize < 40) {
        return nullptr;
    }
    const BYTE *image = bytes + offset;
    BITMAPINFOHEADER header;
    // Copied out because the image may start at any offset, aligned or not.
    std::memcpy(&header, image, sizeof header);  // the format is little-endian, as we are
    const int bitCount = header.biBitCount;
    // The height counts the colour rows and the mask rows together, so it must be even and half of
    // it is the picture's height. Negative heights are refused here, unlike in parseBitmapFile.
    if (header.biSize < 40 || header.biSize > imageSize || header.biWidth <= 0
        || header.biWidth > k_MAX_SIDE || header.biHeight <= 0 || header.biHeight % 2
        || header.biHeight / 2 > k_MAX_SIDE || header.biCompression != BI_RGB
        || (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)) {
        return nullptr;
    }
    const int         width    = header.biWidth;
    const int         height   = header.biHeight / 2;
    // A count of 0, or one too large for the depth, means the full table: at 8 bits a count of 16
    // gives 16 colours and a count of 0 gives 256. Above 8 bits there is no table.
    const std::size_t colours  = bitCount <= 8 ? (header.biClrUsed && header.biClrUsed < (1u << bitCount)
                                                      ? header.biClrUsed
                                                      : (1u << bitCount))
                                               : 0;
    const std::size_t xorBytes = std::size_t(Surface::strideOf(width, bitCount)) * height;
    const std::size_t andBytes = std::size_t(Surface::strideOf(width, 1)) * height;
    // Header, colour table, colour rows and mask rows follow one another. For 32 by 32 at 4 bits
    // that is 40 + 64 + 512 + 128 = 744 bytes.
    const std::size_t needed   = header.biSize + 4 * colours + xorBytes + andBytes;
    if (needed > imageSize) {
        return nullptr;
    }
    // Has the depth and bottom-up row order of the file, so the rows can be copied in as one
    // block; copyFrom then turns them into 32 bits.
    Surface source(width, height, bitCount, true);
    const BYTE *palette = image + header.biSize;
    if (colours) {
        std::vector<RGBQUAD> table(colours);
        std::memcpy(table.data(), palette, 4 * colours);
        source.setColours(table.data(), int(colours));
    }
    std::memcpy(source.bits(), palette + 4 * colours, xorBytes);

    auto icon    = std::make_unique<Icon>();
    icon->isIcon = type == 1;
    // In a cursor file these two words of the entry are the hot spot; in an icon file the same
    // bytes mean something else, so they are left alone.
    if (type == 2) {
        icon->hotX = read16(entry + 4);
        icon->hotY = read16(entry + 6);
    }
    icon->colour = std::make_unique<Surface>(width, height, 32, true);
    icon->colour->copyFrom(source);
    icon->mask = std::make_unique<Surface>(width, height, 1, true);
    std::memcpy(icon->mask->bits(), palette + 4 * colours + xorBytes, andBytes);
    return icon;
}

namespace {

// The system's shared images: a plain pattern, distinct per kind.
std::unique_ptr<Icon> systemIcon(bool isIcon)
{
    // A 16 by 16 square in the middle of a 32 by 32 image, blue for an icon and white for a
    // cursor, so a reader of the pixels can tell them apart.
    auto icon    = std::make_unique<Icon>();
    icon->isIcon = isIcon;
    icon->colour = std::make_unique<Surface>(32, 32, 32);
    icon->mask   = std::make_unique<Surface>(32, 32, 1);
    icon->colour->fill(RECT{8, 8, 24, 24}, isIcon ? RGB(0, 0, 255) : RGB(255, 255, 255));
    return icon;
}

// `name` is a small number here and not a string, so it must never be dereferenced. One ordinal is
// known for bitmaps and one for icons and cursors; others give null.
HANDLE loadShared(LPCWSTR name, UINT type, bool shared)
{
    const std::uintptr_t id = reinterpret_cast<std::uintptr_t>(name);
    const bool known = (type == IMAGE_BITMAP && id == OBM_CLOSE)
                       || (type != IMAGE_BITMAP && id == IDI_APPLICATION_ID);
    if (!known) {
        return nullptr;
    }
    // `type` is at most 2 and fits below the factor of 4, so keys cannot collide: ordinal 100
    // gives 401 for an icon and 402 for a cursor.
    const std::uintptr_t key = id * 4 + type;
    if (shared) {
        std::lock_guard<std::mutex> guard(iconLock());
        auto                        found = sharedImages().find(key);
        if (found != sharedImages().end()) {
            // A caller may have destroyed the shared image since. Its old handle is then not
            // returned; a new image is made below and replaces the entry.
            const bool alive = type == IMAGE_BITMAP
                                   ? objectOf(found->second) != nullptr
                                   : liveIcons().count(static_cast<HICON>(found->second)) != 0;
            if (alive) {
                return found->second;
            }
        }
    }
    HANDLE handle;
    if (type == IMAGE_BITMAP) {
        handle = CreateCompatibleBitmap(nullptr, 16, 16);
        objectOf(handle)->surface->fill(RECT{4, 4, 12, 12}, RGB(255, 0, 0));
    }
    else {
        // The lock above has been released by now, as addIcon takes it again.
        handle = addIcon(systemIcon(type == IMAGE_ICON));
    }
    if (shared) {
        std::lock_guard<std::mutex> guard(iconLock());
        sharedImages()[key] = handle;
    }
    return handle;
}

}  // close unnamed namespace

// Declared outside the unnamed namespace because loadFile calls it before its definition; a
// declaration inside would name a different function.
HBITMAP parseBitmapFile(const BYTE *bytes, std::size_t size);

namespace {

// The requested size only helps to choose among an icon file's entries; nothing is scaled.
HANDLE loadFile(LPCWSTR name, UINT type, int cx, int cy)
{
    std::string path;
    if (!toUtf8(name, &path)) {
        return nullptr;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return nullptr;
    }
    std::vector<BYTE> bytes;
    char              chunk[65536];
    // The last, short read fails but still delivers bytes, which gcount reports. A file of 70000
    // bytes arrives as 65536 and then 4464, and the next read yields none and ends the loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + file.gcount());
        // Checked after each chunk, so an oversized file is given up early and not read to its
        // end.
        if (bytes.size() > k_MAX_FILE) {
            return nullptr;
        }
    }
    if (type == IMAGE_BITMAP) {
        return parseBitmapFile(bytes.data(), bytes.size());  // at the file's own size
    }
    std::unique_ptr<Icon> icon =
        parseIconFile(bytes.data(), bytes.size(), cx, cy, type == IMAGE_CURSOR);
    return icon ? addIcon(std::move(icon)) : nullptr;
}

// Makes a separate bitmap object with the same size and depth; whoever receives the handle has to
// delete it.
HBITMAP bitmapOf(const Surface &surface)
{
    auto object     = std::make_unique<GdiObject>();
    object->type    = OBJ_BITMAP;
    object->surface = std::make_unique<Surface>(surface.width(), surface.height(),
                                                surface.bitCount());
    object->surface->copyFrom(surface);
    return static_cast<HBITMAP>(addObject(std::move(object)));
}

BOOL destroy(HICON handle)
{
    // Declared before the guard, so it is destroyed after it: the image's memory is freed once the
    // lock is released.
    std::unique_ptr<Icon>       doomed;
    std::lock_guard<std::mutex> guard(iconLock());
    auto                        found = liveIcons().find(handle);
    if (found == liveIcons().end()) {
        return FALSE;
    }
    doomed = std::move(found->second);
    liveIcons().erase(found);
    return TRUE;
}

}  // close unnamed namespace

// The bitmap in the `.bmp` file `bytes`, or null (also used by the fuzz
// harness): the 14-byte file header ("BM", the pixels' offset at 10), a
// header of at least 40 bytes, the colour table (up to 8 bits) and the
// rows (1, 4, 8, 24 or 32 bits, uncompressed; a negative height is
// top-down).  Anything that does not fit the file is refused.
HBITMAP parseBitmapFile(const BYTE *bytes, std::size_t size)
{
    if (size < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M') {
        return nullptr;
    }
    const std::uint32_t pixelsAt = read32(bytes + 10);
    BITMAPINFOHEADER    header;
    std::memcpy(&header, bytes + 14, sizeof header);
    const int bitCount = header.biBitCount;
    // The lower limit on the height also keeps the negation below from overflowing.
    if (header.biSize < 40 || header.biSize > size - 14 || header.biWidth <= 0
        || header.biWidth > k_MAX_SIDE || header.biHeight == 0
        || header.biHeight < -k_MAX_SIDE || header.biHeight > k_MAX_SIDE
        || header.biPlanes != 1 || header.biCompression != BI_RGB
        || (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)) {
        return nullptr;
    }
    const int         width   = header.biWidth;
    const bool        topDown = header.biHeight < 0;
    const int         height  = topDown ? -header.biHeight : header.biHeight;
    const std::size_t colours = bitCount <= 8 ? (header.biClrUsed && header.biClrUsed < (1u << bitCount)
                                                     ? header.biClrUsed
                                                     : (1u << bitCount))
                                              : 0;
    const std::size_t tableAt = 14 + std::size_t(header.biSize);
    const std::size_t rows    = std::size_t(Surface::strideOf(width, bitCount)) * height;
    // The pixels may start later than the end of the colour table but not inside it. `pixelsAt >
    // size` is tested before the subtraction, which would otherwise wrap.
    if (tableAt + 4 * colours > size || pixelsAt < tableAt + 4 * colours || pixelsAt > size
        || rows > size - pixelsAt) {
        return nullptr;
    }
    auto object     = std::make_unique<GdiObject>();
    object->type    = OBJ_BITMAP;
    // The surface takes the file's own row order, so the rows below are copied as they stand,
    // whichever way up they are.
    object->surface = std::make_unique<Surface>(width, height, bitCount, !topDown);
    if (colours) {
        std::vector<RGBQUAD> table(colours);
        std::memcpy(table.data(), bytes + tableAt, 4 * colours);
        object->surface->setColours(table.data(), int(colours));
    }
    std::memcpy(object->surface->bits(), bytes + pixelsAt, rows);
    return static_cast<HBITMAP>(addObject(std::move(object)));
}

HBITMAP IconTestHook::loadBitmapFromBytes(const BYTE *bytes, std::size_t size)
{
    return parseBitmapFile(bytes, size);
}

HICON IconTestHook::loadFromBytes(const BYTE *bytes, std::size_t size, bool cursor)
{
    // A wanted size of 0 by 0 selects the file's first image.
    std::unique_ptr<Icon> icon = parseIconFile(bytes, size, 0, 0, cursor);
    return icon ? addIcon(std::move(icon)) : nullptr;
}

int IconTestHook::liveCount()
{
    std::lock_guard<std::mutex> guard(iconLock());
    return int(liveIcons().size());
}

}  // namespace wingdi

HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    if (!name || type > IMAGE_CURSOR) {
        return nullptr;
    }
    // Tested first because only here is `name` a real string; the module handle and LR_SHARED play
    // no part for files. Past this point a value above 0xFFFF would be a resource's name and is
    // refused.
    if (fuLoad & LR_LOADFROMFILE) {
        return wingdi::loadFile(name, type, cx, cy);
    }
    if (hInst || reinterpret_cast<std::uintptr_t>(name) > 0xFFFF) {
        return nullptr;  // the layer has no image resources of modules
    }
    return wingdi::loadShared(name, type, (fuLoad & LR_SHARED) != 0);
}

// Gives the caller two new bitmaps, which the caller must delete; drawing on them does not change
// the icon. A null `hbmColor` marks a monochrome icon, whose mask holds both halves, one above the
// other.
BOOL GetIconInfo(HICON hIcon, ICONINFO *piconinfo)
{
    if (!piconinfo) {
        return FALSE;
    }
    const wingdi::Surface *colour;
    const wingdi::Surface *mask;
    {
        std::lock_guard<std::mutex> guard(wingdi::iconLock());
        auto                        found = wingdi::liveIcons().find(hIcon);
        if (found == wingdi::liveIcons().end()) {
            return FALSE;
        }
        const wingdi::Icon &icon = *found->second;
        piconinfo->fIcon         = icon.isIcon;
        piconinfo->xHotspot      = icon.hotX;
        piconinfo->yHotspot      = icon.hotY;
        colour                   = icon.colour.get();
        mask                     = icon.mask.get();
    }
    piconinfo->hbmMask  = wingdi::bitmapOf(*mask);
    piconinfo->hbmColor = colour ? wingdi::bitmapOf(*colour) : nullptr;
    return TRUE;
}

HICON CreateIconIndirect(ICONINFO *piconinfo)
{
    // The null test comes first, so a call without an argument does not use up a failure requested
    // by a test.
    if (!piconinfo || wingdi::takeFailure(wingdi::GdiCall::e_CREATE_ICON_INDIRECT)) {
        return nullptr;
    }
    const wingdi::GdiObject *mask   = wingdi::objectOf(piconinfo->hbmMask);
    const wingdi::GdiObject *colour = wingdi::objectOf(piconinfo->hbmColor);
    // The mask is required. A null colour handle means a monochrome icon, but one that is set and
    // names no live bitmap is an error.
    if (!mask || mask->type != OBJ_BITMAP || (piconinfo->hbmColor && (!colour || colour->type != OBJ_BITMAP))) {
        return nullptr;
    }
    const wingdi::Surface &maskBits = *mask->surface;
    const int width  = colour ? colour->surface->width() : maskBits.width();
    const int height = colour ? colour->surface->height() : maskBits.height();
    // With colour the mask may be taller, and only its first `height` rows are used: a 32 by 64
    // mask goes with a 32 by 32 colour bitmap. Without colour the height must be even, as the mask
    // is two halves stacked.
    if (maskBits.width() != width || maskBits.height() < height
        || (!colour && height % 2)) {
        return nullptr;
    }
    auto icon    = std::make_unique<wingdi::Icon>();
    icon->isIcon = piconinfo->fIcon != FALSE;
    if (!icon->isIcon) {
        icon->hotX = piconinfo->xHotspot;
        icon->hotY = piconinfo->yHotspot;
    }
    icon->mask = std::make_unique<wingdi::Surface>(width, height, 1, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Going pixel by pixel takes just the rows needed and brings a mask of another depth
            // down to 1 bit.
            icon->mask->setPixel(x, y, maskBits.pixel(x, y));
        }
    }
    if (colour) {
        icon->colour = std::make_unique<wingdi::Surface>(width, height, 32, true);
        icon->colour->copyFrom(*colour->surface);
    }
    // The icon holds copies only, so the caller still owns both bitmaps and may delete them at
    // once.
    return wingdi::addIcon(std::move(icon));
}

// Icons and cursors share one table and `destroy` does not look at the kind, so this call and
// DestroyCursor each free either one. An unknown or already destroyed handle gives FALSE.
BOOL DestroyIcon(HICON hIcon)
{
    return wingdi::destroy(hIcon);
}

BOOL DestroyCursor(HCURSOR hCursor)
{
    return wingdi::destroy(hCursor);
}
