#include <hlzt_versionutil.h>

#include <climits>

namespace hlzt {
namespace {

// Reads the integer at the start of `component` (blanks, sign, digits,
// then anything); 0 with `*value`, or -1 without a digit, for a negative
// value or outside the 32-bit range.
int readComponent(std::string_view component, int *value)
{
    std::size_t i = 0;
    while (i < component.size()
           && (component[i] == ' '
               || (component[i] >= '\t' && component[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < component.size() && (component[i] == '+' || component[i] == '-')) {
        negative = component[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    long long         result     = 0;
    for (; i < component.size() && component[i] >= '0' && component[i] <= '9';
         ++i) {
        result = result * 10 + (component[i] - '0');
        if (result > INT_MAX) {
            return -1;
        }
    }
    if (i == firstDigit || (negative && result != 0)) {
        return -1;
    }
    *value = int(result);
    return 0;
}

}  // namespace

int VersionUtil::parse(std::string_view text,
                       int             *major,
                       int             *minor,
                       int             *patch,
                       int             *count)
{
    if (text.empty() || text.back() == '.') {
        return -1;
    }
    int *outputs[] = {major, minor, patch};
    int  n         = 0;
    for (std::size_t start = 0;;) {
        if (n == 3) {
            return -1;  // a fourth component
        }
        const std::size_t dot = text.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? text.size()
                                                              : dot;
        int value = 0;
        if (readComponent(text.substr(start, end - start), &value) != 0) {
            return -1;
        }
        if (outputs[n]) {
            *outputs[n] = value;
        }
        ++n;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    for (int i = n; i < 3; ++i) {
        if (outputs[i]) {
            *outputs[i] = 0;
        }
    }
    if (count) {
        *count = n;
    }
    return 0;
}

}  // namespace hlzt
