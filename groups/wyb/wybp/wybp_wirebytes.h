#ifndef INCLUDED_WYBP_WIREBYTES
#define INCLUDED_WYBP_WIREBYTES

// The byte-level pieces of the routing wire format that both message
// writers share (the element writers and the in-place builder): big-endian
// fields and the message header, the pad bytes that complete an item to
// whole words, and the copy of and the walk over a blob's data.
//
// Thread safety: stateless.

#include <kuwb_blob.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

    // Big-endian values in one store each: the compiler merges byte stores
    // of a value it holds whole, not of one put together from several
    // fields.
    static void put32(unsigned char *p, std::uint32_t value)
    {
        if constexpr (std::endian::native == std::endian::little) {
            value = __builtin_bswap32(value);
        }
        std::memcpy(p, &value, sizeof value);
    }

    static void put64(unsigned char *p, std::uint64_t value)
    {
        if constexpr (std::endian::native == std::endian::little) {
            value = __builtin_bswap64(value);
        }
        std::memcpy(p, &value, sizeof value);
    }

    // The 20 bytes of a message header at `p`: length, opcode, 5 header
    // words, option words, session id, request id, a zero byte, the URL
    // words of a REQUEST or a response's status, flags.  Put together as
    // three big-endian numbers, so that each goes out in one store where
    // the fields one by one took ten stores and their shifts.
    static void putMessageHeader(unsigned char *p,
                                 std::uint32_t  length,
                                 std::uint8_t   opcode,
                                 unsigned       optionWords,
                                 std::uint32_t  sessionId,
                                 std::uint32_t  requestId,
                                 std::uint8_t   urlWordsOrStatus,
                                 std::uint16_t  flags)
    {
        put64(p, std::uint64_t(length) << 32 | std::uint32_t(opcode) << 24
                     | 5u << 16 | (optionWords & 0xffff));
        put64(p + 8, std::uint64_t(sessionId) << 32 | requestId);
        put32(p + 16, std::uint32_t(urlWordsOrStatus) << 16 | flags);
    }

    // Copies `n` (>= 0) bytes.  Where the compiler knows only a bound on
    // `n` (an item below the copy limit) it inlines the copy as `rep movs`,
    // whose start-up costs more than the whole copy of a small item: the
    // count is hidden from it, so that the library's memcpy runs.  A count
    // known exactly is still copied inline.
    // Up to 64 bytes (an option's id or value, a short URL, a small
    // options area), where the library's call costs more than the copy, go
    // as at most four overlapping moves of a fixed width.
    static void copy(void *to, const void *from, int n)
    {
        if (!__builtin_constant_p(n) && n <= 64) {
            copyShort(static_cast<char *>(to), static_cast<const char *>(from), n);
            return;
        }
        if (__builtin_constant_p(n)) {
            std::memcpy(to, from, std::size_t(n));
            return;
        }
        copyLong(to, from, n);
    }

    // The library's copy of `n` (> 64) bytes, the count hidden from the
    // compiler (see `copy`).  Always in line: it is one call.
    [[gnu::always_inline]] static void copyLong(void *to, const void *from, int n)
    {
        std::size_t size = std::size_t(n);
        __asm__("" : "+r"(size));
        std::memcpy(to, from, size);
    }

    // `copy` of 0 to 64 bytes, the width found in two or three tests.
    static void copyShort(char *to, const char *from, int n)
    {
        if (n >= 16) {
            if (n > 32) {
                move<16>(to + 16, from + 16);
                move<16>(to + n - 32, from + n - 32);
            }
            move<16>(to, from);
            move<16>(to + n - 16, from + n - 16);
        }
        else if (n >= 8) {
            move<8>(to, from);
            move<8>(to + n - 8, from + n - 8);
        }
        else if (n >= 4) {
            move<4>(to, from);
            move<4>(to + n - 4, from + n - 4);
        }
        else if (n > 0) {
            to[0]     = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }

    // `WIDTH` bytes through a register (both loads before the stores of
    // an overlapping pair do not matter: source and target never overlap).
    template <int WIDTH>
    static void move(char *to, const char *from)
    {
        unsigned char bytes[WIDTH];
        std::memcpy(bytes, from, WIDTH);
        std::memcpy(to, bytes, WIDTH);
    }

    // Four bytes that each hold the pad count `pad` (1 .. 4), the row of
    // k_PADS, made by a multiply rather than read from the table: one
    // instruction for its address and load in a writer's every item.
    static void putPadWord(unsigned char *p, unsigned pad)
    {
        const std::uint32_t word = pad * 0x01010101u;
        std::memcpy(p, &word, sizeof word);
    }

    // Writes the `n` bytes and their pad bytes at `p`; returns the end.  The
    // last word goes first as four pad bytes, and the bytes then cover what
    // of it is theirs: one store for the pad instead of a loop, and nothing
    // written past the item.
    static unsigned char *putPadded(unsigned char *p, const char *bytes, int n)
    {
        const int padded = int((unsigned(n) + 4) & ~3u);
        putPadWord(p + padded - 4, unsigned(padded - n));
        copy(p, bytes, n);
        return p + padded;
    }

    // Copies the data of `blob` to `to`; returns the end.  Data in one
    // buffer (an area written in one piece) is one copy, with no walk.
    static unsigned char *copyData(unsigned char *to, const kuwb::Blob &blob)
    {
        const int n = blob.length();
        if (blob.numDataBuffers() == 1) {
            copy(to, blob.buffer(0).data(), n);
            return to + n;
        }
        forEachChunk(blob, [&to](const char *bytes, int length) {
            copy(to, bytes, length);
            to += length;
        });
        return to;
    }

    // `copyData` of a blob whose data lies in at most one buffer (what the
    // in-line build has checked): no test of the buffer count again and no
    // walk to fall back on.
    static unsigned char *copyOneBuffer(unsigned char *to, const kuwb::Blob &blob)
    {
        const int n = blob.length();
        if (n > 0) {
            copy(to, blob.buffer(0).data(), n);
        }
        return to + n;
    }

    // Copies the data of a payload area to `to`; returns the end.  An area
    // is read just after its writer stored it, and a load that spans two
    // stores still on their way to the cache waits for both, where one
    // within a single store takes its bytes from it: so each element goes
    // in the pieces its writer stored (the 8-byte head, the content, the
    // last word with the pad), and the loads of each piece fall on its
    // stores.  The pieces cover the data exactly whatever its words say;
    // where they make no element (a word count past the data, a pad byte
    // out of 1 .. 4) the rest goes in one copy.  An options area is copied
    // whole: its elements are short, and the walk over them cost more
    // than the waits it saved.
    static unsigned char *copyPayloads(unsigned char *to, const kuwb::Blob &area)
    {
        if (area.numDataBuffers() != 1) {
            return copyData(to, area);
        }
        return copyElements(to, area.buffer(0).data(), unsigned(area.length()));
    }

    // `copyPayloads` of an area whose data lies in at most one buffer (what
    // the in-line build has checked): no test of the buffer count again.
    static unsigned char *copyPayloadsInOneBuffer(unsigned char    *to,
                                                  const kuwb::Blob &area)
    {
        const unsigned n = unsigned(area.length());
        return n > 0 ? copyElements(to, area.buffer(0).data(), n) : to;
    }

    // The `left` bytes of a payload area at `from`, element by element (see
    // `copyPayloads`); returns the end.
    static unsigned char *copyElements(unsigned char *to, const char *from, unsigned left)
    {
        if (left >= 12 && isOneWholeWordElement(from, left)) {
            return copyOneElement(to, from, left);
        }
        // An element is 12 bytes at least: a shorter rest is never read as
        // a head (nor read past).
        while (left >= 12) {
            std::uint32_t words;
            std::memcpy(&words, from, sizeof words);
            if constexpr (std::endian::native == std::endian::little) {
                words = __builtin_bswap32(words);
            }
            if (words < 3 || words > left / 4) {
                break;
            }
            const unsigned bytes = words * 4;
            const unsigned pad   = static_cast<unsigned char>(from[bytes - 1]);
            if (pad - 1u > 3u) {
                break;
            }
            move<8>(reinterpret_cast<char *>(to), from);
            copy(to + 8, from + 8, int(bytes - 8 - pad));
            move<4>(reinterpret_cast<char *>(to) + bytes - 4, from + bytes - 4);
            to += bytes;
            from += bytes;
            left -= bytes;
        }
        // An area of whole elements leaves no rest: no copy's width to
        // find for nothing.
        if (left > 0) {
            copy(to, from, int(left));
        }
        return to + left;
    }

    // Whether the `n` (>= 12) bytes at `from` look like one element whose
    // content ends a word before the area does, its pad a whole word (the
    // usual area of one body whose length is a multiple of 4): then its
    // writer's stores are the head, the content and the pad word, at
    // places the area's length alone gives.  Whatever the answer, the
    // copy that follows takes exactly the `n` bytes; it only decides the
    // pieces.
    static bool isOneWholeWordElement(const char *from, unsigned n)
    {
        std::uint32_t words;
        std::memcpy(&words, from, sizeof words);
        if constexpr (std::endian::native == std::endian::little) {
            words = __builtin_bswap32(words);
        }
        return words == n / 4 && from[n - 1] == 4;
    }

    // Copies the `n` (>= 12) bytes at `from` as the pieces of the element
    // `isOneWholeWordElement` saw (the 8-byte head, the content, the pad
    // word); returns the end.  No count or pad byte is read back to find
    // them, and no loop is set up for one element.
    static unsigned char *copyOneElement(unsigned char *to, const char *from, unsigned n)
    {
        move<8>(reinterpret_cast<char *>(to), from);
        const int content = int(n - 12);
        if (content <= 64) {
            copyShort(reinterpret_cast<char *>(to) + 8, from + 8, content);
        }
        else {
            copyLong(to + 8, from + 8, content);
        }
        move<4>(reinterpret_cast<char *>(to) + n - 4, from + n - 4);
        return to + n;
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
