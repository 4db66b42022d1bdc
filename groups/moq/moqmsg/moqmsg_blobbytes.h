#ifndef INCLUDED_MOQMSG_BLOBBYTES
#define INCLUDED_MOQMSG_BLOBBYTES

// The bytes at a position of a message blob, the way the MOQ readers take
// them: straight out of the buffer when they lie in it (and, where asked,
// at an aligned address), else copied into the caller's scratch memory.
// The in-buffer case, nearly every read of a message in one or a few large
// buffers, is a handful of inline instructions; the rest goes through
// `moxu::BlobPositionUtil::readAligned`.
//
// Requires: the blob outlives the returned pointer and does not change.
// Thread safety: pure functions.
//
//   char scratch[8];
//   const char *bytes = moqmsg::BlobBytes::at(scratch, blob, position, 8, 8);
//   if (bytes) { sequenceId = moqmsg::ValueUtil::getU64(bytes); }

#include <kuwb_blob.h>
#include <moxu_blobposition.h>

#include <cstdint>
#include <cstring>

namespace moqmsg {

struct BlobBytes {
    // The data bytes of buffer `index` (0 .. numDataBuffers() - 1).
    static int dataLength(const kuwb::Blob &blob, int index)
    {
        return index + 1 < blob.numDataBuffers() ? blob.buffer(index).size()
                                                 : blob.lastDataBufferLength();
    }

    // The bytes of the buffer from `position` on, and how many there are
    // (0, null, for the end position or an invalid one).  Always in line:
    // a rewrite's check of its body asks it once per update.
    [[gnu::always_inline]] static const char *run(int *available, const kuwb::Blob &blob,
                           moxu::BlobPosition position)
    {
        if (position.buffer >= 0 && position.buffer < blob.numDataBuffers()
            && position.byte >= 0) {
            const int length = dataLength(blob, position.buffer);
            if (position.byte < length) {
                *available = length - position.byte;
                return blob.buffer(position.buffer).data() + position.byte;
            }
        }
        *available = 0;
        return nullptr;
    }

    // Moves `*position` `n` (>= 0) bytes on when that stays in its buffer
    // or ends exactly at the buffer's end, which gives (buffer + 1, 0), as
    // moxu::BlobPositionUtil::checkedAdvance would; false, nothing changed,
    // for anything else (an invalid position, a longer step).
    static bool stepWithin(moxu::BlobPosition *position, const kuwb::Blob &blob, int n)
    {
        const int index = position->buffer;
        if (index < 0 || index >= blob.numDataBuffers() || position->byte < 0 || n < 0) {
            return false;
        }
        const long long at     = (long long)position->byte + n;
        const int       length = dataLength(blob, index);
        if (at < length) {
            position->byte = int(at);
            return true;
        }
        if (at == length) {
            *position = moxu::BlobPosition(index + 1, 0);
            return true;
        }
        return false;
    }

    // Copies `n` (0 .. 64) bytes in fixed-size steps the compiler writes
    // out, without a library call: for the few bytes of a header.
    static void copySmall(char *out, const char *bytes, int n)
    {
        if (n == 4) {   // the pieces of the split headers
            std::memcpy(out, bytes, 4);
            return;
        }
        for (; n >= 8; n -= 8, out += 8, bytes += 8) {
            std::memcpy(out, bytes, 8);
        }
        if (n >= 4) {
            std::memcpy(out, bytes, 4);
            n -= 4, out += 4, bytes += 4;
        }
        for (; n > 0; --n) {
            *out++ = *bytes++;
        }
    }

    // Zero-fills the `n` (0 .. 64) bytes at `out` the same way.
    static void zeroSmall(char *out, int n)
    {
        for (; n >= 8; n -= 8, out += 8) {
            std::memset(out, 0, 8);
        }
        for (; n > 0; --n) {
            *out++ = 0;
        }
    }

    // 0 and in `*result` the position of the data byte at `offset` (the
    // end position for `offset` equal to the length), as
    // moxu::BlobPositionUtil::positionAtOffset gives it; -1 when `offset`
    // is negative or past the data.
    static int positionAt(moxu::BlobPosition *result, const kuwb::Blob &blob, long long offset)
    {
        if (offset <= 0) {
            *result = moxu::BlobPosition(0, 0);
            return offset == 0 ? 0 : -1;
        }
        const int N = blob.numDataBuffers();
        for (int i = 0; i < N; ++i) {
            const int length = dataLength(blob, i);
            if (offset <= length) {
                *result = offset < length ? moxu::BlobPosition(i, int(offset))
                                          : moxu::BlobPosition(i + 1, 0);
                return 0;
            }
            offset -= length;
        }
        return -1;
    }

    // A header whose size byte is at data offset `offset`: when the byte
    // and the min(size, `known`) bytes from it are all there, their
    // address: in place when they lie in one run of memory and size >=
    // `known`, else `scratch` (room for `known`) holding them zero-filled
    // to `known`; null otherwise.  With `after`, all `size` bytes must be
    // there, and `*after` is the position just past them (as
    // moxu::BlobPositionUtil::advance gives it).  A walk over the buffers
    // without the checks of a position, for headers cut over small
    // buffers; buffers that follow one another in memory (the parts of
    // one block that a writer cut around its ids) count as one run.
    static const char *gatherSized(char               *scratch,
                                   int                 known,
                                   const kuwb::Blob   &blob,
                                   long long           offset,
                                   moxu::BlobPosition *after = nullptr);

    // `n` (> 0) contiguous bytes at `position`: in place when they lie in
    // one buffer at a multiple of `alignment` (a power of two), else
    // copied into `scratch` (room for `n`); null when they are not all
    // there or the position is invalid.
    static const char *at(char              *scratch,
                          const kuwb::Blob  &blob,
                          moxu::BlobPosition position,
                          int                n,
                          int                alignment = 1)
    {
        int         available = 0;
        const char *bytes     = run(&available, blob, position);
        if (bytes && n <= available
            && (reinterpret_cast<std::uintptr_t>(bytes) & std::uintptr_t(alignment - 1))
                   == 0) {
            return bytes;
        }
        return moxu::BlobPositionUtil::readAligned(scratch, blob, position, n,
                                                   alignment, true);
    }
};

}  // namespace moqmsg

#endif
