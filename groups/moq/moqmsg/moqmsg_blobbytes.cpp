/*
 * Reads a header whose first byte is its own size out of a blob cut into buffers. A walk turns the
 * data offset into a buffer and a byte in it, then adjoining buffers are tried as one run. Only a
 * header broken across memory is gathered piece by piece; a short one in a single run is still
 * copied, to be zero-filled.
 */
#include <moqmsg_blobbytes.h>

#include <algorithm>
#include <cstring>

namespace moqmsg {

const char *BlobBytes::gatherSized(char               *scratch,
                                   int                 known,
                                   const kuwb::Blob   &blob,
                                   long long           offset,
                                   moxu::BlobPosition *after)
{
    const int N = blob.numDataBuffers();
    if (offset < 0 || N == 0) {
        return nullptr;
    }
    const kuwb::BlobBuffer *buffers = &blob.buffer(0);
    const int               last    = N - 1;
    // The last buffer may be only partly data, so its length never comes from size().
    const int               tail    = blob.lastDataBufferLength();
    int                     i       = 0;
    int                     length  = last == 0 ? tail : buffers[0].size();
    // An offset equal to the length belongs to the next buffer: with lengths 4 and 10, offset 5
    // becomes byte 1 of buffer 1.
    while (offset >= length) {
        if (i == last) {
            return nullptr;
        }
        offset -= length;
        ++i;
        length = i < last ? buffers[i].size() : tail;
    }
    int         at     = int(offset);
    const char *data   = buffers[i].data();
    const int   size   = static_cast<unsigned char>(data[at]);
    const int   n      = size < known ? size : known;
    int         left   = after ? size : n;   // the bytes to pass, the first n copied
    {
        // Buffers that follow one another in memory (the parts of one
        // block that a writer cut around its ids) read as one run.
        const char *run    = data + at;
        int         inRun  = length - at;
        int         j      = i;
        int         jEnd   = length;
        while (inRun < left && j < last && buffers[j + 1].data() == run + inRun) {
            ++j;
            jEnd = j < last ? buffers[j].size() : tail;
            inRun += jEnd;
        }
        if (inRun >= left) {
            if (after) {
                // Lengths 4 and 10, `at` 1 and size 6 give inRun 13, so the header ends at 10 - 7
                // = 3 in the second buffer.
                const int end = jEnd - (inRun - left);
                *after = end < jEnd ? moxu::BlobPosition(j, end) : moxu::BlobPosition(j + 1, 0);
            }
            if (n == known) {
                return run;
            }
            copySmall(scratch, run, n);
            zeroSmall(scratch + n, known - n);
            return scratch;
        }
    }
    int         toCopy = n;
    char       *to     = scratch;
    for (;;) {
        // With `after`, the walk goes on past the `n` copied bytes without writing more.
        const int take = left < length - at ? left : length - at;
        const int copy = take < toCopy ? take : toCopy;
        copySmall(to, data + at, copy);
        to += copy;
        toCopy -= copy;
        left -= take;
        at += take;
        if (left == 0) {
            break;
        }
        if (i == last) {
            return nullptr;
        }
        ++i;
        length = i < last ? buffers[i].size() : tail;
        data   = buffers[i].data();
        at     = 0;
    }
    zeroSmall(to, known - n);
    if (after) {
        *after = at < length ? moxu::BlobPosition(i, at) : moxu::BlobPosition(i + 1, 0);
    }
    return scratch;
}

}  // namespace moqmsg
