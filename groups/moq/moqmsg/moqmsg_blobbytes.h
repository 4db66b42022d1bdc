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

namespace moqmsg {

struct BlobBytes {
    // The data bytes of buffer `index` (0 .. numDataBuffers() - 1).
    static int dataLength(const kuwb::Blob &blob, int index)
    {
        return index + 1 < blob.numDataBuffers() ? blob.buffer(index).size()
                                                 : blob.lastDataBufferLength();
    }

    // The bytes of the buffer from `position` on, and how many there are
    // (0, null, for the end position or an invalid one).
    static const char *run(int *available, const kuwb::Blob &blob,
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
