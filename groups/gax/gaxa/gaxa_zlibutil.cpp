#include <gaxa_zlibutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobbufferfactory.h>

#include <kemma_sequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include <zlib.h>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.ZLIBUTIL");

voidpf allocateFromArena(voidpf opaque, uInt items, uInt size)
{
    const std::uint64_t bytes = std::uint64_t(items) * size;
    if (bytes == 0 || bytes > std::uint64_t(SIZE_MAX)) {
        return Z_NULL;
    }
    try {
        return static_cast<kemma::SequentialAllocator *>(opaque)->allocate(
                                                        std::size_t(bytes));
    }
    catch (...) {
        return Z_NULL;  // zlib reports Z_MEM_ERROR
    }
}

void freeToArena(voidpf opaque, voidpf address)
{
    static_cast<kemma::SequentialAllocator *>(opaque)->deallocate(address);
}

void report(std::ostream *errors, const char *what, int code,
            const char *message)
{
    KIVL_LOG_ERROR << what << ", Code: " << code
                   << (message ? ", Message: " : "") << (message ? message : "");
    if (errors) {
        *errors << what << ", Code: " << code;
        if (message) {
            *errors << ", Message: " << message;
        }
    }
}

// The usable bytes of data buffer `index` of `input`.
int usableLength(const kuwb::Blob &input, int index)
{
    return index == input.numDataBuffers() - 1 ? input.lastDataBufferLength()
                                               : input.buffer(index).size();
}

// The output buffers of one call: the factory's, each appended whole when
// the next is needed, the last cut to what was written.
class OutputBuffers {
  public:
    OutputBuffers(kuwb::Blob *blob, kuwb::BlobBufferFactory *factory, int maxOutput)
    : d_blob_p(blob)
    , d_factory_p(factory)
    , d_maxOutput(maxOutput)
    {
    }

    // Appends the current buffer (if any) whole and takes a fresh one.
    // False when the output would pass the ceiling.
    bool next()
    {
        if (d_current.data()) {
            d_blob_p->appendDataBuffer(d_current);
            d_current.reset();
        }
        kuwb::BlobBuffer fresh;
        d_factory_p->allocate(&fresh);
        if (fresh.size() <= 0
            || std::int64_t(d_blob_p->length()) + fresh.size()
                   > std::int64_t(d_maxOutput)) {
            return false;
        }
        d_current = std::move(fresh);
        d_written = 0;
        return true;
    }

    unsigned char *free() { return reinterpret_cast<unsigned char *>(d_current.data()) + d_written; }
    int  room() const { return d_current.data() ? d_current.size() - d_written : 0; }
    void wrote(int bytes) { d_written += bytes; }

    // Appends the written part of the current buffer.
    void complete()
    {
        if (d_current.data() && d_written > 0) {
            d_current.setSize(d_written);
            d_blob_p->appendDataBuffer(d_current);
        }
        d_current.reset();
    }

  private:
    kuwb::Blob              *d_blob_p;
    kuwb::BlobBufferFactory *d_factory_p;
    int                      d_maxOutput;
    kuwb::BlobBuffer         d_current;
    int                      d_written = 0;
};

// zlib writes straight into the output buffers.
class DirectOutput {
  public:
    explicit DirectOutput(const OutputBuffers &buffers)
    : d_buffers(buffers)
    {
    }

    // Gives zlib room: a fresh buffer when the current one is full, else
    // the rest of it.  False when the output would pass the ceiling.
    bool prepare(z_stream *stream)
    {
        if (stream->avail_out != 0) {
            return true;  // zlib's next_out is at the first unwritten byte
        }
        if (!d_buffers.next()) {
            return false;
        }
        stream->next_out  = d_buffers.free();
        stream->avail_out = uInt(d_buffers.room());
        return true;
    }

    // Counts what the step wrote; never fails.
    bool afterStep(z_stream *stream)
    {
        d_buffers.wrote(int(stream->next_out - d_buffers.free()));
        return true;
    }

    void complete() { d_buffers.complete(); }

  private:
    OutputBuffers d_buffers;
};

// zlib writes into one larger staging area, copied into the output buffers
// after each step: with the buffers' few kilobytes as its room, zlib's
// inflate decodes the last 258 bytes of each by its slow loop and copies
// all it writes into its window, where a larger room leaves it the fast
// loop and copies only the last 32 KiB of each step.  The buffers are
// asked for exactly when writing straight into them would ask: before a
// step when the current one is full, and for bytes that do not fit, which
// zlib could have written only after such a step.
class StagedOutput {
  public:
    // Staging for `inputBytes` of input: room for eight times as much
    // output, within 16 KiB and 256 KiB.
    static uInt stagingBytes(int inputBytes)
    {
        return uInt(std::clamp<std::int64_t>(std::int64_t(inputBytes) * 8, 16 * 1024,
                                             256 * 1024));
    }

    StagedOutput(const OutputBuffers &buffers, unsigned char *staging, uInt size)
    : d_buffers(buffers)
    , d_staging_p(staging)
    , d_size(size)
    {
    }

    bool prepare(z_stream *stream)
    {
        if (d_buffers.room() == 0 && !d_buffers.next()) {
            return false;
        }
        stream->next_out  = d_staging_p;
        stream->avail_out = d_size;
        return true;
    }

    // Copies what the step wrote into the buffers, taking fresh ones as
    // they fill.  False when the output would pass the ceiling.
    bool afterStep(z_stream *stream)
    {
        const unsigned char *from  = d_staging_p;
        std::size_t          bytes = std::size_t(stream->next_out - d_staging_p);
        while (bytes > 0) {
            if (d_buffers.room() == 0 && !d_buffers.next()) {
                return false;
            }
            const std::size_t piece = std::min(bytes, std::size_t(d_buffers.room()));
            std::memcpy(d_buffers.free(), from, piece);
            d_buffers.wrote(int(piece));
            from += piece;
            bytes -= piece;
        }
        return true;
    }

    void complete() { d_buffers.complete(); }

  private:
    OutputBuffers  d_buffers;
    unsigned char *d_staging_p;
    uInt           d_size;
};

// A zeroed stream whose memory comes from `arena`.
void initStream(z_stream *stream, kemma::SequentialAllocator *arena)
{
    *stream        = z_stream();
    stream->zalloc = &allocateFromArena;
    stream->zfree  = &freeToArena;
    stream->opaque = arena;
}

int deflateStep(z_stream_s *stream, int flush) { return ::deflate(stream, flush); }
int deflateStop(z_stream_s *stream) { return ::deflateEnd(stream); }
int inflateStep(z_stream_s *stream, int flush) { return ::inflate(stream, flush); }
int inflateStop(z_stream_s *stream) { return ::inflateEnd(stream); }

}  // close unnamed namespace

bool ZlibUtil::nextInput(kuwb::BlobBuffer *current,
                         z_stream_s       *stream,
                         int              *index,
                         const kuwb::Blob &input)
{
    if (stream->avail_in != 0) {
        const int used = usableLength(input, *index) - int(stream->avail_in);
        stream->next_in = reinterpret_cast<Bytef *>(current->data()) + used;
        return true;
    }
    if (*index >= input.numDataBuffers() - 1) {
        return false;
    }
    ++*index;
    *current         = input.buffer(*index);
    stream->next_in  = reinterpret_cast<Bytef *>(current->data());
    stream->avail_in = uInt(usableLength(input, *index));
    return true;
}

namespace {

// The loop of `processStream` over `out`, the way zlib's output reaches the
// blob.
template <class OUTPUT>
int runStream(OUTPUT                  &out,
              z_stream_s              *stream,
              std::ostream            *errors,
              const kuwb::Blob        &input,
              ZlibUtil::StepFunction   step,
              ZlibUtil::EndFunction    end,
              int                      maxOutput)
{
    kuwb::BlobBuffer current;
    int              index = -1;
    int              rc    = Z_OK;

    const auto tooLarge = [&]() {
        const std::string message = "output larger than "
                                    + std::to_string(maxOutput) + " bytes";
        report(errors, "Error processing stream", Z_BUF_ERROR,
               message.c_str());
        end(stream);
        return -2;
    };

    // Processing: while input remains, and only until the stream's end
    // (bytes after it would make the step answer the end for ever).
    bool more = ZlibUtil::nextInput(&current, stream, &index, input);
    while (more) {
        if (!out.prepare(stream)) {
            return tooLarge();
        }
        rc = step(stream, Z_NO_FLUSH);
        if (!out.afterStep(stream)) {
            return tooLarge();
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
            report(errors, "Error processing stream", rc, stream->msg);
            end(stream);
            return -2;
        }
        more = rc != Z_STREAM_END
            && ZlibUtil::nextInput(&current, stream, &index, input);
    }

    // Finishing: as long as each call makes room or output.
    for (;;) {
        if (!out.prepare(stream)) {
            return tooLarge();
        }
        const uInt before = stream->avail_out;
        rc = step(stream, Z_FINISH);
        const bool moved = stream->avail_out != before;
        if (!out.afterStep(stream)) {
            return tooLarge();
        }
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || !moved) {
            break;
        }
    }
    const char *message = stream->msg;  // before end frees the state
    std::string kept(message ? message : "");
    end(stream);
    if (rc != Z_STREAM_END) {
        report(errors, "Error finishing stream", rc,
               message ? kept.c_str() : nullptr);
        return -3;
    }
    out.complete();
    return 0;
}

}  // close unnamed namespace

int ZlibUtil::processStream(kuwb::Blob              *output,
                            kuwb::BlobBufferFactory *factory,
                            z_stream_s              *stream,
                            std::ostream            *errors,
                            const kuwb::Blob        &input,
                            StepFunction             step,
                            EndFunction              end,
                            int                      maxOutput)
{
    DirectOutput out(OutputBuffers(output, factory, maxOutput));
    return runStream(out, stream, errors, input, step, end, maxOutput);
}

int ZlibUtil::deflateBlob(kuwb::Blob              *output,
                          kuwb::BlobBufferFactory *factory,
                          const kuwb::Blob        &input,
                          int                      level,
                          std::ostream            *errors,
                          int                      maxOutput)
{
    kemma::SequentialAllocator arena(kyrma::DefaultAllocator::orDefault(nullptr));
    z_stream                   stream;
    initStream(&stream, &arena);
    const int rc = deflateInit(&stream, level);
    if (rc != Z_OK) {
        report(errors, "Error initializing deflate stream", rc, stream.msg);
        return -1;
    }
    return processStream(output, factory, &stream, errors, input, &deflateStep,
                         &deflateStop, maxOutput);
}

int ZlibUtil::inflateBlob(kuwb::Blob              *output,
                          kuwb::BlobBufferFactory *factory,
                          const kuwb::Blob        &input,
                          std::ostream            *errors,
                          int                      maxOutput)
{
    kemma::SequentialAllocator arena(kyrma::DefaultAllocator::orDefault(nullptr));
    z_stream                   stream;
    initStream(&stream, &arena);
    const int rc = inflateInit(&stream);
    if (rc != Z_OK) {
        report(errors, "Error initializing inflate stream", rc, stream.msg);
        return -1;
    }
    const uInt   staging = StagedOutput::stagingBytes(input.length());
    StagedOutput out(OutputBuffers(output, factory, maxOutput),
                     static_cast<unsigned char *>(arena.allocate(staging)), staging);
    return runStream(out, &stream, errors, input, &inflateStep, &inflateStop,
                     maxOutput);
}

}  // namespace gaxa
