/*
 * Turns time samples pushed by the host into a running clock. `connect` makes the requester and
 * `start` opens the session. `onSample` then stores each epoch time with its tick count, and a
 * reading adds the ticks elapsed since that pair. The pair is shared between delivery threads and
 * readers under `d_lock`, while `d_startLock` guards just the started callback. An epoch base of 0
 * marks the clock as unsynchronised, before the first sample and again after `onClosed`.
 */
#include <laripc_clock.h>

#include <lazu_clockmessageutil.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_epochutil.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>

#include <winbase_clock.h>

#include <cstdlib>
#include <string>

namespace laripc {

namespace {

KIVL_LOG_SET_CATEGORY("laripc.clo");

const char k_CLOCK_SYNC_URL[] = "local://clock/sync";

// Milliseconds from 1970 of 0001-01-01T00:00 and of 9999-12-31T23:59:59.999.
const std::int64_t k_MIN_MILLISECONDS = -62135596800000LL;
const std::int64_t k_MAX_MILLISECONDS = 253402300799999LL;

const std::int64_t k_MILLISECONDS_PER_DAY = 86400000;

}  // namespace

Clock::Clock(kuwb::BlobBufferFactory *factory, kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_handler([this](const hudt::Event &event) { onSample(event); },
            [this](const hudt::Event &event) { onClosed(event); },
            ephb::SimpleHudEventHandler::EventFunction(),
            d_allocator_p)
{
}

Clock::~Clock()
{
    // The session exists only if `start` got as far as opening it, so a clock that was merely
    // connected skips the close.
    if (d_session) {
        d_session->close();
    }
    d_session.reset();
    d_requester.reset();
}

void Clock::connect(hudp::Interface *interface)
{
    d_requester = interface->createRequester(d_handler.callback());
}

int Clock::start(const std::function<void()> &onStarted)
{
    if (!d_requester) {
        return -1;
    }
    {
        // The callback is stored before the session opens, because the first sample can arrive on
        // a delivery thread before `start` returns.
        std::lock_guard<std::mutex> guard(d_startLock);
        d_onStarted = onStarted;
    }
    d_requester->openSession(&d_session, hudt::Correlator(), k_CLOCK_SYNC_URL);
    hudt::Request request{hudt::Correlator(k_CORRELATOR), hudt::Message(d_allocator_p)};
    d_session->sendRequest(request);
    return 0;
}

int Clock::nowAsEpochMilliseconds(std::int64_t *result)
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    if (d_epochBase == 0) {
        return -1;
    }
    // The unsigned 32-bit difference stays right across the wrap of the
    // tick count (every 49.7 days) between the sample and now.
    const std::uint32_t elapsed = std::uint32_t(GetTickCount()) - std::uint32_t(d_tickBase);
    *result = d_epochBase + std::int64_t(elapsed);
    return 0;
}

int Clock::nowAsDatetime(kemt::Datetime *result)
{
    std::int64_t milliseconds;
    const int    rc = nowAsEpochMilliseconds(&milliseconds);
    if (rc != 0) {
        return rc;
    }
    // Checked before the addition, so that `addMilliseconds` stays within what a datetime can
    // hold; on failure `*result` is left untouched.
    if (milliseconds < k_MIN_MILLISECONDS || milliseconds > k_MAX_MILLISECONDS) {
        return 1;
    }
    kemt::Datetime datetime = kemt::EpochUtil::epoch();
    datetime.addMilliseconds(milliseconds);
    *result = datetime;
    return 0;
}

// Splits the reading into whole days and a remainder in microseconds: 1000500 ms gives 0 days and
// 1000500000 microseconds. No range check is made, unlike in `nowAsDatetime`.
int Clock::nowAsDatetimeInterval(kemt::DatetimeInterval *result)
{
    std::int64_t milliseconds;
    const int    rc = nowAsEpochMilliseconds(&milliseconds);
    if (rc != 0) {
        return rc;
    }
    *result = kemt::DatetimeInterval::fromDaysAndMicroseconds(
        int(milliseconds / k_MILLISECONDS_PER_DAY),
        milliseconds % k_MILLISECONDS_PER_DAY * 1000);
    return 0;
}

void Clock::onSample(const hudt::Event &event)
{
    if (event.session == nullptr) {
        return;
    }
    if (event.correlator.isInteger() && event.correlator.integer() == k_CORRELATOR) {
        return;  // the answer to the clock's own request carries no sample
    }
    int          updateType = -1;
    std::int64_t time       = 0;
    std::int64_t tickCount  = 0;
    std::string  timeZone;
    if (!lazu::ClockMessageUtil::parseClockUpdate(&updateType, &time, &tickCount, &timeZone,
                                                  event.message)) {
        KIVL_LOG_ERROR << "error parsing response";
        return;
    }
    if (updateType != 0) {
        return;  // the time zone is not the clock's business
    }
    {
        kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
        // Drift is host time passed minus ticks passed since the last sample, in 32 bits so that a
        // tick wrap cancels out. Going from (1000200, 5100) to (1000500, 5250) gives 300 - 150 =
        // 150, which warns.
        const std::int32_t drift = std::int32_t(std::uint32_t(time - d_epochBase)
                                                - std::uint32_t(tickCount - d_tickBase));
        if (d_tickBase != 0 && std::abs(std::int64_t(drift)) > 100) {
            KIVL_LOG_WARN << "EPOCH TIME and TICK COUNT are off by more than 100msec";
        }
        d_epochBase = time;
        d_tickBase  = tickCount;
    }
    // Swapping with an empty function leaves nothing for later samples to call. The call is made
    // after both locks are released and the bases are set, so the callback can itself take a
    // reading.
    std::function<void()> onStarted;
    {
        std::lock_guard<std::mutex> guard(d_startLock);
        onStarted.swap(d_onStarted);
    }
    if (onStarted) {
        onStarted();
    }
}

void Clock::onClosed(const hudt::Event &)
{
    KIVL_LOG_ERROR << "Clock session got closed";
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    d_epochBase = 0;
}

}  // namespace laripc
