#ifndef INCLUDED_KONCS_CALENDAR
#define INCLUDED_KONCS_CALENDAR

// A business-day calendar: a `koncs_PackedCalendar` (range, weekend-days
// transitions, holidays with codes) plus a cache with one bit per day of
// the range, set for non-business days, so that business-day queries and
// iteration are bit look-ups.
//
// The set operations combine another calendar into this one: the unions
// take the union of the two ranges, the intersections their common range
// (an empty calendar when they do not meet, keeping its weekend-days
// transitions).  Every operation that changes the data rebuilds the cache.
// An empty calendar (range 3652061 .. 1) contributes no range to a union
// and empties an intersection.
//
// Not thread-safe; a calendar nobody changes may be read from any thread.
// Iterators become invalid when the calendar changes.
//
//   koncs_Calendar cal;
//   cal.changeRange(first, last);
//   cal.addToWeekend(koncs_PackedCalendar::weekdayBit(1)
//                    | koncs_PackedCalendar::weekdayBit(7));
//   for (auto it = cal.beginBusinessDays(); it != cal.endBusinessDays();
//        ++it) { use(*it); }

#include <koncs_packedcalendar.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma { class Allocator; }

class koncs_Calendar {
  public:
    // Visits the business days of the range in date order.  Two positions
    // are equal when they walk the same bits from the same first date at the
    // same day.
    class BusinessDayConstIterator {
      public:
        int operator*() const { return d_firstDate + d_offset; }   // serial
        // To the next business day, or the end (-1) when there is none; no
        // move at the end.
        BusinessDayConstIterator &operator++();
        // To the previous business day (from the end: the last business day
        // of the range); no move when there is none before.
        BusinessDayConstIterator &operator--();
        friend bool operator==(const BusinessDayConstIterator &lhs,
                               const BusinessDayConstIterator &rhs)
        {
            return lhs.d_offset == rhs.d_offset
                && lhs.d_cache_p == rhs.d_cache_p
                && lhs.d_firstDate == rhs.d_firstDate;
        }
        int offset() const { return d_offset; }   // -1 at the end

      private:
        friend class koncs_Calendar;
        BusinessDayConstIterator(const std::uint32_t *cache, int length,
                                 int firstDate, int offset)
        : d_cache_p(cache), d_length(length), d_firstDate(firstDate)
        , d_offset(offset)
        {
        }
        const std::uint32_t *d_cache_p;
        int                  d_length;
        int                  d_firstDate;
        int                  d_offset;
    };

    explicit koncs_Calendar(kyrma::Allocator *allocator = nullptr);
    koncs_Calendar(const koncs_Calendar &original,
                   kyrma::Allocator     *allocator = nullptr);
    koncs_Calendar &operator=(const koncs_Calendar &rhs);

    // Sets the cache from the packed data: one bit per day of the range.
    void rebuildCache();

    // Changes of the data, each followed by a rebuilt cache.
    void clear();
    // Exchanges the data with `*packed` (equal allocators required), as a
    // reader that built a whole calendar aside installs it.
    void swapPacked(koncs_PackedCalendar *packed);
    void changeRange(int first, int last);
    void addToWeekend(unsigned char weekdays);
    void addWeekendDays(unsigned char weekdays) { addToWeekend(weekdays); }
    void addWeekendDaysTransition(int date, unsigned char weekdays);
    void addHoliday(int date);
    void addHolidayCode(int date, int code);

    // A day is a non-business day afterwards only when it is one in both.
    void unionBusinessDays(const koncs_Calendar &other);
    // A day is a non-business day afterwards when it is one in either.
    void unionNonBusinessDays(const koncs_Calendar &other);
    // Over the common range (empty when the ranges do not meet): business
    // days of both.  The intersections merge with `intersectRange` true and
    // then take the later first date and the earlier last date.
    void intersectBusinessDays(const koncs_Calendar &other);
    // Over the common range: non-business days of both.
    void intersectNonBusinessDays(const koncs_Calendar &other);

    // A date outside the range has no bit: both answer false for it, so a
    // caller that must tell the cases apart asks `isInRange` first.
    bool isBusinessDay(int date) const;
    bool isNonBusinessDay(int date) const;

    bool isInRange(int date) const { return d_packed.isInRange(date); }
    bool isHoliday(int date) const { return d_packed.isHoliday(date); }
    bool isWeekend(int date) const { return d_packed.isWeekend(date); }
    bool isWeekendDay(int date) const { return isWeekend(date); }
    int firstDate() const { return d_packed.firstDate(); }
    int lastDate() const { return d_packed.lastDate(); }
    int length() const { return d_cacheLength; }
    int numNonBusinessDays() const;

    BusinessDayConstIterator beginBusinessDays() const;
    BusinessDayConstIterator endBusinessDays() const;
    // The first business day on or after `date` (the end when there is none
    // or `date` is after the range; the first business day when before).
    BusinessDayConstIterator businessDayAtOrAfter(int date) const;

    koncs_PackedCalendar::HolidayConstIterator beginHolidays() const
    {
        return d_packed.beginHolidays();
    }
    koncs_PackedCalendar::HolidayConstIterator endHolidays() const
    {
        return d_packed.endHolidays();
    }
    koncs_PackedCalendar::HolidayConstIterator
    holidayAtOrAfter(int date) const
    {
        return d_packed.holidayLowerBound(date);
    }

    const koncs_PackedCalendar &packedCalendar() const { return d_packed; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    koncs_PackedCalendar            d_packed;
    std::pmr::vector<std::uint32_t> d_nonBusinessDays;
    int                             d_cacheLength;
    kyrma::Allocator               *d_allocator_p;
};

#endif
