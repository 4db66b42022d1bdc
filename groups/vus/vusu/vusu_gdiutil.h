#ifndef INCLUDED_VUSU_GDIUTIL
#define INCLUDED_VUSU_GDIUTIL

// GDI handles that release themselves, and the icon functions the GDI
// script adapters, the screen capture and the image utilities share.
//
// Each factory returns a managed handle whose deleter is the matching
// release call (`ReleaseDC` with the same window, `DeleteDC`,
// `DeleteObject`, `DeleteEnhMetaFile`, `DestroyIcon`, ...); a factory that
// fails returns an empty one.  `selectObject` releases nothing: it hands
// back the object that was selected before.
//
// Thread safety: no state of its own; GDI objects are used on the thread
// that made them.
//
//   vusu::GdiUtil::ManagedDC    screen = vusu::GdiUtil::getDC(nullptr);
//   vusu::GdiUtil::ManagedDC    memory = vusu::GdiUtil::createCompatibleDC(screen.get());
//   vusu::GdiUtil::ManagedBitmap bitmap =
//       vusu::GdiUtil::createCompatibleBitmap(screen.get(), 48, 48);
//   vusu::GdiUtil::ManagedObject old = vusu::GdiUtil::selectObject(memory.get(), bitmap.get());

#include <kyrma_managedptr.h>

#include <winbase_types.h>

#include <cstdint>
#include <string>
#include <vector>

struct BITMAPINFO;
struct DEVMODEW;
struct HDC__;
struct HRGN__;
struct HICON__;
struct HENHMETAFILE__;
typedef HDC__   *HDC;
typedef HICON__ *HICON;

namespace vusu {

struct GdiUtil {
    typedef kyrma::ManagedPtr<HDC__>          ManagedDC;
    typedef kyrma::ManagedPtr<winbase_Bitmap> ManagedBitmap;
    typedef kyrma::ManagedPtr<HRGN__>         ManagedRegion;
    typedef kyrma::ManagedPtr<HENHMETAFILE__> ManagedMetafile;
    typedef kyrma::ManagedPtr<HICON__>        ManagedIcon;
    typedef kyrma::ManagedPtr<void>           ManagedObject;

    // The parts of an icon.
    struct IconInfo {
        bool          isIcon = false;  // false for a cursor
        std::int32_t  hotSpotX = 0;
        std::int32_t  hotSpotY = 0;
        ManagedBitmap mask;
        ManagedBitmap color;
    };

    // The window's DC (NULL: the screen's), released with `ReleaseDC`.
    static ManagedDC getDC(HWND window);

    // A memory DC like the screen, or like `dc`; `DeleteDC`.
    static ManagedDC createCompatibleDC();
    static ManagedDC createCompatibleDC(HDC dc);

    // A DC by driver and device (no output name); `DeleteDC`.
    static ManagedDC createDC(const WCHAR *driver, const WCHAR *device, const DEVMODEW *mode);

    // Bitmaps and regions; `DeleteObject`.  `createDIBSection` makes the
    // bitmap without a DC, with RGB colours and no section, and gives its
    // bytes through `bits` when that is not null.
    static ManagedBitmap createCompatibleBitmap(HDC dc, int width, int height);
    static ManagedBitmap createDIBSection(const BITMAPINFO *info, void **bits = nullptr);
    static ManagedRegion createRectRgn(const RECT &rect);

    // A metafile recording in memory (its deleter closes the recording and
    // deletes the metafile), the metafile it becomes, and a metafile made
    // from bytes (both `DeleteEnhMetaFile`).
    static ManagedDC       createEnhMetaFile(HDC reference, const RECT *bounds);
    static ManagedMetafile closeEnhMetaFile(HDC recording);
    static ManagedMetafile setEnhMetaFileBits(const std::vector<unsigned char> &bytes);

    // An icon from a file at the default size, transparent; `DestroyIcon`.
    static ManagedIcon loadIconFromFile(const WCHAR *path);

    // Any image: no deleter with `LR_SHARED`, else `DeleteObject` for a
    // bitmap, `DestroyIcon` for an icon, `DestroyCursor` for a cursor and
    // none for another type.
    static ManagedObject loadImage(HINSTANCE module, const WCHAR *name, UINT type, int width,
                                   int height, UINT flags);

    // Selects `object` into `dc`; the result holds the object selected
    // before and releases nothing.
    static ManagedObject selectObject(HDC dc, void *object);

    // The GDI object type (1 pen to 14 colour space) of `handle`; 9 (the
    // metafile type) when the system reports 0 or a number above 14.
    static int objectType(void *handle);

    // Writes `icon` as a one-image 32-bit `.ico` file at `path` (UTF-8):
    // 0, or 1 on any failure (a partly written file is left).
    static int saveIconToFile(HICON icon, const std::string &path);

    // Fills `parts` (replacing the bitmaps it held) from `icon`: 0, or 1
    // when the icon's information cannot be read (`parts` unchanged).
    static int getIconInfo(IconInfo *parts, HICON icon);
};

}  // namespace vusu

#endif
