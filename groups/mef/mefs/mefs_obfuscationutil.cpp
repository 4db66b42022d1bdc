#include <mefs_obfuscationutil.h>


#include <kemma_localsequentialallocator.h>

#include <array>
#include <cstdint>
#include <memory_resource>
#include <ostream>
#include <string>
#include <vector>

namespace mefs {
namespace {

const char k_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The substitution of format version 0: an affine permutation of the byte
// values (167 is odd, so every byte has exactly one image).  Files written
// with it can only be read back with it: never change it.
constexpr unsigned char substitute(unsigned char byte)
{
    return static_cast<unsigned char>((byte * 167u + 91u) & 0xFFu);
}

// The inverse table of version 0, built once.
const std::array<unsigned char, 256> &inverseTable()
{
    static const std::array<unsigned char, 256> s_inverse = [] {
        std::array<unsigned char, 256> inverse{};
        for (unsigned b = 0; b < 256; ++b) {
            inverse[substitute(static_cast<unsigned char>(b))] =
                static_cast<unsigned char>(b);
        }
        return inverse;
    }();
    return s_inverse;
}

int decodeChar(char c)
{
    if ('A' <= c && c <= 'Z') return c - 'A';
    if ('a' <= c && c <= 'z') return c - 'a' + 26;
    if ('0' <= c && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'
        || c == '\r';
}

// Standard base64 with '=' padding; white space is skipped.  False for any
// other character outside the alphabet or wrong padding.
bool decodeBase64(std::pmr::vector<unsigned char> *out, std::string_view text)
{
    unsigned quantum = 0;
    int      count   = 0;   // characters of the current group
    int      padding = 0;
    for (char c : text) {
        if (isSpace(c)) {
            continue;
        }
        if (c == '=') {
            // Padding completes a group of 2 or 3 characters, then only
            // more padding (to 4) and white space may follow.
            if (count < 2 || count + padding >= 4) {
                return false;
            }
            ++padding;
            continue;
        }
        const int value = decodeChar(c);
        if (value < 0 || padding) {
            return false;
        }
        quantum = (quantum << 6) | unsigned(value);
        if (++count == 4) {
            out->push_back(static_cast<unsigned char>(quantum >> 16));
            out->push_back(static_cast<unsigned char>(quantum >> 8));
            out->push_back(static_cast<unsigned char>(quantum));
            quantum = 0;
            count   = 0;
        }
    }
    if (count == 0) {
        return padding == 0;
    }
    if (count == 1 || count + padding != 4) {
        return false;
    }
    if (count == 2) {
        if (quantum & 0xF) {
            return false;  // bits that no byte holds must be zero
        }
        out->push_back(static_cast<unsigned char>(quantum >> 4));
    }
    else {
        if (quantum & 0x3) {
            return false;
        }
        out->push_back(static_cast<unsigned char>(quantum >> 10));
        out->push_back(static_cast<unsigned char>(quantum >> 2));
    }
    return true;
}

}  // close unnamed namespace

int ObfuscationUtil::obfuscate(std::ostream &stream, std::string_view text)
{
    kemma::LocalSequentialAllocator<1024> scratch;
    std::pmr::string bytes(&scratch);
    bytes.reserve(text.size() + 1);
    bytes.push_back('\0');  // format version
    for (char c : text) {
        bytes.push_back(static_cast<char>(
                               substitute(static_cast<unsigned char>(c))));
    }
    std::pmr::string line(&scratch);
    line.reserve((bytes.size() + 2) / 3 * 4 + 1);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned q = (unsigned(static_cast<unsigned char>(bytes[i])) << 16)
                         | (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8)
                         | unsigned(static_cast<unsigned char>(bytes[i + 2]));
        line.push_back(k_ALPHABET[(q >> 18) & 63]);
        line.push_back(k_ALPHABET[(q >> 12) & 63]);
        line.push_back(k_ALPHABET[(q >> 6) & 63]);
        line.push_back(k_ALPHABET[q & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest) {
        unsigned q = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) {
            q |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        line.push_back(k_ALPHABET[(q >> 18) & 63]);
        line.push_back(k_ALPHABET[(q >> 12) & 63]);
        line.push_back(rest == 2 ? k_ALPHABET[(q >> 6) & 63] : '=');
        line.push_back('=');
    }
    line.push_back('\n');
    stream.write(line.data(), std::streamsize(line.size()));
    return 0;
}

int ObfuscationUtil::deobfuscate(std::ostream &stream, std::string_view line)
{
    kemma::LocalSequentialAllocator<1024> scratch;
    std::pmr::vector<unsigned char> bytes(&scratch);
    bytes.reserve(line.size() / 4 * 3 + 3);
    if (!decodeBase64(&bytes, line)) {
        return -1;
    }
    if (bytes.empty()) {
        return -2;
    }
    if (bytes[0] != 0) {
        return -3;
    }
    const std::array<unsigned char, 256> &inverse = inverseTable();
    std::pmr::string text(&scratch);
    text.reserve(bytes.size() - 1);
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        text.push_back(static_cast<char>(inverse[bytes[i]]));
    }
    stream.write(text.data(), std::streamsize(text.size()));
    return 0;
}

}  // namespace mefs
