#include <lazu_crcutil.h>

#include <kemde_crc32.h>

#include <istream>

namespace lazu {

int CrcUtil::computeCrc32(unsigned int *crc, std::istream &stream)
{
    if (!stream.good()) {
        return -1;
    }
    kemde::Crc32 running;
    char         buffer[4096];
    do {
        stream.read(buffer, sizeof buffer);
        const std::streamsize count = stream.gcount();
        if (stream.bad() || count == 0) {
            break;
        }
        running.update(buffer, static_cast<std::size_t>(count));
    } while (stream.good());
    if (stream.bad()) {
        return -1;
    }
    *crc = running.checksum();
    return 0;
}

}  // namespace lazu
