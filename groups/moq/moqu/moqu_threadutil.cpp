#include <moqu_threadutil.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>
#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

namespace moqu {

KIVL_LOG_SET_CATEGORY("MOQ.U");

namespace {

kyrs::TimeInterval toInterval(double numSeconds)
{
    kyrs::TimeInterval interval;
    interval.setFromSeconds(numSeconds);
    return interval;
}

}  // namespace

ThreadUtil::ThreadUtil(const kyrmt::ThreadAttributes &threadAttributes,
                       int                            minThreads,
                       int                            maxThreads,
                       int                            maxIdleTime,
                       kyrma::Allocator              *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_scheduler(d_allocator_p)
, d_parallelPool(threadAttributes, minThreads, maxThreads, maxIdleTime, d_allocator_p)
, d_mqPool(&d_parallelPool, d_allocator_p)
{
    KIVL_LOG_STREAM(kivl_Severity::e_INFO)
        << "Created ThreadUtil: " << static_cast<const void *>(this)
        << ", scheduler: " << static_cast<const void *>(&d_scheduler)
        << ", parallel pool: " << static_cast<const void *>(&d_parallelPool)
        << ", mq pool: " << static_cast<const void *>(&d_mqPool)
        << ", min threads: " << minThreads << ", max threads: " << maxThreads
        << ", max idle time: " << maxIdleTime
        << ", guard size: " << threadAttributes.guardSize()
        << ", stack size: " << threadAttributes.stackSize();

    int ret = d_parallelPool.start();
    if (ret != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Unable to start the thread pool with minThreads = " << minThreads << "!";
        KYRS_ASSERT_OPT(0 == ret);
    }
    d_mqPool.start();
    ret = d_scheduler.start(threadAttributes);
    if (ret != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR) << "Unable to start the event scheduler!";
        KYRS_ASSERT_OPT(0 == ret);
    }
}

ThreadUtil::~ThreadUtil()
{
    d_scheduler.stop();
    d_scheduler.cancelAllEvents();
    d_mqPool.shutdown();
    d_parallelPool.shutdown();
}

kemmt::EventScheduler::Handle ThreadUtil::scheduleEvent(double          numSeconds,
                                                        const Callback &callback)
{
    KYRS_ASSERT_OPT(0.0 <= numSeconds);
    kemmt::EventScheduler::Handle handle;
    kyrs::TimeInterval when = kyrs::SystemTime::nowRealtimeClock();
    when += toInterval(numSeconds < 0.0 ? 0.0 : numSeconds);
    d_scheduler.scheduleEvent(&handle, when, callback);
    return handle;
}

kemmt::EventScheduler::RecurringHandle ThreadUtil::scheduleRecurringEvent(
                                                    double          numSeconds,
                                                    const Callback &callback)
{
    KYRS_ASSERT_OPT(0.0 < numSeconds);
    kemmt::EventScheduler::RecurringHandle handle;
    d_scheduler.scheduleRecurringEvent(&handle, toInterval(numSeconds), callback);
    return handle;
}

}  // namespace moqu
