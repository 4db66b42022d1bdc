// The login helpers' layouts and flashing pattern over script texts and
// numbers of any kind: the blocks keep their sizes and fields (each text
// cut to its field, spaces after it, numbers as their low bytes), and the
// flashing pattern is 96 levels, each step one level on for a 0 bit and
// two for a 1 bit of the word.  A credential call with a random
// certificate text must fail cleanly or give Base64.  A violation traps;
// no input may crash or hang.

#include <gawu_loginutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include "support/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace fuzz_gawu_loginutil {

namespace {

// Whether `block` holds `text` cut to `width` at `at`, spaces after it.
bool holds(const std::vector<unsigned char> &block, int at, const std::string &text, int width)
{
    for (int i = 0; i < width; ++i) {
        const unsigned char want = std::size_t(i) < text.size()
                                       ? static_cast<unsigned char>(text[std::size_t(i)])
                                       : 0x20;
        if (block[std::size_t(at + i)] != want) {
            return false;
        }
    }
    return true;
}

bool holdsNumbers(const std::vector<unsigned char> &block, int at, const std::pmr::vector<int> &numbers)
{
    for (int i = 0; i < 16; ++i) {
        const unsigned char want = std::size_t(i) < numbers.size()
                                       ? static_cast<unsigned char>(numbers[std::size_t(i)] & 0xFF)
                                       : 0x20;
        if (block[std::size_t(at + i)] != want) {
            return false;
        }
    }
    return true;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    std::string texts[4];
    for (std::string &text : texts) {
        text = in.takeUntil('\0');
    }
    std::pmr::vector<int> numbers;
    const int count = in.takeInRange(0, 24);
    for (int i = 0; i < count; ++i) {
        numbers.push_back(in.takeIntegral<int>());
    }
    const std::string certificate = in.takeRest();

    const std::vector<unsigned char> login =
        gawu::LoginUtil::loginBlock(texts[0], texts[1], numbers);
    FUZZ_CHECK(login.size() == 48);
    FUZZ_CHECK(holds(login, 0, texts[0], 16) && holds(login, 16, texts[1], 16));
    FUZZ_CHECK(holdsNumbers(login, 32, numbers));

    const std::vector<unsigned char> ovalink =
        gawu::LoginUtil::ovalinkBlock(texts[0], texts[1], texts[2], texts[3], numbers);
    FUZZ_CHECK(ovalink.size() == 70);
    FUZZ_CHECK(holds(ovalink, 0, texts[0], 6) && holds(ovalink, 6, texts[2], 16));
    FUZZ_CHECK(holds(ovalink, 22, texts[3], 16) && holds(ovalink, 38, texts[1], 16));
    FUZZ_CHECK(holdsNumbers(ovalink, 54, numbers));

    const std::uint32_t    word   = gawu::LoginUtil::flashWord(texts[0]);
    const std::vector<int> levels = gawu::LoginUtil::getPovaFlasher(texts[0]);
    FUZZ_CHECK(levels.size() == 96);
    int previous = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const int step = ((levels[i] - previous) / 3 + 3) % 3;
        FUZZ_CHECK(levels[i] % 3 == 0 && levels[i] >= 0 && levels[i] <= 6);
        FUZZ_CHECK(step == int((word >> (i % 32)) & 1u) + 1);
        previous = levels[i];
    }

    kemd::ManagedDatum result;
    gawu::LoginUtil::prepareLoginCredentials(&result, texts[0], texts[1], numbers, certificate);
    const int type = result.datum().type();
    FUZZ_CHECK(type == kemd::Datum::e_STRING || type == kemd::Datum::e_ERROR);
    return 0;
}

}  // namespace fuzz_gawu_loginutil
