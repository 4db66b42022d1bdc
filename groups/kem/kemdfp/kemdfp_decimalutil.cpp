/*
 * Turns text into decimal64 values and sorts values into the <cmath> categories, leaving the
 * decoding itself to `DecimalCore`. The pointer overloads assert and forward to the `string_view`
 * ones, where a NaN from the parser is checked against the spelling of the text before anything is
 * stored.
 */
#include <kemdfp_decimalutil.h>

#include <kemdfp_decimalcore.h>
#include <kyrs_assert.h>

#include <cmath>
#include <cstring>

namespace kemdfp {

namespace {

// `word` must be lower case, since only `text` is folded, and only its ASCII letters.
bool equalsNoCase(std::string_view text, const char *word)
{
    const std::size_t n = std::strlen(word);
    if (text.size() != n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = char(c + ('a' - 'A'));
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

bool isNan(Decimal64 x)
{
    // The five bits below the sign are all ones for a NaN of either kind; an infinity, 0x78 in the
    // top byte, has the last one clear.
    return (x.raw() & 0x7C00000000000000ULL) == 0x7C00000000000000ULL;
}

}  // close unnamed namespace

int DecimalUtil::parseDecimal64(Decimal64 *result, const char *text)
{
    KYRS_ASSERT(text);
    return parseDecimal64(result, std::string_view(text));
}

int DecimalUtil::parseDecimal64(Decimal64 *result, std::string_view text)
{
    KYRS_ASSERT(result);
    unsigned        flags = 0;
    const Decimal64 value =
        DecimalCore::parse(text.data(), text.data() + text.size(), &flags);
    // The parser answers malformed text with a NaN: only a NaN that was
    // spelled out is a value.
    if (isNan(value) && !isNanText(text)) {
        return -1;
    }
    *result = value;
    return 0;
}

bool DecimalUtil::isNanText(const char *text)
{
    KYRS_ASSERT(text);
    return isNanText(std::string_view(text));
}

bool DecimalUtil::isNanText(std::string_view text)
{
    return equalsNoCase(text, "nan") || equalsNoCase(text, "snan");
}

int DecimalUtil::classify(Decimal64 x)
{
    switch (DecimalCore::ieeeClass(x)) {
      case 0:
      case 1:
        return FP_NAN;
      case 2:
      case 9:
        return FP_INFINITE;
      case 4:
      case 7:
        return FP_SUBNORMAL;
      case 5:
      case 6:
        return FP_ZERO;
      default:
        return FP_NORMAL;
    }
}

}  // namespace kemdfp
