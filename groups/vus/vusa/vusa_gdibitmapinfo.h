#ifndef INCLUDED_VUSA_GDIBITMAPINFO
#define INCLUDED_VUSA_GDIBITMAPINFO

// `Gdi::BitmapInfo`: a BITMAPINFO (the 40-byte header followed by its
// colour table or its three colour masks) held in one buffer exactly as
// the system lays it out, and the conversions between script objects and
// bitmap headers and bitmap information.
//
// Sizing (`vusu::BitmapInfoUtil`): 2, 16 and 256 colour entries for 1, 4
// and 8 bits; `biClrUsed` entries for 24 bits; three masks for 16 and 32
// bits with BI_BITFIELDS; nothing more otherwise.
//
// Script side.  A header is an object with the ten keys "width",
// "height", "planes", "bitCount", "compression", "imageSize",
// "xPixelsPerMeter", "yPixelsPerMeter", "usedColorIndices" and
// "requiredColorIndices" (`biSize` is always 40), each read as a 32-bit
// integer (an integer, a 64-bit integer in range, or a double within a
// relative 1e-5 of a whole number, which is stored; `biPlanes` and
// `biBitCount` keep the low 16 bits) and all required: the first that is
// missing or does not convert fails with "Expected: int but received:
// <type name>" and its path.  Written back, the unsigned fields above
// 2^31 - 1 are 64-bit integers.  Bitmap information is {"header",
// "colors"} with an array of exactly the entry count of {"red", "green",
// "blue"} (each the low 8 bits of an int; a wrong length fails with
// "Type Error: expected array of length <n>but received array of length
// <m> from <path>.colors", code 1), or {"header", "masks"} with
// {"red", "green", "blue"} unsigned 32-bit masks, or the header alone.
// The colours are read before the buffer is made, so a header's colour
// count never sizes memory by itself.
//
// Reads never throw: a failure leaves an ERROR datum in `*result`
// (untouched on success); a value that is neither a map nor a script
// object fails with "Expected: object but received: <type name>".  Writes
// replace `*result`'s value with a new map made in its allocator and
// return `result`.
//
// Thread safety: a value; conversions on the script thread.
//
//   vusa::Gdi::BitmapInfo info;
//   info.fill(header);                           // 8 bits: 1064 bytes
//   std::copy(palette, palette + 256, info.colorsBegin());
//   GetDIBits(dc, bitmap, 0, lines, bits, info.info(), DIB_RGB_COLORS);

#include <vusa_gdi.h>

#include <wingdi_object.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace meft {
class ObjectPath;
}

namespace vusa {

class Gdi::BitmapInfo {
  public:
    // An empty value (nothing filled); memory from `basicAllocator` (null:
    // the default).
    explicit BitmapInfo(kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `original` with a buffer of its own.
    BitmapInfo(const BitmapInfo &original, kyrma::Allocator *basicAllocator = nullptr);
    BitmapInfo &operator=(const BitmapInfo &rhs) = default;

    // Sizes the buffer for `header`, copies the header to its start and
    // zeroes the rest.  Requires an empty value (contract check).
    void fill(const BITMAPINFOHEADER &header);

    // Whether nothing was filled.
    bool empty() const { return d_buffer.empty(); }

    // The BITMAPINFO's size in bytes (0 when empty).
    std::size_t size() const { return d_buffer.size() * sizeof(std::uint32_t); }

    // The header, and the whole BITMAPINFO for the system's calls.  Require
    // a filled value (contract check; an empty one then gives a zeroed
    // header of its own and a null BITMAPINFO).
    BITMAPINFOHEADER       &header();
    const BITMAPINFOHEADER &header() const;
    BITMAPINFO             *info();
    const BITMAPINFO       *info() const;

    // The colour table, begin and end.  Require a filled value with a
    // colour table (contract checks; otherwise an empty range).
    RGBQUAD       *colorsBegin();
    RGBQUAD       *colorsEnd();
    const RGBQUAD *colorsBegin() const;
    const RGBQUAD *colorsEnd() const;

    // The red, green and blue masks.  Require a filled value with masks
    // (contract checks; otherwise null).
    DWORD       *masks();
    const DWORD *masks() const;

    // ---- Script conversions.  `path` is where the value sits (null:
    // "<root>").

    static void readHeader(kemd::ManagedDatum     *result,
                           BITMAPINFOHEADER       *out,
                           const kemd::Datum      &value,
                           const meft::ObjectPath *path);

    static kemd::ManagedDatum *writeHeader(kemd::ManagedDatum     *result,
                                           const BITMAPINFOHEADER &header);

    // Fills the empty `*out` from the bitmap information `value`.
    static void read(kemd::ManagedDatum     *result,
                     BitmapInfo             *out,
                     const kemd::Datum      &value,
                     const meft::ObjectPath *path);

    // {"header", "colors" or "masks" as the header says}.
    static kemd::ManagedDatum *write(kemd::ManagedDatum *result, const BitmapInfo &info);

  private:
    // The number of colour entries of `header` (0 without a table).
    static std::size_t numColors(const BITMAPINFOHEADER &header);

    // 32-bit words: every BITMAPINFO is a whole number of them, and the
    // header needs their alignment.
    std::pmr::vector<std::uint32_t> d_buffer;
};

}  // namespace vusa

#endif
