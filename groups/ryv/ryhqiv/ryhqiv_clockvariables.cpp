/*
 * Supplies the formula variables that depend on time: local time, UTC seconds, stored dates, and
 * countdowns in two implementations. Time variables read their clock when evaluated; date
 * variables answer from a stored date that `update` refreshes. A countdown starts when its key is
 * first evaluated, and later calls with that key join it; `compute` must then be called repeatedly
 * to advance the timers and notify listeners. Finished keys are remembered, so a countdown that
 * ran down answers zero and does not restart while its variable lives.
 */
#include <ryhqiv_clockvariables.h>

#include <mefma_taggedallocatorutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_calendarutil.h>
#include <kemt_currenttime.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>
#include <new>
#include <utility>

namespace ryhqiv {

namespace {

// The error of a call whose arguments are not a countdown's.
constexpr int k_BAD_ARGUMENTS = 1;

// Seconds since 1970 whose local date is surely in the years 1 to 9999
// (0001-01-01 and 9999-12-31 at 00:00 UTC, two days inside).
constexpr std::int64_t k_MIN_LOCAL_SECONDS = -62135596800LL + 2 * 86400;
constexpr std::int64_t k_MAX_LOCAL_SECONDS = 253402214400LL - 2 * 86400;

const int k_EPOCH_SERIAL = kemt::CalendarUtil::ymdToSerial(1970, 1, 1);

kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(
        kyrma::DefaultAllocator::orDefault(allocator), tag, 1);
}

// The date of `seconds` since 1970-01-01 00:00 UTC, held to the years 1 to
// 9999.
kemt::Date utcDate(std::int64_t seconds)
{
    // Division truncates toward zero, so a time before 1970 needs one day less unless it falls on
    // midnight: -1 gives 0 - 1 = -1 (1969-12-31), and -86400 gives -1 - 0 = -1, the same day.
    const std::int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
    const std::int64_t serial =
        std::clamp<std::int64_t>(k_EPOCH_SERIAL + days, 1,
                                 kemt::CalendarUtil::k_MAX_SERIAL);
    return kemt::Date::fromSerialDate(int(serial));
}

// The datum `datum`, made in `result`'s allocator, into `result`.
bool answer(kemd::ManagedDatum *result, const kemd::Datum &datum)
{
    result->adopt(datum);
    return true;
}

// The whole milliseconds of `seconds`, truncated; false when they are not
// a finite count an interval datum can hold.
bool toMilliseconds(std::int64_t *result, double seconds)
{
    const double ms = seconds * 1000;
    // Written as a negated `<=` because comparisons with NaN are false, so NaN is refused too. The
    // test must precede the conversion, which is undefined for values the integer cannot hold.
    if (!(std::fabs(ms) <= double(CountdownState::k_MAX_MILLISECONDS))) {
        return false;   // NaN, infinite or too long
    }
    *result = std::int64_t(ms);
    return true;
}

// `*result` := the error datum of bad countdown arguments; false.
bool badArguments(kemd::ManagedDatum *result)
{
    result->adopt(
        kemd::Datum::createError(k_BAD_ARGUMENTS, {}, result->allocator()));
    return false;
}

// The remaining time of a countdown that ran down.
kemd::Datum zeroInterval(kyrma::Allocator *allocator)
{
    return CountdownState::intervalDatum(kyrs::TimeInterval(), allocator);
}

}  // close unnamed namespace

// Neighborhood::CurrentTimeVariable

Neighborhood::CurrentTimeVariable::CurrentTimeVariable(
                                               kyrma::Allocator *basicAllocator)
: ClockedImpureVariable(&systemLocalTime, basicAllocator)
{
}

bool Neighborhood::CurrentTimeVariable::evaluate(kemd::ManagedDatum *result,
                                                 const kemd::Datum *,
                                                 std::size_t)
{
    return answer(result,
                  kemd::Datum::createDatetime(clock()(), result->allocator()));
}

kemt::Datetime Neighborhood::CurrentTimeVariable::systemLocalTime()
{
    // Clamped before the conversion, so that the local offset, less than a day, cannot carry the
    // date out of the years 1 to 9999.
    const std::time_t seconds = std::time_t(
        std::clamp(kemt::CurrentTime::now().seconds(), k_MIN_LOCAL_SECONDS,
                   k_MAX_LOCAL_SECONDS));
    std::tm        fields{};
    kemt::Datetime datetime;
    if (!localtime_r(&seconds, &fields)) {
        return datetime;
    }
    // `tm_year` counts from 1900 and `tm_mon` from 0; a leap second, reported as 60, is folded
    // into 59.
    datetime.setFromSerialAndTime(
        kemt::CalendarUtil::ymdToSerial(fields.tm_year + 1900,
                                        fields.tm_mon + 1, fields.tm_mday),
        fields.tm_hour, fields.tm_min, std::min(fields.tm_sec, 59));
    return datetime;
}

// Neighborhood::UTCVariable

Neighborhood::UTCVariable::UTCVariable(kyrma::Allocator *basicAllocator)
: ClockedImpureVariable(&systemSeconds, basicAllocator)
{
}

bool Neighborhood::UTCVariable::evaluate(kemd::ManagedDatum *result,
                                         const kemd::Datum *,
                                         std::size_t)
{
    return answer(result, kemd::Datum::createDouble(double(clock()())));
}

std::int64_t Neighborhood::UTCVariable::systemSeconds()
{
    return kemt::CurrentTime::now().seconds();
}

// StoredDateVariable

StoredDateVariable::StoredDateVariable(kyrma::Allocator *basicAllocator)
: FunctionImpureVariablePartialImpl(basicAllocator)
, d_date(kemt::Date::fromSerialDate(1))
{
}

bool StoredDateVariable::evaluate(kemd::ManagedDatum *result,
                                  const kemd::Datum *,
                                  std::size_t)
{
    // Reads no clock: until the first `store` the answer is the constructor's serial date 1.
    return answer(result, kemd::Datum::createDate(d_date));
}

void StoredDateVariable::store(const kemt::Date &today)
{
    // An update within the same day notifies nobody. The date is stored first, so a listener that
    // evaluates during the notification gets the new one.
    if (today != d_date) {
        d_date = today;
        notifyChanged();
    }
}

// Neighborhood::CurrentDateVariable

Neighborhood::CurrentDateVariable::CurrentDateVariable(
                                  const CurrentTimeVariable::Clock *clock,
                                  kyrma::Allocator                 *basicAllocator)
: StoredDateVariable(basicAllocator)
, d_clock_p(clock)
{
}

void Neighborhood::CurrentDateVariable::update()
{
    // The clock is reached through the pointer on each update, so it must outlive this variable.
    store((*d_clock_p)().date());
}

// Neighborhood::UtcDateVariable

Neighborhood::UtcDateVariable::UtcDateVariable(
                                          const UTCVariable::Clock *clock,
                                          kyrma::Allocator         *basicAllocator)
: StoredDateVariable(basicAllocator)
, d_clock_p(clock)
{
}

void Neighborhood::UtcDateVariable::update()
{
    store(utcDate((*d_clock_p)()));
}

// CountdownArguments

bool CountdownArguments::parse(CountdownArguments *result,
                               const kemd::Datum  *arguments,
                               std::size_t         count)
{
    // The count is tested first because it guards the two reads; it also ensures at least one key
    // datum after duration and interval.
    if (count < 3 || arguments[0].type() != kemd::Datum::e_DOUBLE
        || arguments[1].type() != kemd::Datum::e_DOUBLE) {
        return false;
    }
    if (!toMilliseconds(&result->durationMs, arguments[0].theDouble())
        || !toMilliseconds(&result->intervalMs, arguments[1].theDouble())) {
        return false;
    }
    // Duration and interval are not part of the key: (10, 1, x) and (20, 1, x) share one
    // countdown, set by whichever came first. The key is built on the caller's arguments, so it is
    // cloned before being stored.
    result->key = CountdownState::Key{arguments + 2, count - 2};
    return true;
}

// CountdownVariable

CountdownVariable::CountdownVariable(const Neighborhood::Clock &clock,
                                     kyrma::Allocator          *basicAllocator)
: FunctionParametricVariablePartialImpl(basicAllocator)
, d_clock(clock)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_active(d_allocator_p)
, d_finished(d_allocator_p)
, d_subscribed(d_allocator_p)
{
}

CountdownVariable::~CountdownVariable()
{
    // Moved out before the calls because `gone` may lead back to `doRemoveListener`, whose erase
    // would otherwise disturb this loop.
    std::pmr::unordered_set<Listener *> subscribed(std::move(d_subscribed));
    d_subscribed.clear();
    for (Listener *listener : subscribed) {
        listener->gone();
    }
    // The containers do not free what the cloned keys refer to, so each key is destroyed by hand,
    // here and for the finished ones.
    for (const auto &active : d_active) {
        CountdownState::destroyKey(active.first, d_allocator_p);
    }
    d_active.clear();
    for (const CountdownState::Key &key : d_finished) {
        CountdownState::destroyKey(key, d_allocator_p);
    }
    d_finished.clear();
}

bool CountdownVariable::doEvaluate(kemd::ManagedDatum *result,
                                   const kemd::Datum  *arguments,
                                   std::size_t         count,
                                   Listener           *listener)
{
    CountdownArguments call;
    if (!CountdownArguments::parse(&call, arguments, count)) {
        return badArguments(result);
    }
    if (d_finished.count(call.key)) {
        // Joins no timer, yet is recorded so that the destructor can tell this listener `gone`.
        d_subscribed.insert(listener);
        return answer(result, zeroInterval(result->allocator()));
    }
    auto it = d_active.find(call.key);
    if (it == d_active.end()) {
        const kyrs::TimeInterval now = d_clock();
        const CountdownState::Key key =
            CountdownState::cloneKey(call.key, d_allocator_p);
        try {
            it = d_active.emplace(key, Timer(d_allocator_p)).first;
        }
        catch (...) {
            // The map did not take the key, so its copy is still owned here.
            CountdownState::destroyKey(key, d_allocator_p);
            throw;
        }
        // A 10 s countdown with a 1 s interval started at time 100 gets end 110, next tick 101 and
        // last reported 10.
        Timer &timer = it->second;
        timer.end    = now;
        timer.end.addMilliseconds(call.durationMs);
        timer.interval.addMilliseconds(call.intervalMs);
        timer.nextTick = now;
        timer.nextTick += timer.interval;
        timer.lastReported = timer.end;
        timer.lastReported -= now;
    }
    Timer &timer = it->second;
    // The set keeps a repeated evaluation from listing the listener twice; the list is what
    // `compute` notifies from. Both have to change together.
    if (timer.members.insert(listener).second) {
        timer.listeners.push_back(listener);
    }
    d_subscribed.insert(listener);
    // Gives the last reported value, not the exact remainder, so a listener joining between ticks
    // agrees with those already subscribed.
    return answer(result, CountdownState::intervalDatum(timer.lastReported,
                                                        result->allocator()));
}

void CountdownVariable::doRemoveListener(Listener *listener)
{
    // A listener can belong to several timers and nothing records which, so every active one is
    // searched.
    for (auto &active : d_active) {
        Timer &timer = active.second;
        if (timer.members.erase(listener)) {
            timer.listeners.remove(listener);
        }
    }
    d_subscribed.erase(listener);
}

void CountdownVariable::compute()
{
    if (d_active.empty()) {
        return;
    }
    const kyrs::TimeInterval now = d_clock();
    for (auto it = d_active.begin(); it != d_active.end();) {
        Timer             &timer     = it->second;
        kyrs::TimeInterval remaining = timer.end;
        remaining -= now;
        // The end wins over the tick: 10 s with an interval of 60 s still finishes at the first
        // pass from 10 s on.
        const bool finished = !(remaining > kyrs::TimeInterval());
        if (!finished && timer.nextTick > now) {
            ++it;
            continue;
        }
        if (finished) {
            remaining = kyrs::TimeInterval();
        }
        // Counted from this pass and not from the missed tick, so a late call causes one
        // notification, not a burst: interval 1 s, pass at 3.5, next tick 4.5.
        timer.nextTick = now;
        timer.nextTick += timer.interval;
        // A countdown of zero length, whose last report is already 0, finishes without a
        // notification.
        if (CountdownState::toMilliseconds(remaining)
            != CountdownState::toMilliseconds(timer.lastReported)) {
            timer.lastReported = remaining;
            // Declared before `value`, which is destroyed first and still needs the allocator
            // then. The datum ends with this block, so a listener must not keep a reference to it.
            kemma::LocalSequentialAllocator<64> scratch;
            kemd::ManagedDatum                  value(&scratch);
            value.adopt(CountdownState::intervalDatum(remaining, &scratch));
            // A listener may change the listeners.
            ListenerUtil::notifyEach(
                timer.listeners,
                [&timer](Listener *listener) {
                    return timer.members.count(listener) != 0;
                },
                [&value](Listener *listener) {
                    listener->valueChanged(value.datum());
                });
        }
        if (!finished) {
            ++it;
            continue;
        }
        // Copied out before the erase destroys the map's element; the key's memory then passes to
        // `d_finished`, or is freed if the insert fails.
        const CountdownState::Key key = it->first;
        it = d_active.erase(it);
        try {
            d_finished.insert(key);
        }
        catch (...) {
            CountdownState::destroyKey(key, d_allocator_p);
            throw;
        }
    }
}

namespace v2 {

CountdownVariable::CountdownVariable(const Neighborhood::Clock &clock,
                                     kyrma::Allocator          *basicAllocator)
: d_clock(clock)
, d_keyAllocator(tagged(basicAllocator, "eternalKeys"))
, d_timerPool(sizeof(CountdownState), tagged(basicAllocator, "timerData"))
, d_timerAllocator_p(tagged(basicAllocator, "timerData"))
, d_timers(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_listeners(tagged(basicAllocator, "listeners"))
, d_schedule(d_timerAllocator_p)
{
    d_listeners.max_load_factor(1.0);
}

CountdownVariable::~CountdownVariable()
{
    // With the map moved out, a `removeListener` call made from `gone` finds nothing and returns.
    std::pmr::unordered_map<Listener *, Entry *> listeners(
        std::move(d_listeners));
    d_listeners.clear();
    for (const auto &known : listeners) {
        known.first->gone();
    }
    // The order matters: the schedule points into `d_timers`, and the keys of `d_timers` lie in
    // `d_keyAllocator`, so each is emptied before what it refers to.
    d_schedule.clear();
    for (auto &timer : d_timers) {
        destroyTimer(timer.second.timer);
        timer.second.timer = nullptr;
    }
    d_timers.clear();
    d_keyAllocator.release();
}

void CountdownVariable::destroyTimer(CountdownState *timer)
{
    // Undoes the placement new in `evaluate`; null stands for a finished countdown, whose timer is
    // already gone.
    if (timer) {
        timer->~CountdownState();
        d_timerPool.deallocate(timer);
    }
}

void CountdownVariable::unsubscribe(Listener *listener, Entry *entry)
{
    // A null `entry` means the listener follows no countdown; a null `entry->timer` means the one
    // it followed has finished.
    if (entry && entry->timer && entry->timer->hasListener(listener)) {
        entry->timer->removeListener(listener);
    }
}

bool CountdownVariable::evaluate(kemd::ManagedDatum *result,
                                 const kemd::Datum  *arguments,
                                 std::size_t         count,
                                 Listener           *listener)
{
    // A reference into the map's own element, which stays in place when an unordered map grows.
    // The old subscription is dropped first, so a listener follows one countdown at a time, and
    // bad arguments or a finished key leave it with none.
    Entry *&subscription = d_listeners.emplace(listener, nullptr).first->second;
    unsubscribe(listener, subscription);
    subscription = nullptr;

    CountdownArguments call;
    if (!CountdownArguments::parse(&call, arguments, count)) {
        return badArguments(result);
    }
    auto it = d_timers.find(call.key);
    if (it == d_timers.end()) {
        // The key's copy lives as long as this variable (the sequential
        // allocator frees it all at the end).
        const CountdownState::Key key =
            CountdownState::cloneKey(call.key, &d_keyAllocator);
        // Room is made before the timer enters `d_timers`, so that the `push_back` below cannot
        // fail for memory and leave a timer that `compute` never reaches.
        d_schedule.reserve(d_schedule.size() + 1);
        CountdownState *timer =
            ::new (d_timerPool.allocate()) CountdownState(d_timerAllocator_p);
        try {
            it = d_timers.emplace(key, Entry{timer}).first;
        }
        catch (...) {
            destroyTimer(timer);
            throw;
        }
        timer->start(d_clock(), call.durationMs, call.intervalMs);
        d_schedule.push_back(Scheduled{timer->next(), &it->second});
    }
    Entry &entry = it->second;
    if (!entry.timer) {
        return answer(result, zeroInterval(result->allocator()));
    }
    entry.timer->remaining(result);
    entry.timer->addListener(listener);
    // Lets the next `evaluate` or `removeListener` find the timer without a search. It points at
    // the entry, which outlives the timer.
    subscription = &entry;
    return true;
}

void CountdownVariable::addListener(Listener *listener)
{
    // An existing element is kept, so adding a known listener again does not lose its
    // subscription.
    d_listeners.emplace(listener, nullptr);
}

void CountdownVariable::removeListener(Listener *listener)
{
    const auto it = d_listeners.find(listener);
    if (it == d_listeners.end()) {
        return;
    }
    unsubscribe(listener, it->second);
    d_listeners.erase(it);
}

void CountdownVariable::compute()
{
    if (d_schedule.empty()) {
        return;
    }
    const kyrs::TimeInterval now = d_clock();
    // Indexed rather than iterated: a listener notified below may evaluate a new key, which
    // appends to `d_schedule` and can move its storage.
    for (std::size_t i = 0; i < d_schedule.size();) {
        if (d_schedule[i].next > now) {
            ++i;
            continue;
        }
        Entry          *entry = d_schedule[i].entry;
        CountdownState *timer = entry->timer;
        timer->advance(now);
        timer->notify();
        if (timer->isFinished()) {
            // The entry and its key stay, so `evaluate` recognises the finished countdown and
            // subscriptions pointing here remain valid.
            entry->timer = nullptr;
            destroyTimer(timer);
            // The last entry takes this place and is looked at next.
            d_schedule[i] = d_schedule.back();
            // With three timers and index 0 finished, the third moves to 0 and the size falls to
            // 2, while `i` stays.
            d_schedule.pop_back();
        }
        else {
            // The scan tests this copy without touching the timer, so it is refreshed after each
            // advance.
            d_schedule[i].next = timer->next();
            ++i;
        }
    }
}

}  // namespace v2

}  // namespace ryhqiv
