#ifndef INCLUDED_LARIPC_CRCCHECK
#define INCLUDED_LARIPC_CRCCHECK

// Checks an encrypted item the host handed over against the CRC-32 the host
// sent for it (computed over the encrypted bytes).  An expected value below
// 0 means the host sent none: the check passes without reading anything.
// A match needs the expected value's upper 32 bits to be 0 and its lower 32
// bits to equal the computed CRC.  A failed check gives the ERROR text for
// the caller to log under its own category; an item that fails, or that
// cannot be checked, must not be served.
//
// Thread safety: stateless.
//
//   std::string problem;
//   if (laripc::CrcCheck::checkFile(&problem, reply.crc, reply.file, id) != 0) {
//       KIVL_LOG_ERROR << problem;  // and refuse the item
//   }

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace laripc {

struct CrcCheck {
    // Whether `computed` is the CRC `expected` names.
    static bool matches(std::int64_t expected, unsigned int computed);

    // Reads the file at `path` once more (4096 bytes at a time) and checks
    // it: 0, or -1 with `*problem` saying why ("error opening file to
    // calculate crc", "error calculating crc", "CRC doesn't match for
    // item ...", each naming the file and `id`).
    static int checkFile(std::string     *problem,
                         std::int64_t     expected,
                         std::string_view path,
                         std::string_view id);

    // Checks the `length` bytes at `data`: 0, or -1 with `*problem` naming
    // `id`.
    static int checkBytes(std::string     *problem,
                          std::int64_t     expected,
                          const void      *data,
                          std::size_t      length,
                          std::string_view id);
};

}  // namespace laripc

#endif
