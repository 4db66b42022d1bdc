// Numeric IPv4 address texts from scripts (gaxa::ResolveUtilAdapter's
// "isValidAddress"), checked against an independent reading: the system's
// `inet_aton`, which accepts the classic forms, and a table of the forms of
// the all-ones address, which the adapter must tell apart from the
// system's error value on its own.  A text holding a NUL is never valid.
//
// Input: the text itself.

#include <fuzz_input.h>

#include <gaxa_resolveutiladapter.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>

namespace fuzz_ipv4_address_text {

namespace {

// Reads `part` whole as an unsigned number in the base its prefix gives
// ("0x"/"0X" hexadecimal, "0" octal, else decimal); false for anything
// else or a value above 32 bits.
bool readPart(std::string_view part, std::uint64_t *value)
{
    if (part.empty() || part[0] < '0' || part[0] > '9') {
        return false;
    }
    int         base  = 10;
    std::size_t start = 0;
    if (part.size() > 1 && part[0] == '0') {
        if (part[1] == 'x' || part[1] == 'X') {
            base  = 16;
            start = 2;
        }
        else {
            base  = 8;
            start = 1;
        }
    }
    std::uint64_t result = 0;
    for (std::size_t i = start; i < part.size(); ++i) {
        const char c     = part[i];
        int        digit = 99;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        }
        else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        }
        else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit >= base) {
            return false;
        }
        result = result * base + digit;
        if (result > 0xffffffffu) {
            return false;
        }
    }
    *value = result;
    return true;
}

// Whether `text` is the all-ones address in one of the classic forms.
bool isAllOnesForm(std::string_view text)
{
    static const std::uint64_t k_FORMS[4][4] = {
        {4294967295u},
        {255, 16777215},
        {255, 255, 65535},
        {255, 255, 255, 255},
    };
    std::vector<std::string_view> parts;
    std::size_t                   start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot - start));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (parts.size() > 4) {
        return false;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::uint64_t value = 0;
        if (!readPart(parts[i], &value)
            || value != k_FORMS[parts.size() - 1][i]) {
            return false;
        }
    }
    return true;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const bool             valid = gaxa::ResolveUtilAdapter::isValidAddress(text);

    bool expected = false;
    if (text.find('\0') == std::string_view::npos) {
        const std::string copy(text);
        in_addr           address;
        if (::inet_aton(copy.c_str(), &address) != 0) {
            // The all-ones value also stands for "not an address" in the
            // classic reader, so only its exact forms count.
            expected = address.s_addr != INADDR_NONE || isAllOnesForm(text);
        }
    }
    FUZZ_CHECK(valid == expected);
    return 0;
}

}  // namespace fuzz_ipv4_address_text
