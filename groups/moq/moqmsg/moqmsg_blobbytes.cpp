#include <moqmsg_blobbytes.h>

#include <algorithm>
#include <cstring>

namespace moqmsg {

bool BlobBytes::gatherSized(char               *out,
                            int                 known,
                            const kuwb::Blob   &blob,
                            long long           offset,
                            moxu::BlobPosition *after)
{
    // First the pieces (no store in between, so that the blob's fields
    // stay in registers), then the copies.
    const int N = blob.numDataBuffers();
    if (offset < 0 || N == 0) {
        return false;
    }
    const kuwb::BlobBuffer *buffers = &blob.buffer(0);
    const int               last    = N - 1;
    const int               tail    = blob.lastDataBufferLength();
    int                     i       = 0;
    int                     length  = 0;
    for (;; ++i) {
        length = i < last ? buffers[i].size() : tail;
        if (offset < length) {
            break;
        }
        if (i == last) {
            return false;
        }
        offset -= length;
    }
    int                at   = int(offset);
    const char        *data = buffers[i].data();
    const int          size = static_cast<unsigned char>(data[at]);
    const int          n    = std::min(size, known);
    int                need = after ? size : n;   // the bytes to pass, the first n copied
    const int          k_PIECES = 8;
    const char        *from[k_PIECES];
    int                count[k_PIECES];
    int                pieces = 0;
    for (int copied = 0;;) {
        const int take = std::min(need, length - at);
        if (copied < n) {
            if (pieces == k_PIECES) {
                return false;   // not a header of this message's writers: the full walk
            }
            from[pieces]  = data + at;
            count[pieces] = std::min(take, n - copied);
            copied += count[pieces++];
        }
        need -= take;
        at += take;
        if (need == 0) {
            break;
        }
        if (i == last) {
            return false;
        }
        ++i;
        length = i < last ? buffers[i].size() : tail;
        data   = buffers[i].data();
        at     = 0;
    }
    if (after) {
        *after = at < length ? moxu::BlobPosition(i, at) : moxu::BlobPosition(i + 1, 0);
    }
    for (int p = 0; p < pieces; ++p) {
        copySmall(out, from[p], count[p]);
        out += count[p];
    }
    zeroSmall(out, known - n);
    return true;
}

}  // namespace moqmsg
