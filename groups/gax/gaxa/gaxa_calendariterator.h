#ifndef INCLUDED_GAXA_CALENDARITERATOR
#define INCLUDED_GAXA_CALENDARITERATOR

// The script class "CalendarIterator": a cursor over the business days
// (kind 0) or the holidays (kind 1) of a script Calendar, handed out by the
// Calendar's iterator methods; scripts never construct one.
//
// The iterator shares ownership of its calendar's storage
// (`gaxa::CalendarStore`) and remembers the store's change count when it is
// made.  Once the calendar changes ("fromString", a set operation) or is
// disposed, the positions may point at released or rebuilt storage, so
// they are never used again: "valid" is false, "next" and "advance" do
// nothing and "date" fails with code 1 "The iterator is not at a date"
// (also its answer at the end).
//
// Thread safety: the script thread only.

#include <zuki_adaptedobject.h>

#include <koncs_calendar.h>
#include <koncs_packedcalendar.h>

#include <kemd_datum.h>

#include <memory>
#include <optional>


namespace gaxa {

// A calendar shared by its script object and its iterators; `changes`
// counts every change of its storage and its disposal.
struct CalendarStore {
    koncs_Calendar calendar;
    unsigned       changes  = 0;
    bool           disposed = false;
};

class CalendarIterator
: public zuki::AdaptedObject<CalendarIterator, CalendarIterator> {
  public:
    typedef koncs_Calendar::BusinessDayConstIterator  BusinessDayPosition;
    typedef koncs_PackedCalendar::HolidayConstIterator HolidayPosition;

    static constexpr const char *k_NOT_AT_A_DATE =
                                               "The iterator is not at a date";

    // Kind 0 over business days of `store`.
    CalendarIterator(zukp::Engine                         *engine,
                     const std::shared_ptr<CalendarStore> &store,
                     const BusinessDayPosition            &begin,
                     const BusinessDayPosition            &end,
                     const BusinessDayPosition            &current,
                     kyrma::Allocator                     *allocator = nullptr);

    // Kind 1 over holidays of `store`.
    CalendarIterator(zukp::Engine                         *engine,
                     const std::shared_ptr<CalendarStore> &store,
                     const HolidayPosition                &begin,
                     const HolidayPosition                &end,
                     const HolidayPosition                &current,
                     kyrma::Allocator                     *allocator = nullptr);

    ~CalendarIterator() override;

    // "CalendarIterator": "valid", "date", "advance", "next".
    static void blueprint(zukt::Blueprint *blueprint);

    int  kind() const { return d_kind; }
    bool valid() const;
    kemd::Datum date(zukt::CallContext *context) const;
    void advance(int n);
    void next();

  private:
    bool isCurrent() const;
    void previous();

    int                                d_kind;
    std::optional<BusinessDayPosition> d_businessDaysBegin;
    std::optional<BusinessDayPosition> d_businessDaysEnd;
    std::optional<BusinessDayPosition> d_businessDays;
    std::optional<HolidayPosition>     d_holidaysBegin;
    std::optional<HolidayPosition>     d_holidaysEnd;
    std::optional<HolidayPosition>     d_holidays;
    std::shared_ptr<CalendarStore>     d_store;
    unsigned                           d_changes;
};

}  // namespace gaxa

#endif
