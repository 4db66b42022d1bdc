#include <kemde_crc32.h>

#include <kyrs_assert.h>

#include <array>

namespace kemde {
namespace {

constexpr std::array<unsigned int, 256> makeTable()
{
    std::array<unsigned int, 256> table{};
    for (unsigned int i = 0; i < 256; ++i) {
        unsigned int c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<unsigned int, 256> k_TABLE = makeTable();

inline unsigned int step(unsigned int value, unsigned char byte)
{
    return (value >> 8) ^ k_TABLE[(value ^ byte) & 0xFF];
}

}  // close unnamed namespace

void Crc32::update(const void *data, std::size_t length)
{
    KYRS_ASSERT(data || length == 0);
    const unsigned char *p     = static_cast<const unsigned char *>(data);
    unsigned int         value = d_value;

    // The odd leading bytes one by one, then four per turn: fewer loop
    // tests, same result as the plain byte-wise loop.
    for (std::size_t lead = length % 4; lead; --lead) {
        value = step(value, *p++);
    }
    for (std::size_t quads = length / 4; quads; --quads, p += 4) {
        value = step(value, p[0]);
        value = step(value, p[1]);
        value = step(value, p[2]);
        value = step(value, p[3]);
    }
    d_value = value;
}

}  // namespace kemde
