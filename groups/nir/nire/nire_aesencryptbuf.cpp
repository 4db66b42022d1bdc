/*
 * Collects written characters in a 4096-byte put area and sends them encrypted to a descriptor. A
 * full area reaches `overflow`, which encrypts and writes it through `flushPending` and starts it
 * afresh. The first `sync` does the same with the remainder and then adds the cipher's final
 * output. After that `d_finished` keeps further data away from the encrypter.
 */
#include <nire_aesencryptbuf.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cerrno>
#include <unistd.h>

namespace nire {
namespace {

const std::size_t k_PUT_AREA = 4096;

}  // namespace

AesEncryptBuf::AesEncryptBuf(int                           fd,
                             const epht::EncryptionScheme &scheme,
                             kyrma::Allocator             *allocator)
: d_fd(fd)
, d_put(k_PUT_AREA, 0, kyrma::DefaultAllocator::orDefault(allocator))
, d_output(2 * k_PUT_AREA, 0, kyrma::DefaultAllocator::orDefault(allocator))
, d_encrypter(scheme, 0, 0, allocator)
, d_finished(false)
{
    char *start = reinterpret_cast<char *>(d_put.data());
    setp(start, start + d_put.size());
}

AesEncryptBuf::~AesEncryptBuf()
{
    if (d_fd >= 0) {
        ::close(d_fd);
    }
}

// `write` may take only part of the data, so the rest is offered again. An interrupted call is
// repeated; any other error, or no progress, fails.
bool AesEncryptBuf::writeAll(const unsigned char *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t done = ::write(d_fd, data, length);
        if (done < 0 && EINTR == errno) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        length -= std::size_t(done);
    }
    return true;
}

// Leaves the put area's pointers as they are. Both callers reset them afterwards, or the same
// bytes would be encrypted twice.
int AesEncryptBuf::flushPending()
{
    const std::size_t pending = std::size_t(pptr() - pbase());
    const std::size_t room    = d_encrypter.maxUpdateSize(pending);
    if (d_output.size() < room) {
        d_output.resize(room);
    }
    const int produced = d_encrypter.update(
        d_output.data(), reinterpret_cast<unsigned char *>(pbase()), pending);
    if (produced < 0) {
        return -1;
    }
    // Producing nothing is no error: a block cipher holds back an incomplete block until more data
    // or `finalize` comes.
    if (produced > 0 && !writeAll(d_output.data(), std::size_t(produced))) {
        return -1;
    }
    return 0;
}

// The 4097th character arrives here: the 4096 before it are sent, and it becomes the first of the
// new area. An end-of-file argument returns at once and writes nothing.
AesEncryptBuf::int_type AesEncryptBuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()) || d_finished
        || 0 != flushPending()) {
        return traits_type::eof();
    }
    char *start = reinterpret_cast<char *>(d_put.data());
    setp(start, start + d_put.size());
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int AesEncryptBuf::sync()
{
    if (d_finished) {
        return 0;
    }
    // Set before the work, so a failed end is not tried again; later calls return 0 without
    // writing.
    d_finished = true;
    if (0 != flushPending()) {
        return -1;
    }
    // Whatever is written after the end stays in the put area, unsent.
    char *start = reinterpret_cast<char *>(d_put.data());
    setp(start, start + d_put.size());
    // `finalize` has to follow the pending bytes, because the last block is built from what
    // remains of them.
    std::pmr::vector<unsigned char> last(d_encrypter.maxFinalSize(), 0,
                                         d_put.get_allocator());
    const int produced = d_encrypter.finalize(last.data());
    if (produced < 0) {
        return -1;
    }
    if (produced > 0 && !writeAll(last.data(), std::size_t(produced))) {
        return -1;
    }
    return 0;
}

}  // namespace nire
