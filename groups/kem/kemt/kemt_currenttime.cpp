#include <kemt_currenttime.h>

#include <kemt_epochutil.h>
#include <kemt_localtimeoffset.h>

#include <kyrs_systemtime.h>

#include <atomic>

namespace kemt {
namespace {

// Atomic only so that a replacement during a test is not a data race;
// relaxed, as nothing else is published with it.
std::atomic<CurrentTime::CurrentTimeCallback> s_currentTimeCallback{
    &kyrs::SystemTime::nowRealtimeClock};

// The local datetime for `utc` and the offset that made it, in seconds.
Datetime localFor(std::int64_t *offsetSeconds, const Datetime &utc)
{
    *offsetSeconds = LocalTimeOffset::localTimeOffset(utc).seconds();
    Datetime local = utc;
    local.addMicroseconds(*offsetSeconds * 1000000);
    return local;
}

}  // namespace

kyrs::TimeInterval CurrentTime::now()
{
    return s_currentTimeCallback.load(std::memory_order_relaxed)();
}

Datetime CurrentTime::utc()
{
    return EpochUtil::convertFromTimeInterval(now());
}

Datetime CurrentTime::local()
{
    std::int64_t offsetSeconds;
    return localFor(&offsetSeconds, utc());
}

DatetimeTz CurrentTime::asDatetimeTz()
{
    std::int64_t   offsetSeconds;
    const Datetime local = localFor(&offsetSeconds, utc());
    return DatetimeTz(local, int(offsetSeconds / 60));
}

CurrentTime::CurrentTimeCallback CurrentTime::currentTimeCallback()
{
    return s_currentTimeCallback.load(std::memory_order_relaxed);
}

CurrentTime::CurrentTimeCallback
CurrentTime::setCurrentTimeCallback(CurrentTimeCallback callback)
{
    return s_currentTimeCallback.exchange(
        callback ? callback : &kyrs::SystemTime::nowRealtimeClock,
        std::memory_order_relaxed);
}

}  // namespace kemt
