#include <vusu_gdiutil.h>

#include <wingdi_dc.h>
#include <wingdi_icon.h>
#include <wingdi_object.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace vusu {
namespace {

// The release calls, in the deleter form of managed pointers: the object
// as made, and the factory slot carrying what the call needs besides.
void releaseDc(void *dc, void *window)
{
    ReleaseDC(static_cast<HWND>(window), static_cast<HDC>(dc));
}

void deleteDc(void *dc, void *)
{
    DeleteDC(static_cast<HDC>(dc));
}

void deleteObject(void *object, void *)
{
    DeleteObject(object);
}

void deleteMetafile(void *metafile, void *)
{
    DeleteEnhMetaFile(static_cast<HENHMETAFILE>(metafile));
}

void closeAndDeleteMetafile(void *recording, void *)
{
    if (HENHMETAFILE metafile = CloseEnhMetaFile(static_cast<HDC>(recording))) {
        DeleteEnhMetaFile(metafile);
    }
}

void destroyIcon(void *icon, void *)
{
    DestroyIcon(static_cast<HICON>(icon));
}

void destroyCursor(void *cursor, void *)
{
    DestroyCursor(static_cast<HCURSOR>(cursor));
}

template <class HANDLE_TYPE>
kyrma::ManagedPtr<std::remove_pointer_t<HANDLE_TYPE>> manage(HANDLE_TYPE                       handle,
                                                             kyrma::ManagedPtrDeleter::Function release,
                                                             void *factory = nullptr)
{
    return kyrma::ManagedPtr<std::remove_pointer_t<HANDLE_TYPE>>(handle, factory, release);
}

// The .ico writer's resources, released on every way out.
struct IconFile {
    HDC      screen = nullptr;
    int      fd     = -1;
    ICONINFO info{};

    ~IconFile()
    {
        if (fd >= 0) {
            ::close(fd);
        }
        if (screen) {
            ReleaseDC(nullptr, screen);
        }
        if (info.hbmMask) {
            DeleteObject(info.hbmMask);
        }
        if (info.hbmColor) {
            DeleteObject(info.hbmColor);
        }
    }

    bool write(const void *bytes, std::size_t size) const
    {
        return ::write(fd, bytes, size) == ssize_t(size);
    }
};

void put16(unsigned char *at, unsigned value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char *at, std::uint32_t value)
{
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

}  // close unnamed namespace

GdiUtil::ManagedDC GdiUtil::getDC(HWND window)
{
    return manage(GetDC(window), &releaseDc, window);
}

GdiUtil::ManagedDC GdiUtil::createCompatibleDC()
{
    return manage(CreateCompatibleDC(nullptr), &deleteDc);
}

GdiUtil::ManagedDC GdiUtil::createCompatibleDC(HDC dc)
{
    return manage(CreateCompatibleDC(dc), &deleteDc);
}

GdiUtil::ManagedDC GdiUtil::createDC(const WCHAR *driver, const WCHAR *device, const DEVMODEW *mode)
{
    return manage(CreateDCW(driver, device, nullptr, mode), &deleteDc);
}

GdiUtil::ManagedBitmap GdiUtil::createCompatibleBitmap(HDC dc, int width, int height)
{
    return manage(CreateCompatibleBitmap(dc, width, height), &deleteObject);
}

GdiUtil::ManagedBitmap GdiUtil::createDIBSection(const BITMAPINFO *info, void **bits)
{
    void *ignored = nullptr;
    return manage(CreateDIBSection(nullptr, info, DIB_RGB_COLORS, bits ? bits : &ignored, nullptr, 0),
                  &deleteObject);
}

GdiUtil::ManagedRegion GdiUtil::createRectRgn(const RECT &rect)
{
    return manage(CreateRectRgn(rect.left, rect.top, rect.right, rect.bottom), &deleteObject);
}

GdiUtil::ManagedDC GdiUtil::createEnhMetaFile(HDC reference, const RECT *bounds)
{
    return manage(CreateEnhMetaFileW(reference, nullptr, bounds, nullptr), &closeAndDeleteMetafile);
}

GdiUtil::ManagedMetafile GdiUtil::closeEnhMetaFile(HDC recording)
{
    return manage(CloseEnhMetaFile(recording), &deleteMetafile);
}

GdiUtil::ManagedMetafile GdiUtil::setEnhMetaFileBits(const std::vector<unsigned char> &bytes)
{
    return manage(SetEnhMetaFileBits(UINT(bytes.size()), bytes.data()), &deleteMetafile);
}

GdiUtil::ManagedIcon GdiUtil::loadIconFromFile(const WCHAR *path)
{
    return manage(static_cast<HICON>(LoadImageW(nullptr, path, IMAGE_ICON, 0, 0,
                                                LR_LOADFROMFILE | LR_LOADTRANSPARENT)),
                  &destroyIcon);
}

GdiUtil::ManagedObject GdiUtil::loadImage(HINSTANCE module, const WCHAR *name, UINT type, int width,
                                          int height, UINT flags)
{
    kyrma::ManagedPtrDeleter::Function release = nullptr;
    if (!(flags & LR_SHARED)) {
        switch (type) {
          case IMAGE_BITMAP: release = &deleteObject; break;
          case IMAGE_ICON: release = &destroyIcon; break;
          case IMAGE_CURSOR: release = &destroyCursor; break;
          default: break;
        }
    }
    return ManagedObject(LoadImageW(module, name, type, width, height, flags), nullptr, release);
}

GdiUtil::ManagedObject GdiUtil::selectObject(HDC dc, void *object)
{
    return ManagedObject(SelectObject(dc, object), nullptr, nullptr);
}

int GdiUtil::objectType(void *handle)
{
    const DWORD type = GetObjectType(handle);
    return type == 0 || type > OBJ_COLORSPACE ? int(OBJ_METAFILE) : int(type);
}

int GdiUtil::saveIconToFile(HICON icon, const std::string &path)
{
    if (!icon) {
        return 1;
    }
    IconFile file;
    file.screen = GetDC(nullptr);
    file.fd     = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file.fd < 0) {
        return 1;
    }
    unsigned char directory[6] = {};
    put16(directory + 2, 1);
    put16(directory + 4, 1);
    if (!file.write(directory, sizeof directory) || !GetIconInfo(icon, &file.info)) {
        return 1;
    }

    BITMAPINFO colorInfo{};
    colorInfo.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    if (!GetDIBits(file.screen, file.info.hbmColor, 0, 0, nullptr, &colorInfo, DIB_RGB_COLORS)) {
        return 1;
    }
    const int width  = colorInfo.bmiHeader.biWidth;
    const int height = colorInfo.bmiHeader.biHeight;
    if (width <= 0 || height <= 0) {
        return 1;
    }
    const std::size_t colorBytes = std::size_t(width) * std::size_t(height) * 4;
    std::unique_ptr<unsigned char[]> colorBits(new unsigned char[colorBytes]);
    colorInfo.bmiHeader.biBitCount    = 32;
    colorInfo.bmiHeader.biCompression = BI_RGB;
    colorInfo.bmiHeader.biHeight      = height;  // bottom-up
    if (GetDIBits(file.screen, file.info.hbmColor, 0, UINT(height), colorBits.get(), &colorInfo,
                  DIB_RGB_COLORS)
        != height) {
        return 1;
    }

    // The mask's header is followed by room for its colour table.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD          colors[256];
    } maskInfo{};
    maskInfo.header.biSize = sizeof(BITMAPINFOHEADER);
    BITMAPINFO *mask       = reinterpret_cast<BITMAPINFO *>(&maskInfo);
    if (!GetDIBits(file.screen, file.info.hbmMask, 0, 0, nullptr, mask, DIB_RGB_COLORS)
        || maskInfo.header.biHeight <= 0) {
        return 1;
    }
    const std::size_t                maskBytes = maskInfo.header.biSizeImage;
    std::unique_ptr<unsigned char[]> maskBits(new unsigned char[maskBytes ? maskBytes : 1]);
    if (GetDIBits(file.screen, file.info.hbmMask, 0, UINT(maskInfo.header.biHeight), maskBits.get(),
                  mask, DIB_RGB_COLORS)
        != maskInfo.header.biHeight) {
        return 1;
    }

    unsigned char entry[16] = {};
    entry[0]                = static_cast<unsigned char>(width);   // 256 becomes 0
    entry[1]                = static_cast<unsigned char>(height);
    put16(entry + 6, 32);
    put32(entry + 8, std::uint32_t(colorBytes + maskBytes + 40));
    put32(entry + 12, 22);

    unsigned char header[40] = {};
    put32(header, 40);
    put32(header + 4, std::uint32_t(width));
    put32(header + 8, std::uint32_t(height * 2));
    put16(header + 12, 1);
    put16(header + 14, 32);
    put32(header + 20, std::uint32_t(colorBytes + maskBytes));

    if (!file.write(entry, sizeof entry) || !file.write(header, sizeof header)
        || !file.write(colorBits.get(), colorBytes) || !file.write(maskBits.get(), maskBytes)) {
        return 1;
    }
    return 0;
}

int GdiUtil::getIconInfo(IconInfo *parts, HICON icon)
{
    ICONINFO info{};
    if (!parts || !GetIconInfo(icon, &info)) {
        return 1;
    }
    parts->isIcon   = info.fIcon != FALSE;
    parts->hotSpotX = std::int32_t(info.xHotspot);
    parts->hotSpotY = std::int32_t(info.yHotspot);
    parts->mask     = manage(info.hbmMask, &deleteObject);
    parts->color    = manage(info.hbmColor, &deleteObject);
    return 0;
}

}  // namespace vusu
