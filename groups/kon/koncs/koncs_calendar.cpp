/*
 * Keeps a bit cache in step with the packed calendar: mutators change `d_packed` first and then
 * call `rebuildCache`, which derives the bits afresh. Bit i stands for the day `firstDate() + i`,
 * so a zero bit search finds the next business day. Queries and iterators read the cache and turn
 * dates into offsets by subtracting the first date. Iterators hold a raw pointer into the cache
 * words, which a rebuild may move or overwrite.
 */
#include <koncs_calendar.h>

#include <kemb_bitstringutil.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>

koncs_Calendar::BusinessDayConstIterator &
koncs_Calendar::BusinessDayConstIterator::operator++()
{
    if (d_offset < 0) {
        return *this;                                                 // RETURN
    }
    // The search starts after the current day, so the iterator moves on even though its own bit is
    // zero.
    d_offset = kemb::BitstringUtil::find0AtMinIndexAfter(d_cache_p, d_length,
                                                         d_offset);
    return *this;
}

koncs_Calendar::BusinessDayConstIterator &
koncs_Calendar::BusinessDayConstIterator::operator--()
{
    // From the end the search bound is the length: with 7 days it looks at offsets 6 down to 0.
    const int from = d_offset < 0 ? d_length : d_offset;
    const int previous =
        from <= 0 ? -1
                  : kemb::BitstringUtil::find0AtMaxIndexBelow(d_cache_p, from);
    // A failed search keeps the old position, so stepping back from the first business day stays
    // there.
    if (previous >= 0) {
        d_offset = previous;
    }
    return *this;
}

// `d_allocator_p` is initialized last, so the vector's initializer resolves the default allocator
// itself instead of reading that member.
koncs_Calendar::koncs_Calendar(kyrma::Allocator *allocator)
: d_packed(allocator)
, d_nonBusinessDays(kyrma::DefaultAllocator::orDefault(allocator))
, d_cacheLength(0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
    d_nonBusinessDays.reserve(1);
}

// Copies the cache with the data, so no rebuild is needed. The allocator comes from the argument
// or the default, not from `original`.
koncs_Calendar::koncs_Calendar(const koncs_Calendar &original,
                               kyrma::Allocator     *allocator)
: d_packed(original.d_packed, allocator)
, d_nonBusinessDays(original.d_nonBusinessDays,
                    kyrma::DefaultAllocator::orDefault(allocator))
, d_cacheLength(original.d_cacheLength)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

koncs_Calendar &koncs_Calendar::operator=(const koncs_Calendar &rhs)
{
    if (this != &rhs) {
        // The copy uses this object's allocator because swapping pmr vectors requires equal ones.
        // It is complete before anything changes, so a failed allocation leaves this calendar as
        // it was.
        koncs_Calendar copy(rhs, d_allocator_p);
        d_packed.swap(copy.d_packed);
        d_nonBusinessDays.swap(copy.d_nonBusinessDays);
        d_cacheLength = copy.d_cacheLength;
    }
    return *this;
}

void koncs_Calendar::rebuildCache()
{
    const int first = d_packed.firstDate();
    const int last  = d_packed.lastDate();
    // An empty calendar has its first date after its last, which would give a negative length.
    const int length = d_packed.isEmpty() ? 0 : last - first + 1;
    // Rounds up to whole words: 32 days take one word, 33 take two. Zeroing matters because the
    // code below only sets bits.
    d_nonBusinessDays.assign(std::size_t((length + 31) / 32), 0u);
    d_cacheLength = length;
    std::uint32_t *bits = d_nonBusinessDays.data();

    for (int i = 0; i < d_packed.numHolidays(); ++i) {
        kemb::BitstringUtil::assign(bits, d_packed.holidayDate(i) - first,
                                    true, 1);
    }

    const koncs_PackedCalendar::WeekendDaysTransitions &transitions =
                                           d_packed.weekendDaysTransitions();
    for (std::size_t t = 0; t < transitions.size() && length > 0; ++t) {
        // Transitions are in date order, so the later ones start after the range too.
        if (transitions[t].date > last) {
            break;
        }
        // A transition holds until the day before the next one. With transitions at 100 and 200
        // and a range of 150 to 260, the first covers 150 to 199 and the second 200 to 260.
        const int end = t + 1 < transitions.size()
                            ? std::min(transitions[t + 1].date - 1, last)
                            : last;
        if (end < first) {
            continue;
        }
        const int start = std::max(transitions[t].date, first);
        const int dow   = koncs_PackedCalendar::dayOfWeek(start);
        for (int w = 1; w <= 7; ++w) {
            if (!(transitions[t].weekdays
                  & koncs_PackedCalendar::weekdayBit(w))) {
                continue;
            }
            // The first term counts the days from `start` to the next weekday `w`: for `dow` 6 and
            // `w` 1 it is (1 - 6 + 7) % 7 = 2. Steps of 7 then stay on that weekday.
            for (int offset = (w - dow + 7) % 7 + (start - first);
                 offset <= end - first; offset += 7) {
                kemb::BitstringUtil::assign(bits, offset, true, 1);
            }
        }
    }
}

void koncs_Calendar::clear()
{
    d_packed.clear();
    rebuildCache();
}

// The caller's object receives the old data; the cache is not exchanged but rebuilt from the new
// data.
void koncs_Calendar::swapPacked(koncs_PackedCalendar *packed)
{
    d_packed.swap(*packed);
    rebuildCache();
}

void koncs_Calendar::changeRange(int first, int last)
{
    d_packed.changeRange(first, last);
    rebuildCache();
}

void koncs_Calendar::addToWeekend(unsigned char weekdays)
{
    d_packed.addToWeekend(weekdays);
    rebuildCache();
}

void koncs_Calendar::addWeekendDaysTransition(int date, unsigned char weekdays)
{
    d_packed.addWeekendDaysTransition(date, weekdays);
    rebuildCache();
}

// One call costs a rebuild over the whole range, so for many holidays it is cheaper to fill a
// packed calendar and install it with `swapPacked`.
void koncs_Calendar::addHoliday(int date)
{
    d_packed.addHoliday(date);
    rebuildCache();
}

void koncs_Calendar::addHolidayCode(int date, int code)
{
    d_packed.addHolidayCode(date, code);
    rebuildCache();
}

void koncs_Calendar::unionBusinessDays(const koncs_Calendar &other)
{
    // Taken before the merge changes `d_packed`. An empty calendar drops out by itself: 100 to 120
    // with 3652061 to 1 gives 100 to 120.
    const int first = std::min(firstDate(), other.firstDate());
    const int last  = std::max(lastDate(), other.lastDate());
    if (last >= first) {
        // Reserved before the data changes, so the rebuild needs no allocation once the merge is
        // done.
        d_nonBusinessDays.reserve(std::size_t((last - first + 1 + 31) / 32));
    }
    // A day is a business day in either calendar when it is not a non-business day in both, hence
    // the intersection.
    d_packed.mergeIntersectionOfNonBusinessDays(other.d_packed, false);
    d_packed.setMergedRange(first, last);
    rebuildCache();
}

void koncs_Calendar::unionNonBusinessDays(const koncs_Calendar &other)
{
    const int first = std::min(firstDate(), other.firstDate());
    const int last  = std::max(lastDate(), other.lastDate());
    if (last >= first) {
        d_nonBusinessDays.reserve(std::size_t((last - first + 1 + 31) / 32));
    }
    d_packed.mergeUnionOfNonBusinessDays(other.d_packed, false);
    d_packed.setMergedRange(first, last);
    rebuildCache();
}

void koncs_Calendar::intersectBusinessDays(const koncs_Calendar &other)
{
    // Ranges 100 to 120 and 110 to 130 give 110 to 120; ranges that do not meet give a first date
    // after the last. No reserve is needed, as the common range is no longer than this one.
    const int first = std::max(firstDate(), other.firstDate());
    const int last  = std::min(lastDate(), other.lastDate());
    d_packed.mergeUnionOfNonBusinessDays(other.d_packed, true);
    d_packed.setMergedRange(first, last);
    rebuildCache();
}

void koncs_Calendar::intersectNonBusinessDays(const koncs_Calendar &other)
{
    const int first = std::max(firstDate(), other.firstDate());
    const int last  = std::min(lastDate(), other.lastDate());
    d_packed.mergeIntersectionOfNonBusinessDays(other.d_packed, true);
    d_packed.setMergedRange(first, last);
    rebuildCache();
}

bool koncs_Calendar::isBusinessDay(int date) const
{
    // Scripts pass any date: a day outside the range has no bit to read.
    if (!isInRange(date)) {
        return false;
    }
    return !kemb::BitstringUtil::get(d_nonBusinessDays.data(),
                                     date - firstDate());
}

bool koncs_Calendar::isNonBusinessDay(int date) const
{
    if (!isInRange(date)) {
        return false;
    }
    return kemb::BitstringUtil::get(d_nonBusinessDays.data(),
                                    date - firstDate());
}

int koncs_Calendar::numNonBusinessDays() const
{
    int count = 0;
    // Stops at the day count, not at the word boundary. A holiday on a weekend day is one bit and
    // counts once.
    for (int i = 0; i < d_cacheLength; ++i) {
        count += kemb::BitstringUtil::get(d_nonBusinessDays.data(), i);
    }
    return count;
}

koncs_Calendar::BusinessDayConstIterator
koncs_Calendar::beginBusinessDays() const
{
    // An empty cache has no bits to search, so the begin position is the end position.
    const int offset = d_cacheLength == 0
                           ? -1
                           : kemb::BitstringUtil::find0AtMinIndex(
                                 d_nonBusinessDays.data(), d_cacheLength, 0);
    return BusinessDayConstIterator(d_nonBusinessDays.data(), d_cacheLength,
                                    firstDate(), offset);
}

koncs_Calendar::BusinessDayConstIterator
koncs_Calendar::endBusinessDays() const
{
    return BusinessDayConstIterator(d_nonBusinessDays.data(), d_cacheLength,
                                    firstDate(), -1);
}

koncs_Calendar::BusinessDayConstIterator
koncs_Calendar::businessDayAtOrAfter(int date) const
{
    if (d_cacheLength == 0 || date > lastDate()) {
        return endBusinessDays();
    }
    // A date before the range starts at offset 0. With a first date of 100, date 105 starts at
    // offset 5, and that day itself is included in the search.
    const int from = date < firstDate() ? 0 : date - firstDate();
    return BusinessDayConstIterator(
        d_nonBusinessDays.data(), d_cacheLength, firstDate(),
        kemb::BitstringUtil::find0AtMinIndex(d_nonBusinessDays.data(),
                                             d_cacheLength, from));
}
