// Script base64 decoding ("base64Decode", `gaxa::Base64Util::decode` over
// `mefs::Base64Decoder`) of random text, checked against a small reference
// of the same rules: characters outside the alphabet and '=' are skipped;
// '=' only after 2 (then "==") or 3 characters of a group with zero
// left-over bits; nothing but skipped characters after the padding; no
// partial group without padding.  The decoder fed in random pieces must
// agree with the one-call decode, and what decodes must encode back to the
// same data characters.  A mismatch traps; no input may crash or hang.

#include <gaxa_base64util.h>

#include <mefs_base64decoder.h>

#include <kemb_base64encoder.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include "support/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fuzz_base64_decode {

namespace {

int sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The bytes of `text` by the rules, or nothing when it breaks them.
std::optional<std::string> reference(const std::string &text)
{
    std::string data;  // alphabet and '=' only
    for (unsigned char c : text) {
        if (c == '=' || sextet(c) >= 0) {
            data.push_back(char(c));
        }
    }
    const std::size_t pad = data.find('=');
    const std::size_t n   = pad == std::string::npos ? data.size() : pad;
    if (pad == std::string::npos ? n % 4 != 0
                                 : (n % 4 == 2 ? data.substr(pad) != "=="
                                    : n % 4 == 3 ? data.substr(pad) != "="
                                                 : true)) {
        return std::nullopt;
    }
    std::string   bytes;
    std::uint32_t bits = 0;
    int           have = 0;
    for (std::size_t i = 0; i < n; ++i) {
        bits = bits << 6 | std::uint32_t(sextet(data[i]));
        have += 6;
        if (have >= 8) {
            have -= 8;
            bytes.push_back(char(bits >> have & 0xFF));
        }
    }
    if ((bits & ((1u << have) - 1)) != 0) {
        return std::nullopt;  // left-over bits before the padding
    }
    return bytes;
}

// `decoder` fed `text` in pieces of the given sizes (cycled).
std::optional<std::string> pieces(const std::string          &text,
                                  const std::vector<std::size_t> &sizes)
{
    mefs::Base64Decoder decoder;
    std::string         bytes;
    std::vector<char>   out(text.size() + 1);
    std::size_t         at = 0, k = 0;
    while (at < text.size()) {
        const std::size_t n =
            std::min(text.size() - at, sizes.empty() ? text.size()
                                                     : sizes[k++ % sizes.size()]);
        int numOut = 0, numIn = 0;
        const int rc = decoder.convert(out.data(), &numOut, &numIn,
                                       text.data() + at, text.data() + at + n);
        FUZZ_CHECK(numOut >= 0 && std::size_t(numOut) <= n);
        if (rc != 0) {
            FUZZ_CHECK(rc == -1 && decoder.isError());
            return std::nullopt;
        }
        FUZZ_CHECK(std::size_t(numIn) == n);
        bytes.append(out.data(), std::size_t(numOut));
        at += n;
    }
    int numOut = -1;
    if (0 != decoder.endConvert(out.data(), &numOut)) {
        return std::nullopt;
    }
    FUZZ_CHECK(numOut == 0);
    return bytes;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput                in(data, size);
    std::vector<std::size_t> sizes;
    for (int i = in.takeInRange(0, 3); i > 0; --i) {
        sizes.push_back(std::size_t(in.takeInRange(1, 9)));
    }
    const std::string text = in.takeRest();

    const std::optional<std::string> expected = reference(text);
    kemd::ManagedDatum               result;
    gaxa::Base64Util::decode(&result, text);
    const kemd::Datum &value = result.datum();
    if (!expected) {
        FUZZ_CHECK(value.type() == kemd::Datum::e_ERROR);
        FUZZ_CHECK(value.theError().code() == 1);
        FUZZ_CHECK(value.theError().message() == "Base64 Decoding error");
    }
    else {
        FUZZ_CHECK(value.type() == kemd::Datum::e_ARRAY);
        const kemd::DatumArrayRef array = value.theArray();
        FUZZ_CHECK(std::size_t(array.length()) == expected->size());
        for (std::size_t i = 0; i < expected->size(); ++i) {
            const kemd::Datum &element = array[int(i)];
            FUZZ_CHECK(element.type() == kemd::Datum::e_INTEGER);
            FUZZ_CHECK(element.theInteger()
                       == int(static_cast<signed char>((*expected)[i])));
        }
        // Encoding the bytes again gives the data characters back.
        std::string filtered;
        for (unsigned char c : text) {
            if (c == '=' || sextet(c) >= 0) {
                filtered.push_back(char(c));
            }
        }
        const kemb::Base64Encoder encoder;
        std::string encoded(encoder.encodedLength(expected->size()), '\0');
        encoder.encode(encoded.data(), expected->data(), expected->size());
        FUZZ_CHECK(encoded == filtered);
    }
    FUZZ_CHECK(pieces(text, sizes) == expected);
    return 0;
}

}  // namespace fuzz_base64_decode
