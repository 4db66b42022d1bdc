/*
 * Reads uncompressed BMP files into 32-bit ARGB pixels and writes such pixels back as 32-bit BMP.
 * Decoding checks the headers, then the dimensions, then that the colour table and all rows lie
 * inside the data, and only then touches pixels, so the pixel loop needs no bounds checks on the
 * file. It returns 0 on success, -2 for positive dimensions that Pixels::fits refuses, and -1 for
 * other rejected input.
 */
#include <wingdiplus_bmpcodec.h>

#include <cstring>

namespace wingdiplus {
namespace {

std::uint32_t read16(const std::uint8_t *p)
{
    // Assembles the value byte by byte, so neither the alignment of p nor the machine's byte order
    // matters.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
}

std::uint32_t read32(const std::uint8_t *p)
{
    return read16(p) | (read16(p + 2) << 16);
}

void put16(std::vector<std::uint8_t> *out, std::uint32_t value)
{
    out->push_back(std::uint8_t(value));
    out->push_back(std::uint8_t(value >> 8));
}

void put32(std::vector<std::uint8_t> *out, std::uint32_t value)
{
    // Low half first, which together with put16() gives little-endian order.
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

constexpr std::size_t k_FILE_HEADER = 14;
constexpr std::size_t k_INFO_HEADER = 40;

// The colour index of pixel `x` of a row of `bitCount` bits a pixel.
unsigned indexAt(const std::uint8_t *row, int x, int bitCount)
{
    switch (bitCount) {
      case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
      case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
      default: return row[x];
    }
}

}  // close unnamed namespace

bool BmpCodec::isBmp(const std::uint8_t *data, std::size_t size)
{
    return size >= 2 && data[0] == 'B' && data[1] == 'M';
}

int BmpCodec::decode(const std::uint8_t *data, std::size_t size, Pixels *image)
{
    // The fixed header fields are read right after this, so all 54 bytes must be present.
    if (!isBmp(data, size) || size < k_FILE_HEADER + k_INFO_HEADER) {
        return -1;
    }
    const std::uint8_t *info        = data + k_FILE_HEADER;
    const std::uint32_t offset      = read32(data + 10);
    const std::uint32_t infoSize    = read32(info);
    const std::int32_t  width       = std::int32_t(read32(info + 4));
    const std::int32_t  rawHeight   = std::int32_t(read32(info + 8));
    const std::uint32_t planes      = read16(info + 12);
    const int           bitCount    = int(read16(info + 14));
    const std::uint32_t compression = read32(info + 16);
    const std::uint32_t coloursUsed = read32(info + 32);
    // The size is at least 54 here, so the subtraction cannot wrap, and the declared header has to
    // fit in what follows the file header.
    if (infoSize < k_INFO_HEADER || infoSize > size - k_FILE_HEADER || planes != 1
        || compression != 0
        || (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)) {
        return -1;
    }
    const bool         bottomUp = rawHeight > 0;
    // A negative height marks top-down rows. Widening before the negation keeps the most negative
    // 32-bit value from overflowing.
    const std::int64_t height   = bottomUp ? std::int64_t(rawHeight) : -std::int64_t(rawHeight);
    if (!Pixels::fits(width, height)) {
        return width <= 0 || height == 0 ? -1 : -2;
    }
    std::uint32_t colours = 0;
    if (bitCount <= 8) {
        // Zero means a full table, such as 16 entries for 4 bits; a larger count than the depth
        // allows is refused.
        colours = coloursUsed ? coloursUsed : (1u << bitCount);
        if (colours > (1u << bitCount)) {
            return -1;
        }
    }
    // Computed in 64 bits so that header values cannot wrap. A full 8-bit table after a 40-byte
    // header ends at 14 + 40 + 1024 = 1078.
    const std::uint64_t tableEnd = k_FILE_HEADER + std::uint64_t(infoSize) + 4ull * colours;
    // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, stored in 12 bytes.
    const std::uint64_t stride   = ((std::uint64_t(width) * std::uint64_t(bitCount) + 31) / 32) * 4;
    if (tableEnd > size || offset < tableEnd || std::uint64_t(offset) + stride * std::uint64_t(height) > size) {
        return -1;
    }

    Pixels decoded;
    decoded.reset(width, int(height));
    const std::uint8_t *table = data + k_FILE_HEADER + infoSize;
    bool                anyAlpha = false;
    for (int y = 0; y < decoded.height; ++y) {
        const std::uint8_t *row =
            data + offset + stride * std::uint64_t(bottomUp ? decoded.height - 1 - y : y);
        for (int x = 0; x < decoded.width; ++x) {
            std::uint32_t pixel;
            if (bitCount <= 8) {
                const unsigned index = indexAt(row, x, bitCount);
                // A table may be shorter than the depth allows, so an index past its end becomes
                // opaque black instead of reading beyond it. The entry's fourth byte is masked off
                // and replaced by full alpha.
                pixel = index < colours ? (read32(table + 4 * index) & 0xFFFFFF) | 0xFF000000u
                                        : 0xFF000000u;
            }
            else if (bitCount == 24) {
                const std::uint8_t *p = row + 3 * x;
                pixel = 0xFF000000u | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
            }
            else {
                pixel = read32(row + 4 * x);
                anyAlpha |= (pixel >> 24) != 0;
            }
            decoded.at(x, y) = pixel;
        }
    }
    // If no pixel has any alpha, the fourth byte is taken as unused and the image becomes opaque.
    // A single non-zero alpha keeps all values as stored.
    if (bitCount == 32 && !anyAlpha) {
        for (std::uint32_t &pixel : decoded.argb) {
            pixel |= 0xFF000000u;
        }
    }
    *image = std::move(decoded);
    return 0;
}

// Appends to out without clearing it. A 2 x 2 image adds 54 header bytes and 16 pixel bytes, and
// 70 is the file size written.
void BmpCodec::encode(const Pixels &image, std::vector<std::uint8_t> *out)
{
    const std::uint32_t pixelBytes = std::uint32_t(image.width) * std::uint32_t(image.height) * 4;
    out->reserve(out->size() + k_FILE_HEADER + k_INFO_HEADER + pixelBytes);
    out->push_back('B');
    out->push_back('M');
    put32(out, std::uint32_t(k_FILE_HEADER + k_INFO_HEADER) + pixelBytes);
    put32(out, 0);
    put32(out, std::uint32_t(k_FILE_HEADER + k_INFO_HEADER));
    put32(out, std::uint32_t(k_INFO_HEADER));
    put32(out, std::uint32_t(image.width));
    put32(out, std::uint32_t(image.height));
    put16(out, 1);
    put16(out, 32);
    // These 24 zero bytes complete the 40-byte info header.
    for (int i = 0; i < 6; ++i) {
        put32(out, 0);  // compression, image size, resolutions, colours
    }
    // The height was written as positive, so the bottom row must come first. At 4 bytes a pixel
    // the rows need no padding.
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            put32(out, image.at(x, y));
        }
    }
}

}  // namespace wingdiplus
