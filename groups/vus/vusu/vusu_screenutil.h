#ifndef INCLUDED_VUSU_SCREENUTIL
#define INCLUDED_VUSU_SCREENUTIL

// Screen capture: copies a rectangle of a window (or of the screen) into a
// bitmap, and writes a bitmap as a complete BMP file into an output stream.
// The script class "ScreenShot" captures the rectangle a script names and
// returns the file in a blob.
//
// The BMP file, all integers little-endian: the 14-byte file header ("BM",
// file size 54 + pixel bytes, two reserved 0 words, pixel offset 54), the
// 40-byte info header (width, positive height, 1 plane, 32 bits,
// uncompressed, all else 0), then the rows bottom row first, 4 bytes a
// pixel (blue, green, red and a byte that carries no colour); no colour
// table.  A 3 x 2 capture is 78 bytes.
//
// A rectangle comes from a script: its size is computed in 64 bits, and
// one that is empty, negative or above `k_MAX_PIXEL_BYTES` of pixels is
// refused as a bitmap that cannot be created, before anything is
// allocated.
//
// Failures log one record at ERROR under "VUSU.SCREENUTIL" naming the step
// and return -1; nothing is written and no bitmap is handed out.  Every GDI
// handle taken is released on every path, a memory DC's selection restored
// before its bitmap goes.  The stream's state after the writes is not
// examined.
//
// Thread safety: no state; GDI objects are used on the thread that made
// them (the script thread).
//
//   vusu::GdiUtil::ManagedBitmap bitmap;
//   if (vusu::ScreenUtil::captureWindowArea(&bitmap, hwnd, 0, 0, 3, 2) == 0) {
//       vusu::ScreenUtil::writeBitmapFile(std::move(bitmap), &blobStreamBuf);
//   }

#include <vusu_gdiutil.h>

#include <cstdint>
#include <streambuf>

namespace vusu {

struct ScreenUtil {
    // The largest pixel buffer a capture or a file may need (256 MiB).
    static constexpr std::int64_t k_MAX_PIXEL_BYTES = std::int64_t(256) * 1024 * 1024;

    // Copies the pixels of `window` (NULL: the screen) from (`left`, `top`)
    // to (`right`, `bottom`), exclusive, in its device coordinates, into a
    // new bitmap of that size in `bitmap`: 0, or -1 after a log record.
    static int captureWindowArea(GdiUtil::ManagedBitmap *bitmap,
                                 HWND                    window,
                                 std::int32_t            left,
                                 std::int32_t            top,
                                 std::int32_t            right,
                                 std::int32_t            bottom);

    // Writes `bitmap` (taken over and released on return) as a BMP file to
    // `out`: 0, or -1 after a log record with nothing written.
    static int writeBitmapFile(GdiUtil::ManagedBitmap bitmap, std::streambuf *out);
};

}  // namespace vusu

#endif
