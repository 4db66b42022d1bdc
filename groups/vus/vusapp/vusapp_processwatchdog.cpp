#include <vusapp_processwatchdog.h>

#include <mefm_watchdog.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <winbase_process.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace vusapp {
namespace {

KIVL_LOG_SET_CATEGORY("VUSAPP.PROCESSWATCHDOG");

// A stage is on from one whole second.
bool isOn(const kyrs::TimeInterval &interval)
{
    return interval.seconds() >= 1;
}

// Keeps `monitor` reachable until the process ends: its thread still runs
// and uses it, and a leak checker would count it lost.
void keepUntilExit(mefm::Watchdog *monitor)
{
    static std::mutex                     s_lock;
    static std::vector<mefm::Watchdog *> *s_kept = new std::vector<mefm::Watchdog *>;
    std::lock_guard<std::mutex>           guard(s_lock);
    s_kept->push_back(monitor);
}

}  // namespace

// The null store is the point: the undefined-behaviour sanitizer would
// report it and exit instead of letting it fault.
__attribute__((no_sanitize("null"))) void crash()
{
    // Read through a volatile pointer so that the compiler keeps the write
    // (a known null store may be turned into a trap instruction).
    volatile int *volatile address = nullptr;
    *address              = 0;
    std::abort();  // only when a filter resumed the write
}

bool terminateHungProcess()
{
    if (!TerminateProcess(GetCurrentProcess(), ProcessWatchdog::k_EXIT_CODE)) {
        crash();
    }
    return false;
}

ProcessWatchdog::ProcessWatchdog(kyrma::Allocator *allocator)
: ProcessWatchdog(Event(&terminateHungProcess), kyrs::TimeInterval(300), allocator)
{
}

ProcessWatchdog::ProcessWatchdog(const Event              &event,
                                 const kyrs::TimeInterval &interval,
                                 kyrma::Allocator         *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_state(e_CONSTRUCTED)
, d_interval(interval)
, d_stageId(-1)
, d_event(event)
, d_monitor_p(nullptr)
{
    void *block = d_allocator_p->allocate(sizeof(mefm::Watchdog));
    d_monitor_p = ::new (block) mefm::Watchdog(d_allocator_p);
    d_stageId   = d_monitor_p->addStage(d_event, d_interval);
}

ProcessWatchdog::~ProcessWatchdog()
{
    if (d_state != e_STOPPED) {
        // Still watching: the process's end takes it with it.
        keepUntilExit(d_monitor_p);
        return;
    }
    d_monitor_p->stop();
    d_monitor_p->~Watchdog();
    d_allocator_p->deallocate(d_monitor_p);
    d_monitor_p = nullptr;
}

int ProcessWatchdog::start()
{
    const int rc = d_monitor_p->start();
    d_state      = rc == 0 ? e_RUNNING : e_STOPPED;
    if (rc != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Process watchdog could not start its monitor, rc = " << rc;
    }
    return rc;
}

void ProcessWatchdog::setTimeout(const kyrs::TimeInterval &interval)
{
    if (d_state != e_RUNNING || interval == d_interval) {
        return;
    }
    if (d_stageId != -1) {
        if (isOn(interval)) {
            d_monitor_p->setStageInterval(d_stageId, interval);
        }
        else {
            d_monitor_p->removeStage(d_stageId);
            d_stageId = -1;
        }
    }
    else if (isOn(interval)) {
        d_stageId = d_monitor_p->addStage(d_event, interval);
    }
    d_interval = interval;
}

void ProcessWatchdog::stop()
{
    if (d_state == e_STOPPED) {
        return;
    }
    d_state = e_STOPPED;
    d_monitor_p->requestStop();
}

void ProcessWatchdog::ping()
{
    d_monitor_p->ping();
}

}  // namespace vusapp
