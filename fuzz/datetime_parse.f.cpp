// The plain-text date and time readers (kemt::DatetimeParseUtil) on fuzzed
// NUL-terminated text: the cursor stays within the text, a success reads at
// least one character, and a value that parses, printed again in the same
// form (yyyy/mm/dd_hh:mm:ss.ffffff), reads back as the same value up to the
// end of the printed text.

#include <fuzz_input.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeparseutil.h>
#include <kemt_time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace fuzz_datetime_parse {

namespace {

using Util = kemt::DatetimeParseUtil;

std::string printDate(int year, int month, int day)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", year, month, day);
    return buffer;
}

std::string printTime(int hour, int minute, int second, int microsecond)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%06d", hour, minute, second, microsecond);
    return buffer;
}

// Runs `parse` on `text`, checks the cursor, and returns whether it read a
// value into `*value`.
template <class Value, class Parse>
bool parseChecked(Value *value, const std::string &text, Parse parse)
{
    const char *end = nullptr;
    const int   rc  = parse(&end, value, text.c_str());
    FUZZ_CHECK(0 == rc || 1 == rc);
    FUZZ_CHECK(end >= text.c_str() && end <= text.c_str() + std::strlen(text.c_str()));
    if (0 == rc) {
        FUZZ_CHECK(end > text.c_str());
    }
    return 0 == rc;
}

// Reads `printed` with `parse`, which must succeed at its very end.
template <class Value, class Parse>
Value reparse(const std::string &printed, Parse parse)
{
    Value       value;
    const char *end = nullptr;
    FUZZ_CHECK(0 == parse(&end, &value, printed.c_str()));
    FUZZ_CHECK(end == printed.c_str() + printed.size());
    return value;
}

int microsecondOf(int millisecond, int microsecond) { return millisecond * 1000 + microsecond; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    const std::string text = in.takeRest();

    kemt::Date date;
    if (parseChecked(&date, text, Util::parseDate)) {
        const std::string printed = printDate(date.year(), date.month(), date.day());
        FUZZ_CHECK(date == reparse<kemt::Date>(printed, Util::parseDate));
    }
    kemt::Time time;
    if (parseChecked(&time, text, Util::parseTime)) {
        const std::string printed = printTime(time.hour(), time.minute(), time.second(),
                                              microsecondOf(time.millisecond(), time.microsecond()));
        FUZZ_CHECK(time == reparse<kemt::Time>(printed, Util::parseTime));
    }
    kemt::Datetime datetime;
    if (parseChecked(&datetime, text, Util::parseDatetime)) {
        const std::string printed =
            printDate(datetime.year(), datetime.month(), datetime.day()) + "_" +
            printTime(datetime.hour(), datetime.minute(), datetime.second(),
                      microsecondOf(datetime.millisecond(), datetime.microsecond()));
        FUZZ_CHECK(datetime == reparse<kemt::Datetime>(printed, Util::parseDatetime));
    }
    return 0;
}

}  // namespace fuzz_datetime_parse
