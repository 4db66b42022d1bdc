/*
 * Builds each byte from two digits, keeping the first in `high` until the second arrives.
 */
#include <mefbsn_testbytes.h>

namespace mefbsn {

std::string TestBytes::fromHex(std::string_view text)
{
    std::string bytes;
    int         high = -1;
    for (char c : text) {
        if (c == ' ') {
            continue;
        }
        // Setting bit 0x20 lowers a letter: 'C' becomes 'c', giving 12.
        const int nibble = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = nibble;
        }
        else {
            bytes.push_back(char(high << 4 | nibble));
            high = -1;
        }
    }
    return bytes;
}

}  // namespace mefbsn
