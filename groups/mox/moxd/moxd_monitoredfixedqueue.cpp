#include <moxd_monitoredfixedqueue.h>

#include <kivl_log.h>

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

void MonitoredFixedQueueMonitor::pushed()
{
    const unsigned int pushes = size.pushes.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Pops seen earlier are at most the pops now, so this bounds the count
    // from above: when it raises nothing, the count raises nothing either.
    const int bound   = static_cast<int>(pushes
                                       - size.popsSeen.load(std::memory_order_relaxed));
    const int current = state.load();
    if ((bound < criticalWatermark || current >= MonitoredFixedQueueState::CRITICAL)
        && (bound < highWatermark || current >= MonitoredFixedQueueState::HIGH_WATERMARK)) {
        return;
    }
    const unsigned int pops = size.pops.load(std::memory_order_acquire);
    size.popsSeen.store(pops, std::memory_order_relaxed);
    const int n = static_cast<int>(pushes - pops);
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

void MonitoredFixedQueueMonitor::popped(unsigned int count)
{
    const unsigned int pops    = size.pops.fetch_add(count, std::memory_order_acq_rel) + count;
    int                current = state.load();
    if (current <= 0) {
        return;
    }
    // Pushes seen earlier are at most the pushes now: above the low
    // watermark by that bound, the count is above it too.
    if (static_cast<int>(size.pushesSeen.load(std::memory_order_relaxed) - pops)
        > lowWatermark) {
        return;
    }
    const unsigned int pushes = size.pushes.load(std::memory_order_acquire);
    size.pushesSeen.store(pushes, std::memory_order_relaxed);
    if (static_cast<int>(pushes - pops) > lowWatermark) {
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
