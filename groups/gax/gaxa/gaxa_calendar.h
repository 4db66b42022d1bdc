#ifndef INCLUDED_GAXA_CALENDAR
#define INCLUDED_GAXA_CALENDAR

// The script class "Calendar": a business-day calendar (range, weekend days,
// holidays) that scripts query, walk, combine and move in and out as text
// (gaxa_calendarstringutil.h).  `new Calendar()` makes an empty one
// (9999-12-31 .. 0001-01-01); there is no method adding single days.
//
// Dates: a script's Date reaches natives as a datetime, so a script names a
// day by its UTC midnight (`new Date(Date.UTC(2020, 0, 31))`): the "date"
// arguments take a date value or a datetime whose time of day is
// 00:00:00.000; any other value fails with the type error naming "date".
// "isBusinessDay" and "isNonBusinessDay" of a day outside the range fail
// with code 1 "Date is outside the calendar's range" (the day has no
// answer).  "beginBusinessDays" and "beginHolidays" take any datetime and
// use its date.
//
// The calendar lives in a `gaxa::CalendarStore` shared with the iterators
// the object hands out; "fromString", the set operations and disposal count
// as changes, after which older iterators are no longer valid.  Disposal
// releases the object's share at once.
//
// Thread safety: the script thread only.

#include <gaxa_calendariterator.h>

#include <zuki_adaptedobject.h>
#include <zuku_argumentconverter.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <memory>
#include <string_view>

namespace kemt {
class Datetime;
}

namespace gaxa {

// A day as a script passes it (see above); the serial day number.
struct CalendarDay {
    int serial;
};

class Calendar : public zuki::AdaptedObject<Calendar, Calendar> {
  public:
    static constexpr const char *k_OUT_OF_RANGE =
                                        "Date is outside the calendar's range";

    explicit Calendar(zukp::Engine              *engine,
                      zukp::DisposablesRegistry *registry  = nullptr,
                      kyrma::Allocator          *allocator = nullptr);
    ~Calendar() override;

    // The script constructor "Calendar" (no arguments), new objects from
    // `allocator`; null when the engine could make no function.
    static zukp::ScriptObject *constructor(zukp::Engine     *engine,
                                           kyrma::Allocator *allocator);

    // "Calendar" with its sixteen methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // Releases the calendar at once (iterators keep their share but know).
    void dispose() override;

    kemd::Datum isBusinessDay(zukt::CallContext *context, CalendarDay day);
    kemd::Datum isNonBusinessDay(zukt::CallContext *context, CalendarDay day);
    bool isHoliday(CalendarDay day);
    bool isWeekend(CalendarDay day);
    kemd::Datum firstDate();
    kemd::Datum lastDate();
    kyrma::ManagedPtr<zukp::ScriptObject> businessDaysIterator();
    kyrma::ManagedPtr<zukp::ScriptObject> holidaysIterator();
    kyrma::ManagedPtr<zukp::ScriptObject> beginBusinessDays(
                                                  const kemt::Datetime &when);
    kyrma::ManagedPtr<zukp::ScriptObject> beginHolidays(
                                                  const kemt::Datetime &when);
    void intersectBusinessDays(Calendar *other);
    void intersectNonBusinessDays(Calendar *other);
    void unionBusinessDays(Calendar *other);
    void unionNonBusinessDays(Calendar *other);
    void fromString(std::string_view text);
    kemd::Datum toString(zukt::CallContext *context) const;

    // The calendar (null once disposed).
    koncs_Calendar *calendar() { return d_store ? &d_store->calendar : nullptr; }

  private:
    void changed() { ++d_store->changes; }
    kyrma::ManagedPtr<zukp::ScriptObject> wrap(
                           const CalendarIterator::BusinessDayPosition &at);
    kyrma::ManagedPtr<zukp::ScriptObject> wrap(
                               const CalendarIterator::HolidayPosition &at);

    std::shared_ptr<CalendarStore> d_store;
};

}  // namespace gaxa

namespace zuku {

template <>
gaxa::CalendarDay *ArgumentConverter<gaxa::CalendarDay>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);

}  // namespace zuku

#endif
