/*
 * Puts a script face on a `koncs_Calendar`: script calls arrive through the bound methods, are
 * passed to the calendar in the shared store, and come back as datums or as iterator objects.
 * Iterators receive the store itself, so each operation that alters the calendar also raises the
 * store's change count. The argument converter at the end turns script dates into serial day
 * numbers before the day queries see them.
 */
#include <gaxa_calendar.h>

#include <gaxa_calendarstringutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>

#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kyrma_defaultallocator.h>

#include <cstring>
#include <string>

namespace gaxa {

// Each object starts with a store of its own; only iterators made by `wrap` come to share it.
Calendar::Calendar(zukp::Engine              *engine,
                   zukp::DisposablesRegistry *registry,
                   kyrma::Allocator          *allocator)
: AdaptedObject(engine, registry, allocator)
, d_store(std::make_shared<CalendarStore>())
{
}

Calendar::~Calendar() = default;

// The methods that work on the calendar use `d_store` without a null test, so they must not run
// after this.
void Calendar::dispose()
{
    AdaptedObject::dispose();
    // Null after the first call, which makes a repeated disposal harmless here.
    if (d_store) {
        // The flag and the count must be set before the reset: iterators may keep the store alive,
        // and this object can no longer reach it afterwards.
        d_store->disposed = true;
        ++d_store->changes;
        d_store.reset();
    }
}

zukp::ScriptObject *Calendar::constructor(zukp::Engine     *engine,
                                          kyrma::Allocator *allocator)
{
    return zuki::FactoryUtil::createConstructor(
        engine,
        [](zukt::CallContext *, const zukt::CallArgs &, zukp::Engine *e,
           kyrma::Allocator *a) -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
            // Arguments given by the script are ignored. The same allocator supplies the object's
            // memory and is passed on for its later allocations, and no disposables registry is
            // attached.
            return kyrma::ManagedPtrUtil::make<Calendar>(a, e, nullptr, a);
        },
        &Calendar::blueprint, zuku::TypeNameUtil::name<Calendar>(), allocator);
}

// The strings are the names scripts call, so changing one breaks scripts even when the C++ method
// keeps its name.
void Calendar::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Calendar");
    blueprint->addMethod("isBusinessDay", bindMethod(&Calendar::isBusinessDay));
    blueprint->addMethod("isHoliday", bindMethod(&Calendar::isHoliday));
    blueprint->addMethod("isNonBusinessDay",
                         bindMethod(&Calendar::isNonBusinessDay));
    blueprint->addMethod("isWeekend", bindMethod(&Calendar::isWeekend));
    blueprint->addMethod("firstDate", bindMethod(&Calendar::firstDate));
    blueprint->addMethod("lastDate", bindMethod(&Calendar::lastDate));
    blueprint->addMethod("businessDaysIterator",
                         bindMethod(&Calendar::businessDaysIterator));
    blueprint->addMethod("holidaysIterator",
                         bindMethod(&Calendar::holidaysIterator));
    blueprint->addMethod("beginBusinessDays",
                         bindMethod(&Calendar::beginBusinessDays));
    blueprint->addMethod("beginHolidays", bindMethod(&Calendar::beginHolidays));
    blueprint->addMethod("intersectBusinessDays",
                         bindMethod(&Calendar::intersectBusinessDays));
    blueprint->addMethod("intersectNonBusinessDays",
                         bindMethod(&Calendar::intersectNonBusinessDays));
    blueprint->addMethod("unionBusinessDays",
                         bindMethod(&Calendar::unionBusinessDays));
    blueprint->addMethod("unionNonBusinessDays",
                         bindMethod(&Calendar::unionNonBusinessDays));
    blueprint->addMethod("fromString", bindMethod(&Calendar::fromString));
    blueprint->addMethod("toString", bindMethod(&Calendar::toString));
}

kemd::Datum Calendar::isBusinessDay(zukt::CallContext *context,
                                    CalendarDay        day)
{
    // The range is tested first because a day outside it is neither a business day nor a
    // non-business day. The error goes to the context, and the null returned with it is only a
    // placeholder.
    if (!d_store->calendar.isInRange(day.serial)) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, k_OUT_OF_RANGE);
        return kemd::Datum::createNull();
    }
    return kemd::Datum::createBoolean(
                                 d_store->calendar.isBusinessDay(day.serial));
}

kemd::Datum Calendar::isNonBusinessDay(zukt::CallContext *context,
                                       CalendarDay        day)
{
    // Repeats the range test and does not negate `isBusinessDay`, since negation would turn "no
    // answer" into true.
    if (!d_store->calendar.isInRange(day.serial)) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, k_OUT_OF_RANGE);
        return kemd::Datum::createNull();
    }
    return kemd::Datum::createBoolean(
                              d_store->calendar.isNonBusinessDay(day.serial));
}

// Unlike the two queries above, this one and `isWeekend` make no range test and set no error, so
// they can return a plain bool.
bool Calendar::isHoliday(CalendarDay day)
{
    return d_store->calendar.isHoliday(day.serial);
}

bool Calendar::isWeekend(CalendarDay day)
{
    return d_store->calendar.isWeekendDay(day.serial);
}

kemd::Datum Calendar::firstDate()
{
    return kemd::Datum::createDate(
                  kemt::Date::fromSerialDate(d_store->calendar.firstDate()));
}

kemd::Datum Calendar::lastDate()
{
    return kemd::Datum::createDate(
                   kemt::Date::fromSerialDate(d_store->calendar.lastDate()));
}

kyrma::ManagedPtr<zukp::ScriptObject> Calendar::wrap(
                            const CalendarIterator::BusinessDayPosition &at)
{
    // The iterator gets the begin and end positions as its bounds and `at` as its start, together
    // with a share of the store those positions belong to. That share keeps the calendar alive if
    // this object goes first.
    const koncs_Calendar &c = d_store->calendar;
    return zuki::FactoryUtil::create(
        engine(), kyrma::ManagedPtrUtil::make<CalendarIterator>(
                      allocator(), engine(), d_store, c.beginBusinessDays(),
                      c.endBusinessDays(), at, allocator()));
}

// The type of the position selects this overload, so the holiday bounds always go with a holiday
// position.
kyrma::ManagedPtr<zukp::ScriptObject> Calendar::wrap(
                                const CalendarIterator::HolidayPosition &at)
{
    const koncs_Calendar &c = d_store->calendar;
    return zuki::FactoryUtil::create(
        engine(), kyrma::ManagedPtrUtil::make<CalendarIterator>(
                      allocator(), engine(), d_store, c.beginHolidays(),
                      c.endHolidays(), at, allocator()));
}

kyrma::ManagedPtr<zukp::ScriptObject> Calendar::businessDaysIterator()
{
    return wrap(d_store->calendar.beginBusinessDays());
}

kyrma::ManagedPtr<zukp::ScriptObject> Calendar::holidaysIterator()
{
    return wrap(d_store->calendar.beginHolidays());
}

kyrma::ManagedPtr<zukp::ScriptObject> Calendar::beginBusinessDays(
                                                   const kemt::Datetime &when)
{
    // Only the date counts: 2020-01-31 15:30 is treated as 2020-01-31.
    const int d = when.date().serialDate();
    const koncs_Calendar &c = d_store->calendar;
    // The last date itself gives null, as every date outside the range.
    if (d < c.firstDate() || d >= c.lastDate()) {
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    return wrap(c.businessDayAtOrAfter(d));
}

kyrma::ManagedPtr<zukp::ScriptObject> Calendar::beginHolidays(
                                                   const kemt::Datetime &when)
{
    const int d = when.date().serialDate();
    const koncs_Calendar &c = d_store->calendar;
    // For a calendar from 1 to 31 January, the 30th passes and the 31st gives null. An empty
    // calendar, whose first date is 9999-12-31 and last date 0001-01-01, refuses every day: all
    // but 9999-12-31 are before the first, and that one is not before the last.
    if (d < c.firstDate() || d >= c.lastDate()) {
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    return wrap(c.holidayAtOrAfter(d));
}

// The argument is read only; a calendar combined with itself works on a
// copy so that the merge never reads what it is writing.
#define GAXA_CALENDAR_SET_OPERATION(NAME)                                    \
    void Calendar::NAME(Calendar *other)                                     \
    {                                                                        \
        const koncs_Calendar copy(other->d_store ? other->d_store->calendar  \
                                                 : koncs_Calendar());        \
        d_store->calendar.NAME(copy);                                        \
        changed();                                                           \
    }

// The name serves both as the method here and as the `koncs_Calendar` operation it calls, so the
// two must stay spelled alike. `other` must not be null, but it may be disposed, in which case a
// default-constructed calendar takes its place. The change is counted even if the merge leaves the
// same days, so older iterators become invalid either way.
GAXA_CALENDAR_SET_OPERATION(intersectBusinessDays)
GAXA_CALENDAR_SET_OPERATION(intersectNonBusinessDays)
GAXA_CALENDAR_SET_OPERATION(unionBusinessDays)
GAXA_CALENDAR_SET_OPERATION(unionNonBusinessDays)

#undef GAXA_CALENDAR_SET_OPERATION

void Calendar::fromString(std::string_view text)
{
    // Zero means the text was read. On any other result the count stays as it is, so existing
    // iterators are not invalidated, and the script gets no error.
    if (0 == CalendarStringUtil::fromString(&d_store->calendar, text)) {
        changed();
    }
}

kemd::Datum Calendar::toString(zukt::CallContext *context) const
{
    const std::string text = CalendarStringUtil::toString(d_store->calendar);
    kyrma::Allocator *allocator = context->allocator();
    // `text` is gone when the method returns, so its bytes move to memory from the context's
    // allocator. The extra byte holds the terminating null: "abc" takes 4 bytes, while the length
    // given to the datum stays 3.
    char *bytes = static_cast<char *>(allocator->allocate(text.size() + 1));
    std::memcpy(bytes, text.data(), text.size() + 1);
    return kemd::Datum::createStringRef(bytes, int(text.size()), allocator);
}

}  // namespace gaxa

namespace zuku {

// On success the value is built in `storage`, which the caller provides, and its address is
// returned. Failure leaves by exception, so null is never returned.
template <>
gaxa::CalendarDay *ArgumentConverter<gaxa::CalendarDay>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    if (argument->type() == kemd::Datum::e_DATE) {
        return new (storage)
            gaxa::CalendarDay{argument->theDate().serialDate()};
    }
    if (argument->type() == kemd::Datum::e_DATETIME) {
        const kemt::Datetime when = argument->theDatetime();
        // Every field down to the microsecond must be zero: 2020-01-31 00:00:00 is accepted, while
        // one microsecond later falls through to the type error. Rounding down instead would hide
        // a local midnight passed in place of a UTC one.
        if (when.hour() == 0 && when.minute() == 0 && when.second() == 0
            && when.millisecond() == 0 && when.microsecond() == 0) {
            return new (storage)
                gaxa::CalendarDay{when.date().serialDate()};
        }
    }
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    // Carries the argument's index into the message, so that the script author sees which argument
    // was wrong.
    const meft::ObjectPath path(index, meft::ObjectPath::argumentsRoot());
    const kemd::DatumError failure =
        meft::DatumConversionUtil::typeError(a, "date", *argument, &path);
    // Must be built before the message is released, because it is constructed from those bytes.
    zukt::ConversionException exception(
        meft::DatumConversionUtil::k_TYPE_ERROR_CODE, failure.message(),
        nullptr, a);
    // The error's text was allocated from `a` and nothing else gives it back, so it has to be
    // released by hand before the throw.
    a->deallocate(const_cast<char *>(failure.message().data()));
    throw exception;
}

}  // namespace zuku
