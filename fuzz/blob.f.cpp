// Blobs (kuwb::Blob), the blob stream buffers (kuwb::InBlobStreamBuf,
// kuwb::OutBlobStreamBuf) and kuwb::BlobUtil on fuzzed data split into
// buffers of fuzzed sizes, driven by a fuzzed program of edits, each
// mirrored on a plain string: appending bytes and whole data buffers,
// erasing, inserting, overwriting, copying within the blob, growing and
// shrinking, writing through a writable area and through the output stream
// buffer, trimming; and the buffer list's own edits: a front cut off into
// another blob, shares of one allocation appended back to back (the last
// buffer widened over them), the room kept after the data and taken as the
// next data, a scratch blob emptied down to its unshared buffers, buffers
// put in, replaced and taken out, buffers moved in from another blob, one
// fresh buffer in place of all, copies.  After every step the blob holds
// the string's bytes; reading it through the input stream buffer (blocks,
// characters, put-back and seeks), copying ranges out, a contiguous view,
// and appending ranges of it to another blob all give the string's bytes.
//
// Edits never write bytes that another blob shares: the blobs that share
// the edited blob's buffers (for reading and appending) are gone before the
// next edit.  The two edits that promise to write only where no share
// reaches (the room taken as data, the scratch blob's reuse) run with a
// share held across them, which must keep its bytes.
//
// Input: two bytes for the buffer sizes of the two factories, then steps:
// an operation byte followed by its arguments and data (bytes 242 to 255
// pick the buffer list's edits).

#include <fuzz_input.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_outblobstreambuf.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_blob {

namespace {

using kuwb::Blob;
using kuwb::BlobUtil;
using Traits = std::char_traits<char>;

constexpr int k_MAX_LENGTH = 4096;

std::string contentsOf(const Blob &blob)
{
    std::string text;
    BlobUtil::copyToString(&text, blob);
    return text;
}

// A position in [0, length] chosen by the input.
int takePosition(FuzzInput *in, int length) { return in->takeInRange(0, length); }

// Reads all of `blob` (whose bytes are `model`) through an input stream
// buffer by fuzzed steps.
void checkStreamRead(const Blob &blob, const std::string &model, FuzzInput *in)
{
    kuwb::InBlobStreamBuf buffer(&blob);
    std::size_t           position = 0;
    for (int step = 0; step < 64; ++step) {
        switch (in->takeByte() % 5) {
          case 0: {
            char                  block[64];
            const std::streamsize wanted = 1 + in->takeByte() % sizeof block;
            const std::streamsize got    = buffer.sgetn(block, wanted);
            FUZZ_CHECK(std::size_t(got) == std::min(model.size() - position, std::size_t(wanted)));
            FUZZ_CHECK(0 == model.compare(position, std::size_t(got), block, std::size_t(got)));
            position += std::size_t(got);
          } break;
          case 1: {
            const Traits::int_type c = buffer.sbumpc();
            if (position == model.size()) {
                FUZZ_CHECK(Traits::eof() == c);
            }
            else {
                FUZZ_CHECK(Traits::to_int_type(model[position]) == c);
                ++position;
            }
          } break;
          case 2:
            if (position > 0) {
                // Only the byte already there may be put back.
                const char other = char(model[position - 1] ^ 1);
                FUZZ_CHECK(Traits::eof() == buffer.sputbackc(other));
                FUZZ_CHECK(Traits::to_int_type(model[position - 1]) ==
                           buffer.sputbackc(model[position - 1]));
                --position;
            }
            break;
          case 3: {
            const int target = takePosition(in, int(model.size()));
            FUZZ_CHECK(target == buffer.pubseekpos(target, std::ios_base::in));
            position = std::size_t(target);
          } break;
          default:
            FUZZ_CHECK(std::streamoff(position) == buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in));
            FUZZ_CHECK(int(position) == buffer.position());
            FUZZ_CHECK(-1 == buffer.pubseekpos(std::streamoff(model.size()) + 1, std::ios_base::in));
            break;
        }
    }
}

// Every read of `blob`, whose bytes are `model`.
void checkReads(const Blob &blob, const std::string &model, FuzzInput *in)
{
    FUZZ_CHECK(blob.length() == int(model.size()));
    FUZZ_CHECK(blob.length() <= blob.totalSize());
    FUZZ_CHECK(contentsOf(blob) == model);

    const int length = int(model.size());
    const int offset = takePosition(in, length);
    const int count  = takePosition(in, length - offset);
    std::vector<char> out(std::size_t(length) + 1);
    BlobUtil::copyOut(out.data(), blob, offset, count);
    FUZZ_CHECK(0 == model.compare(std::size_t(offset), std::size_t(count), out.data(), std::size_t(count)));

    const int   prefix = takePosition(in, length);
    const char *view   = BlobUtil::contiguousOrCopy(out.data(), prefix, blob);
    FUZZ_CHECK(0 == model.compare(0, std::size_t(prefix), view, std::size_t(prefix)));

    // Appending a range, and the blob to itself, shares the bytes.
    Blob other(blob);
    BlobUtil::append(&other, blob, offset, count);
    BlobUtil::append(&other, other);
    const std::string range = model.substr(std::size_t(offset), std::size_t(count));
    FUZZ_CHECK(contentsOf(other) == model + range + model + range);

    std::ostringstream raw;
    BlobUtil::write(raw, blob);
    FUZZ_CHECK(raw.str() == model);
    if (in->takeByte() < 16) {
        std::ostringstream dump;
        BlobUtil::hexDump(dump, blob, offset, count);
        FUZZ_CHECK(dump.str().empty() == (0 == count));
    }
    checkStreamRead(blob, model, in);
}

std::shared_ptr<char> newBytes(int size)
{
    return std::shared_ptr<char>(new char[std::size_t(size)], std::default_delete<char[]>());
}

// The bytes before buffer `index` of `blob`.
int bytesBefore(const Blob &blob, int index)
{
    int offset = 0;
    for (int i = 0; i < index; ++i) {
        offset += blob.buffer(i).size();
    }
    return offset;
}

// What taking out `count` buffers from `index` does to `*model`, the data
// of `blob` before: the bytes of a buffer before the data's last one go
// (the data after them stays), and the data ends where the data's last
// buffer began when it goes.
void removeFromModel(std::string *model, const Blob &blob, int index, int count)
{
    if (blob.length() == 0) {
        return;
    }
    const int last = blob.numDataBuffers() - 1;
    if (index > last) {
        return;  // capacity only
    }
    const int at = bytesBefore(blob, index);
    int       gone = 0;
    for (int i = index; i < index + count && i < last; ++i) {
        gone += blob.buffer(i).size();
    }
    model->erase(std::size_t(at), std::size_t(gone));
    if (last < index + count) {
        model->resize(std::size_t(at));
    }
}

// 1 to `most` bytes from the input, padded when it runs out.
std::string takeSome(FuzzInput *in, int most)
{
    std::string bytes = in->takeBytes(std::size_t(1 + in->takeByte() % most));
    if (bytes.empty()) {
        bytes = "p";
    }
    return bytes;
}

// `bytes` in a fresh buffer of their size (one byte when empty).
kuwb::BlobBuffer bufferOf(const std::string &bytes)
{
    kuwb::BlobBuffer buffer(newBytes(int(bytes.size()) + 1), int(bytes.size()));
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    return buffer;
}

// A blob of `otherFactory` holding bytes taken from the input.
Blob takeSource(std::string *bytes, kuwb::PooledBlobBufferFactory *otherFactory, FuzzInput *in)
{
    Blob source(otherFactory);
    *bytes = in->takeBytes(in->takeByte() % 64);
    BlobUtil::appendBytes(&source, bytes->data(), int(bytes->size()));
    return source;
}

// The edits of the buffer list itself: cuts of the front, shares of a
// buffer's bytes (widening the last buffer when they follow it), the room
// after the data, buffers put in, replaced and taken out, and buffers moved
// from another blob.  A blob that shares the edited one's bytes (`held`)
// lives across the edits that promise to leave every share as it was.
void editBuffers(Blob                          *blob,
                 std::string                   *model,
                 kuwb::PooledBlobBufferFactory *otherFactory,
                 int                            op,
                 FuzzInput                     *in)
{
    const int length = int(model->size());
    switch (op) {
      case 0: {   // a message cut off the front of a stream
        const int n = takePosition(in, length);
        Blob      front(otherFactory);
        BlobUtil::appendBytes(&front, "old", 3);
        blob->moveFrontData(&front, n);
        FUZZ_CHECK(contentsOf(front) == model->substr(0, std::size_t(n)));
        model->erase(0, std::size_t(n));
        FUZZ_CHECK(contentsOf(*blob) == *model);
      } break;
      case 1: {   // shares of one allocation, back to back
        const std::string bytes = takeSome(in, 48);
        const int         first = 1 + in->takeInRange(0, int(bytes.size()) - 1);
        std::shared_ptr<char> block = newBytes(int(bytes.size()));
        std::memcpy(block.get(), bytes.data(), bytes.size());
        blob->appendDataShare(kuwb::BlobBuffer(block, int(bytes.size())), first);
        if (first < int(bytes.size())) {
            const std::shared_ptr<char> rest(block, block.get() + first);
            blob->appendDataShare(kuwb::BlobBuffer(rest, int(bytes.size()) - first),
                                  in->takeInRange(1, int(bytes.size()) - first));
        }
        const int added = blob->length() - length;
        FUZZ_CHECK(added > 0 && added <= int(bytes.size()));
        *model += bytes.substr(0, std::size_t(added));
      } break;
      case 2: {   // the room after the data, taken as the next data
        // A share made before the room is kept, or after, never sees what
        // is written into the room.
        const int   when = in->takeByte() % 3;
        Blob        held;
        std::string heldModel;
        if (when == 0) {
            held      = *blob;
            heldModel = *model;
        }
        blob->keepRoomAfterData();
        FUZZ_CHECK(contentsOf(*blob) == *model);
        if (when == 1) {
            held      = *blob;
            heldModel = *model;
        }
        const std::string bytes = takeSome(in, 32);
        if (char *room = blob->takeRoomAsData(int(bytes.size()))) {
            std::memcpy(room, bytes.data(), bytes.size());
            *model = bytes;
        }
        FUZZ_CHECK(contentsOf(*blob) == *model);
        FUZZ_CHECK(contentsOf(held) == heldModel);
      } break;
      case 3: {   // a scratch blob reused while a share of it lives on
        Blob        held;
        std::string heldModel;
        if (in->takeBool()) {
            held      = *blob;
            heldModel = *model;
        }
        blob->removeAllKeepingUnsharedBuffers();
        FUZZ_CHECK(blob->length() == 0);
        const std::string bytes = in->takeBytes(in->takeByte());
        BlobUtil::appendBytes(blob, bytes.data(), int(bytes.size()));
        *model = bytes;
        FUZZ_CHECK(contentsOf(*blob) == *model);
        FUZZ_CHECK(contentsOf(held) == heldModel);
      } break;
      case 4: {   // a buffer put in before or after the data's end
        const int         index = in->takeInRange(0, blob->numBuffers());
        const std::string bytes = takeSome(in, 24);
        const bool        data  = blob->length() > 0 && index < blob->numDataBuffers();
        const int         at    = bytesBefore(*blob, index);
        blob->insertBuffer(index, bufferOf(bytes));
        if (data) {
            model->insert(std::size_t(at), bytes);
        }
      } break;
      case 5: {   // a buffer taken out
        if (blob->numBuffers() == 0) {
            break;
        }
        const int index = in->takeInRange(0, blob->numBuffers() - 1);
        removeFromModel(model, *blob, index, 1);
        blob->removeBuffer(index);
      } break;
      case 6: {   // a buffer replaced: the new one put in, the old taken out
        if (blob->numBuffers() == 0) {
            break;
        }
        const int         index = in->takeInRange(0, blob->numBuffers() - 1);
        const std::string bytes = takeSome(in, 24);
        const int         last  = blob->numDataBuffers() - 1;
        const int         at    = bytesBefore(*blob, index);
        if (blob->length() > 0 && index < last) {
            model->replace(std::size_t(at), std::size_t(blob->buffer(index).size()), bytes);
        }
        else if (blob->length() > 0 && index == last) {
            model->resize(std::size_t(at));
            *model += bytes;
        }
        blob->replaceBuffer(index, bufferOf(bytes));
      } break;
      case 7: {   // another blob's data buffers moved in after the data
        std::string bytes;
        Blob        source = takeSource(&bytes, otherFactory, in);
        blob->moveAndAppendDataBuffers(&source);
        *model += bytes;
        FUZZ_CHECK(source.length() == 0);
      } break;
      case 8: {   // another blob's data buffers in place of these
        std::string bytes;
        Blob        source = takeSource(&bytes, otherFactory, in);
        blob->moveDataBuffers(&source);
        *model = bytes;
        FUZZ_CHECK(source.length() == 0);
      } break;
      case 9: {   // one buffer of fresh bytes in place of all
        const std::string bytes = takeSome(in, 40);
        std::shared_ptr<char> block = newBytes(int(bytes.size()));
        std::memcpy(block.get(), bytes.data(), bytes.size());
        blob->assignDataBuffer(std::move(block), int(bytes.size()));
        *model = bytes;
      } break;
      case 10: {  // small items written into the last buffer's room
        const std::string bytes = takeSome(in, 16);
        if (char *room = blob->appendRoom(int(bytes.size()))) {
            std::memcpy(room, bytes.data(), bytes.size());
            *model += bytes;
        }
      } break;
      case 11: {  // the copy and the assignment
        Blob copy(*blob, otherFactory);
        FUZZ_CHECK(contentsOf(copy) == *model);
        if (in->takeBool()) {
            *blob = copy;
        }
        else {
            *blob = std::move(copy);
        }
      } break;
      default: {  // buffers taken out in one step
        if (blob->numBuffers() == 0) {
            break;
        }
        const int index = in->takeInRange(0, blob->numBuffers() - 1);
        const int count = in->takeInRange(0, blob->numBuffers() - index);
        removeFromModel(model, *blob, index, count);
        blob->removeBuffers(index, count);
      } break;
    }
    FUZZ_CHECK(blob->length() == int(model->size()));
}

// One edit of `*blob` mirrored on `*model`.
void edit(Blob                          *blob,
          std::string                   *model,
          kuwb::PooledBlobBufferFactory *factory,
          kuwb::PooledBlobBufferFactory *otherFactory,
          FuzzInput                     *in)
{
    const int length = int(model->size());
    const int op     = in->takeByte();
    if (op >= 242) {
        editBuffers(blob, model, otherFactory, op - 242, in);
        return;
    }
    switch (op % 11) {
      case 0: {   // bytes
        const std::string bytes = in->takeBytes(in->takeByte());
        BlobUtil::appendBytes(blob, bytes.data(), int(bytes.size()));
        *model += bytes;
      } break;
      case 1: {   // a whole data buffer of the input's size
        const std::string bytes = in->takeBytes(in->takeByte() % 24);
        kuwb::BlobBuffer  buffer(newBytes(int(bytes.size()) + 1), int(bytes.size()));
        std::memcpy(buffer.data(), bytes.data(), bytes.size());
        blob->appendDataBuffer(buffer);
        *model += bytes;
      } break;
      case 2: {   // unused capacity
        kuwb::BlobBuffer buffer(newBytes(8), 1 + in->takeByte() % 8);
        blob->appendBuffer(buffer);
      } break;
      case 3: {   // erase, possibly past the end
        const int offset = in->takeInRange(0, length + 2);
        const int count  = in->takeInRange(0, length + 2);
        BlobUtil::erase(blob, offset, count);
        if (offset < length) {
            model->erase(std::size_t(offset), std::size_t(count));
        }
      } break;
      case 4: {   // insert another blob's bytes
        Blob              source(otherFactory);
        const std::string bytes = in->takeBytes(in->takeByte() % 64);
        BlobUtil::appendBytes(&source, bytes.data(), int(bytes.size()));
        const int offset = takePosition(in, length);
        const int count  = takePosition(in, int(bytes.size()));
        BlobUtil::insert(blob, offset, source, count);
        model->insert(std::size_t(offset), bytes.substr(0, std::size_t(count)));
      } break;
      case 5: {   // overwrite
        const int         offset = takePosition(in, length);
        const std::string bytes  = in->takeBytes(std::size_t(takePosition(in, length - offset)));
        BlobUtil::copyIn(blob, offset, bytes.data(), int(bytes.size()));
        model->replace(std::size_t(offset), bytes.size(), bytes);
      } break;
      case 6: {   // copy within the blob, ranges possibly overlapping
        const int to    = takePosition(in, length);
        const int from  = takePosition(in, length);
        const int count = takePosition(in, length - std::max(to, from));
        BlobUtil::copy(blob, to, *blob, from, count);
        const std::string moved = model->substr(std::size_t(from), std::size_t(count));
        model->replace(std::size_t(to), moved.size(), moved);
      } break;
      case 7: {   // shrink, or grow and fill what was added
        const int target = in->takeInRange(0, length + 40);
        blob->setLength(target);
        if (target <= length) {
            model->resize(std::size_t(target));
        }
        else {
            std::string bytes = in->takeBytes(std::size_t(target - length));
            bytes.resize(std::size_t(target - length), 'g');
            BlobUtil::copyIn(blob, length, bytes.data(), int(bytes.size()));
            *model += bytes;
        }
      } break;
      case 8: {   // produce into a writable area
        char *area       = nullptr;
        int   areaLength = 0;
        BlobUtil::getWritableArea(&area, &areaLength, blob, factory);
        FUZZ_CHECK(area && areaLength > 0);
        const std::string bytes = in->takeBytes(std::size_t(takePosition(in, areaLength)));
        std::memcpy(area, bytes.data(), bytes.size());
        blob->setLength(length + int(bytes.size()));
        *model += bytes;
      } break;
      case 9: {   // write through the output stream buffer from a position
        const int         from  = takePosition(in, length);
        const std::string bytes = in->takeBytes(in->takeByte());
        {
            kuwb::OutBlobStreamBuf buffer(blob);
            FUZZ_CHECK(from == buffer.pubseekpos(from, std::ios_base::out));
            FUZZ_CHECK(std::streamsize(bytes.size()) ==
                       buffer.sputn(bytes.data(), std::streamsize(bytes.size())));
            FUZZ_CHECK(0 == buffer.pubsync());
        }
        model->replace(std::size_t(from), std::min(bytes.size(), model->size() - from), bytes);
      } break;
      default:
        if (in->takeBool()) {
            blob->trimLastDataBuffer();
        }
        else {
            blob->removeUnusedBuffers();
        }
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput                     in(data, size);
    // The factories outlive every buffer they made (so they come first).
    kuwb::PooledBlobBufferFactory factory(1 + in.takeByte() % 32);
    kuwb::PooledBlobBufferFactory otherFactory(1 + in.takeByte() % 16);
    Blob                          blob(&factory);
    std::string                   model;
    for (int step = 0; step < 64 && in.remaining(); ++step) {
        edit(&blob, &model, &factory, &otherFactory, &in);
        FUZZ_CHECK(blob.length() == int(model.size()));
        checkReads(blob, model, &in);
        if (blob.length() > k_MAX_LENGTH) {
            blob.setLength(0);
            model.clear();
        }
    }
    return 0;
}

}  // namespace fuzz_blob
