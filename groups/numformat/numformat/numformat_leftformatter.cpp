/*
 * Turns one double into number text within a byte budget. `parse` fills the flags once; each
 * `format` call then sends its value down one route: NaN and infinities end early, pence and
 * unscaled values go straight to `formatDigits`, and the rest pass through `formatScaled`, which
 * divides by a power of a thousand, calls `formatDigits` and appends the level's text. Callers
 * take the bytes of their suffix off the width beforehand. `value` travels by reference and
 * returns as the number shown, which `formatScaled` also reads to notice a rounding carry.
 */
#include <numformat_leftformatter.h>

#include <numformat_rightformatter.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace NumFormat {
namespace {

constexpr double k_EXACT = RightFormatter::k_EXACT;

constexpr double k_DIVISORS[] = {1.0, 1e3, 1e6, 1e9, 1e12, 1e15};

// Placeholder texts by style, and the width (with the terminator) each
// needs.
const char *const k_PLACEHOLDERS[]      = {"", "unch", "", "N.A.", "--"};
constexpr int     k_PLACEHOLDER_WIDTH[] = {1, 5, 1, 5, 3};

const char *const k_MLN_TEXTS[]  = {"", "", "MLN", "BLN", "TRI", "TRI"};
const char *const k_KILO_TEXTS[] = {"", "k", "M", "B", "T", "T"};
const char *const k_M_TEXTS[]    = {"", "M", "MM", "MMM", "MMMM", "MMMMM"};

constexpr int k_FRACTION_CAPACITY = 256;

// The decimal digits of the integer `whole` (>= 0) into `out` (room for
// 320 bytes); returns their count.
int integerText(char *out, double whole)
{
    // Below 1e18 the value fits an unsigned 64-bit integer and the cast drops any fraction. Larger
    // doubles are already whole, so `%.0f` has nothing to round; the largest takes 309 digits.
    if (whole < 1e18) {
        return std::snprintf(out, 320, "%llu",
                             static_cast<unsigned long long>(whole));
    }
    return std::snprintf(out, 320, "%.0f", whole);
}

// The number of integer digits of the magnitude `m`: 0 below 1 and for
// NaN and infinities.
int integerDigits(double m)
{
    // Negated so that NaN, for which `m >= 1` is false, ends here too.
    if (!(m >= 1) || std::isinf(m)) {
        return 0;
    }
    if (m < 1e18) {
        int       n = 0;
        for (std::uint64_t i = static_cast<std::uint64_t>(m); i; i /= 10) {
            ++n;
        }
        return n;
    }
    char buffer[320];
    return integerText(buffer, std::floor(m));
}

// Writes `text` after the number in `out`: appended when `tail` <= 0,
// else over the spaces that end it, terminated when it runs past them.
void placeAtEnd(char *out, const char *text, int tail)
{
    const std::size_t length = std::strlen(out);
    const std::size_t size   = std::strlen(text);
    if (tail <= 0) {
        std::memcpy(out + length, text, size + 1);
        return;
    }
    // "1  " with "M" becomes "1M " and keeps its old terminator; with "MLN" the text ends at 4,
    // past the old length 3, and needs a new one.
    std::size_t at = length;
    while (at > 0 && out[at - 1] == ' ') {
        --at;
    }
    std::memcpy(out + at, text, size);
    if (at + size >= length) {
        out[at + size] = '\0';
    }
}

}  // close unnamed namespace

LeftFormatter::LeftFormatter()
: d_maxDigits(999)
, d_minDigits(0)
, d_plus(false)
, d_group(false)
, d_decimalComma(false)
, d_style(e_NO_STYLE)
, d_mode(e_NO_MODE)
, d_fixedLevel(false)
, d_level(0)
, d_exact(false)
, d_nanStyle(false)
, d_fallback(false)
, d_markInexact(false)
, d_largeOnly(false)
, d_pence(false)
, d_penceDigits(3)
, d_valid(false)
{
}

LeftFormatter::LeftFormatter(std::string_view section)
: LeftFormatter()
{
    parse(section);
}

// Reads the letters in one pass, so a letter that depends on another must follow it: `z` a style,
// `e`, `o` and `l` a mode, `r` an `e`. A failed parse keeps the letters read so far with `d_valid`
// false; `format` does not test that flag, so callers check `isValid` first.
bool LeftFormatter::parse(std::string_view section)
{
    *this   = LeftFormatter();
    d_valid = false;
    if (section.empty() || section[0] != 'n') {
        return false;
    }
    std::size_t i   = 1;
    const int   max = RightFormatter::readCount(section, &i);
    int         min = -1;
    if (i < section.size() && section[i] == '.') {
        ++i;
        min = RightFormatter::readCount(section, &i);
        if (max < 0 && min < 0) {
            return false;   // "n."
        }
    }
    for (; i < section.size(); ++i) {
        const char c = section[i];
        switch (c) {
          case '+':
            if (d_plus) return false;
            d_plus = true;
            break;
          case 'c':
            if (d_group) return false;
            d_group = true;
            break;
          case 'w':
            if (d_decimalComma) return false;
            d_decimalComma = true;
            break;
          case 'u': case 'b': case 'a': case 'd':
            if (d_style) return false;
            d_style = c == 'u' ? e_UNCH : c == 'b' ? e_BLANK
                    : c == 'a' ? e_NA : e_DASHES;
            break;
          case 'z':
            if (!d_style || d_nanStyle) return false;
            d_nanStyle = true;
            break;
          case 't': case 'm': case 'k':
            // `h` sets a mode itself, so a mode letter must precede it: "nkh2" parses, "nh2k" does
            // not.
            if (d_mode || d_fixedLevel) return false;
            d_mode = c == 't' ? e_MILLIONS : c == 'm' ? e_MLN : e_KILO;
            break;
          case 'h': {
            if (d_fixedLevel || i + 1 >= section.size()) return false;
            const char digit = section[++i];
            if (digit < '1' || digit > '5') return false;
            d_level = digit - '0';
            if (!d_mode) {
                d_mode = e_KILO;
            }
            // Keeps fixed levels to those with a text of their own: mode m has none for thousands,
            // and only mode t goes up to 5. "nh5" fails because its mode defaults to k.
            if ((d_level == 1 && d_mode == e_MLN) ||
                (d_level == 5 && d_mode != e_MILLIONS)) {
                return false;
            }
            d_fixedLevel = true;
          } break;
          case 'e':
            if (!d_mode || d_exact || d_fixedLevel) return false;
            d_exact = true;
            break;
          case 'r':
            if (!d_exact || d_fallback || d_fixedLevel) return false;
            d_fallback = true;
            break;
          case 'o':
            if (!d_mode || d_markInexact) return false;
            d_markInexact = true;
            break;
          case 'l':
            if (!d_mode || d_largeOnly || d_fixedLevel) return false;
            d_largeOnly = true;
            break;
          case 'p':
            if (d_pence) return false;
            d_pence = true;
            if (i + 1 < section.size() && section[i + 1] >= '1' &&
                section[i + 1] <= '9') {
                d_penceDigits = static_cast<short>(section[++i] - '0');
            }
            break;
          default:
            return false;   // letters must run to the end of the section
        }
    }
    d_minDigits = min < 0 ? 0 : min;
    d_maxDigits = max < 0 ? 999 : max;
    d_valid     = d_maxDigits >= d_minDigits;
    return d_valid;
}

// Each level covers three more digits: 1234567 has 7, so level 2. `exact` comes from the caller,
// but trying lower levels depends on the parsed `r`: 3001000 is no multiple of 1e6, which gives 0
// without `r` and 1 with it.
int LeftFormatter::chooseLevel(double value, bool exact) const
{
    const int n     = integerDigits(std::fabs(value));
    const int level = n >= 16 ? 5 : n >= 13 ? 4 : n >= 10 ? 3
                    : n >= 7  ? 2 : n >= 4  ? 1 : 0;
    if (!exact) {
        return level;
    }
    auto divides = [value](int l) {
        return std::fabs(std::fmod(value, k_DIVISORS[l])) <= k_EXACT;
    };
    if (divides(level)) {
        return level;
    }
    if (d_fallback) {
        for (int l = level - 1; l >= 1; --l) {
            if (divides(l)) {
                return l;
            }
        }
    }
    return 0;
}

// Capping at 4 lets the digits grow instead of the unit: 4e15 in mode k shows as "4000T". A fixed
// level passes unchanged, since `parse` refuses those this would alter.
int LeftFormatter::adjustLevel(int level) const
{
    if (d_mode == e_MLN && level == 1) {
        return 0;   // no text for thousands
    }
    if (d_mode == e_MLN || d_mode == e_KILO) {
        return std::min(level, 4);
    }
    return level;
}

bool LeftFormatter::writePlaceholder(char *out, int width) const
{
    if (width < k_PLACEHOLDER_WIDTH[d_style]) {
        return false;
    }
    std::strcpy(out, k_PLACEHOLDERS[d_style]);
    return true;
}

// Values without digits are settled first, as the later steps need finite arithmetic. A false
// return leaves `value` as it was, though `out` may be partly written.
bool LeftFormatter::format(char                 *out,
                           double               &value,
                           const RightFormatter &right,
                           int                   width,
                           int                   tail) const
{
    const double v = value;
    if (std::isnan(v)) {
        if (d_nanStyle) {
            return writePlaceholder(out, width);
        }
        if (width < 4) {
            return false;
        }
        std::strcpy(out, "NaN");
        return true;
    }
    if (std::isinf(v)) {   // no digits to show
        const char *text = v < 0 ? "-Inf" : "Inf";
        if (width < static_cast<int>(std::strlen(text)) + 1) {
            return false;
        }
        std::strcpy(out, text);
        return true;
    }
    if (d_pence && std::ceil(v) != v) {
        // The local copy keeps the caller's `value` in its own unit: 0.25 with p2 becomes 25 and
        // prints "25P". Taking `d_penceDigits`, at least 1, off the width leaves the byte that "P"
        // needs.
        double pence = v * RightFormatter::powerOfTen(d_penceDigits);
        if (!formatDigits(out, pence, right, width - d_penceDigits, tail)) {
            return false;
        }
        placeAtEnd(out, "P", tail);
        return true;
    }
    // With `l`, the bound is 999999.5 because that rounds to 1000000, the first seven-digit
    // number. Zero still goes the scaled way, where a chosen level of 0 adds no text.
    const bool scale =
        d_mode != e_NO_MODE &&
        !(d_largeOnly && std::fabs(v) > k_EXACT && std::fabs(v) < 999999.5);
    if (!scale) {
        return formatDigits(out, value, right, width, tail);
    }
    return formatScaled(out, value, right, width, tail);
}

bool LeftFormatter::formatScaled(char                 *out,
                                 double               &value,
                                 const RightFormatter &right,
                                 int                   width,
                                 int                   tail) const
{
    const double v = value;
    // Bytes held back for the scale text. Modes m and k hold them back at level 0 too, although
    // the text is empty there.
    auto reserved = [this](int level) {
        return d_mode == e_MILLIONS ? level : d_mode == e_MLN ? 3 : 1;
    };
    // Formats v at `level` into `out`; the shown scaled value goes into
    // `scaled`.
    auto attempt = [&](int level, double &scaled) {
        // Each call starts again from `out` and `v`, so a retry replaces the first text, mark
        // included. The mark stands before any sign and costs a byte: 1234567 at level 2 leaves
        // 234567 over and prints "*1M".
        const double divisor   = k_DIVISORS[level];
        char        *p         = out;
        int          available = width;
        if (d_markInexact && !d_exact &&
            std::fabs(std::fmod(v, divisor)) > k_EXACT) {
            *p++ = '*';
            --available;
        }
        scaled = v / divisor;
        return formatDigits(p, scaled, right, available - reserved(level),
                            tail);
    };

    int    level = adjustLevel(d_fixedLevel ? d_level
                                            : chooseLevel(v, d_exact));
    double shown = 0;
    if (!attempt(level, shown)) {
        return false;
    }
    if (!d_fixedLevel) {
        // Rounding may carry into a new digit ("999.99k" -> "1000k"): then
        // the level is chosen again from the rounded value.
        const int before = integerDigits(std::fabs(v / k_DIVISORS[level]));
        // 999.96 with d1 shows 1000 at level 0, going from 3 digits to 4, so level 1 is chosen and
        // 0.99996 prints as "1k". The retry divides `v` again, not the rounded number, so nothing
        // is rounded twice.
        const int after  = integerDigits(std::fabs(shown));
        auto groups = [](int digits) { return digits > 0 ? (digits - 1) / 3 : 0; };
        const bool longer = d_mode == e_MILLIONS
                                ? after > before
                                : groups(after) > groups(before);
        if (longer) {
            const int again =
                adjustLevel(chooseLevel(shown * k_DIVISORS[level], d_exact));
            if (again != level) {
                level = again;
                if (!attempt(level, shown)) {
                    return false;
                }
            }
        }
    }
    value = shown * k_DIVISORS[level];
    const char *text = d_mode == e_MILLIONS ? k_M_TEXTS[level]
                     : d_mode == e_MLN      ? k_MLN_TEXTS[level]
                                            : k_KILO_TEXTS[level];
    placeAtEnd(out, text, tail);
    return true;
}

// Plans before it writes: counts digits and bytes, lets `right` round the magnitude within the
// bytes left, recounts if that carried, then writes sign, digits, fraction and tail. The integer
// digits must come from the rounded magnitude, or 9.5 with d0 would print 9.
bool LeftFormatter::formatDigits(char                 *out,
                                 double               &value,
                                 const RightFormatter &right,
                                 int                   width,
                                 int                   tail) const
{
    const double v        = value;
    const bool   negative = v < 0;
    const double m        = std::fabs(v);
    int          d        = integerDigits(m);
    if (d > d_maxDigits) {
        return false;
    }
    const bool signShown = negative || d_plus;
    auto needFor = [&](int digits) {
        int need = digits + 1 + (signShown ? 1 : 0);
        if (d_group && digits > 0) {
            need += (digits - 1) / 3;
        }
        return need;
    };
    int pad  = std::max(0, d_minDigits - d);
    int need = needFor(d + pad);
    if (need > width) {
        return false;
    }
    // Bytes left for the fraction. The calls below pass one more, because `need` already covers
    // the terminator that the fraction writes as well: 1.23456 in width 5 has need 2 and room 3,
    // giving ".23".
    int room = width - need;

    char   fraction[k_FRACTION_CAPACITY];
    int    fractionLength = 0, fractionWidth = 0;
    double rounded        = m;
    if (!right.format(fraction, fractionLength, fractionWidth, rounded,
                      std::min(room + 1, k_FRACTION_CAPACITY))) {
        return false;
    }
    // `m + 1` gains a digit only at the edge of a power of ten: 9.5 rounding to 10 does, 1.6
    // rounding to 2 does not.
    if (std::floor(rounded) > std::floor(m) && integerDigits(m + 1) > d) {
        // Rounding carried into a new integer digit.
        d    = integerDigits(m + 1);
        pad  = std::max(0, d_minDigits - d);
        need = needFor(d + pad);
        if (need > width) {
            return false;
        }
        room = std::max(0, width - need - 1);
        // The wider integer part may have taken bytes the fraction was given. The fraction is then
        // redone in less room, from the rounded number so that the carry stays.
        if (room < fractionLength) {
            double again = rounded;
            if (!right.format(fraction, fractionLength, fractionWidth, again,
                              room + 1)) {
                return false;
            }
            rounded = again;
        }
    }

    // The integer digits of the rounded magnitude, right-aligned in the
    // d places counted above.
    char      integer[320];
    const int integerLength = integerText(integer, std::floor(rounded));
    if (std::floor(rounded) >= 1 && integerLength > d) {
        d    = integerLength;   // never expected: a formatter rounded far
        need = needFor(d + pad);
        if (need > width) {
            return false;
        }
    }
    int          digits = pad + d;
    const double result = rounded == 0 ? 0.0 : negative ? -rounded : rounded;
    if (result != 0 && fractionLength == 0 && digits == 0) {
        digits = 1;   // a lone "0"
    }

    char *p = out;
    // A magnitude rounded to zero gets no '-', but keeps a requested '+'.
    if (rounded <= k_EXACT) {
        if (d_plus) {
            *p++ = '+';
        }
    }
    else if (negative) {
        *p++ = '-';
    }
    else if (d_plus) {
        *p++ = '+';
    }
    const char separator = d_decimalComma ? '.' : ',';
    const int  fromText  = std::floor(rounded) >= 1 ? integerLength : 0;
    for (int i = 0; i < digits; ++i) {
        // Counted from the right, padding included: 7 in five places has three digits left at i =
        // 2, giving "00,007".
        if (d_group && i > 0 && (digits - i) % 3 == 0) {
            *p++ = separator;
        }
        const int fromEnd = digits - i;   // 1 for the last digit
        *p++ = fromEnd <= fromText ? integer[fromText - fromEnd] : '0';
    }

    if (rounded < 1 && d_minDigits == 0) {
        right.adjustLeadingFraction(fraction);
    }
    if (d_decimalComma && fraction[0] == '.') {
        fraction[0] = ',';
    }
    for (int i = 0; i < fractionLength && fraction[i]; ++i) {
        *p++ = fraction[i];
    }
    // Fills by display width, since one UTF-8 character may take several bytes. 12.5 with tail 3
    // has ".5" of width 2 and gets one space. A tail larger than `room` is dropped, not shortened.
    if (tail > fractionWidth && tail <= room) {
        for (int spaces = tail - fractionWidth;
             spaces > 0 && p - out < width - 1; --spaces) {
            *p++ = ' ';
        }
    }
    *p = '\0';

    // Zero is settled last because only rounding reveals it, as for 0.001 with d2. A placeholder
    // overwrites everything written, sign included; without one, a number with no digits becomes
    // "0" with its own tail, while zeros from a minimum count stay.
    if (result == 0) {
        if (!d_nanStyle && d_style) {
            if (!writePlaceholder(out, width)) {
                return false;
            }
        }
        else if (fractionLength == 0 && width >= 2 && digits == 0) {
            p    = out;
            *p++ = '0';
            if (tail >= 1 && tail + 1 < width) {
                p = std::fill_n(p, tail, ' ');
            }
            *p = '\0';
        }
    }
    value = result;
    return true;
}

}  // namespace NumFormat
