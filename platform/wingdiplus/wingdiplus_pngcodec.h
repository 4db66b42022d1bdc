#ifndef INCLUDED_WINGDIPLUS_PNGCODEC
#define INCLUDED_WINGDIPLUS_PNGCODEC

// The PNG file format of the GDI+ stand-in, through libpng.
//
// Decoding takes every colour type and depth libpng reads (palettes, grey,
// 16-bit samples and transparency chunks become 8-bit ARGB).  The header's
// size is checked against `Pixels::fits` before the pixels are allocated,
// and libpng's own limits keep its chunk buffers small.  libpng's errors
// and warnings end in a refusal, never on standard error.
//
// Encoding writes an 8-bit RGBA image, not interlaced, with libpng's
// default compression.
//
// Thread safety: stateless.
//
//   std::vector<std::uint8_t> file;
//   wingdiplus::PngCodec::encode(image, &file);

#include <wingdiplus_pixels.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wingdiplus {

struct PngCodec {
    // Whether `data` begins with the PNG signature.
    static bool isPng(const std::uint8_t *data, std::size_t size);

    // 0 and the image in `image`; -1 for a malformed file, -2 for one above
    // the size limit (`image` unchanged then).
    static int decode(const std::uint8_t *data, std::size_t size, Pixels *image);

    // Appends the file of `image` to `out`: 0, or -1 when libpng fails.
    static int encode(const Pixels &image, std::vector<std::uint8_t> *out);
};

}  // namespace wingdiplus

#endif
