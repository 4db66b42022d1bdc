#ifndef INCLUDED_MOXU_ASYNCLOGOBSERVER
#define INCLUDED_MOXU_ASYNCLOGOBSERVER

// A log observer that takes the slow work of writing records off the
// logging threads: `publish` only queues the record (a bounded queue of
// 8196 records; a record that does not fit is dropped and counted), and a
// publication thread of the observer's own hands the records, in queue
// order, to the downstream observer.  Dropped records are reported to the
// downstream observer by a WARN record "Dropped <n> log records." of the
// category "MOXU.ASYNCOBSERVER", sent from the publication thread once the
// queue has drained to half its size (or after 5000 drops).
//
// Thread safety: `publish` from any thread, never blocking; the other
// operations from any thread, serialised by the observer's lock.  The
// downstream observer is called from the publication thread only.
//
//   kivl_MultiplexObserver fanOut;
//   moxu::AsyncLogObserver async(&fanOut);
//   async.startPublicationThread();
//   kivl_LoggerManagerScopedGuard guard(&async, configuration);

#include <kivl_context.h>
#include <kivl_observer.h>

#include <kemcc_fixedqueue.h>

#include <kyrmt_threadutil.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace kyrma { class Allocator; }

namespace moxu {

class AsyncLogObserver : public kivl_Observer {
  public:
    static constexpr int k_QUEUE_CAPACITY = 8196;

    // Drops past this count are reported even while the queue stays above
    // half full.
    static constexpr int k_DROPPED_REPORT_LIMIT = 5000;

    // An observer forwarding to `downstream` (not owned; it must outlive
    // this observer), memory from `basicAllocator` (null: the default
    // allocator).  The thread is not started.
    explicit AsyncLogObserver(kivl_Observer    *downstream,
                              kyrma::Allocator *basicAllocator = nullptr);

    // Stops the publication thread (queued records are published first).
    ~AsyncLogObserver() override;

    // Starts the publication thread unless it runs: 0, or the thread
    // utility's non-zero result (records then stay queued).
    int startPublicationThread();

    // Queues a stop request behind the queued records and joins the thread:
    // the join's result, or 0 when no thread runs.
    int stopPublicationThread();

    // Queues `record`, or drops and counts it when the queue is full.
    void publish(const kivl_RecordHandle &record,
                 const kivl_Context      &context) override;
    using kivl_Observer::publish;

    // Throws the queued records away without publishing them (reporting
    // drops still pending), keeps the thread running if it ran, and passes
    // the call on downstream.
    void releaseRecords() override;

    // Records dropped and not yet reported.
    int numDropped() const { return d_dropped.load(); }

    // Records queued at some recent moment.
    int numQueued() const { return d_queue.length(); }

  private:
    struct Item {
        kivl_RecordHandle record;
        kivl_Context      context;
        bool              stop = false;
    };

    int  startLocked();
    int  stopLocked();
    void publicationLoop();
    void reportDropped();

    kyrma::Allocator             *d_allocator_p;
    kivl_Observer                *d_downstream_p;
    kyrmt::ThreadUtil::Handle     d_thread;
    bool                          d_running;
    kemcc::FixedQueue<Item>       d_queue;
    std::atomic<bool>             d_discard;
    int                           d_blockingThreshold;  // 0: nothing waits
    std::atomic<int>              d_dropped;
    std::shared_ptr<kivl_Record>  d_warning;
    std::mutex                    d_lock;
};

}  // namespace moxu

#endif
