#ifndef INCLUDED_KUQSO_IOBUFFER
#define INCLUDED_KUQSO_IOBUFFER

// Buffer descriptors for scatter/gather reads and writes: an address and a
// length, laid out exactly as the platform's `struct iovec`, so that an
// array of them is handed to the platform unchanged.  `kuqso_IoBuffer`
// describes writable bytes (reads fill them; writes may also take them),
// `kuqso_ConstIoBuffer` read-only bytes (writes only).
//
//   char header[8], body[100];
//   kuqso_IoBuffer buffers[2] = {{header, 8}, {body, 100}};
//   int n = kuqso_SocketUtil::readv(handle, buffers, 2);

#include <cstddef>

struct kuqso_IoBuffer {
    char       *d_buffer_p;
    std::size_t d_length;

    char *buffer() const { return d_buffer_p; }
    int   length() const { return static_cast<int>(d_length); }
    void  setBuffer(char *buffer, int length)
    {
        d_buffer_p = buffer;
        d_length   = static_cast<std::size_t>(length);
    }
};

struct kuqso_ConstIoBuffer {
    const char *d_buffer_p;
    std::size_t d_length;

    const char *buffer() const { return d_buffer_p; }
    int         length() const { return static_cast<int>(d_length); }
    void        setBuffer(const char *buffer, int length)
    {
        d_buffer_p = buffer;
        d_length   = static_cast<std::size_t>(length);
    }
};

#endif
