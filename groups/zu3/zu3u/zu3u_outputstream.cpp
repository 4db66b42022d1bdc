/*
 * Forwards V8's serialised chunks to a standard stream and turns the stream's state after each
 * write into continue or abort.
 */
#include <zu3u_outputstream.h>

namespace zu3u {

void OutputStream::EndOfStream()
{
    d_stream_p->flush();
}

v8::OutputStream::WriteResult OutputStream::WriteAsciiChunk(char *data,
                                                            int   size)
{
    d_stream_p->write(data, size);
    return d_stream_p->fail() || d_stream_p->bad() ? kAbort : kContinue;
}

}  // namespace zu3u
