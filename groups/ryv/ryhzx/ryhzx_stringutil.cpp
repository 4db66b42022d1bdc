#include <ryhzx_stringutil.h>

#include <ryhzx_mathutil.h>

#include <ryhzx_string.h>
#include <ryhzx_stringstore.h>

#include <kemb_stringutil.h>

#include <kyrs_assert.h>

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ryhzx {

namespace {

// Below this magnitude and from the next one on, numbers are written in
// scientific form.
constexpr double k_SCIENTIFIC_BELOW = 1e-4;
constexpr double k_SCIENTIFIC_FROM  = 1e11;

// `x` as C's "%.<precision>f" writes it in the "C" locale, into `buffer`
// (`size` bytes, not terminated); returns the length.
std::size_t printFixed(char *buffer, std::size_t size, double x, int precision)
{
    const std::to_chars_result r = std::to_chars(
        buffer, buffer + size, x, std::chars_format::fixed, precision);
    KYRS_ASSERT(r.ec == std::errc());
    return std::size_t(r.ptr - buffer);
}

// The blanks that `trimBlanks` removes.
bool isBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The scientific form of `x` (d = |x| finite and not 0) into `buffer`.
std::size_t formatScientific(char *buffer, double x, double d)
{
    const int   e = int(std::floor(std::log10(d)));
    std::size_t n = 0;
    if (x < 0) {
        buffer[n++] = '-';
    }
    char        mantissa[32];
    std::size_t length =
        printFixed(mantissa, sizeof mantissa, d * std::pow(10.0, -e), 5);
    StringUtil::stripTrailingZeros(mantissa, &length);
    std::memcpy(buffer + n, mantissa, length);
    n += length;
    buffer[n++] = 'E';
    n += std::size_t(std::snprintf(buffer + n, 8, "%+.2d", e));
    return n;
}

// The fixed form of `x` (d = |x| between the scientific bounds, with a
// fraction) into `buffer`.
std::size_t formatFixed(char *buffer, double x, double d)
{
    const double rounded = MathUtil::roundToSignificant(d, d >= 1e10 ? 11 : 10);
    std::size_t  n       = 0;
    if (x < 0) {
        buffer[n++] = '-';
    }
    // "%-11.9f" cut to 12 characters: nine decimals, blanks up to 11.
    char        digits[32];
    std::size_t length = printFixed(digits, sizeof digits, rounded, 9);
    for (; length < 11; ++length) {
        digits[length] = ' ';
    }
    length = length < 12 ? length : 12;
    std::memcpy(buffer + n, digits, length);
    n += length;
    StringUtil::stripTrailingZeros(buffer, &n);
    return n;
}

}  // close unnamed namespace

std::size_t StringUtil::formatNumber(char *buffer, double x)
{
    const double d = std::fabs(x);
    if (d == 0) {
        buffer[0] = '0';
        return 1;
    }
    if (std::isnan(x) || d > DBL_MAX) {
        // "%f" of these: "nan", "-nan", "inf", "-inf".
        const std::size_t n = std::signbit(x) ? 1 : 0;
        buffer[0]           = '-';
        std::memcpy(buffer + n, std::isnan(x) ? "nan" : "inf", 3);
        return n + 3;
    }
    if (d >= k_SCIENTIFIC_FROM || d < k_SCIENTIFIC_BELOW) {
        return formatScientific(buffer, x, d);
    }
    if (std::floor(d) == std::ceil(d)) {
        return printFixed(buffer, k_MAX_NUMBER_TEXT, x, 0);
    }
    return formatFixed(buffer, x, d);
}

void StringUtil::formatNumber(ryhzx::string             *result,
                              ryhzx::RuntimeStringStore *store,
                              double                     x)
{
    char              buffer[k_MAX_NUMBER_TEXT];
    const std::size_t length = formatNumber(buffer, x);
    result->reset(store->createString(buffer, length));
}

void StringUtil::stripTrailingZeros(const char *text, std::size_t *length)
{
    const std::string_view view(text, *length);
    if (view.find('.') == std::string_view::npos
        || view.find('e') != std::string_view::npos) {
        return;
    }
    std::size_t n = *length;
    while (n > 1 && (text[n - 1] == '0' || text[n - 1] == ' ')) {
        --n;
    }
    if (n > 1 && text[n - 1] == '.') {
        --n;
    }
    *length = n;
}

void StringUtil::trimBlanks(ryhzx::string *text)
{
    const char *begin = text->data();
    const char *end   = begin + text->length();
    while (begin != end && isBlank(*begin)) {
        ++begin;
    }
    while (end != begin && isBlank(end[-1])) {
        --end;
    }
    if (std::size_t(end - begin) != text->length()) {
        text->assign(begin, end, text->rep());
    }
}

std::string_view StringUtil::trimSpace(std::string_view text)
{
    const char *begin = text.data();
    const char *end   = begin + text.size();
    kemb::StringUtil::trim(begin, end);
    return std::string_view(begin, std::size_t(end - begin));
}

}  // namespace ryhzx
