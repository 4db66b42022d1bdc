#include <kemb_utf8util.h>

#include <cstdint>

namespace kemb {
namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Length of the valid sequence at `p` (before `end`), or 0 when it is
// invalid.
std::size_t validSequenceLength(const unsigned char *p,
                                const unsigned char *end)
{
    const unsigned char lead = *p;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t   length;
    std::uint32_t value;
    std::uint32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length  = 2;
        value   = lead & 0x1F;
        minimum = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0) {
        length  = 3;
        value   = lead & 0x0F;
        minimum = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0) {
        length  = 4;
        value   = lead & 0x07;
        minimum = 0x10000;
    }
    else {
        return 0;
    }
    if (std::size_t(end - p) < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(p[i])) {
            return 0;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF
     || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // close unnamed namespace

std::ptrdiff_t Utf8Util::numCharactersIfValid(const char       **invalid,
                                              std::string_view   text)
{
    const unsigned char *begin = reinterpret_cast<const unsigned char *>(
                                                                text.data());
    const unsigned char *end   = begin + text.size();
    std::ptrdiff_t       count = 0;
    for (const unsigned char *p = begin; p < end; ++count) {
        const std::size_t length = validSequenceLength(p, end);
        if (!length) {
            if (invalid) {
                *invalid = text.data() + (p - begin);
            }
            return -1;
        }
        p += length;
    }
    return count;
}

bool Utf8Util::isValid(std::string_view text)
{
    return numCharactersIfValid(nullptr, text) >= 0;
}

std::size_t Utf8Util::numCharactersRaw(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        i += lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3 : 4;
    }
    return count;
}

}  // namespace kemb
