#include <moxd_monitoredfixedqueue.h>

#include <kivl_log.h>

#include <climits>

KIVL_LOG_SET_CATEGORY("MOXD.MONITOREDFIXEDQUEUE");

namespace moxd {

void MonitoredFixedQueueUtil::logStateChange(std::string_view                name,
                                             std::string_view                warningPrefix,
                                             int                             lowWatermark,
                                             int                             highWatermark,
                                             int                             capacity,
                                             MonitoredFixedQueueState::Value state)
{
    const int nameLength   = static_cast<int>(name.size());
    const int prefixLength = static_cast<int>(warningPrefix.size());
    switch (state) {
    case MonitoredFixedQueueState::LOW_WATERMARK:
        KIVL_LOGF_INFO("%.*s with capacity %d reached its low-watermark of %d",
                       nameLength, name.data(), capacity, lowWatermark);
        break;
    case MonitoredFixedQueueState::HIGH_WATERMARK:
        KIVL_LOGF_WARN("%.*s%.*s with capacity %d reached its high-watermark of %d",
                       prefixLength, warningPrefix.data(), nameLength, name.data(),
                       capacity, highWatermark);
        break;
    case MonitoredFixedQueueState::FULL:
        KIVL_LOGF_WARN("%.*s%.*s is full with %d elements", prefixLength,
                       warningPrefix.data(), nameLength, name.data(), capacity);
        break;
    default:
        KIVL_LOGF_WARN("%.*s%.*s with capacity %d reached a high-watermark",
                       prefixLength, warningPrefix.data(), nameLength, name.data(),
                       capacity);
        break;
    }
}

int MonitoredFixedQueueMonitor::riseAt(int current) const
{
    const int critical = current >= MonitoredFixedQueueState::CRITICAL ? INT_MAX
                                                                       : criticalWatermark;
    const int high     = current >= MonitoredFixedQueueState::HIGH_WATERMARK ? INT_MAX
                                                                             : highWatermark;
    return critical < high ? critical : high;
}

void MonitoredFixedQueueMonitor::rise(int n)
{
    if (n >= criticalWatermark && state.load() < MonitoredFixedQueueState::CRITICAL) {
        if (raise(MonitoredFixedQueueState::CRITICAL)) {
            report(MonitoredFixedQueueState::CRITICAL);
        }
        return;
    }
    if (n >= highWatermark && state.load() < MonitoredFixedQueueState::HIGH_WATERMARK) {
        if (raise(MonitoredFixedQueueState::HIGH_WATERMARK)) {
            report(MonitoredFixedQueueState::HIGH_WATERMARK);
        }
    }
}

void MonitoredFixedQueueMonitor::pushed()
{
    const int limit = riseAt(state.load());
    if (limit == INT_MAX) {
        return;   // no watermark left to reach
    }
    const kemcc::FixedQueueIndexManager &indexes = *size.indexes;
    // This thread's reservation moved the push index with a locked
    // operation just before, so the loads below see what came before it.
    // Pops seen earlier are at most the pops now, and the ceiling at least
    // the own elements (or the drain, placing one, sees this push): when the
    // bound raises nothing, the count raises nothing either.
    const unsigned int push  = indexes.pushPosition();
    const int          bound = indexes.positionsApart(size.popsSeen.load(), push)
                             + size.ownCeiling.load();
    if (bound < limit) {
        return;
    }
    const unsigned int pop = indexes.popPosition();
    size.popsSeen.store(pop, std::memory_order_relaxed);
    rise(indexes.positionsApart(pop, push) + size.own.load());
}

void MonitoredFixedQueueMonitor::popped(unsigned int)
{
    const int current = state.load();
    if (current > 0) {
        fall(current);
    }
}

void MonitoredFixedQueueMonitor::fall(int current)
{
    const kemcc::FixedQueueIndexManager &indexes = *size.indexes;
    // Pushes seen earlier are at most the pushes now: above the low
    // watermark by that bound, the count is above it too.  The pop index
    // is read first, so a push after it only makes the count larger.
    const unsigned int pop = indexes.popPosition();
    const int          own = size.own.load(std::memory_order_relaxed);
    if (indexes.positionsApart(pop, size.pushesSeen.load(std::memory_order_relaxed)) + own
        > lowWatermark) {
        return;
    }
    const unsigned int push = indexes.pushPosition();
    size.pushesSeen.store(push, std::memory_order_relaxed);
    if (indexes.positionsApart(pop, push) + own > lowWatermark) {
        return;
    }
    // Retry only while another thread keeps the state positive; the one
    // whose exchange lands reports the return.
    while (current > 0) {
        if (state.compare_exchange_weak(current, MonitoredFixedQueueState::LOW_WATERMARK)) {
            report(MonitoredFixedQueueState::LOW_WATERMARK);
            return;
        }
    }
}

void MonitoredFixedQueueMonitor::addOwn()
{
    const int own = size.own.load(std::memory_order_relaxed) + 1;
    if (own > size.ownCeiling.load(std::memory_order_relaxed)) {
        // Before the element counts: a producer that reads the old ceiling
        // after its push is then seen by the length read after this.
        size.ownCeiling.store(2 * own);
    }
    // The one locked operation of an own element, on the drain's own line:
    // the full fence between this count and the length read after it.
    size.own.fetch_add(1);
}

void MonitoredFixedQueueMonitor::ownPushed(int queueLength)
{
    const int limit = riseAt(state.load());
    if (limit == INT_MAX) {
        return;
    }
    // Exact: the length was read after this element was counted in.
    const int n = queueLength + size.own.load(std::memory_order_relaxed);
    if (n >= limit) {
        rise(n);
    }
}

void MonitoredFixedQueueMonitor::dropOwn()
{
    size.own.store(size.own.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

void MonitoredFixedQueueMonitor::ownPopped()
{
    const int own = size.own.load(std::memory_order_relaxed) - 1;
    size.own.store(own, std::memory_order_release);
    if (own == 0 && size.ownCeiling.load(std::memory_order_relaxed)
                        > MonitoredFixedQueueCount::k_OWN_CEILING) {
        // Only this thread adds own elements, and none is left: a lower
        // ceiling holds until its next `addOwn`, which raises it first.
        size.ownCeiling.store(MonitoredFixedQueueCount::k_OWN_CEILING,
                              std::memory_order_relaxed);
    }
    const int current = state.load();
    if (current > 0) {
        fall(current);
    }
}

void MonitoredFixedQueueMonitor::refused()
{
    if (raise(MonitoredFixedQueueState::FULL)) {
        report(MonitoredFixedQueueState::FULL);
    }
}

bool MonitoredFixedQueueMonitor::raise(int target)
{
    int current = state.load();
    while (current < target) {
        if (state.compare_exchange_weak(current, target)) {
            return true;
        }
    }
    return false;
}

void MonitoredFixedQueueMonitor::report(MonitoredFixedQueueState::Value value) const
{
    if (stateCallback) {
        stateCallback(value);
    }
}

}  // namespace moxd
