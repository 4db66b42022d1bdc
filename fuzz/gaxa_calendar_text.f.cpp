// Calendar texts from scripts and stores: the reader must refuse or accept
// any input without crashing, and whatever it accepts must write back to a
// text that reads to an equal calendar (and writes the same text again).
// The input is tried both as text and, base64-encoded, as the record bytes
// themselves so that the record checks are reached often.

#include <gaxa_calendarstringutil.h>

#include <koncs_calendar.h>
#include <koncs_packedcalendar.h>

#include <kemb_base64encoder.h>

#include "support/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_gaxa_calendar_text {

namespace {

// What the text form keeps of a calendar.
std::string describe(const koncs_Calendar &calendar)
{
    const koncs_PackedCalendar &c = calendar.packedCalendar();
    std::string s = std::to_string(c.firstDate()) + ".."
                  + std::to_string(c.lastDate());
    for (const auto &t : c.weekendDaysTransitions()) {
        s += " w" + std::to_string(t.date) + "=" + std::to_string(t.weekdays);
    }
    for (int i = 0; i < c.numHolidays(); ++i) {
        s += " h" + std::to_string(c.holidayDate(i)) + "{";
        for (const int *p = c.beginHolidayCodes(i); p != c.endHolidayCodes(i);
             ++p) {
            s += std::to_string(*p) + ",";
        }
        s += "}";
    }
    return s + " n" + std::to_string(calendar.numNonBusinessDays());
}

void check(std::string_view text)
{
    koncs_Calendar calendar;
    calendar.changeRange(10, 20);
    calendar.addHoliday(12);
    const std::string before = describe(calendar);
    if (0 != gaxa::CalendarStringUtil::fromString(&calendar, text)) {
        FUZZ_CHECK(before == describe(calendar));
        return;
    }
    const std::string written = gaxa::CalendarStringUtil::toString(calendar);
    koncs_Calendar    again;
    FUZZ_CHECK(0 == gaxa::CalendarStringUtil::fromString(&again, written));
    FUZZ_CHECK(describe(calendar) == describe(again));
    FUZZ_CHECK(written == gaxa::CalendarStringUtil::toString(again));
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    check(input);

    const kemb::Base64Encoder encoder(76);
    std::string               text(encoder.encodedLength(size), '\0');
    encoder.encode(text.data(), data, size);
    check(text);
    return 0;
}

}  // namespace fuzz_gaxa_calendar_text
