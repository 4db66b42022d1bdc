// The clipboard utility's readers of clipboard blocks: random DIB blocks
// (headers with random sizes, bit counts, colour counts and compressions)
// through the DIB-to-BMP layout, and random text blocks (CF_TEXT and
// CF_UNICODETEXT without a NUL, odd lengths, lone surrogates) through the
// text reader.  Nothing may crash or read past the block; a layout that is
// accepted places its pixels inside the block and writes the fixed header
// fields; a text read stays within the block, and UTF-16 read back
// converts to the same units.

#include <vusa_win32clipboardutil.h>

#include <fuzz_input.h>

#include <kemb_charconvertutf16.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz_vusa_clipboard_dib {

namespace {

void putWord(std::vector<unsigned char> *bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        (*bytes)[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint32_t word(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

void dib(FuzzInput *in)
{
    static const int k_BITS[] = {0, 1, 2, 4, 8, 16, 24, 32, 64, 255};
    const std::size_t size = std::size_t(in->takeInRange(0, 1200));
    // Exactly `size` bytes on the heap, so that a read past them is seen.
    std::vector<unsigned char> block(size);
    const std::string          random = in->takeBytes(size);
    if (!random.empty()) {
        std::memcpy(block.data(), random.data(), random.size());
    }
    if (size >= 40 && in->takeBool()) {
        // A plausible header with random claims.
        block[14] = static_cast<unsigned char>(k_BITS[in->takeInRange(0, 9)]);
        block[15] = 0;
        putWord(&block, 16, std::uint32_t(in->takeInRange(0, 4)));
        putWord(&block, 20, in->takeBool() ? std::uint32_t(in->takeInRange(0, 1200))
                                           : in->takeIntegral<std::uint32_t>());
        putWord(&block, 32, in->takeBool() ? std::uint32_t(in->takeInRange(0, 300))
                                           : in->takeIntegral<std::uint32_t>());
    }
    unsigned char header[54];
    std::size_t   pixels = 0, count = 0;
    if (!vusa::Win32ClipboardUtil::bmpLayout(header, &pixels, &count, block.data(), block.size())) {
        return;
    }
    FUZZ_CHECK(size >= 40);
    FUZZ_CHECK(pixels >= 40 && pixels <= size && count <= size - pixels);
    FUZZ_CHECK(count == word(block.data() + 20));
    FUZZ_CHECK(header[0] == 'B' && header[1] == 'M' && word(header + 2) == 0 && word(header + 10) == 54);
    FUZZ_CHECK(word(header + 14) == 40 && word(header + 30) == 0 && word(header + 34) == 0);
    FUZZ_CHECK(word(header + 18) == word(block.data() + 4) && word(header + 22) == word(block.data() + 8));
    // The pixels are readable to their end.
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += block[pixels + i];
    }
    (void)sum;
}

void text(FuzzInput *in)
{
    const unsigned int format = in->takeBool() ? 1u : (in->takeBool() ? 13u : unsigned(in->takeInRange(0, 20)));
    const std::size_t  size   = std::size_t(in->takeInRange(0, 64));
    std::vector<char>  block(size);
    const std::string  random = in->takeBytes(size);
    if (!random.empty()) {
        std::memcpy(block.data(), random.data(), random.size());
    }
    std::string result;
    const bool  read = vusa::Win32ClipboardUtil::readText(&result, format, block.data(), block.size());
    if (format != 1 && format != 13) {
        FUZZ_CHECK(!read);
        return;
    }
    if (format == 1) {
        FUZZ_CHECK(read && result.size() <= size && result.find('\0') == std::string::npos);
        FUZZ_CHECK(result.empty() || std::memcmp(result.data(), block.data(), result.size()) == 0);
        return;
    }
    if (!read) {
        return;  // a lone surrogate
    }
    std::u16string back;
    FUZZ_CHECK(kemb::CharConvertUtf16::utf8ToUtf16(&back, result) == 0);
    FUZZ_CHECK(back.size() * 2 <= size);
    FUZZ_CHECK(back.empty() || std::memcmp(back.data(), block.data(), back.size() * 2) == 0);
}

}  // close unnamed namespace

}  // namespace fuzz_vusa_clipboard_dib

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace fuzz_vusa_clipboard_dib;
    FuzzInput in(data, size);
    while (in.remaining() > 0) {
        if (in.takeBool()) {
            dib(&in);
        }
        else {
            text(&in);
        }
    }
    return 0;
}
