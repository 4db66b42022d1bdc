/*
 * Moves a cursor over the business days or the holidays of a shared CalendarStore. Each
 * constructor fills one of two sets of begin, end and current positions, and d_kind tells the
 * methods which set to use. isCurrent compares the store's change count with the one saved at
 * construction and must be asked before a position is touched: date and next do so through valid,
 * previous and the backward part of advance directly.
 */
#include <gaxa_calendariterator.h>

#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemt_date.h>

namespace gaxa {

// The three positions have to come from store->calendar as it is now, because the change count
// saved here vouches for them. The holiday positions stay empty and must not be dereferenced.
CalendarIterator::CalendarIterator(
                               zukp::Engine                         *engine,
                               const std::shared_ptr<CalendarStore> &store,
                               const BusinessDayPosition            &begin,
                               const BusinessDayPosition            &end,
                               const BusinessDayPosition            &current,
                               kyrma::Allocator                     *allocator)
: AdaptedObject(engine, nullptr, allocator)
, d_kind(0)
, d_businessDaysBegin(begin)
, d_businessDaysEnd(end)
, d_businessDays(current)
, d_store(store)
, d_changes(store->changes)
{
}

CalendarIterator::CalendarIterator(
                               zukp::Engine                         *engine,
                               const std::shared_ptr<CalendarStore> &store,
                               const HolidayPosition                &begin,
                               const HolidayPosition                &end,
                               const HolidayPosition                &current,
                               kyrma::Allocator                     *allocator)
: AdaptedObject(engine, nullptr, allocator)
, d_kind(1)
, d_holidaysBegin(begin)
, d_holidaysEnd(end)
, d_holidays(current)
, d_store(store)
, d_changes(store->changes)
{
}

CalendarIterator::~CalendarIterator()
{
    // d_store is declared after the positions and would be destroyed before them; resetting them
    // here lets them go while the calendar they belong to still exists.
    d_businessDaysBegin.reset();
    d_businessDaysEnd.reset();
    d_businessDays.reset();
    d_holidaysBegin.reset();
    d_holidaysEnd.reset();
    d_holidays.reset();
}

// previous is not bound, so a script steps back with a negative advance.
void CalendarIterator::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("CalendarIterator");
    blueprint->addMethod("valid", bindMethod(&CalendarIterator::valid));
    blueprint->addMethod("date", bindMethod(&CalendarIterator::date));
    blueprint->addMethod("advance", bindMethod(&CalendarIterator::advance));
    blueprint->addMethod("next", bindMethod(&CalendarIterator::next));
}

bool CalendarIterator::isCurrent() const
{
    return !d_store->disposed && d_store->changes == d_changes;
}

bool CalendarIterator::valid() const
{
    if (!isCurrent()) {
        return false;
    }
    return d_kind == 0 ? !(*d_businessDays == *d_businessDaysEnd)
                       : !(*d_holidays == *d_holidaysEnd);
}

kemd::Datum CalendarIterator::date(zukt::CallContext *context) const
{
    if (!valid()) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          k_NOT_AT_A_DATE);
        return kemd::Datum::createNull();
    }
    const int serial = d_kind == 0 ? **d_businessDays : **d_holidays;
    return kemd::Datum::createDate(kemt::Date::fromSerialDate(serial));
}

void CalendarIterator::next()
{
    if (!valid()) {
        return;
    }
    if (d_kind == 0) {
        ++*d_businessDays;
    }
    else {
        ++*d_holidays;
    }
}

void CalendarIterator::previous()
{
    // valid() would not do as the test here: a cursor at the end is not valid, yet must be able to
    // step back.
    if (!isCurrent()) {
        return;
    }
    if (d_kind == 0) {
        if (!(*d_businessDays == *d_businessDaysBegin)) {
            --*d_businessDays;   // from the end: the last business day
        }
    }
    else if (!(*d_holidays == *d_holidaysBegin)) {
        --*d_holidays;
    }
}

void CalendarIterator::advance(int n)
{
    // Steps beyond either end do nothing, so the cursor stops there; the
    // loop ends early once nothing can move any more.
    for (long long i = 0; i < n && valid(); ++i) {
        next();
    }
    // Widened before the negation, as -n overflows for the smallest int. From the end of two
    // holidays, advance(-5) steps to the second, then to the first, and breaks on the third pass.
    for (long long i = 0; i < -static_cast<long long>(n); ++i) {
        if (!isCurrent()
            || (d_kind == 0 ? *d_businessDays == *d_businessDaysBegin
                            : *d_holidays == *d_holidaysBegin)) {
            break;
        }
        previous();
    }
}

}  // namespace gaxa
