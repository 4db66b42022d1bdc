// Blobs (kuwb::Blob), the blob stream buffers (kuwb::InBlobStreamBuf,
// kuwb::OutBlobStreamBuf) and kuwb::BlobUtil on fuzzed data split into
// buffers of fuzzed sizes, driven by a fuzzed program of edits, each
// mirrored on a plain string: appending bytes and whole data buffers,
// erasing, inserting, overwriting, copying within the blob, growing and
// shrinking, writing through a writable area and through the output stream
// buffer, trimming.  After every step the blob holds the string's bytes;
// reading it through the input stream buffer (blocks, characters, put-back
// and seeks), copying ranges out, a contiguous view, and appending ranges
// of it to another blob all give the string's bytes.
//
// Edits never write bytes that another blob shares: the blobs that share
// the edited blob's buffers (for reading and appending) are gone before the
// next edit.
//
// Input: two bytes for the buffer sizes of the two factories, then steps:
// an operation byte followed by its arguments and data.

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

// One edit of `*blob` mirrored on `*model`.
void edit(Blob                          *blob,
          std::string                   *model,
          kuwb::PooledBlobBufferFactory *factory,
          kuwb::PooledBlobBufferFactory *otherFactory,
          FuzzInput                     *in)
{
    const int length = int(model->size());
    switch (in->takeByte() % 11) {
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
