/*
 * Parses in one forward pass over the view, needing neither a copy nor a terminating null; the
 * digits accumulate in a type wider than int and are narrowed at the end.
 */
#include <gaxu_textnumberutil.h>

#include <climits>
#include <cstddef>

namespace gaxu {

int TextNumberUtil::leadingInteger(std::string_view text, int noDigits)
{
    std::size_t i = 0;
    while (i < text.size()
           && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t first = i;
    long long         value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at 2147483648, one past INT_MAX, keeps the next multiplication far from
        // overflow, yet lets a negated value still reach INT_MIN exactly.
        if (value > 1LL + INT_MAX) {
            value = 1LL + INT_MAX;
        }
    }
    if (i == first) {
        return noDigits;
    }
    value = negative ? -value : value;
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
}

}  // namespace gaxu
