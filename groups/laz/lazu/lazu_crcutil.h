#ifndef INCLUDED_LAZU_CRCUTIL
#define INCLUDED_LAZU_CRCUTIL

// The CRC-32 (IEEE 802.3) of everything an input stream still delivers,
// used to check files handed over by the host.
//
// Thread safety: reentrant; one stream must not be used by two threads.
//
//   unsigned int crc;
//   std::ifstream file(path, std::ios::binary);
//   if (lazu::CrcUtil::computeCrc32(&crc, file) != 0) { /* refuse */ }

#include <iosfwd>

namespace lazu {

struct CrcUtil {
    // Reads `stream` to its end in 4096-byte pieces and stores the CRC-32
    // of the bytes into `*crc` (0 for no bytes).  Returns 0, or -1 with
    // `*crc` untouched when the stream is not good on entry or goes bad.
    static int computeCrc32(unsigned int *crc, std::istream &stream);
};

}  // namespace lazu

#endif
