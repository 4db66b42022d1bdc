#include <ephu_stringutil.h>

#include <kemb_charconvertutf16.h>
#include <kivl_log.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace ephu {

namespace {

// The length in units of a NUL-terminated UTF-16 text.
std::size_t lengthOf(const char16_t *text)
{
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

void logFailure(int status, int capacity, int bytes, int units,
                const char *text)
{
    KIVL_LOG_SET_CATEGORY("sohl.stringconversionutil.cvtstrutf16toutf8");
    switch (status) {
      case 1:
        KIVL_LOGF_ERROR("One or more input chars are invalid: "
                        "numShortsWritten=%d, numCharsWritten = %d, "
                        "destination = \"%s\".",
                        bytes, units, text);
        break;
      case 2:
        KIVL_LOGF_ERROR("destinationCapacity(%d) < lenOfStringToCvt+NullTerm "
                        "numShortsWritten = %d, numCharsWritten = %d, "
                        "destination = \"%s\").",
                        capacity, bytes, units, text);
        break;
      default:
        KIVL_LOGF_ERROR("Some input chars are invalid and the destination "
                        "capacity(%d) is too small: numShortsWritten = %d, "
                        "numCharsWritten = %d, destination = \"%s\".",
                        capacity, bytes, units, text);
        break;
    }
}

}  // namespace

int StringUtil::utf16ToUtf8(std::string    *result,
                            const char16_t *utf16,
                            int             lengthHint)
{
    const std::size_t length = lengthOf(utf16);
    const std::size_t basis  = lengthHint > 0
                                   ? static_cast<std::size_t>(lengthHint)
                                   : length;
    std::vector<char> buffer(basis * 4 + 4);
    std::size_t       bytes = 0;
    std::size_t       units = 0;
    const int status = kemb::CharConvertUtf16::utf16ToUtf8(
        buffer.data(), buffer.size(), std::u16string_view(utf16, length),
        &bytes, &units);
    result->assign(buffer.data());
    if (status != 0) {
        logFailure(status, static_cast<int>(buffer.size()),
                   static_cast<int>(bytes), static_cast<int>(units),
                   result->c_str());
    }
    return status;
}

void StringUtil::toHexString(std::string *result, const unsigned char *bytes)
{
    static const char k_DIGITS[] = "0123456789abcdef";
    result->clear();
    for (int i = 0; i < 16; ++i) {
        result->push_back(k_DIGITS[bytes[i] >> 4]);
        result->push_back(k_DIGITS[bytes[i] & 0xF]);
    }
}

void StringUtil::toBase64Url(std::string *result, const unsigned char *bytes)
{
    static const char k_ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    result->clear();
    // Five whole groups of three bytes, then the sixteenth byte alone: two
    // characters, the padding dropped.
    for (int i = 0; i < 15; i += 3) {
        const unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) |
                               bytes[i + 2];
        result->push_back(k_ALPHABET[(group >> 18) & 63]);
        result->push_back(k_ALPHABET[(group >> 12) & 63]);
        result->push_back(k_ALPHABET[(group >> 6) & 63]);
        result->push_back(k_ALPHABET[group & 63]);
    }
    result->push_back(k_ALPHABET[bytes[15] >> 2]);
    result->push_back(k_ALPHABET[(bytes[15] & 3) << 4]);
}

}  // namespace ephu
