/*
 * Formats the digits after the decimal point, optionally followed by a fraction of the last place.
 * The constructor parses the specification and records whether it is valid. format() leaves plain
 * decimals to formatPlaces() and otherwise joins its digits with the text of the nested fraction
 * formatter. Both hand back through value the number as shown, so a carry past the point is not
 * lost: 1.999 at two places comes back as 2.
 */
#include <numformat_decimalrightformatter.h>

#include <numformat_fractionrightformatter.h>

#include <cmath>
#include <cstring>
#include <ostream>

namespace NumFormat {

DecimalRightFormatter::DecimalRightFormatter(std::string_view spec, bool utf8)
: RightFormatter(utf8)
, d_maxPlaces(15)
, d_minPlaces(0)
{
    d_valid = parse(spec);
}

DecimalRightFormatter::~DecimalRightFormatter() = default;

// Reads "d", a maximum, "." and a minimum, then "," and a fraction. "d" allows 0 to 15 places,
// "d3" 0 to 3, "d4.2" 2 to 4 and "d.2" 2 to 15.
bool DecimalRightFormatter::parse(std::string_view spec)
{
    if (spec.empty() || spec[0] != 'd') {
        return false;
    }
    std::size_t i   = 1;
    const int   max = readCount(spec, &i);
    int         min = -1;
    if (i < spec.size() && spec[i] == '.') {
        ++i;
        min = readCount(spec, &i);
        if (max < 0 && min < 0) {
            return false;   // "d."
        }
    }
    d_maxPlaces = max < 0 ? 15 : max;
    d_minPlaces = min < 0 ? 0 : min;
    if (d_maxPlaces > 15 || d_maxPlaces < d_minPlaces) {
        return false;
    }
    if (i < spec.size() && spec[i] == ',') {
        const std::string_view rest = spec.substr(i + 1);
        if (d_minPlaces != 0 || rest.find('/') != std::string_view::npos) {
            return false;
        }
        // Fixes the number of places: with trailing zeros dropped, the fraction would seem to
        // belong to a higher place.
        d_minPlaces  = d_maxPlaces;
        d_fraction_p = std::make_unique<FractionRightFormatter>(rest, d_utf8);
        return d_fraction_p->isValid();
    }
    return i == spec.size();
}

bool DecimalRightFormatter::formatPlaces(char   *text,
                                         int    &length,
                                         int    &displayWidth,
                                         double &value,
                                         int     capacity) const
{
    // Two characters are kept for the point and the terminating null, so a capacity of 6 leaves at
    // most 4 places.
    int places = capacity > 2 ? std::min(capacity - 2, d_maxPlaces) : 0;
    double v = value;
    // Ties round up: 1.25 at one place becomes floor(12.5 + 0.5) / 10 = 1.3. At 15 places the
    // scaled value soon passes what a double holds exactly, so v stays as it is; it also stays
    // when scaling overflows.
    if (places <= 14) {
        const double scale   = powerOfTen(places);
        const double rounded = std::floor(v * scale + 0.5) / scale;
        if (std::isfinite(rounded)) {
            v = rounded;
        }
    }
    value        = v;
    length       = 0;
    displayWidth = 0;
    text[0]      = '\0';
    if (places == 0) {
        return true;
    }

    // The decimals of the (already rounded) fraction, as an integer: exact
    // where a digit-by-digit expansion of the binary value would not be.
    const double       limit     = powerOfTen(places);
    const double       scaled    = std::round((v - std::floor(v)) * limit);
    const long long    top       = static_cast<long long>(limit) - 1;
    long long          numerator = static_cast<long long>(scaled);
    // Written as a negation because every comparison with NaN is false.
    if (!(scaled >= 0)) {
        numerator = 0;                          // NaN or infinite input
    }
    // Needed at 15 places, where no rounding came before: 0.9999999999999999 scales to 10^15, one
    // digit too many, and is held at fifteen nines.
    numerator = std::min(numerator, top);

    char *p = text;
    *p++    = '.';
    // Filling from the last place keeps leading zeros: 5 at three places gives "005".
    for (int i = places - 1; i >= 0; --i, numerator /= 10) {
        p[i] = static_cast<char>('0' + numerator % 10);
    }
    int shown = places;
    // With "d4.2", 1.5 gives "5000" and stops at "50", so the text is ".50" and its length 3.
    while (shown > d_minPlaces && p[shown - 1] == '0') {
        --shown;
    }
    if (shown == 0) {
        text[0] = '\0';   // only "." would remain
        return true;
    }
    p[shown]     = '\0';
    length       = shown + 1;
    displayWidth = length;
    return true;
}

bool DecimalRightFormatter::format(char   *text,
                                   int    &length,
                                   int    &displayWidth,
                                   double &value,
                                   int     capacity) const
{
    if (!d_fraction_p) {
        return formatPlaces(text, length, displayWidth, value, capacity);
    }
    // What lies beyond the last place, as a fraction of one unit of it.
    const double scale = powerOfTen(d_maxPlaces);
    // Cut off, not rounded, because the fraction shows the remainder: 2.75 at one place splits
    // into 2.7 and half a unit.
    const double whole = std::trunc(value * scale) / scale;
    double       rest  = (value - whole) * scale;
    char         sub[100];
    int          subLength = 0, subWidth = 0;
    // A fraction that fails, is empty or does not fit is left out, and the value is rounded to
    // plain decimals below.
    if (d_fraction_p->format(sub, subLength, subWidth, rest, sizeof sub) &&
        subLength > 0 && subLength < capacity) {
        double shown = whole;
        formatPlaces(text, length, displayWidth, shown, capacity - subLength);
        // The extra byte is the terminating null.
        std::memcpy(text + length, sub, static_cast<std::size_t>(subLength) + 1);
        length       += subLength;
        displayWidth += subWidth;
        // The fraction formatter got rest by reference, so value reflects what it left there,
        // scaled back to units of the last place.
        value = shown + rest / scale;
        return true;
    }
    return formatPlaces(text, length, displayWidth, value, capacity);
}

void DecimalRightFormatter::describe(std::ostream &stream) const
{
    stream << "Decimal Right Formatter:\n"
           << "  MaxPlaces: " << d_maxPlaces << '\n'
           << "  MinPlaces: " << d_minPlaces << '\n';
    if (d_fraction_p) {
        d_fraction_p->describe(stream);
    }
}

}  // namespace NumFormat
