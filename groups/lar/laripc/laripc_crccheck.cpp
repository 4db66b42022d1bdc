/*
 * Compares the CRC-32 of an encrypted item, read from a file or from memory, with the value the
 * host sent. Both checks let a negative expected value pass at once, compute the CRC, leave the
 * verdict to `matches` and build an error text on failure. Nothing is logged here, and `*problem`
 * is written only when a check fails.
 */
#include <laripc_crccheck.h>

#include <laripc_filestreamfactory.h>

#include <lazu_crcutil.h>

#include <kemde_crc32.h>
#include <kems_fdstreambuf.h>

#include <cerrno>
#include <istream>

namespace laripc {
namespace {

std::string mismatch(std::int64_t     expected,
                     unsigned int     computed,
                     std::string_view path,
                     bool             withPath,
                     std::string_view id)
{
    // The error number says nothing here; the record has always carried it.
    std::string text = "CRC doesn't match for item " + std::to_string(errno)
                     + ", expected crc=" + std::to_string(expected)
                     + ", calculated crc=" + std::to_string(computed);
    if (withPath) {
        text += ", filename=";
        text += path;
    }
    text += ", id=";
    text += id;
    return text;
}

// The error number is passed in by value, so the string building here, which may itself change
// `errno`, cannot alter what is reported.
std::string fileProblem(const char *what, int error, std::string_view path, std::string_view id)
{
    std::string text = what;
    text += ", errno=" + std::to_string(error) + ", filename=";
    text += path;
    text += ", id=";
    text += id;
    return text;
}

}  // close unnamed namespace

// The shift is done unsigned, so a negative value has upper bits set and fails: -1 is refused even
// for a computed 0xFFFFFFFF. 0x1CBF43926 leaves 1 after the shift and fails too.
bool CrcCheck::matches(std::int64_t expected, unsigned int computed)
{
    return (static_cast<std::uint64_t>(expected) >> 32) == 0
        && static_cast<std::uint32_t>(expected) == computed;
}

int CrcCheck::checkFile(std::string     *problem,
                        std::int64_t     expected,
                        std::string_view path,
                        std::string_view id)
{
    // Comes before the open, so a missing file passes when there is no expected value.
    if (expected < 0) {
        return 0;
    }
    const int fd = openFileForReading(std::string(path));
    if (fd < 0) {
        *problem = fileProblem("error opening file to calculate crc", errno, path, id);
        return -1;
    }
    kems::FdStreamBuf buffer(fd, false, true, true);
    std::istream      stream(&buffer);
    unsigned int      computed = 0;
    if (lazu::CrcUtil::computeCrc32(&computed, stream) != 0) {
        *problem = fileProblem("error calculating crc", errno, path, id);
        return -1;
    }
    if (!matches(expected, computed)) {
        *problem = mismatch(expected, computed, path, true, id);
        return -1;
    }
    return 0;
}

int CrcCheck::checkBytes(std::string     *problem,
                         std::int64_t     expected,
                         const void      *data,
                         std::size_t      length,
                         std::string_view id)
{
    // Zero is a real expected value and is checked: it is the CRC-32 of empty input.
    if (expected < 0) {
        return 0;
    }
    kemde::Crc32 crc;
    crc.update(data, length);
    if (!matches(expected, crc.checksum())) {
        *problem = mismatch(expected, crc.checksum(), {}, false, id);
        return -1;
    }
    return 0;
}

}  // namespace laripc
