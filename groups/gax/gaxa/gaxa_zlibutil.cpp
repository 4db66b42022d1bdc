#include <gaxa_zlibutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobbufferfactory.h>

#include <kemma_sequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <cstdint>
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

// Output state of one call: the buffer zlib writes into.
struct Output {
    kuwb::Blob              *d_blob_p;
    kuwb::BlobBufferFactory *d_factory_p;
    int                      d_maxOutput;
    kuwb::BlobBuffer         d_current;

    // Gives zlib room: a fresh buffer when the current one is full (that
    // one appended whole), else the rest of it.  False when the output
    // would pass the ceiling.
    bool prepare(z_stream *stream)
    {
        if (stream->avail_out != 0) {
            return true;  // zlib's next_out is at the first unwritten byte
        }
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
        d_current           = std::move(fresh);
        stream->next_out    = reinterpret_cast<Bytef *>(d_current.data());
        stream->avail_out   = uInt(d_current.size());
        return true;
    }

    // Appends the written part of the current buffer.
    void complete(const z_stream &stream)
    {
        if (!d_current.data()) {
            return;
        }
        const int written = d_current.size() - int(stream.avail_out);
        if (written > 0) {
            d_current.setSize(written);
            d_blob_p->appendDataBuffer(d_current);
        }
        d_current.reset();
    }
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

int ZlibUtil::processStream(kuwb::Blob              *output,
                            kuwb::BlobBufferFactory *factory,
                            z_stream_s              *stream,
                            std::ostream            *errors,
                            const kuwb::Blob        &input,
                            StepFunction             step,
                            EndFunction              end,
                            int                      maxOutput)
{
    Output           out{output, factory, maxOutput, kuwb::BlobBuffer()};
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
    bool more = nextInput(&current, stream, &index, input);
    while (more) {
        if (!out.prepare(stream)) {
            return tooLarge();
        }
        rc = step(stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
            report(errors, "Error processing stream", rc, stream->msg);
            end(stream);
            return -2;
        }
        more = rc != Z_STREAM_END && nextInput(&current, stream, &index, input);
    }

    // Finishing: as long as each call makes room or output.
    for (;;) {
        if (!out.prepare(stream)) {
            return tooLarge();
        }
        const uInt before = stream->avail_out;
        rc = step(stream, Z_FINISH);
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || stream->avail_out == before) {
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
    out.complete(*stream);
    return 0;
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
    return processStream(output, factory, &stream, errors, input, &inflateStep,
                         &inflateStop, maxOutput);
}

}  // namespace gaxa
