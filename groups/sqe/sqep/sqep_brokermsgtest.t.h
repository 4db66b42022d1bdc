#ifndef INCLUDED_SQEP_BROKERMSGTEST_T
#define INCLUDED_SQEP_BROKERMSGTEST_T

// Test support shared by the tests of this package (not part of the
// library): the printed text of a value, and octets written as and read
// from hexadecimal text ("30 80 00 00").

#include <cstdio>
#include <sstream>
#include <string>

namespace sqep_test {

// `value.print(stream, level, spacesPerLevel)` as a string.
template <class TYPE>
std::string printed(const TYPE &value, int level = 0, int spacesPerLevel = -1)
{
    std::ostringstream out;
    value.print(out, level, spacesPerLevel);
    return out.str();
}

// The octets of `text`: pairs of hexadecimal digits, spaces ignored.
inline std::string octets(const std::string &text)
{
    std::string result;
    unsigned    byte   = 0;
    int         digits = 0;
    for (char c : text) {
        if (c == ' ') {
            continue;
        }
        const unsigned v =
            c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        byte = byte * 16 + v;
        if (++digits == 2) {
            result.push_back(char(byte));
            byte   = 0;
            digits = 0;
        }
    }
    return result;
}

// `bytes` as upper-case hexadecimal pairs separated by spaces.
inline std::string hex(const std::string &bytes)
{
    std::string result;
    char        pair[4];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", c);
        if (!result.empty()) {
            result += ' ';
        }
        result += pair;
    }
    return result;
}

}  // namespace sqep_test

#endif
