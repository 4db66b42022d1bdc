#ifndef INCLUDED_WINGDIPLUS_JPEGCODEC
#define INCLUDED_WINGDIPLUS_JPEGCODEC

// The JPEG file format of the GDI+ stand-in, through libjpeg-turbo.
//
// Decoding takes baseline and progressive files in grey, RGB and YCbCr
// (other colour spaces are refused) into opaque ARGB.  The frame's size is
// checked against `Pixels::fits` before decompression starts, and
// libjpeg's working memory is bounded.  libjpeg's errors end in a refusal
// and its messages are silenced.
//
// Encoding writes a baseline YCbCr file at quality 75, the system's
// default; alpha is dropped.
//
// Thread safety: stateless.
//
//   std::vector<std::uint8_t> file;
//   wingdiplus::JpegCodec::encode(image, &file);

#include <wingdiplus_pixels.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wingdiplus {

struct JpegCodec {
    // Whether `data` begins with a JPEG start-of-image marker.
    static bool isJpeg(const std::uint8_t *data, std::size_t size);

    // 0 and the image in `image`; -1 for a malformed file, -2 for one above
    // the size limit (`image` unchanged then).
    static int decode(const std::uint8_t *data, std::size_t size, Pixels *image);

    // Appends the file of `image` to `out`: 0, or -1 when libjpeg fails.
    static int encode(const Pixels &image, std::vector<std::uint8_t> *out);
};

}  // namespace wingdiplus

#endif
