/*
 * Holds the slow paths of the buffer, reached when the inline `put`, `write` and `room` find too
 * little space. They drain first, so gathered bytes reach the target before newer ones. The stream
 * buffer overrides lead to the same paths, which keeps both ways of writing in order.
 */
#include <kofjsn_outputbuffer.h>

namespace kofjsn {

OutputBuffer::OutputBuffer(std::streambuf *target, char *block, std::size_t size)
: d_target_p(target)
, d_block_p(size ? block : nullptr)
, d_size(size)
{
    setp(d_block_p, d_block_p + d_size);
}

OutputBuffer::~OutputBuffer()
{
    drain();
}

void OutputBuffer::drain()
{
    const std::streamsize n = pptr() - pbase();
    if (n > 0) {
        d_target_p->sputn(pbase(), n);
    }
    setp(d_block_p, d_block_p + d_size);
}

void OutputBuffer::putElsewhere(char c)
{
    drain();
    if (d_size == 0) {
        d_target_p->sputc(c);
        return;
    }
    *pptr() = c;
    pbump(1);
}

void OutputBuffer::writeElsewhere(const char *bytes, std::size_t n)
{
    // Returns before `memcpy`, which must not be given a null pointer even for no bytes.
    if (n == 0) {
        return;
    }
    drain();
    // With a block of 16, 19 bytes go straight on, while 16 are still gathered.
    if (n > d_size) {
        d_target_p->sputn(bytes, std::streamsize(n));
        return;
    }
    std::memcpy(pptr(), bytes, n);
    pbump(int(n));
}

char *OutputBuffer::roomElsewhere(std::size_t n)
{
    if (n > d_size) {
        return nullptr;
    }
    drain();
    return pptr();
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c)
{
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        putElsewhere(traits_type::to_char_type(c));
    }
    // Maps end-of-file to another value, because returning it would report failure.
    return traits_type::not_eof(c);
}

std::streamsize OutputBuffer::xsputn(const char *bytes, std::streamsize n)
{
    write(bytes, std::size_t(n));
    return n;
}

int OutputBuffer::sync()
{
    drain();
    return d_target_p->pubsync();
}

}  // namespace kofjsn
