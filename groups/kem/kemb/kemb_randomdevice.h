#ifndef INCLUDED_KEMB_RANDOMDEVICE
#define INCLUDED_KEMB_RANDOMDEVICE

// Cryptographically strong random bytes from the operating system (the
// kernel's getrandom(2) source), for UUIDs, random keys and identifiers.
//
// The source is checked once, on first use.  The process cannot run
// without it: when it is missing, a contract violation "null d_hCryptProv"
// is reported and the process aborts.
//
// Thread safety: every function may be called from any thread at once.
//
//   unsigned char key[32];
//   if (kemb::RandomDevice::getRandomBytes(key, sizeof key) != 0) {
//       return -1;                                   // reading failed
//   }

#include <cstddef>

namespace kemb {

struct RandomDevice {
    // Fills `length` bytes at `buffer` with random bytes.  Returns 0 on
    // success and 1 when the source fails to deliver them all (the buffer
    // contents are then unspecified).  `buffer` may be null only when
    // `length` is 0.
    static int getRandomBytes(void *buffer, std::size_t length);

    // Makes sure the random source is usable; called by `getRandomBytes`
    // on first use.  Aborts the process (after the contract violation
    // above) when there is no source.
    static void acquireProvider();
};

}  // namespace kemb

#endif
