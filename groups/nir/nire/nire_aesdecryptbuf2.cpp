/*
 * Supplies the decrypting base class with ciphertext from another stream buffer, wrapped in an
 * `istream`. The constructor probes the size and rewinds, after which the base class drives
 * `readSource` and `seekSource`. The stream's state flags carry over between these calls, so both
 * must tell a plain end of data from a real failure.
 */
#include <nire_aesdecryptbuf2.h>

namespace nire {

AesDecryptBuf2::AesDecryptBuf2(std::streambuf               *source,
                               const epht::EncryptionScheme &scheme,
                               kyrma::Allocator             *allocator)
: AesDecryptBufBase(scheme, allocator)
, d_input(source)
{
    // A null source gives a stream that is bad from the start, so its seeks fail and the size
    // becomes -1.
    if (probe(false, true)) {
        seekSource(0, std::ios_base::beg);
    }
}

AesDecryptBuf2::~AesDecryptBuf2() = default;

int AesDecryptBuf2::readSource(unsigned char *buffer, int maximum)
{
    d_input.read(reinterpret_cast<char *>(buffer), maximum);
    // A short read sets the fail and end flags too, but that is the normal end; only the bad flag
    // counts as an error.
    if (d_input.bad()) {
        return -1;
    }
    return int(d_input.gcount());
}

std::streamoff AesDecryptBuf2::seekSource(std::streamoff         offset,
                                          std::ios_base::seekdir direction)
{
    // A read that hit the end leaves the stream failed; a seek starts over.
    if (!d_input.bad()) {
        d_input.clear();
    }
    // `seekg` does nothing on a failed stream, which is why the flags are cleared first.
    d_input.seekg(offset, direction);
    if (!d_input.good()) {
        return -1;
    }
    const std::streamoff position = d_input.tellg();
    return d_input.good() ? position : -1;
}

}  // namespace nire
