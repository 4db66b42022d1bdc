#include <kemb_randomdevice.h>

#include <kyrs_assert.h>
#include <kyrs_log.h>

#include <cerrno>
#include <cstdlib>

#include <sys/random.h>

namespace kemb {
namespace {

// Reads once, through a thread-safe local static, whether the source works.
bool ensureProvider()
{
    static const bool ready = [] {
        RandomDevice::acquireProvider();
        return true;
    }();
    return ready;
}

}  // close unnamed namespace

void RandomDevice::acquireProvider()
{
    // A zero-length request tells whether the system call exists at all.
    unsigned char probe;
    if (getrandom(&probe, 0, GRND_NONBLOCK) < 0 && errno == ENOSYS) {
        kyrs::Assert::invokeViolationHandler("null d_hCryptProv",
                                             __FILE_NAME__, __LINE__);
        std::abort();
    }
}

int RandomDevice::getRandomBytes(void *buffer, std::size_t length)
{
    KYRS_ASSERT(buffer || length == 0);
    ensureProvider();

    // Requests above 256 bytes may be cut short by a signal: go on until
    // everything is filled.
    unsigned char *p = static_cast<unsigned char *>(buffer);
    while (length) {
        const ssize_t got = getrandom(p, length, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__,
                                    __LINE__, "getrandom failed: errno %d",
                                    errno);
            return 1;
        }
        p += got;
        length -= static_cast<std::size_t>(got);
    }
    return 0;
}

}  // namespace kemb
