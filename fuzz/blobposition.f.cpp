// Random blob layouts and random sequences of position operations, each
// checked against the same operation on a flat copy of the bytes.  A
// mismatch traps; no input may crash, hang or leak.

#include <moxu_alignedblobview.h>
#include <moxu_blobposition.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_blobposition {

namespace {

using moxu::BlobPosition;
using moxu::BlobPositionUtil;

// Reads the fuzzer's bytes; zeros once they run out.
struct Input {
    const uint8_t *data;
    size_t         size;
    size_t         at = 0;

    bool    done() const { return at >= size; }
    // Running out of input is not an error: a check that has already started finishes on zeros, so
    // the same bytes replay the same run.
    uint8_t byte() { return at < size ? data[at++] : 0; }
};

void require(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

kuwb::Blob makeBlob(Input *in, std::string *flat)
{
    kuwb::Blob blob;
    // Zero to five buffers of 1 to 24 bytes each, so the total is at most 120 and one input byte
    // can select any length at line-up time.
    const int  buffers = in->byte() % 6;
    int        total   = 0;
    for (int i = 0; i < buffers; ++i) {
        const int size = 1 + in->byte() % 24;
        std::shared_ptr<char> bytes(new char[std::size_t(size)],
                                    std::default_delete<char[]>());
        for (int b = 0; b < size; ++b) {
            bytes.get()[b] = char(in->byte());
        }
        blob.appendBuffer(kuwb::BlobBuffer(bytes, size));
        total += size;
    }
    // The length may stop short of the capacity. With buffers of 10 and 5 bytes, length 12 leaves
    // 2 bytes in the last data buffer, and length 8 leaves the second buffer holding no data at
    // all.
    blob.setLength(total ? in->byte() % (total + 1) : 0);
    // Taken after the length is set, so the flat copy holds just the bytes inside the length and
    // not the spare capacity.
    kuwb::BlobUtil::copyToString(flat, blob);
    return blob;
}

// A blob of the same layout and bytes as `blob` in buffers of its own, so
// that writing into it cannot reach blobs that share `blob`'s buffers.
kuwb::Blob deepCopy(const kuwb::Blob &blob)
{
    kuwb::Blob copy;
    // Runs over all buffers, not only the data buffers, so that spare capacity is reproduced too.
    for (int i = 0; i < blob.numBuffers(); ++i) {
        const int size = blob.buffer(i).size();
        std::shared_ptr<char> bytes(new char[std::size_t(size)],
                                    std::default_delete<char[]>());
        std::memcpy(bytes.get(), blob.buffer(i).data(), std::size_t(size));
        copy.appendBuffer(kuwb::BlobBuffer(bytes, size));
    }
    copy.setLength(blob.length());
    return copy;
}

// Bytes of data in one buffer. `index` must lie in 0 to numDataBuffers() - 1; the last data buffer
// may be only partly filled.
int dataLength(const kuwb::Blob &blob, int index)
{
    return index < blob.numDataBuffers() - 1 ? blob.buffer(index).size()
                                             : blob.lastDataBufferLength();
}

// The expected validity of `p` and, when valid, its flat offset.
bool expectedOffset(const kuwb::Blob &blob, BlobPosition p, int *offset)
{
    const int N = blob.numDataBuffers();
    // The end has a single valid form, (N, 0). With buffers of 10 and 5 and length 12, (2, 0) is
    // offset 12 while (1, 2) is invalid. In an empty blob, (0, 0) is the end.
    if (p.buffer == N && p.byte == 0) {
        *offset = blob.length();
        return true;
    }
    if (p.buffer < 0 || p.buffer >= N || p.byte < 0
        || p.byte >= dataLength(blob, p.buffer)) {
        // `*offset` stays unset here, so callers must test the result before reading it.
        return false;
    }
    // In the same layout, (1, 1) gives 10 + 1 = 11.
    int sum = 0;
    for (int i = 0; i < p.buffer; ++i) {
        sum += dataLength(blob, i);
    }
    *offset = sum + p.byte;
    return true;
}

// A position: mostly a valid one (from a flat offset), sometimes raw.
BlobPosition position(Input *in, const kuwb::Blob &blob)
{
    const uint8_t how = in->byte();
    if (how & 1) {
        // Buffer -1 to 6 and byte -1 to 26: just beyond what makeBlob can produce on either side,
        // so both valid and invalid positions turn up.
        return BlobPosition(int(in->byte() % 8) - 1, int(in->byte() % 28) - 1);
    }
    BlobPosition p;
    const int    offset = blob.length() ? in->byte() % (blob.length() + 1) : 0;
    require(BlobPositionUtil::advance(&p, blob, BlobPosition(), offset) == 0);
    return p;
}

void checkAdvance(Input *in, const kuwb::Blob &blob)
{
    const BlobPosition p = position(in, blob);
    const int          n = in->byte() % 40;
    int                offset;
    BlobPosition       q;
    const int          rc = BlobPositionUtil::checkedAdvance(&q, blob, p, n);
    if (!expectedOffset(blob, p, &offset)) {
        require(rc == -1);
        return;
    }
    // Must come before the -3 test, since a positive advance from the end also overshoots.
    // Advancing by 0 from the end succeeds.
    if (n > 0 && offset == blob.length()) {
        require(rc == -2);
        return;
    }
    if (offset + n > blob.length()) {
        require(rc == -3);
        return;
    }
    int reached;
    // Passing through expectedOffset also proves that `q` is in valid form: an advance that lands
    // on the end must give (N, 0), not one past the last byte.
    require(rc == 0 && expectedOffset(blob, q, &reached)
            && reached == offset + n);
    int count;
    require(BlobPositionUtil::distance(&count, blob, p, q) == 0 && count == n);
}

void checkCopyOut(Input *in, const kuwb::Blob &blob, const std::string &flat)
{
    const BlobPosition p = position(in, blob);
    const int          n = in->byte() % 40;
    std::string        out(std::size_t(n), '\0');
    const int          rc = BlobPositionUtil::copyOut(out.data(), blob, p, n);
    int                offset;
    if (!expectedOffset(blob, p, &offset)) {
        require(rc == -1);
        return;
    }
    if (n > 0 && offset == blob.length()) {
        require(rc == -2);
        return;
    }
    // Unlike an advance, a copy that runs past the end is shortened and returns the count: length
    // 12, offset 9 and n = 5 give 3.
    const int expected = std::min(n, blob.length() - offset);
    require(rc == expected);
    require(out.compare(0, std::size_t(rc), flat, std::size_t(offset),
                        std::size_t(rc)) == 0);
}

void checkCopyIn(Input *in, kuwb::Blob *blob, std::string *flat)
{
    const BlobPosition p = position(in, *blob);
    const int          n = in->byte() % 20;
    std::string        bytes(std::size_t(n), '\0');
    for (char &c : bytes) {
        c = char(in->byte());
    }
    int       offset;
    // Worked out before the write, so the expectation depends only on the layout that copyIn was
    // given.
    const bool valid = expectedOffset(*blob, p, &offset);
    const int rc = BlobPositionUtil::copyIn(blob, p, bytes.data(), n);
    if (!valid) {
        require(rc == -11);
    }
    else if (n > 0 && offset == blob->length()) {
        // The same three failures as in checkAdvance, tested in the same order, but with copyIn's
        // own codes.
        require(rc == -21);
    }
    else if (offset + n > blob->length()) {
        require(rc == -31);
    }
    else {
        require(rc == 0);
        flat->replace(std::size_t(offset), std::size_t(n), bytes);
    }
    // Compared after failures as well: a rejected write must leave every byte as it was, with no
    // partial copy.
    std::string now;
    kuwb::BlobUtil::copyToString(&now, *blob);
    require(now == *flat);
}

void checkAppendRange(Input            *in,
                      const kuwb::Blob &blob,
                      const std::string &flat,
                      kuwb::Blob       *destination,
                      std::string      *destinationFlat)
{
    const BlobPosition start = position(in, blob);
    const BlobPosition end   = position(in, blob);
    int                from;
    int                to;
    // The short circuit keeps `from` and `to` from being used unless both are set. Equal positions
    // are valid and append nothing.
    const bool valid = expectedOffset(blob, start, &from)
                       && expectedOffset(blob, end, &to) && !(end < start);
    const int rc = BlobPositionUtil::appendRange(destination, blob, start, end);
    if (!valid) {
        require(rc == -1);
    }
    else {
        require(rc == 0);
        destinationFlat->append(flat, std::size_t(from), std::size_t(to - from));
    }
    // The destination carries over from step to step, so this also catches damage to ranges
    // appended earlier.
    std::string now;
    kuwb::BlobUtil::copyToString(&now, *destination);
    require(now == *destinationFlat);
}

void checkReadAligned(Input *in, const kuwb::Blob &blob, const std::string &flat)
{
    const BlobPosition p         = position(in, blob);
    // 1 to 16 bytes, never more than `scratch` holds; the alignment is 1, 2, 4 or 8.
    const int          n         = 1 + in->byte() % 16;
    const int          alignment = 1 << (in->byte() % 4);
    const bool         copy      = in->byte() & 1;
    char               scratch[16];
    std::memset(scratch, 0, sizeof scratch);
    const char *result = BlobPositionUtil::readAligned(scratch, blob, p, n,
                                                       alignment, copy);
    int offset;
    // No shortened reads here: a range that does not fit entirely yields null.
    if (!expectedOffset(blob, p, &offset) || offset + n > blob.length()) {
        require(result == nullptr);
        return;
    }
    require(result != nullptr);
    // A pointer other than `scratch` must meet the alignment; `scratch` itself is a plain char
    // array and is not held to it.
    if (result != scratch) {
        require(reinterpret_cast<std::uintptr_t>(result) % unsigned(alignment)
                == 0);
    }
    // With `copy` false, a returned `scratch` is not required to hold the data, so its content is
    // not compared.
    if (result != scratch || copy) {
        require(std::memcmp(result, flat.data() + offset, std::size_t(n)) == 0);
    }
}

void checkView(Input *in, moxu::AlignedBlobView *view, const std::string &flat)
{
    // Offsets run from -8 to 247 and lengths from -2 to 37, covering negative values and ranges
    // past the end.
    const int offset = int(in->byte()) - 8;
    const int length = int(in->byte() % 40) - 2;
    const int rc     = view->view(offset, length);
    if (offset < 0 || length < 0 || offset + length > int(flat.size())) {
        // The view is reused between steps, so a failed call must also drop the pointer left by an
        // earlier success.
        require(rc != 0 && view->data() == nullptr);
        return;
    }
    require(rc == 0);
    if (length > 0) {
        require(reinterpret_cast<std::uintptr_t>(view->data()) % 4 == 0);
        require(std::memcmp(view->data(), flat.data() + offset,
                            std::size_t(length)) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input       in{data, size};
    std::string flat;
    kuwb::Blob  blob = makeBlob(&in, &flat);
    std::string destinationFlat;
    kuwb::Blob  destination = makeBlob(&in, &destinationFlat);
    // Writes go to a copy in buffers of its own: appended ranges share the
    // source's buffers, and writing through them is sharing, not a fault.
    std::string writableFlat = flat;
    kuwb::Blob  writable     = deepCopy(blob);
    // The view keeps reading `blob` across steps, which stays comparable with `flat` because no
    // step modifies `blob`.
    moxu::AlignedBlobView view(&blob);
    // The cap bounds both the running time and the growth of `destination`, which gains at most
    // 120 bytes per step.
    for (int step = 0; step < 64 && !in.done(); ++step) {
        switch (in.byte() % 6) {
          case 0: checkAdvance(&in, blob); break;
          case 1: checkCopyOut(&in, blob, flat); break;
          case 2: checkCopyIn(&in, &writable, &writableFlat); break;
          case 3:
            checkAppendRange(&in, blob, flat, &destination, &destinationFlat);
            break;
          case 4: checkReadAligned(&in, blob, flat); break;
          default: checkView(&in, &view, flat); break;
        }
    }
    return 0;
}

}  // namespace fuzz_blobposition
