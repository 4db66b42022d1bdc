#include <mefs_obfuscationutil.h>

#include <kemb_base64encoder.h>
#include <kemb_base64parser.h>
#include <kemma_localsequentialallocator.h>

#include <array>
#include <cstdint>
#include <memory_resource>
#include <ostream>
#include <string>
#include <vector>

namespace mefs {
namespace {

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
    const kemb::Base64Encoder encoder;  // one line, no breaks
    std::pmr::string line(encoder.encodedLength(bytes.size()), '\0', &scratch);
    encoder.encode(line.data(), bytes.data(), bytes.size());
    line.push_back('\n');
    stream.write(line.data(), std::streamsize(line.size()));
    return 0;
}

int ObfuscationUtil::deobfuscate(std::ostream &stream, std::string_view line)
{
    kemma::LocalSequentialAllocator<1024> scratch;
    std::pmr::vector<unsigned char> bytes(&scratch);
    bytes.reserve(line.size() / 4 * 3 + 3);
    kemb::Base64Parser<std::pmr::vector<unsigned char>> parser;
    parser.beginParse(&bytes);
    if (0 != parser.pushCharacters(line.data(), line.data() + line.size())
        || 0 != parser.endParse()) {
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
