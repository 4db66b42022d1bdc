/*
 * Shows the part after the integer digits as a simple fraction: a special character, " a/b", or
 * one of '+', '2' and '6'. parse() reads the denominator and the letter flags; format() takes the
 * nearest numerator, reduces it and picks the form. With e, inexact values go to a decimal
 * formatter that parse() creates whenever e is accepted, so format() uses that pointer without a
 * test. value is set to the rounded number, which may carry into the integer part.
 */
#include <numformat_fractionrightformatter.h>

#include <numformat_decimalrightformatter.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <ostream>

namespace NumFormat {
namespace {

// Writes the UTF-8 encoding of `codePoint` (below 0x10000); returns its
// length.
int putUtf8(char *out, unsigned int codePoint)
{
    // UTF-8 puts 7 bits in one byte, 11 in two and 16 in three, high bits first: 0xBD becomes C2
    // BD, and 0x215B becomes E2 85 9B.
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
}

// The fraction character of k/64 (1 <= k <= 63) into `out`; its length.
int fractionCharacter(char *out, int k, bool utf8)
{
    if (!utf8) {
        out[0] = static_cast<char>(0x80 + k - 1);
        return 1;
    }
    static const unsigned int k_EIGHTHS[] = {0x215B, 0x00BC, 0x215C, 0x00BD,
                                             0x215D, 0x00BE, 0x215E};
    // Multiples of 8 are ordinary Unicode characters, k = 16 taking entry 1, 0x00BC. The others
    // lie in the private use area, so they show properly only in a font that defines them.
    return putUtf8(out, k % 8 == 0 ? k_EIGHTHS[k / 8 - 1]
                                   : 0xE080u + static_cast<unsigned>(k) - 1);
}

const char *boolText(bool value)
{
    return value ? "true" : "false";
}

}  // close unnamed namespace

FractionRightFormatter::FractionRightFormatter(std::string_view spec,
                                               bool             utf8)
: RightFormatter(utf8)
, d_denominator(32)
, d_plain(false)
, d_half(false)
, d_quarters(false)
, d_exact(false)
{
    // parse() only switches flags on, so it needs them false beforehand.
    d_valid = parse(spec);
}

FractionRightFormatter::~FractionRightFormatter() = default;

bool FractionRightFormatter::parse(std::string_view spec)
{
    if (spec.empty() || spec[0] != 'f') {
        return false;
    }
    std::size_t i           = 1;
    const int   denominator = readCount(spec, &i);
    d_denominator = denominator < 0 ? 32 : denominator;
    for (; i < spec.size() && spec[i] != '/'; ++i) {
        bool *flag;
        switch (spec[i]) {
          case 'e': flag = &d_exact;    break;
          case 'h': flag = &d_half;     break;
          case 'p': flag = &d_plain;    break;
          case 'q': flag = &d_quarters; break;
          default:  return false;
        }
        if (*flag) {
            return false;   // each letter once
        }
        *flag = true;
    }
    // Checked after the letters, since 128 and 256 depend on p having been seen.
    switch (d_denominator) {
      case 2: case 4: case 8: case 16: case 32: case 64: break;
      case 128: case 256:
        if (!d_plain) {
            return false;   // no characters for these
        }
        break;
      default: return false;
    }
    if (i < spec.size()) {   // "/" and a decimal spec
        if (!d_exact) {
            return false;
        }
        d_decimal_p = std::make_unique<DecimalRightFormatter>(
            spec.substr(i + 1), d_utf8);
        return d_decimal_p->isValid();
    }
    // A bare e still needs somewhere to send inexact values; this spec shows no places.
    if (d_exact) {
        d_decimal_p = std::make_unique<DecimalRightFormatter>("d0.0", d_utf8);
    }
    return true;
}

bool FractionRightFormatter::format(char   *text,
                                    int    &length,
                                    int    &displayWidth,
                                    double &value,
                                    int     capacity) const
{
    const double fraction    = value - std::floor(value);
    const int    denominator = d_denominator;
    const int    nearest     = nearestNumerator(fraction, denominator);

    if (d_exact && !isExact(nearest, denominator, fraction)) {
        return d_decimal_p->format(text, length, displayWidth, value,
                                   capacity);
    }

    char buffer[32];
    int  n     = 0;
    int  width = 0;
    // Both ends give empty text but still set value: 1.99 in 32nds has nearest 32, so the result
    // is no text and the value 2.
    if (nearest != 0 && nearest != denominator) {
        const int divisor = std::gcd(nearest, denominator);
        const int a       = nearest / divisor;
        const int b       = denominator / divisor;
        if (d_half && a == 1 && b == 2) {
            buffer[n++] = '+';
        }
        else if (d_quarters && b == 4) {
            // A reduced quarter is 1/4 or 3/4, that is 2/8 or 6/8.
            buffer[n++] = a == 1 ? '2' : '6';
        }
        else if (d_plain) {
            n = std::snprintf(buffer, sizeof buffer, " %d/%d", a, b);
        }
        else if (64 % b == 0) {
            // Characters are numbered in 64ths: 3/32 becomes 6. The display width is set to 2
            // whatever the byte count.
            n     = fractionCharacter(buffer, a * 64 / b, d_utf8);
            width = 2;
        }
        else {
            return false;   // no character for it
        }
        if (width == 0) {
            width = n;
        }
        if (capacity < n + 1) {
            return false;
        }
    }
    else if (capacity < 1) {
        return false;
    }
    // Nothing is written before this point on the fraction path, so a failed capacity test leaves
    // the arguments unchanged.
    std::memcpy(text, buffer, static_cast<std::size_t>(n));
    text[n]      = '\0';
    length       = n;
    displayWidth = width;
    value = std::floor(value) + static_cast<double>(nearest) / denominator;
    return true;
}

void FractionRightFormatter::describe(std::ostream &stream) const
{
    stream << "Simple Fraction Right Formatter:\n"
           << "  Denominator: " << d_denominator << '\n'
           << "  No special chars: " << boolText(d_plain) << '\n'
           << "  Show half plus: " << boolText(d_half) << '\n'
           << "  Show quarters as '2'/'6': " << boolText(d_quarters) << '\n'
           << "  Show only if exact: " << boolText(d_exact) << '\n';
    // Present whenever e was given, even without a slash.
    if (d_decimal_p) {
        d_decimal_p->describe(stream);
    }
}

}  // namespace NumFormat
