/*
 * Translates between severity numbers and names by searching one table, which serves both
 * directions; a level missing from it would print as unknown and could not be parsed.
 */
#include <kvocrashmon/kofl/kofl_severity.h>

#include <cstring>

#include <strings.h>

namespace kvocrashmon {
namespace kofl {
namespace {

const struct {
    const char *name;
    int         value;
} k_SEVERITIES[] = {
    {"OFF", Severity::e_OFF},     {"FATAL", Severity::e_FATAL}, {"ERROR", Severity::e_ERROR},
    {"WARN", Severity::e_WARN},   {"INFO", Severity::e_INFO},   {"DEBUG", Severity::e_DEBUG},
    {"TRACE", Severity::e_TRACE}, {"NONE", Severity::e_NONE},
};

}  // close unnamed namespace

const char *Severity::toAscii(int value)
{
    // Only exact values match: 100 lies between WARN and INFO and yields the unknown text.
    for (const auto &severity : k_SEVERITIES) {
        if (severity.value == value) {
            return severity.name;
        }
    }
    return "(* UNKNOWN *)";
}

int Severity::fromAscii(int *value, const char *text, int length)
{
    for (const auto &severity : k_SEVERITIES) {
        const std::size_t size = std::strlen(severity.name);
        // The sign is tested before the conversion, which would turn -1 into a huge size. Equal
        // lengths rule out prefixes such as "WAR" and keep the comparison within `length`
        // characters, so `text` needs no terminator.
        if (0 <= length && std::size_t(length) == size
            && 0 == ::strncasecmp(severity.name, text, size)) {
            *value = severity.value;
            return 0;
        }
    }
    return -1;
}

}  // namespace kofl
}  // namespace kvocrashmon
