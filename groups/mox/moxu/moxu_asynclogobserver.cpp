/*
 * Decouples logging callers from a downstream observer: publish puts records in a bounded queue,
 * and one background thread pops and forwards them in order. Starting, stopping and releasing are
 * serialized by d_lock, and a stop travels through the same queue as the records. Records refused
 * by a full queue are counted, and the background thread turns the count into a warning record.
 */
#include <moxu_asynclogobserver.h>

#include <kivl_logger.h>
#include <kivl_severity.h>

#include <kemt_currenttime.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_defaultallocator.h>

#include <string>
#include <utility>

namespace moxu {
namespace {

const char k_CATEGORY[]  = "MOXU.ASYNCOBSERVER";
const char k_COMPONENT[] = "moxu_asynclogobserver";
const int  k_WARNING_LINE = 64;

}  // close unnamed namespace

AsyncLogObserver::AsyncLogObserver(kivl_Observer    *downstream,
                                   kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_downstream_p(downstream)
, d_thread()
, d_running(false)
, d_queue(k_QUEUE_CAPACITY,
          mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                   "d_recordQueue"))
, d_discard(false)
, d_blockingThreshold(0)
, d_dropped(0)
{
    kyrma::Allocator *warningAllocator =
        mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                 "d_droppedRecordWarning");
    d_warning = std::allocate_shared<kivl_Record>(
                  std::pmr::polymorphic_allocator<kivl_Record>(warningAllocator),
                  warningAllocator);
    // These fields are the same in each warning; reportDropped sets line, time and message, and
    // the loop sets the thread ID when it starts.
    kivl_RecordAttributes &fields = d_warning->fixedFields();
    fields.setCategory(k_CATEGORY);
    fields.setSeverity(kivl_Severity::e_WARN);
    fields.setFileName(k_COMPONENT);
    fields.setProcessID(kivl_Logger::callerProcessId());
}

AsyncLogObserver::~AsyncLogObserver()
{
    {
        std::lock_guard<std::mutex> lock(d_lock);
        stopLocked();
    }
    d_queue.removeAll();
}

int AsyncLogObserver::startPublicationThread()
{
    std::lock_guard<std::mutex> lock(d_lock);
    return startLocked();
}

int AsyncLogObserver::stopPublicationThread()
{
    std::lock_guard<std::mutex> lock(d_lock);
    return stopLocked();
}

int AsyncLogObserver::startLocked()
{
    if (d_running) {
        return 0;
    }
    const int rc = kyrmt::ThreadUtil::create(&d_thread,
                                             [this] { publicationLoop(); });
    // A failed create leaves this false, so a later start tries again.
    d_running = rc == 0;
    return rc;
}

int AsyncLogObserver::stopLocked()
{
    if (!d_running) {
        return 0;
    }
    Item stop;
    stop.stop = true;
    // The stop goes behind the records already queued, so those are forwarded first unless
    // d_discard is set.
    d_queue.pushBack(std::move(stop));
    // publicationLoop must not take d_lock: the callers hold it during this join, which would then
    // never return.
    const int rc = kyrmt::ThreadUtil::join(&d_thread);
    d_running = false;
    return rc;
}

void AsyncLogObserver::publish(const kivl_RecordHandle &record,
                               const kivl_Context      &context)
{
    Item item{record, context, false};
    // Severities numerically at or below the threshold use pushBack and don't count as dropped.
    if (d_blockingThreshold >= record->fixedFields().severity()) {
        d_queue.pushBack(std::move(item));
        return;
    }
    if (d_queue.tryPushBack(std::move(item)) != 0) {
        d_dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

void AsyncLogObserver::releaseRecords()
{
    {
        std::lock_guard<std::mutex> lock(d_lock);
        if (d_running) {
            // With d_discard set the thread leaves after the next item, which may be a record
            // ahead of the stop. The stop can then still be queued, so the queue is emptied after
            // the join; a leftover stop would end the new thread early. The flag is cleared before
            // the restart for the same reason.
            d_discard = true;
            stopLocked();
            d_queue.removeAll();
            d_discard = false;
            startLocked();
        }
        else {
            d_queue.removeAll();
        }
    }
    if (d_downstream_p) {
        d_downstream_p->releaseRecords();
    }
}

void AsyncLogObserver::reportDropped()
{
    // Taking and clearing the count in one step leaves later drops for the next report.
    const int count = d_dropped.exchange(0);
    kivl_RecordAttributes &fields = d_warning->fixedFields();
    fields.setLineNumber(k_WARNING_LINE);
    fields.setTimestamp(kemt::CurrentTime::utc());
    const std::string text = "Dropped " + std::to_string(count)
                           + " log records.";
    fields.setMessage(text.c_str());
    if (d_downstream_p) {
        d_downstream_p->publish(d_warning,
                                kivl_Context(kivl_Transmission::e_PASSTHROUGH,
                                             0, 0));
    }
}

void AsyncLogObserver::publicationLoop()
{
    d_warning->fixedFields().setThreadID(kivl_Logger::callerThreadId());
    bool done = false;
    while (!done) {
        Item item;
        d_queue.popFront(&item);
        if (item.stop || d_discard) {
            done = true;
        }
        else if (d_downstream_p) {
            d_downstream_p->publish(item.record, item.context);
        }
        // Waiting until the queue is at most half full gathers a burst of drops into one warning;
        // a count at the limit or a discard doesn't wait. The check follows a pop, so drops are
        // reported only once another item has been taken.
        if (d_dropped.load() > 0
            && (d_queue.length() <= k_QUEUE_CAPACITY / 2
                || d_dropped.load() >= k_DROPPED_REPORT_LIMIT || d_discard)) {
            reportDropped();
        }
    }
}

}  // namespace moxu
