/*
 * Writes the fraction of a price as a radix character and a zero-padded numerator, and reads the
 * spec that selects this form. The constructor runs parse(), and format() relies on the members it
 * set. format() tries in turn a blank, the numerator with a sub-fraction, the nearest numerator,
 * the decimal text and finally no text. Whichever it picks, value becomes the number shown, so a
 * caller can see a carry into the integer part.
 */
#include <numformat_fixedrightformatter.h>

#include <numformat_decimalrightformatter.h>
#include <numformat_fractionrightformatter.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

namespace NumFormat {

FixedRightFormatter::FixedRightFormatter(std::string_view spec, bool utf8)
: RightFormatter(utf8)
, d_denominator(32)
, d_radix('-')
, d_digits(2)
, d_exact(false)
, d_blank(false)
{
    d_valid = parse(spec);
}

// Defined here because the header only forward-declares the two types held by unique_ptr, and
// destroying them needs the full types.
FixedRightFormatter::~FixedRightFormatter() = default;

bool FixedRightFormatter::parse(std::string_view spec)
{
    if (spec.empty() || spec[0] != 'x') {
        return false;
    }
    std::size_t i           = 1;
    const int   denominator = readCount(spec, &i);
    d_denominator = denominator < 0 ? 32 : denominator;
    // Two digits hold numerators up to 63, while 128 and 256 need three; formatNumerator() relies
    // on this pairing for a constant width.
    switch (d_denominator) {
      case 32:  d_radix = '-';  d_digits = 2; break;
      case 64:  d_radix = '\''; d_digits = 2; break;
      case 128: d_radix = '"';  d_digits = 3; break;
      case 256: d_radix = '~';  d_digits = 3; break;
      default:  return false;
    }
    if (i < spec.size() && spec[i] == 'b') {
        d_blank = true;
        ++i;
    }
    if (i < spec.size() && spec[i] == 'e') {
        d_exact = true;
        ++i;
    }
    if (i < spec.size() && spec[i] == '/') {
        if (!d_exact) {
            return false;
        }
        // The decimal spec ends at the first comma, so in "xe/d2,f8" the decimals get "d2" and the
        // "f8" belongs to this section.
        const std::size_t end = std::min(spec.find(',', i), spec.size());
        d_decimal_p = std::make_unique<DecimalRightFormatter>(
            spec.substr(i + 1, end - i - 1), d_utf8);
        if (!d_decimal_p->isValid()) {
            return false;
        }
        i = end;
    }
    if (i < spec.size() && spec[i] == ',') {
        const std::string_view rest = spec.substr(i + 1);
        if (rest.find('/') != std::string_view::npos) {
            return false;
        }
        d_fraction_p = std::make_unique<FractionRightFormatter>(rest, d_utf8);
        return d_fraction_p->isValid();
    }
    return i == spec.size();
}

bool FixedRightFormatter::formatNumerator(char   *text,
                                          int    &length,
                                          int    &displayWidth,
                                          double &value,
                                          int     numerator,
                                          int     capacity) const
{
    // A fraction that rounds up to one whole prints zeros and carries: 99.99 in 32nds has
    // numerator 32, giving "-00" and value 100.
    const bool whole = numerator == d_denominator;   // rounds up to 1
    char       buffer[16];
    const int  n = std::snprintf(buffer, sizeof buffer, "%c%0*d", d_radix,
                                 d_digits, whole ? 0 : numerator);
    if (capacity < n + 1) {
        return false;
    }
    std::memcpy(text, buffer, static_cast<std::size_t>(n) + 1);
    length       = n;
    displayWidth = n;
    value        = std::floor(value) +
            (whole ? 1.0 : static_cast<double>(numerator) / d_denominator);
    return true;
}

bool FixedRightFormatter::format(char   *text,
                                 int    &length,
                                 int    &displayWidth,
                                 double &value,
                                 int     capacity) const
{
    const double fraction    = value - std::floor(value);
    const int    denominator = d_denominator;
    const int    nearest     = nearestNumerator(fraction, denominator);

    if (d_blank && d_exact && nearest == 0) {
        text[0] = '\0';
        length = displayWidth = 0;
        value  = std::floor(value);
        return true;
    }
    if (d_fraction_p) {
        // The numerator below, and the rest as a fraction of one 1/den.
        const int below = static_cast<int>(std::floor(denominator * fraction));
        // Measured in steps of one numerator: 99.515625 in 32nds has below 16 and rest 0.5, which
        // "f2h" turns into a plus sign.
        double    rest  = (fraction - static_cast<double>(below) / denominator) *
                      denominator;
        char sub[100];
        int  subLength = 0, subWidth = 0;
        // Empty text comes when the rest rounds to 0 or to a whole step, and the nearest numerator
        // further down then covers it: 16.9 thirty-seconds with "f2" has no sub-text and shows
        // "-17".
        if (d_fraction_p->format(sub, subLength, subWidth, rest, sizeof sub) &&
            subLength > 0) {
            double shown = value;
            if (!formatNumerator(text, length, displayWidth, shown, below,
                                 capacity - subLength)) {
                return false;
            }
            std::memcpy(text + length, sub,
                        static_cast<std::size_t>(subLength) + 1);
            length       += subLength;
            displayWidth += subWidth;
            // The sub-formatter replaced rest by the amount it shows, so this sum is the rounded
            // value, not the input.
            value = std::floor(value) +
                    static_cast<double>(below) / denominator +
                    rest / denominator;
            return true;
        }
    }
    if (!d_exact || isExact(nearest, denominator, fraction)) {
        return formatNumerator(text, length, displayWidth, value, nearest,
                               capacity);
    }
    if (d_decimal_p) {
        return d_decimal_p->format(text, length, displayWidth, value,
                                   capacity);
    }
    // With e alone an inexact fraction is dropped from both text and value, so 99.51 becomes 99.
    text[0] = '\0';
    length = displayWidth = 0;
    value  = std::floor(value);
    return true;
}

void FixedRightFormatter::adjustLeadingFraction(char *text) const
{
    // " 16" rather than "-16" when no integer digit precedes it; a text
    // from the decimal part (".51") is left as it is.
    if (d_radix == '-' && text[0] == '-') {
        // One character replaces another, so the length and width reported by format() still hold.
        text[0] = ' ';
    }
}

void FixedRightFormatter::describe(std::ostream &stream) const
{
    stream << "Fixed Fraction Right Formatter:\n"
           << "  Denominator: " << d_denominator << '\n'
           << "  Radix: [" << (d_radix == '"' ? "\\\"" : std::string(1, d_radix))
           << "]\n";
    if (d_fraction_p) {
        d_fraction_p->describe(stream);
    }
}

}  // namespace NumFormat
