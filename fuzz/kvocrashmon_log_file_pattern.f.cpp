// The crash monitor's log-file name pattern: any pattern at any time
// expands as a plain reference expansion does, field by field.
//
// Input: the year (1 to 9999), month, day, hour, minute, second and the
// process id, then the pattern.

#include <fuzz_input.h>

#include <kvocrashmon/kofl/kofl_fileobserver2.h>

#include <kemt_dateutil.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz_kvocrashmon_log_file_pattern {

namespace {

std::string padded(int value, int width)
{
    std::string text = std::to_string(value);
    return std::string(text.size() < std::size_t(width) ? width - text.size() : 0, '0') + text;
}

// The expansion, the plain way: a table of the fields.
std::string reference(const std::string &pattern, int y, int mo, int d, int h, int mi, int s, int pid)
{
    std::string result;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if ('%' != pattern[i] || i + 1 == pattern.size()) {
            result += pattern[i];
            continue;
        }
        const char field = pattern[++i];
        if ('Y' == field) result += padded(y, 4);
        else if ('M' == field) result += padded(mo, 2);
        else if ('D' == field) result += padded(d, 2);
        else if ('h' == field) result += padded(h, 2);
        else if ('m' == field) result += padded(mi, 2);
        else if ('s' == field) result += padded(s, 2);
        else if ('T' == field)
            result += padded(y, 4) + padded(mo, 2) + padded(d, 2) + "_" + padded(h, 2) + padded(mi, 2)
                      + padded(s, 2);
        else if ('p' == field) result += std::to_string(pid);
        else if ('%' != field) result += std::string("%") + field;
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput in(data, size);
    const int year   = in.takeInRange(1, 9999);
    const int month  = in.takeInRange(1, 12);
    int       day    = in.takeInRange(1, 31);
    while (!kemt::DateUtil::isValidYearMonthDay(year, month, day)) {
        --day;
    }
    const int hour   = in.takeInRange(0, 23);
    const int minute = in.takeInRange(0, 59);
    const int second = in.takeInRange(0, 59);
    const int pid    = in.takeInRange(1, 4194304);
    const std::string pattern = in.takeRest();

    std::string name;
    kvocrashmon::kofl::FileObserver2::expandPattern(&name, pattern,
                                                    kemt::Datetime(year, month, day, hour, minute, second), pid);
    FUZZ_CHECK(name == reference(pattern, year, month, day, hour, minute, second, pid));
    return 0;
}

}  // namespace fuzz_kvocrashmon_log_file_pattern
