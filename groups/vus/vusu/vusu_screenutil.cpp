/*
 * Turns a rectangle of device pixels into a bitmap, and a bitmap into BMP bytes on a stream
 * buffer. Capture goes through two device contexts: the pixels are copied from the window's one
 * into a new bitmap selected into a memory one, and the bitmap reaches the caller only after the
 * copy succeeds. Writing reads the rows back as 32-bit pixels into a temporary buffer, then emits
 * both headers and the rows. Both directions put the dimensions through the same size check before
 * they allocate, and scoped owners undo selections and free the buffer on early returns.
 */
#include <vusu_screenutil.h>

#include <kivl_logstream.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <wingdi_blit.h>
#include <wingdi_dc.h>
#include <wingdi_object.h>

#include <cstring>
#include <utility>

namespace vusu {
namespace {

KIVL_LOG_SET_CATEGORY("VUSU.SCREENUTIL");

constexpr std::uint32_t k_FILE_HEADER_SIZE = 14;
constexpr std::uint32_t k_INFO_HEADER_SIZE = 40;

// A bitmap selected into a memory DC; the DC's previous selection comes
// back when this goes, unless it was restored already.
class Selection {
  public:
    Selection(HDC dc, void *object) : d_dc(dc), d_previous(SelectObject(dc, object)) {}
    Selection(const Selection &)            = delete;
    Selection &operator=(const Selection &) = delete;
    ~Selection() { restore(); }

    void restore()
    {
        // Clearing the saved handle makes a second call do nothing, so an explicit restore can be
        // followed by the destructor. A null handle, as after a failed selection, leaves nothing
        // to put back.
        if (d_previous) {
            SelectObject(d_dc, d_previous);
            d_previous = nullptr;
        }
    }

  private:
    HDC   d_dc;
    void *d_previous;
};

// The pixel buffer, from the process default allocator.
class PixelBuffer {
  public:
    explicit PixelBuffer(std::size_t size)
    : d_allocator(kyrma::DefaultAllocator::instance())
    , d_data(static_cast<char *>(d_allocator->allocate(size)))
    {
    }
    PixelBuffer(const PixelBuffer &)            = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;
    ~PixelBuffer() { d_allocator->deallocate(d_data); }

    char *data() const { return d_data; }

  private:
    // Must stay declared before `d_data`: members are initialised in declaration order, and the
    // allocation goes through this pointer.
    kyrma::Allocator *d_allocator;
    char             *d_data;
};

void screenPut16(unsigned char *at, std::uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

// Low half first, so 78 becomes the bytes 4E 00 00 00 whatever the byte order of the host.
void screenPut32(unsigned char *at, std::uint32_t value)
{
    screenPut16(at, value & 0xFFFF);
    screenPut16(at + 2, value >> 16);
}

// The bytes of a `width` x `height` 32-bit image, or -1 when either side is
// not positive or the total is above the cap.
std::int64_t pixelBytes(std::int64_t width, std::int64_t height)
{
    // Each side is tested on its own because two negative sides would multiply to a positive
    // total. A zero height must also be gone before the division below.
    if (width <= 0 || height <= 0) {
        return -1;
    }
    const std::int64_t stride = ((width * 32 + 31) / 32) * 4;
    // Dividing the cap instead of multiplying the sides keeps the test itself from overflowing.
    // For 3 x 2 the stride is 12 and the result 24; for 20000 x 20000 the stride of 80000 exceeds
    // 268435456 / 20000 = 13421 and is refused.
    if (stride > ScreenUtil::k_MAX_PIXEL_BYTES / height) {
        return -1;
    }
    return stride * height;
}

}  // close unnamed namespace

int ScreenUtil::captureWindowArea(GdiUtil::ManagedBitmap *bitmap,
                                  HWND                    window,
                                  std::int32_t            left,
                                  std::int32_t            top,
                                  std::int32_t            right,
                                  std::int32_t            bottom)
{
    GdiUtil::ManagedDC memory = GdiUtil::createCompatibleDC();
    if (!memory) {
        KIVL_LOG_ERROR << "Failed to create memory device context";
        return -1;
    }
    GdiUtil::ManagedDC source = GdiUtil::getDC(window);
    if (!source) {
        KIVL_LOG_ERROR << "Failed to get window device context";
        return -1;
    }
    const std::int64_t width  = std::int64_t(right) - left;
    const std::int64_t height = std::int64_t(bottom) - top;
    GdiUtil::ManagedBitmap captured;
    // A refused size leaves `captured` empty and so shares the error branch of a failed creation.
    // Passing this test also means that both sides fit the `int` casts here and in the copy.
    if (pixelBytes(width, height) > 0) {
        // Made compatible with the source DC, not the memory DC: a new memory DC holds a
        // monochrome bitmap, and one compatible with it would lose the colours.
        captured = GdiUtil::createCompatibleBitmap(source.get(), int(width), int(height));
    }
    if (!captured) {
        KIVL_LOG_ERROR << "Failed to create a memory device bitmap";
        return -1;
    }
    Selection selection(memory.get(), captured.get());
    if (!BitBlt(memory.get(), 0, 0, int(width), int(height), source.get(), left, top, SRCCOPY)) {
        KIVL_LOG_ERROR << "Failed to copy bits into memory device context";
        return -1;
    }
    // The bitmap has to leave the memory DC before ownership moves to the caller, who may select
    // it elsewhere or delete it.
    selection.restore();
    *bitmap = std::move(captured);
    return 0;
}

int ScreenUtil::writeBitmapFile(GdiUtil::ManagedBitmap bitmap, std::streambuf *out)
{
    BITMAP description{};
    if (!GetObjectW(bitmap.get(), sizeof description, &description)) {
        KIVL_LOG_ERROR << "Failed to find bitmap object";
        return -1;
    }
    const std::int64_t size = pixelBytes(description.bmWidth, description.bmHeight);
    // A refused size logs the same text as a failed `GetDIBits` below, so the record alone does
    // not tell the two apart.
    if (size < 0) {
        KIVL_LOG_ERROR << "Failed to get bitmap bits";
        return -1;
    }
    PixelBuffer buffer{std::size_t(size)};

    BITMAPINFO info{};
    info.bmiHeader.biSize        = k_INFO_HEADER_SIZE;
    info.bmiHeader.biWidth       = description.bmWidth;
    info.bmiHeader.biHeight      = description.bmHeight;
    info.bmiHeader.biPlanes      = 1;
    info.bmiHeader.biBitCount    = 32;
    info.bmiHeader.biCompression = BI_RGB;

    GdiUtil::ManagedDC memory = GdiUtil::createCompatibleDC();
    if (!memory) {
        KIVL_LOG_ERROR << "Failed to create memory device context";
        return -1;
    }
    Selection selection(memory.get(), bitmap.get());
    if (!GetDIBits(memory.get(), static_cast<HBITMAP>(bitmap.get()), 0,
                   UINT(description.bmHeight), buffer.data(), &info, DIB_RGB_COLORS)) {
        KIVL_LOG_ERROR << "Failed to get bitmap bits";
        return -1;
    }
    selection.restore();

    unsigned char fileHeader[k_FILE_HEADER_SIZE] = {};
    screenPut16(fileHeader, 0x4D42);
    // The cap keeps this sum at 268435510 or less, well within 32 bits.
    screenPut32(fileHeader + 2, std::uint32_t(k_FILE_HEADER_SIZE + k_INFO_HEADER_SIZE + size));
    screenPut32(fileHeader + 10, k_FILE_HEADER_SIZE + k_INFO_HEADER_SIZE);
    unsigned char infoHeader[k_INFO_HEADER_SIZE] = {};
    screenPut32(infoHeader, k_INFO_HEADER_SIZE);
    screenPut32(infoHeader + 4, std::uint32_t(description.bmWidth));
    screenPut32(infoHeader + 8, std::uint32_t(description.bmHeight));
    screenPut16(infoHeader + 12, 1);
    screenPut16(infoHeader + 14, 32);
    // Each step that can return -1 lies above this point, which is why a failure leaves `out`
    // untouched.
    out->sputn(reinterpret_cast<const char *>(fileHeader), sizeof fileHeader);
    out->sputn(reinterpret_cast<const char *>(infoHeader), sizeof infoHeader);
    out->sputn(buffer.data(), std::streamsize(size));
    return 0;
}

}  // namespace vusu
