/*
 * Turns a format string into a Formatter and lays out numbers with it. parse() strips the braced
 * prefix and suffix, splits the rest at '|' and gives each section to its own parser, returning
 * null as soon as one refuses. format() scales a copy of the value, lets the left section produce
 * the number with the help of the right one, then adds the affixes and pads with spaces. The
 * caller's value changes only when the number fits.
 */
#include <numformat_formatter.h>

#include <algorithm>
#include <cstring>

namespace NumFormat {
namespace {

// Number texts that stand alone, without prefix and suffix.
bool isBare(const char *text)
{
    static const char *const k_BARE[] = {"--", "-Inf", "Inf", "N.A.", "NaN",
                                         "unch"};
    if (!*text) {
        return true;
    }
    for (const char *bare : k_BARE) {
        // Only the start is compared, so a placeholder followed by the spaces of the x option
        // still counts.
        if (std::strncmp(text, bare, std::strlen(bare)) == 0) {
            return true;
        }
    }
    return false;
}

void writeFailure(char *out, int size)
{
    if (size >= 2) {
        std::strcpy(out, "X");
    }
    else if (size == 1) {
        out[0] = '\0';
    }
}

// Room for a number text of up to k_MAX_SIZE bytes and what formatters
// may append past a full width.
constexpr int k_TEXT_BUFFER = 512;

}  // close unnamed namespace

Formatter::Formatter()
: d_text()
, d_utf8(false)
, d_leftAlign(false)
, d_width(-1)
, d_extra(-1)
, d_scale(-1)
, d_prefix()
, d_suffix()
, d_prefixLength(0)
, d_suffixLength(0)
{
}

Formatter::~Formatter() = default;

std::unique_ptr<Formatter> Formatter::parse(std::string_view text, bool utf8)
{
    std::unique_ptr<Formatter> formatter(new Formatter());
    Formatter &f = *formatter;
    // Cutting first keeps the copy and its NUL inside d_text; a closing brace past character 100
    // no longer counts.
    text         = text.substr(0, k_MAX_TEXT);
    std::copy(text.begin(), text.end(), f.d_text);
    f.d_text[text.size()] = '\0';
    f.d_utf8 = utf8;

    // "{prefix}" before the sections and "{suffix}" after them.
    std::string_view body = text;
    std::string_view prefix, suffix;
    if (!body.empty() && body.front() == '{') {
        const std::size_t close = body.find('}');
        if (close == std::string_view::npos) {
            return nullptr;
        }
        prefix = body.substr(1, close - 1);
        body   = body.substr(close + 1);
    }
    // The suffix closes the whole text, after the options if there are any, so it must be removed
    // before the sections are split.
    if (!body.empty() && body.back() == '}') {
        const std::size_t open = body.rfind('{');
        if (open == std::string_view::npos) {
            return nullptr;
        }
        suffix = body.substr(open + 1, body.size() - open - 2);
        body   = body.substr(0, open);
    }
    if (body.find_first_of("{}") != std::string_view::npos ||
        prefix.size() > k_MAX_AFFIX || suffix.size() > k_MAX_AFFIX) {
        return nullptr;
    }
    std::copy(prefix.begin(), prefix.end(), f.d_prefix);
    std::copy(suffix.begin(), suffix.end(), f.d_suffix);
    f.d_prefixLength = static_cast<int>(prefix.size());
    f.d_suffixLength = static_cast<int>(suffix.size());

    std::string_view sections[3];
    int              count = 0;
    for (std::size_t start = 0;; ++count) {
        if (count == 3) {
            return nullptr;   // a fourth section
        }
        const std::size_t bar = body.find('|', start);
        // For the last section bar is npos; the huge count is clipped by substr() to the end of
        // the text.
        sections[count]       = body.substr(start, bar - start);
        if (bar == std::string_view::npos) {
            ++count;
            break;
        }
        start = bar + 1;
    }

    if (!f.d_left.parse(sections[0])) {
        return nullptr;
    }
    std::string_view right = "d4";
    if (count >= 2) {
        right = sections[1];
        if (right.empty() || !std::strchr("dxfs", right[0])) {
            return nullptr;
        }
    }
    f.d_right_p = RightFormatter::create(right, utf8);
    if (!f.d_right_p || !f.d_right_p->isValid()) {
        return nullptr;
    }
    if (count == 3 && !f.parseOptions(sections[2])) {
        return nullptr;
    }
    return formatter;
}

bool Formatter::parseOptions(std::string_view options)
{
    if (options.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < options.size();) {
        const char letter = options[i++];
        // Reads the digits after the letter and moves i past them; the result is negative when
        // there are none. l and r accept a number and ignore it.
        const int  number = RightFormatter::readCount(options, &i);
        switch (letter) {
          case 'l': d_leftAlign = true;  break;
          case 'r': d_leftAlign = false; break;
          case 's': {
            const int n = number < 0 ? 2 : number;
            if (n < 1 || n > 8) {
                return false;
            }
            d_scale = n;
          } break;
          case 'w':
          case 'x':
            // Covers both a missing number and an explicit 0.
            if (number < 1) {
                return false;
            }
            (letter == 'w' ? d_width : d_extra) = number;
            break;
          default:
            return false;
        }
    }
    return true;
}

bool Formatter::format(char *out, double &value, int size) const
{
    return format(out, value, size, d_left);
}

bool Formatter::format(char *out, double &value, int size,
                       const LeftFormatter &left) const
{
    if (size < 1) {
        return false;
    }
    double v = value;
    if (d_scale > 0) {
        v *= RightFormatter::powerOfTen(d_scale);
    }
    const int limit = std::min(size, k_MAX_SIZE);
    // The width counts the NUL: "w5" gives 6 bytes. The affixes are taken out of it next, so
    // "{$}n|d0|w5" leaves 4 characters for the number.
    int       width = (d_width > 0 && d_width < limit) ? d_width + 1 : limit;
    int       tail  = 0;
    if (d_extra <= 0) {
        width -= d_prefixLength + d_suffixLength;
    }
    else {
        // With x the suffix shares the tail instead of the number's room, so the tail is made
        // longer by its length.
        width -= d_prefixLength;
        tail = d_extra + d_suffixLength;
    }

    char text[k_TEXT_BUFFER];
    // Affixes can use up the whole width, which is tested before left.format() is called.
    if (width < 1 || !left.format(text, v, *d_right_p, width, tail)) {
        writeFailure(out, size);
        return false;
    }
    value = v;

    const bool decorate     = !isBare(text);
    const int  prefixLength = decorate ? d_prefixLength : 0;
    const int  suffixLength = decorate ? d_suffixLength : 0;
    int        textLength   = static_cast<int>(std::strlen(text));
    // For "{$}nc|d2.2" in 12 bytes, 1234.5 gives 11 - 1 - 0 - 8 = 2 spaces. The tail counts in
    // full here, so a suffix that fits over it leaves the result shorter than the room by the
    // suffix length.
    const int  pad = std::max(0, limit - 1 - prefixLength - suffixLength -
                                     textLength);

    // With x the suffix goes over the spaces that end the number, so that
    // suffixes line up with the digits.
    const bool overTail = d_extra > 0 && suffixLength > 0;
    if (overTail) {
        int at = textLength;
        while (at > 0 && text[at - 1] == ' ') {
            --at;
        }
        // Copied without a NUL so that spaces after the suffix survive; the terminator moves only
        // when the suffix runs past the old end.
        std::memcpy(text + at, d_suffix, static_cast<std::size_t>(suffixLength));
        if (at + suffixLength > textLength) {
            text[at + suffixLength] = '\0';
            textLength              = at + suffixLength;
        }
    }

    char composed[k_TEXT_BUFFER];
    char *p = composed;
    if (!d_leftAlign) {
        p = std::fill_n(p, pad, ' ');
    }
    p = std::copy_n(d_prefix, prefixLength, p);
    p = std::copy_n(text, textLength, p);
    // With overTail the suffix is already inside text.
    if (!overTail) {
        p = std::copy_n(d_suffix, suffixLength, p);
    }
    if (d_leftAlign) {
        p = std::fill_n(p, pad, ' ');
    }
    // Never more than the buffer holds (limit - 1 characters by design).
    const std::ptrdiff_t length = std::min<std::ptrdiff_t>(p - composed,
                                                           limit - 1);
    std::memcpy(out, composed, static_cast<std::size_t>(length));
    out[length] = '\0';
    return true;
}

}  // namespace NumFormat
