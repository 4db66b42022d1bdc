#ifndef INCLUDED_KONCS_PACKEDCALENDAR
#define INCLUDED_KONCS_PACKEDCALENDAR

// The data of a business-day calendar: a valid range of serial dates
// (`kemt::Date` serials, Julian before 1752-09-14), the weekend-days
// transitions (from a date on, a fixed set of weekdays is the weekend) and
// the holidays, each with its ascending, distinct integer codes.  Holidays
// are kept as offsets from the first date.
//
// Weekday sets are one byte: bit w (1 SUNDAY .. 7 SATURDAY) set when the
// weekday belongs to the set.  An empty calendar has the range
// 3652061 .. 1 (9999-12-31 .. 0001-01-01).
//
// The merges take the holiday and weekend data of another calendar; they
// reserve everything they need before changing anything, so a failed
// allocation leaves the calendar as it was.  They do not change the range:
// the caller (`koncs_Calendar`) sets it right after, since the result's
// offsets count from the earlier first date (`intersectRange` false) or the
// later one (true).
//
// Not thread-safe; a calendar nobody changes may be read from any thread.
//
//   koncs_PackedCalendar cal;
//   cal.changeRange(kemt::CalendarUtil::ymdToSerial(2017, 1, 1),
//                   kemt::CalendarUtil::ymdToSerial(2017, 1, 31));
//   cal.addToWeekend(koncs_PackedCalendar::weekdayBit(1)   // SUNDAY
//                    | koncs_PackedCalendar::weekdayBit(7));

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma { class Allocator; }

class koncs_Calendar;

class koncs_PackedCalendar {
  public:
    struct WeekendDaysTransition {
        int           date;       // serial date from which it holds
        unsigned char weekdays;   // weekday set
    };
    typedef std::pmr::vector<WeekendDaysTransition> WeekendDaysTransitions;

    // The merges' scratch results (defined in the .cpp).
    struct MergedHolidays;

    // Visits the holidays in date order: a pointer into the holiday offsets
    // and the first date they count from.  Invalid once the calendar
    // changes.
    class HolidayConstIterator {
      public:
        HolidayConstIterator() = default;
        HolidayConstIterator(const int *offset, int firstDate)
        : d_offset_p(offset), d_firstDate(firstDate)
        {
        }
        int operator*() const { return d_firstDate + *d_offset_p; }  // serial
        HolidayConstIterator &operator++() { ++d_offset_p; return *this; }
        HolidayConstIterator &operator--() { --d_offset_p; return *this; }
        friend bool operator==(const HolidayConstIterator &lhs,
                               const HolidayConstIterator &rhs)
        {
            return lhs.d_offset_p == rhs.d_offset_p
                && lhs.d_firstDate == rhs.d_firstDate;
        }
        const int *offsetPointer() const { return d_offset_p; }

      private:
        const int *d_offset_p  = nullptr;
        int        d_firstDate = 0;
    };

    static constexpr int k_MAX_SERIAL = 3652061;   // 9999-12-31

    static constexpr unsigned char weekdayBit(int weekday)
    {
        return static_cast<unsigned char>(1u << weekday);
    }
    // Day of the week of a serial date, SUNDAY 1 .. SATURDAY 7.
    static int dayOfWeek(int serial);

    explicit koncs_PackedCalendar(kyrma::Allocator *allocator = nullptr);
    koncs_PackedCalendar(const koncs_PackedCalendar &original,
                         kyrma::Allocator           *allocator = nullptr);
    koncs_PackedCalendar &operator=(const koncs_PackedCalendar &rhs);

    // Empty range, no transitions, no holidays.
    void clear();
    // Requires equal allocators.
    void swap(koncs_PackedCalendar &other);

    // Moves the range to `first .. last`: empty when last < first (the
    // holidays go, the transitions stay); holidays outside the new range go,
    // the others are rebased.
    void changeRange(int first, int last);

    // Adds the days of `weekdays` to the first transition, or adds the
    // transition {0001-01-01, weekdays} when there is none.
    void addToWeekend(unsigned char weekdays);

    // Adds (or replaces) the transition at `date`.
    void addWeekendDaysTransition(int date, unsigned char weekdays);

    // Makes `date` a holiday (widening the range to it when needed);
    // `addHolidayCode` also adds `code` to its codes.
    void addHoliday(int date);
    void addHolidayCode(int date, int code);

    // Adds the holiday `offset` days after the first date with the codes
    // [codes, codes + numCodes); requires a non-empty range, `offset` in it
    // and after every holiday's offset, and increasing codes.  Readers of
    // stored calendars build them in order in linear time this way.
    void appendHoliday(int offset, const int *codes, int numCodes);

    bool isInRange(int date) const;
    bool isWeekend(int date) const;
    bool isHoliday(int date) const;

    // Non-business days in either calendar (holidays of both, weekend-day
    // union); with `intersectRange` holidays outside the common range go.
    void mergeUnionOfNonBusinessDays(const koncs_PackedCalendar &other,
                                     bool intersectRange);
    // Non-business days in both calendars (weekend-day intersection).
    void mergeIntersectionOfNonBusinessDays(const koncs_PackedCalendar &other,
                                            bool intersectRange);

    bool isEmpty() const { return d_lastDate < d_firstDate; }
    int firstDate() const { return d_firstDate; }
    int lastDate() const { return d_lastDate; }
    int numHolidays() const { return int(d_holidayOffsets.size()); }
    int holidayDate(int index) const
    {
        return d_firstDate + d_holidayOffsets[index];
    }
    // The codes of holiday `index` as [begin, end).
    const int *beginHolidayCodes(int index) const;
    const int *endHolidayCodes(int index) const;
    HolidayConstIterator beginHolidays() const
    {
        return HolidayConstIterator(d_holidayOffsets.data(), d_firstDate);
    }
    HolidayConstIterator endHolidays() const
    {
        return HolidayConstIterator(
            d_holidayOffsets.data() + d_holidayOffsets.size(), d_firstDate);
    }
    // The first holiday on or after `date`, or the end.
    HolidayConstIterator holidayLowerBound(int date) const;
    // Number of codes of every holiday together.
    int numHolidayCodes() const { return int(d_holidayCodes.size()); }
    // Where the codes of holiday `index` begin in the code list.
    int holidayCodesIndex(int index) const
    {
        return d_holidayCodesIndex[index];
    }
    const WeekendDaysTransitions &weekendDaysTransitions() const
    {
        return d_weekendDaysTransitions;
    }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    friend class koncs_Calendar;

    // Sets the range after a merge, whose offsets already count from
    // `first` (or empties the calendar when last < first).
    void setMergedRange(int first, int last);
    int findHoliday(int date) const;   // index, or -1
    void reserveMerge(MergedHolidays             *merged,
                      WeekendDaysTransitions     *weekends,
                      const koncs_PackedCalendar &other);
    void commitMerge(MergedHolidays         *merged,
                     WeekendDaysTransitions *weekends);
    void insertHoliday(int date, int *index);

    int                    d_firstDate;
    int                    d_lastDate;
    WeekendDaysTransitions d_weekendDaysTransitions;
    std::pmr::vector<int>  d_holidayOffsets;
    std::pmr::vector<int>  d_holidayCodesIndex;
    std::pmr::vector<int>  d_holidayCodes;
    kyrma::Allocator      *d_allocator_p;
};

#endif
