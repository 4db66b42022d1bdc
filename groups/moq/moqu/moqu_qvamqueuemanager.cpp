#include <moqu_qvamqueuemanager.h>

#include <kivl_logstream.h>
#include <kyrs_highresolutiontimer.h>

#include <utility>

namespace moqu {

KIVL_LOG_SET_CATEGORY("MOQU.QVAMQUEUEMANAGER");

QvamQueueManager::Pool::Config QvamQueueManager::poolConfig(const Config     &config,
                                                            kyrma::Allocator *allocator)
{
    const int   capacity = config.queueCapacity;
    Pool::Config result(
        1, &QvamQueueManager::process,
        [capacity](moxd::MultiFixedQueueThreadPool_QueueCreatorRet *, int, kyrma::Allocator *a) {
            return Pool::newQueue(a, capacity, a);
        },
        allocator);
    result.threadPool = config.threadPool;
    result.name       = "QvamQueueManager";
    return result;
}

QvamQueueManager::QvamQueueManager(const Config &config, kyrma::Allocator *allocator)
: d_errorThrottle("d_errorThrottle", config.interval, config.maximum)
, d_pool(poolConfig(config, allocator), allocator)
, d_eventIndex(config.eventIndex)
, d_clock(config.clock)
{}

QvamQueueManager::~QvamQueueManager() { d_pool.stop(); }

int QvamQueueManager::start() { return d_pool.start(); }

void QvamQueueManager::stop() { d_pool.stop(); }

int QvamQueueManager::enqueue(const std::function<void()> &functor)
{
    Pool::EventPtr event     = d_pool.getEvent();
    event->context.functor   = functor;
    event->statIndex         = d_eventIndex;
    // Never waits for room: a full queue refuses at once.
    const int rc = d_pool.tryEnqueueEvent(std::move(event), 0);
    if (rc == 0) {
        return 0;
    }
    if (d_errorThrottle.allow(now())) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Couldn't enqueue QVAM request.  Dropping." << "  Ret: " << rc;
    }
    return -1;
}

void QvamQueueManager::process(int, void *, Pool::Event *event, std::int64_t)
{
    if (event->context.functor) {
        event->context.functor();
    }
}

std::int64_t QvamQueueManager::now() const
{
    return d_clock ? d_clock() : kyrs::HighResolutionTimer::nanoseconds();
}

}  // namespace moqu
