#include <kemb_uuid.h>

#include <cstdint>
#include <iomanip>
#include <ostream>

namespace kemb {
namespace {

// Bytes [begin, end) as one big-endian number.
std::uint64_t bigEndian(const unsigned char *bytes, int begin, int end)
{
    std::uint64_t value = 0;
    for (int i = begin; i < end; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

}  // close unnamed namespace

std::ostream &Uuid::print(std::ostream &stream) const
{
    if (!stream.good()) {
        return stream;
    }
    const std::ios_base::fmtflags flags = stream.flags();
    const char                    fill  = stream.fill();

    // Exactly these flags: no base prefix, no upper case, whatever the
    // caller had set.
    stream.flags(std::ios_base::hex | std::ios_base::internal);
    stream.fill('0');
    stream << std::setw(8) << bigEndian(d_bytes, 0, 4) << '-'
           << std::setw(4) << bigEndian(d_bytes, 4, 6) << '-'
           << std::setw(4) << bigEndian(d_bytes, 6, 8) << '-'
           << std::setw(4) << bigEndian(d_bytes, 8, 10) << '-'
           << std::setw(12) << bigEndian(d_bytes, 10, 16);

    stream.flags(flags);
    stream.fill(fill);
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const Uuid &uuid)
{
    return uuid.print(stream);
}

}  // namespace kemb
