#ifndef INCLUDED_MOQU_QVAMQUEUEMANAGER
#define INCLUDED_MOQU_QVAMQUEUEMANAGER

// Runs slow model-name checks off the session threads: `enqueue` queues a
// functor on one queue of a monitored multi-queue thread pool, whose worker
// runs the functors in queue order.  A functor that cannot be queued (pool
// not started, queue full) is dropped with -1; the drop's ERROR record
// (category "MOQU.QVAMQUEUEMANAGER") is throttled by `d_errorThrottle`, at
// most `maximum` records per `interval`.
//
// Thread safety: `enqueue` from any thread without a lock; `start` and
// `stop` from one controlling thread.
//
//   moqu::QvamQueueManager manager(&threads.parallelPool());
//   manager.start();
//   manager.enqueue([name] { check(name); });

#include <moqu_throttledaction.h>

#include <moxd_monitoredfixedqueue.h>
#include <moxd_multifixedqueuethreadpool.h>

#include <cstdint>
#include <functional>

namespace kemmt { class ThreadPool; }
namespace kyrma { class Allocator; }

namespace moqu {

// One queued request: its functor, destroyed when the event is given back.
struct QvamQueueManager_Event {
    std::function<void()> functor;

    void reset() { functor = nullptr; }
};

class QvamQueueManager {
  public:
    typedef moxd::MultiFixedQueueThreadPool<moxd::MonitoredFixedQueue, QvamQueueManager_Event>
        Pool;

    struct Config {
        kemmt::ThreadPool *threadPool    = nullptr;   // none: runs at `stop` only
        int                queueCapacity = 10000;
        std::int64_t       interval      = 10000LL * 1000 * 1000;  // ns
        int                maximum       = 10;
        int                eventIndex    = 0;
        std::function<std::int64_t()> clock;          // ns; empty: the timer
    };

    explicit QvamQueueManager(const Config &config, kyrma::Allocator *allocator = nullptr);
    QvamQueueManager(const QvamQueueManager &)            = delete;
    QvamQueueManager &operator=(const QvamQueueManager &) = delete;
    ~QvamQueueManager();

    // Starts the pool: 0, or the pool's non-zero code.
    int start();

    // Runs what is queued, then stops the pool.
    void stop();

    // Queues `functor`: 0, or -1 when it was dropped.
    int enqueue(const std::function<void()> &functor);

    const ThrottledAction &errorThrottle() const { return d_errorThrottle; }

  private:
    static Pool::Config poolConfig(const Config &config, kyrma::Allocator *allocator);

    static void process(int queueIndex, void *userData, Pool::Event *event,
                        std::int64_t enqueueTime);

    std::int64_t now() const;

    ThrottledAction               d_errorThrottle;
    Pool                          d_pool;
    int                           d_eventIndex;
    std::function<std::int64_t()> d_clock;
};

}  // namespace moqu

#endif
