#ifndef INCLUDED_WINGDIPLUS_PIXELS
#define INCLUDED_WINGDIPLUS_PIXELS

// The decoded form of an image in the GDI+ stand-in, and the size limit
// every decoder checks before it allocates.
//
// Pixels are 32-bit ARGB values (0xAARRGGBB) in rows from the top.  Image
// headers are outside input: a decoder refuses a width or height above
// `k_MAX_SIDE`, or more than `k_MAX_PIXELS` pixels in all, before it
// allocates anything for the pixels.
//
// Thread safety: a value type.
//
//   wingdiplus::Pixels image;
//   if (wingdiplus::Pixels::fits(width, height)) { image.reset(width, height); }
//   image.at(0, 0) = 0xFFFF0000;                        // opaque red

#include <cstdint>
#include <vector>

namespace wingdiplus {

struct Pixels {
    static constexpr std::int64_t k_MAX_SIDE   = 16384;
    static constexpr std::int64_t k_MAX_PIXELS = std::int64_t(1) << 24;

    int                        width  = 0;
    int                        height = 0;
    std::vector<std::uint32_t> argb;  // width x height, rows from the top

    // Whether an image of `width` x `height` may be decoded: both above 0,
    // neither above the side limit, the product not above the pixel limit.
    static bool fits(std::int64_t width, std::int64_t height);

    // Makes room for `width` x `height` transparent black pixels (the
    // caller checked `fits`).
    void reset(int width, int height);

    std::uint32_t &at(int x, int y) { return argb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    std::uint32_t  at(int x, int y) const { return argb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

}  // namespace wingdiplus

#endif
