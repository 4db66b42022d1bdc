#ifndef INCLUDED_GAXA_ZLIBUTIL
#define INCLUDED_GAXA_ZLIBUTIL

// Deflate and inflate (zlib stream format: two-byte header, Adler-32
// trailer; no gzip, no raw deflate) from one blob into another, buffer by
// buffer: zlib reads straight from the input blob's buffers and writes
// straight into buffers from the given factory, which are appended to the
// output whole but for the last, cut to the bytes written.  All of zlib's
// working memory comes from one sequential allocator per call, dropped as a
// whole when the call ends.
//
// Results: 0, -1 (initialisation failed), -2 (processing failed, the output
// limit included), -3 (finishing failed).  Failures write to `errors` (when
// given) "Error initializing deflate stream" / "Error initializing inflate
// stream" / "Error processing stream" / "Error finishing stream", then
// ", Code: " and zlib's code, then ", Message: " and zlib's message when it
// left one.  Bytes after the end of a complete compressed stream are
// ignored: processing stops at the end and the finish step completes the
// result.  The output never grows past `maxOutput` bytes (a stream that
// would inflate further fails with "Error processing stream, Code: -5,
// Message: output larger than <maxOutput> bytes"), so a small hostile
// input cannot take the process's memory, nor the blob's 32-bit length.
//
// Thread safety: reentrant; the blobs are used by the calling thread.
//
//   kuwb::Blob packed(&factory);
//   if (0 != gaxa::ZlibUtil::deflateBlob(&packed, &factory, data, 6, &err))
//   { ... }

#include <iosfwd>

struct z_stream_s;

namespace kuwb {
class Blob;
class BlobBuffer;
class BlobBufferFactory;
}

namespace gaxa {

struct ZlibUtil {
    // The default ceiling of an output blob: 256 MiB.
    static constexpr int k_MAX_OUTPUT = 256 * 1024 * 1024;

    typedef int (*StepFunction)(z_stream_s *, int);
    typedef int (*EndFunction)(z_stream_s *);

    // Compresses the data of `input` at `level` (-1 .. 9, -1 the default)
    // and appends the stream to `*output`, buffers from `factory`.
    static int deflateBlob(kuwb::Blob              *output,
                           kuwb::BlobBufferFactory *factory,
                           const kuwb::Blob        &input,
                           int                      level,
                           std::ostream            *errors,
                           int                      maxOutput = k_MAX_OUTPUT);

    // Decompresses the zlib stream that is the data of `input`.
    static int inflateBlob(kuwb::Blob              *output,
                           kuwb::BlobBufferFactory *factory,
                           const kuwb::Blob        &input,
                           std::ostream            *errors,
                           int                      maxOutput = k_MAX_OUTPUT);

    // Runs `step` over the input and then to the end of the stream, and
    // ends the stream with `end`; 0, -2 or -3 as above.
    static int processStream(kuwb::Blob              *output,
                             kuwb::BlobBufferFactory *factory,
                             z_stream_s              *stream,
                             std::ostream            *errors,
                             const kuwb::Blob        &input,
                             StepFunction             step,
                             EndFunction              end,
                             int                      maxOutput = k_MAX_OUTPUT);

    // Points `stream` at unread input: the rest of `*current` while the
    // stream holds some, else the next data buffer of `input` after
    // `*index` (-1 before the first), which becomes `*current`.  False when
    // the input is used up.
    static bool nextInput(kuwb::BlobBuffer *current,
                          z_stream_s       *stream,
                          int              *index,
                          const kuwb::Blob &input);
};

}  // namespace gaxa

#endif
