#ifndef INCLUDED_WINGDIPLUS_BMPCODEC
#define INCLUDED_WINGDIPLUS_BMPCODEC

// The BMP file format of the GDI+ stand-in, in its own code.
//
// Decoding reads a 14-byte file header ("BM", the pixel offset at byte 10)
// and an info header of at least 40 bytes: uncompressed (`BI_RGB`) images
// of 1, 4, 8, 24 or 32 bits a pixel, bottom-up (positive height) or
// top-down, with a colour table up to 8 bits (an index beyond it is
// black).  Rows are padded to 4 bytes.  In 32-bit images the fourth byte is
// alpha unless it is 0 in every pixel, in which case the image is opaque
// (files written from the screen leave that byte 0).  Everything is checked
// against the input's length and `Pixels::fits` before anything is
// allocated; other forms are refused.
//
// Encoding writes a 32-bit bottom-up `BI_RGB` file with alpha in the fourth
// byte: 54 header bytes, then the rows.
//
// Thread safety: stateless.
//
//   wingdiplus::Pixels image;
//   if (wingdiplus::BmpCodec::isBmp(bytes, size)
//       && wingdiplus::BmpCodec::decode(bytes, size, &image) == 0) { ... }

#include <wingdiplus_pixels.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wingdiplus {

struct BmpCodec {
    // Whether `data` begins as a BMP file does.
    static bool isBmp(const std::uint8_t *data, std::size_t size);

    // 0 and the image in `image`; -1 for a malformed or unsupported file,
    // -2 for one above the size limit (`image` unchanged then).
    static int decode(const std::uint8_t *data, std::size_t size, Pixels *image);

    // Appends the file of `image` to `out`.
    static void encode(const Pixels &image, std::vector<std::uint8_t> *out);
};

}  // namespace wingdiplus

#endif
