#ifndef INCLUDED_WYBP_WIREBYTES
#define INCLUDED_WYBP_WIREBYTES

// The byte-level pieces of the routing wire format that both message
// writers share (the element writers and the in-place builder): big-endian
// fields, the pad bytes that complete an item to whole words, and the walk
// over a blob's data.
//
// Thread safety: stateless.

#include <kuwb_blob.h>

#include <cstdint>

namespace wybp {

struct WireBytes {
    // Entry p holds the pad count p in each of its bytes.
    static const char k_PADS[5][4];

    // Contents up to this many bytes are copied rather than shared: below
    // it, taking and counting shared slices (and a fresh buffer for the
    // bytes after them) costs more than copying the bytes.
    static constexpr int k_COPY_LIMIT = 1024;

    // Words of a padded item of `n` bytes; 0 when `n` is 0 and the item is
    // left out entirely.
    static int paddedWords(int n) { return n == 0 ? 0 : (n + 4) / 4; }

    static void put16(unsigned char *p, unsigned value)
    {
        p[0] = static_cast<unsigned char>(value >> 8);
        p[1] = static_cast<unsigned char>(value);
    }

    static void put32(unsigned char *p, std::uint32_t value)
    {
        p[0] = static_cast<unsigned char>(value >> 24);
        p[1] = static_cast<unsigned char>(value >> 16);
        p[2] = static_cast<unsigned char>(value >> 8);
        p[3] = static_cast<unsigned char>(value);
    }

    // Calls `chunk(bytes, n)` for the data of `blob`, buffer by buffer.
    template <class CHUNK>
    static void forEachChunk(const kuwb::Blob &blob, CHUNK chunk)
    {
        int left = blob.length();
        for (int i = 0; left > 0; ++i) {
            const kuwb::BlobBuffer &buffer = blob.buffer(i);
            const int n = left < buffer.size() ? left : buffer.size();
            chunk(buffer.data(), n);
            left -= n;
        }
    }
};

}  // namespace wybp

#endif
