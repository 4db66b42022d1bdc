/*
 * Stores a calendar as a date range, a sorted list of weekend transitions and three flat arrays
 * for holidays: offsets from the first date, the start of each holiday's codes, and the codes
 * themselves. Queries use binary search, so each change keeps offsets, transitions and the codes
 * of a holiday sorted and unique. Edits go through insertHoliday() and changeRange(), which widen
 * the range and rebase the offsets. The two merges build their result in reserved buffers and swap
 * it in at the end. They leave the range alone, so setMergedRange() has to follow to match the new
 * offsets.
 */
#include <koncs_packedcalendar.h>

#include <kemt_calendarutil.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

typedef koncs_PackedCalendar::WeekendDaysTransitions Transitions;

// The set in force at `date` in `list`; `*found` false when no transition
// of the list has begun yet.
unsigned char setInForce(const Transitions &list, int date, bool *found)
{
    // upper_bound finds the first transition after the date, so the one before it is in force,
    // including on its own start date. With transitions in 2000 and 2010, a date in 2005 stops at
    // 2010 and uses the set of 2000.
    Transitions::const_iterator it = std::upper_bound(
        list.begin(), list.end(), date,
        [](int d, const koncs_PackedCalendar::WeekendDaysTransition &t) {
            return d < t.date;
        });
    *found = it != list.begin();
    // An empty set that is in force also returns 0, and `*found` is what tells it from no set at
    // all.
    return *found ? (it - 1)->weekdays : 0;
}

// Walks the transition dates of both lists in order and emits one entry per
// date, combining the two sets in force there.
void mergeTransitions(Transitions       *result,
                      const Transitions &a,
                      const Transitions &b,
                      bool               intersection)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        int date;
        // The size tests come first so that neither list is read past its end. Once this branch
        // fails, b still has an entry, which is why the next branch can read b[j] as soon as a is
        // used up.
        if (j == b.size() || (i < a.size() && a[i].date < b[j].date)) {
            date = a[i++].date;
        }
        else if (i == a.size() || b[j].date < a[i].date) {
            date = b[j++].date;
        }
        else {
            // Both lists move on when the dates are equal, so a shared date gives one entry and
            // the result stays unique by date.
            date = a[i].date;
            ++i;
            ++j;
        }
        bool inA, inB;
        // Both sets are looked up by date, since the list that has no transition on this date
        // still contributes the set it began earlier.
        const unsigned char setA = setInForce(a, date, &inA);
        const unsigned char setB = setInForce(b, date, &inB);
        unsigned char set;
        if (intersection) {
            set = setA & setB;   // a list not yet in force gives the empty set
        }
        else {
            // The date comes from one of the lists, so at least one of them is in force here.
            set = !inA ? setB : !inB ? setA : (setA | setB);
        }
        // An empty set is stored as well, because it ends the set of the entry before it. The
        // result has at most a.size() + b.size() entries, which reserveMerge() has already made
        // room for.
        result->push_back({date, set});
    }
}

}  // close unnamed namespace

int koncs_PackedCalendar::dayOfWeek(int serial)
{
    // One formula serves both sides of 1752: serials run on across the
    // changeover.
    return kemt::CalendarUtil::dayOfWeek(serial);
}

// Starts empty, with the first date above the last, so that no date passes isInRange(). The four
// vectors and d_allocator_p get the same allocator, which swap() and the temporary vectors of the
// other methods depend on.
koncs_PackedCalendar::koncs_PackedCalendar(kyrma::Allocator *allocator)
: d_firstDate(k_MAX_SERIAL)
, d_lastDate(1)
, d_weekendDaysTransitions(kyrma::DefaultAllocator::orDefault(allocator))
, d_holidayOffsets(kyrma::DefaultAllocator::orDefault(allocator))
, d_holidayCodesIndex(kyrma::DefaultAllocator::orDefault(allocator))
, d_holidayCodes(kyrma::DefaultAllocator::orDefault(allocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

// The allocator of the original is not taken over: the copy uses the argument, or the default
// allocator when that is null. Each vector gets it explicitly, as a plain copy of a pmr vector
// would fall back to the default resource.
koncs_PackedCalendar::koncs_PackedCalendar(
                                   const koncs_PackedCalendar &original,
                                   kyrma::Allocator           *allocator)
: d_firstDate(original.d_firstDate)
, d_lastDate(original.d_lastDate)
, d_weekendDaysTransitions(original.d_weekendDaysTransitions,
                           kyrma::DefaultAllocator::orDefault(allocator))
, d_holidayOffsets(original.d_holidayOffsets,
                   kyrma::DefaultAllocator::orDefault(allocator))
, d_holidayCodesIndex(original.d_holidayCodesIndex,
                      kyrma::DefaultAllocator::orDefault(allocator))
, d_holidayCodes(original.d_holidayCodes,
                 kyrma::DefaultAllocator::orDefault(allocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

// The copy is made with this object's own allocator, as swap() requires. If copying throws, the
// swap has not begun and the calendar is unchanged.
koncs_PackedCalendar &
koncs_PackedCalendar::operator=(const koncs_PackedCalendar &rhs)
{
    if (this != &rhs) {
        koncs_PackedCalendar copy(rhs, d_allocator_p);
        swap(copy);
    }
    return *this;
}

// Removes the weekend transitions too, unlike changeRange() with an empty range, which keeps them.
void koncs_PackedCalendar::clear()
{
    d_firstDate = k_MAX_SERIAL;
    d_lastDate  = 1;
    d_weekendDaysTransitions.clear();
    d_holidayOffsets.clear();
    d_holidayCodesIndex.clear();
    d_holidayCodes.clear();
}

void koncs_PackedCalendar::swap(koncs_PackedCalendar &other)
{
    // pmr vectors do not exchange allocators on swap, and swapping them with unequal allocators is
    // undefined. As the allocators are equal, d_allocator_p needs no swap.
    KYRS_ASSERT(d_allocator_p == other.d_allocator_p);
    std::swap(d_firstDate, other.d_firstDate);
    std::swap(d_lastDate, other.d_lastDate);
    d_weekendDaysTransitions.swap(other.d_weekendDaysTransitions);
    d_holidayOffsets.swap(other.d_holidayOffsets);
    d_holidayCodesIndex.swap(other.d_holidayCodesIndex);
    d_holidayCodes.swap(other.d_holidayCodes);
}

// Sets a new range and keeps the holidays that fall inside it. Weekend transitions are left as
// they are on every path, since they do not depend on the range.
void koncs_PackedCalendar::changeRange(int first, int last)
{
    // Any reversed pair is stored as the one standard empty range, so that (2, 1) leaves
    // k_MAX_SERIAL..1.
    if (last < first) {
        d_holidayOffsets.clear();
        d_holidayCodesIndex.clear();
        d_holidayCodes.clear();
        d_firstDate = k_MAX_SERIAL;
        d_lastDate  = 1;
        return;                                                       // RETURN
    }
    // No holiday can survive when the ranges do not overlap. An empty calendar also ends up here,
    // unless the new range runs from serial 1 to k_MAX_SERIAL. That one goes through the loop
    // below, which then finds no holidays.
    if (last < d_firstDate || d_lastDate < first) {
        d_holidayOffsets.clear();
        d_holidayCodesIndex.clear();
        d_holidayCodes.clear();
        d_firstDate = first;
        d_lastDate  = last;
        return;                                                       // RETURN
    }

    // Keep the holidays inside first .. last, rebased on `first`, with
    // their codes.
    std::pmr::vector<int> offsets(d_allocator_p);
    std::pmr::vector<int> codesIndex(d_allocator_p);
    std::pmr::vector<int> codes(d_allocator_p);
    // The old sizes are upper bounds, so the loop does not allocate. An allocation failure
    // therefore happens before any member has changed.
    offsets.reserve(d_holidayOffsets.size());
    codesIndex.reserve(d_holidayOffsets.size());
    codes.reserve(d_holidayCodes.size());
    for (int i = 0; i < numHolidays(); ++i) {
        // holidayDate() needs the old offsets and the old first date, so the members must stay
        // untouched until the loop is done.
        const int date = holidayDate(i);
        if (date < first || date > last) {
            continue;
        }
        // Take holidays on January 2 {5}, 10 {3,7} and 30 {9} with a first date of January 1. For
        // the range 5 to 20, only the 10th remains: its offset goes from 9 to 5 and its code start
        // from 1 to 0.
        offsets.push_back(date - first);
        codesIndex.push_back(int(codes.size()));
        codes.insert(codes.end(), beginHolidayCodes(i), endHolidayCodes(i));
    }
    d_holidayOffsets.swap(offsets);
    d_holidayCodesIndex.swap(codesIndex);
    d_holidayCodes.swap(codes);
    d_firstDate = first;
    d_lastDate  = last;
}

// Adds the days to the earliest transition, whatever its date, and leaves later ones alone.
// Without any transition it creates one at serial 1, so the days count from the first supported
// date.
void koncs_PackedCalendar::addToWeekend(unsigned char weekdays)
{
    if (d_weekendDaysTransitions.empty()) {
        d_weekendDaysTransitions.push_back({1, weekdays});
    }
    else {
        d_weekendDaysTransitions.front().weekdays |= weekdays;
    }
}

void koncs_PackedCalendar::addWeekendDaysTransition(int           date,
                                                    unsigned char weekdays)
{
    // Inserting at the lower bound keeps the list sorted by date, as setInForce() needs. On an
    // existing date the new set replaces the old one and is not combined with it.
    WeekendDaysTransitions::iterator it = std::lower_bound(
        d_weekendDaysTransitions.begin(), d_weekendDaysTransitions.end(),
        date, [](const WeekendDaysTransition &t, int d) {
            return t.date < d;
        });
    if (it != d_weekendDaysTransitions.end() && it->date == date) {
        it->weekdays = weekdays;
    }
    else {
        d_weekendDaysTransitions.insert(it, {date, weekdays});
    }
}

// False for every date when the calendar is empty, since no date is both at least k_MAX_SERIAL and
// at most 1.
bool koncs_PackedCalendar::isInRange(int date) const
{
    return d_firstDate <= date && date <= d_lastDate;
}

// Looks at the transitions alone, so it also answers for dates outside the range. Callers that
// care about the range must test it themselves.
bool koncs_PackedCalendar::isWeekend(int date) const
{
    bool found;
    const unsigned char set = setInForce(d_weekendDaysTransitions, date,
                                         &found);
    return found && (set & weekdayBit(dayOfWeek(date)));
}

// Returns the position of the holiday in the parallel arrays, or -1 when the date is out of range
// or is not a holiday.
int koncs_PackedCalendar::findHoliday(int date) const
{
    if (!isInRange(date)) {
        return -1;                                                    // RETURN
    }
    const int offset = date - d_firstDate;
    std::pmr::vector<int>::const_iterator it = std::lower_bound(
                  d_holidayOffsets.begin(), d_holidayOffsets.end(), offset);
    return it != d_holidayOffsets.end() && *it == offset
               ? int(it - d_holidayOffsets.begin())
               : -1;
}

bool koncs_PackedCalendar::isHoliday(int date) const
{
    return findHoliday(date) >= 0;
}

// The codes of all holidays lie one after the other in a single array, and each holiday stores
// where its own begin. The index must be below numHolidays().
const int *koncs_PackedCalendar::beginHolidayCodes(int index) const
{
    return d_holidayCodes.data() + d_holidayCodesIndex[index];
}

// The codes of a holiday end where those of the next one begin, or at the end of the array for the
// last holiday. With starts 0 and 0 and one code in all, holiday 0 has none and holiday 1 has one.
const int *koncs_PackedCalendar::endHolidayCodes(int index) const
{
    return d_holidayCodes.data()
         + (index + 1 < numHolidays() ? d_holidayCodesIndex[index + 1]
                                      : int(d_holidayCodes.size()));
}

// Widens the range if the date lies outside it, finds or creates the holiday and returns its
// position through `*index`. An existing holiday keeps its codes.
void koncs_PackedCalendar::insertHoliday(int date, int *index)
{
    // Emptiness is tested first because an empty calendar has first date k_MAX_SERIAL and last
    // date 1. The next branch would otherwise ask for the range date..1, which is reversed for any
    // date above 1.
    if (isEmpty()) {
        changeRange(date, date);
    }
    else if (date < d_firstDate) {
        changeRange(date, d_lastDate);
    }
    else if (date > d_lastDate) {
        changeRange(d_firstDate, date);
    }
    // The offset is computed after changeRange(), which may have moved the first date.
    const int offset = date - d_firstDate;
    std::pmr::vector<int>::iterator it = std::lower_bound(
                  d_holidayOffsets.begin(), d_holidayOffsets.end(), offset);
    const int at = int(it - d_holidayOffsets.begin());
    if (it == d_holidayOffsets.end() || *it != offset) {
        // The new holiday starts where the codes of its successor start, so its own list is empty
        // and no other start has to move.
        const int codesAt = at < numHolidays() ? d_holidayCodesIndex[at]
                                               : int(d_holidayCodes.size());
        // Both arrays get their room before either is changed. If the second reservation throws,
        // they still have equal lengths.
        d_holidayOffsets.reserve(d_holidayOffsets.size() + 1);
        d_holidayCodesIndex.reserve(d_holidayCodesIndex.size() + 1);
        d_holidayOffsets.insert(d_holidayOffsets.begin() + at, offset);
        d_holidayCodesIndex.insert(d_holidayCodesIndex.begin() + at, codesAt);
    }
    *index = at;
}

void koncs_PackedCalendar::addHoliday(int date)
{
    int index;
    insertHoliday(date, &index);
}

// Adds the holiday if needed, then puts the code in its sorted place. A code that is already there
// changes nothing.
void koncs_PackedCalendar::addHolidayCode(int date, int code)
{
    int index;
    insertHoliday(date, &index);
    const int *begin = beginHolidayCodes(index);
    const int *end   = endHolidayCodes(index);
    const int *at    = std::lower_bound(begin, end, code);
    if (at != end && *at == code) {
        return;                                                       // RETURN
    }
    // The position is turned into an index into the whole array before the insertion, which may
    // move the storage and leave the pointers dangling.
    d_holidayCodes.insert(d_holidayCodes.begin() + (at - d_holidayCodes.data()),
                          code);
    // The holidays after this one now start one place later. With codes 1 and 4 at starts 0 and 1,
    // adding 3 to the first holiday gives codes 1, 3, 4 and starts 0 and 2.
    for (int i = index + 1; i < numHolidays(); ++i) {
        ++d_holidayCodesIndex[i];
    }
}

// Completes a merge by storing the range that the merged offsets already count from, so `first`
// must be the first date the merge used. changeRange() would rebase them a second time, and is
// called just for an empty result, where it drops the holidays.
void koncs_PackedCalendar::setMergedRange(int first, int last)
{
    if (last < first) {
        changeRange(first, last);
        return;                                                       // RETURN
    }
    d_firstDate = first;
    d_lastDate  = last;
}

// Holds the holiday arrays of a merge result until commitMerge() swaps them in. They have the same
// layout as the calendar's own arrays and must use its allocator for that swap.
struct koncs_PackedCalendar::MergedHolidays {
    std::pmr::vector<int> offsets;
    std::pmr::vector<int> codesIndex;
    std::pmr::vector<int> codes;

    explicit MergedHolidays(kyrma::Allocator *allocator)
    : offsets(allocator), codesIndex(allocator), codes(allocator)
    {
    }
};

namespace {

typedef koncs_PackedCalendar::MergedHolidays MergedHolidays;

void appendHoliday(MergedHolidays *out, int offset, const int *codes,
                   const int *codesEnd)
{
    out->offsets.push_back(offset);
    // The start is recorded before the codes are added, while the size of the array is still the
    // place of the first new code.
    out->codesIndex.push_back(int(out->codes.size()));
    out->codes.insert(out->codes.end(), codes, codesEnd);
}

// One walk over the holidays of `a` and `b` in date order into `out`
// (reserved by the caller, so nothing here allocates).  A date that is a
// holiday in both is kept with the sorted union of the codes; a holiday of
// one calendar only is kept when `keep(date, inA, inCommonRange)` says so.
// Offsets count from `resultFirst`.
template <class KEEP>
void mergeHolidays(MergedHolidays             *out,
                   const koncs_PackedCalendar &a,
                   const koncs_PackedCalendar &b,
                   int                         resultFirst,
                   KEEP                        keep)
{
    // For ranges that do not overlap, lo is above hi, so the tests below report no date as common.
    const int lo = std::max(a.firstDate(), b.firstDate());
    const int hi = std::min(a.lastDate(), b.lastDate());
    int i = 0, j = 0;
    while (i < a.numHolidays() || j < b.numHolidays()) {
        // A finished list reports INT32_MAX, which sorts after every serial, so the rest of the
        // other list is taken in order. The loop ends before both sides can be INT32_MAX, so equal
        // dates are real holidays.
        const int dA = i < a.numHolidays() ? a.holidayDate(i) : INT32_MAX;
        const int dB = j < b.numHolidays() ? b.holidayDate(j) : INT32_MAX;
        // No call to `keep` is needed, because a holiday lies within its own calendar's range and
        // a date found in both is thus in the common range.
        if (dA == dB) {
            out->offsets.push_back(dA - resultFirst);
            out->codesIndex.push_back(int(out->codes.size()));
            // set_union relies on both code lists being sorted and gives each shared code once:
            // {8} and {2,3} become {2,3,8}.
            std::set_union(a.beginHolidayCodes(i), a.endHolidayCodes(i),
                           b.beginHolidayCodes(j), b.endHolidayCodes(j),
                           std::back_inserter(out->codes));
            ++i;
            ++j;
        }
        else if (dA < dB) {
            if (keep(dA, true, lo <= dA && dA <= hi)) {
                appendHoliday(out, dA - resultFirst, a.beginHolidayCodes(i),
                              a.endHolidayCodes(i));
            }
            ++i;
        }
        else {
            if (keep(dB, false, lo <= dB && dB <= hi)) {
                appendHoliday(out, dB - resultFirst, b.beginHolidayCodes(j),
                              b.endHolidayCodes(j));
            }
            ++j;
        }
    }
}

}  // close unnamed namespace

// Leaves a day non-business if either calendar has it so. The inputs are just read until
// commitMerge(), so `other` may be this calendar itself. The range members still hold the old
// values on return.
void koncs_PackedCalendar::mergeUnionOfNonBusinessDays(
                                         const koncs_PackedCalendar &other,
                                         bool                  intersectRange)
{
    MergedHolidays         merged(d_allocator_p);
    WeekendDaysTransitions weekends(d_allocator_p);
    reserveMerge(&merged, &weekends, other);

    // Offsets count from the first date of the range the caller will set. An empty calendar does
    // not disturb the minimum, as its first date is k_MAX_SERIAL.
    const int resultFirst = intersectRange
                                ? std::max(d_firstDate, other.d_firstDate)
                                : std::min(d_firstDate, other.d_firstDate);
    mergeHolidays(&merged, *this, other, resultFirst,
                  [intersectRange](int, bool, bool inCommonRange) {
                      // With a united range each holiday is kept. With an intersected one, a
                      // holiday outside the common range must go, since its offset would not fit
                      // the result.
                      return !intersectRange || inCommonRange;
                  });
    if (d_weekendDaysTransitions.empty()) {
        weekends.assign(other.d_weekendDaysTransitions.begin(),
                        other.d_weekendDaysTransitions.end());
    }
    else if (other.d_weekendDaysTransitions.empty()) {
        weekends.assign(d_weekendDaysTransitions.begin(),
                        d_weekendDaysTransitions.end());
    }
    else {
        mergeTransitions(&weekends, d_weekendDaysTransitions,
                         other.d_weekendDaysTransitions, false);
    }
    commitMerge(&merged, &weekends);
}

// Leaves a day non-business if both calendars have it so, with the same order of steps and the
// same open range as the union.
void koncs_PackedCalendar::mergeIntersectionOfNonBusinessDays(
                                         const koncs_PackedCalendar &other,
                                         bool                  intersectRange)
{
    MergedHolidays         merged(d_allocator_p);
    WeekendDaysTransitions weekends(d_allocator_p);
    reserveMerge(&merged, &weekends, other);

    const int resultFirst = intersectRange
                                ? std::max(d_firstDate, other.d_firstDate)
                                : std::min(d_firstDate, other.d_firstDate);
    // A holiday of one calendar survives where the other has a weekend day. The common range is
    // tested as well because isWeekend() ignores ranges and would accept dates that the other
    // calendar does not cover.
    mergeHolidays(&merged, *this, other, resultFirst,
                  [this, &other](int date, bool inThis, bool inCommonRange) {
                      // Non-business in the other calendar too only when
                      // that one has the day as a weekend day.
                      return inCommonRange && (inThis ? other.isWeekend(date)
                                                      : isWeekend(date));
                  });
    // If one list is empty the result must be empty too. mergeTransitions() would instead emit an
    // entry with an empty set for each date of the other list.
    if (!d_weekendDaysTransitions.empty()
        && !other.d_weekendDaysTransitions.empty()) {
        mergeTransitions(&weekends, d_weekendDaysTransitions,
                         other.d_weekendDaysTransitions, true);
    }
    commitMerge(&merged, &weekends);
}

// Makes all the allocations of a merge up front, so a failure leaves the calendar as it was. The
// sums are upper bounds, since shared holidays, codes and transition dates are stored once.
void koncs_PackedCalendar::reserveMerge(MergedHolidays             *merged,
                                        WeekendDaysTransitions     *weekends,
                                        const koncs_PackedCalendar &other)
{
    const std::size_t numHolidays = d_holidayOffsets.size()
                                  + other.d_holidayOffsets.size();
    merged->offsets.reserve(numHolidays);
    merged->codesIndex.reserve(numHolidays);
    merged->codes.reserve(d_holidayCodes.size() + other.d_holidayCodes.size());
    weekends->reserve(d_weekendDaysTransitions.size()
                      + other.d_weekendDaysTransitions.size());
}

// Afterwards the offsets count from the merged first date while d_firstDate is still the old one,
// so holiday dates are not meaningful until setMergedRange() has run. The old arrays end up in the
// caller's buffers and are freed with them.
void koncs_PackedCalendar::commitMerge(MergedHolidays         *merged,
                                       WeekendDaysTransitions *weekends)
{
    // Swaps only: the calendar changes all at once, after every
    // allocation has succeeded.
    d_holidayOffsets.swap(merged->offsets);
    d_holidayCodesIndex.swap(merged->codesIndex);
    d_holidayCodes.swap(merged->codes);
    d_weekendDaysTransitions.swap(*weekends);
}

koncs_PackedCalendar::HolidayConstIterator
koncs_PackedCalendar::holidayLowerBound(int date) const
{
    // An empty calendar has no usable first date to count from, and past the last date there can
    // be no holiday.
    if (isEmpty() || date > d_lastDate) {
        return endHolidays();
    }
    // A date before the range is moved to offset 0, so that the search yields the first holiday.
    const int offset = date < d_firstDate ? 0 : date - d_firstDate;
    std::pmr::vector<int>::const_iterator it = std::lower_bound(
                  d_holidayOffsets.begin(), d_holidayOffsets.end(), offset);
    // The position is built from a pointer into the offsets array and the first date, so it must
    // not be used after the holidays or the range change.
    return HolidayConstIterator(d_holidayOffsets.data()
                                    + (it - d_holidayOffsets.begin()),
                                d_firstDate);
}

// Adds a holiday behind the existing ones without a search, for input that is already in date
// order. Unlike addHoliday() it does not widen the range. The codes must be sorted and unique,
// which is not asserted but is what later code searches and merges build on.
void koncs_PackedCalendar::appendHoliday(int        offset,
                                         const int *codes,
                                         int        numCodes)
{
    KYRS_ASSERT(!isEmpty() && 0 <= offset && offset <= d_lastDate - d_firstDate);
    KYRS_ASSERT(d_holidayOffsets.empty() || d_holidayOffsets.back() < offset);
    // Room is made in all three arrays before the first is changed, so a failed allocation cannot
    // leave them out of step. `codes` must not point into d_holidayCodes, whose storage may move
    // here.
    d_holidayOffsets.reserve(d_holidayOffsets.size() + 1);
    d_holidayCodesIndex.reserve(d_holidayCodesIndex.size() + 1);
    d_holidayCodes.reserve(d_holidayCodes.size() + std::size_t(numCodes));
    d_holidayOffsets.push_back(offset);
    d_holidayCodesIndex.push_back(int(d_holidayCodes.size()));
    d_holidayCodes.insert(d_holidayCodes.end(), codes, codes + numCodes);
}
