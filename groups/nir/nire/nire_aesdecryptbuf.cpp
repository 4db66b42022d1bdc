/*
 * Supplies the decrypting base class with ciphertext from a file descriptor. The constructor
 * probes the tail for the plaintext size and rewinds; from then on the base class calls
 * `readSource` and `seekSource` as its reader asks for characters or moves. Both work on the
 * descriptor's own file offset, so nothing else may move it in between.
 */
#include <nire_aesdecryptbuf.h>

#include <cerrno>
#include <unistd.h>

namespace nire {

AesDecryptBuf::AesDecryptBuf(int                           fd,
                             const epht::EncryptionScheme &scheme,
                             bool                          ownsHandle,
                             kyrma::Allocator             *allocator)
: AesDecryptBufBase(scheme, allocator)
, d_fd(fd)
, d_ownsHandle(ownsHandle)
{
    // The probe runs here and not in the base constructor, where the virtual calls could not reach
    // these overrides. It leaves the offset behind the tail, hence the rewind.
    if (probe(true, false)) {
        seekSource(0, std::ios_base::beg);
    }
}

AesDecryptBuf::~AesDecryptBuf()
{
    if (d_ownsHandle && d_fd >= 0) {
        ::close(d_fd);  // nothing to do about a failure here
    }
}

int AesDecryptBuf::readSource(unsigned char *buffer, int maximum)
{
    // As a whole-chunk file read: a short count means the end of the file.
    int total = 0;
    // `read` may deliver less than asked before the end. Returning such a count would make the
    // base class finalise the decryption too early.
    while (total < maximum) {
        const ssize_t got = ::read(d_fd, buffer + total,
                                   std::size_t(maximum - total));
        if (got < 0) {
            if (EINTR == errno) {
                continue;
            }
            // Bytes gathered before the error are given up with it.
            return -1;
        }
        if (0 == got) {
            break;
        }
        total += int(got);
    }
    return total;
}

std::streamoff AesDecryptBuf::seekSource(std::streamoff         offset,
                                         std::ios_base::seekdir direction)
{
    const int whence = std::ios_base::beg == direction   ? SEEK_SET
                       : std::ios_base::end == direction ? SEEK_END
                                                         : SEEK_CUR;
    // A failed `lseek` leaves the offset alone. The probe builds on this: in a fresh 16-byte CBC
    // file the seek to 32 before the end fails, and the read from 0 then gets the single block.
    const off_t result = ::lseek(d_fd, off_t(offset), whence);
    return result < 0 ? -1 : std::streamoff(result);
}

}  // namespace nire
