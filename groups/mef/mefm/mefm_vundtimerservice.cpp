#include <mefm_vundtimerservice.h>

#include <kemmt_timereventscheduler.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>
#include <kyrs_timeinterval.h>

#include <memory_resource>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>

namespace mefm {
namespace {

// Ids are 2 * n + parity with n below 2^30, so every id fits an int.
constexpr std::uint32_t k_ID_SLOTS = 1u << 30;

enum { e_RECURRING = 0, e_ONE_SHOT = 1 };

}  // close unnamed namespace

struct VundTimerService::Impl {
    explicit Impl(kyrma::Allocator *allocator)
    : d_handles(allocator), d_scheduler(allocator)
    {
    }

    std::mutex                        d_mutex;
    std::pmr::unordered_map<int, int> d_handles;  // id -> handle
    std::uint32_t                     d_next = 0;

    // Last, so that it is destroyed first: its thread ends while the
    // table that running callbacks consult still exists.
    kemmt::TimerEventScheduler d_scheduler;

    // A free id of `parity`; the caller holds the mutex.
    int allocateId(int parity)
    {
        for (;;) {
            const int id = static_cast<int>(2 * d_next) + parity;
            d_next       = (d_next + 1) % k_ID_SLOTS;
            if (!d_handles.contains(id)) {
                return id;
            }
        }
    }

    // Whether `id` still names a timer, forgetting a one-shot one as it
    // fires; a cancelled timer whose callback was already taken by the
    // dispatcher so does not run.
    bool claim(int id)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        auto it = d_handles.find(id);
        if (it == d_handles.end()) {
            return false;
        }
        if (id % 2 == e_ONE_SHOT) {
            d_handles.erase(it);
        }
        return true;
    }
};

kyrs::TimeInterval VundTimerService::toInterval(int milliseconds)
{
    const std::int64_t ms      = milliseconds;
    const std::int64_t seconds = ms / 1000;
    return kyrs::TimeInterval(seconds, (ms - 1000 * seconds) * 1000000);
}

VundTimerService::VundTimerService(kyrma::Allocator *allocator)
: d_allocator(kyrma::DefaultAllocator::orDefault(allocator))
, d_impl(nullptr)
{
    void *memory = d_allocator->allocate(sizeof(Impl));
    try {
        d_impl = new (memory) Impl(d_allocator);
    }
    catch (...) {
        d_allocator->deallocate(memory);
        throw;
    }
    if (d_impl->d_scheduler.start() != 0) {
        d_impl->~Impl();
        d_allocator->deallocate(memory);
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__,
                                __LINE__,
                                "timer service: cannot start its thread");
        throw std::runtime_error("timer service thread not started");
    }
}

VundTimerService::~VundTimerService()
{
    d_impl->~Impl();
    d_allocator->deallocate(d_impl);
}

int VundTimerService::newTimer(const Callback &callback,
                               int             milliseconds,
                               int             parity)
{
    Impl                       *impl = d_impl;
    std::lock_guard<std::mutex> guard(impl->d_mutex);
    const int                   id = impl->allocateId(parity);

    // The table entry is made under the same lock the wrapper takes, so a
    // timer that fires at once still finds its id.
    auto wrapper = [impl, id, callback] {
        if (impl->claim(id)) {
            callback();
        }
    };
    int handle;
    if (parity == e_RECURRING) {
        handle = impl->d_scheduler.startClock(toInterval(milliseconds),
                                              wrapper);
    }
    else {
        handle = impl->d_scheduler.scheduleEvent(
            impl->d_scheduler.now() + toInterval(milliseconds), wrapper);
    }
    if (handle < 0) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__,
                                __LINE__,
                                "timer service: scheduler full, timer of %d ms"
                                " not set",
                                milliseconds);
        return parity == e_RECURRING ? -2 : -1;
    }
    impl->d_handles.emplace(id, handle);
    return id;
}

int VundTimerService::setInterval(const Callback &callback, int milliseconds)
{
    return newTimer(callback, milliseconds < 1 ? 1 : milliseconds,
                    e_RECURRING);
}

int VundTimerService::setTimeout(const Callback &callback, int milliseconds)
{
    return newTimer(callback, milliseconds, e_ONE_SHOT);
}

void VundTimerService::cancel(int id)
{
    int handle;
    {
        std::lock_guard<std::mutex> guard(d_impl->d_mutex);
        auto it = d_impl->d_handles.find(id);
        if (it == d_impl->d_handles.end()) {
            return;
        }
        handle = it->second;
        d_impl->d_handles.erase(it);
    }
    // The scheduler's answer does not matter: the id is gone from the
    // table, so a callback it could not withdraw does not run.
    if (id % 2 == e_RECURRING) {
        d_impl->d_scheduler.cancelClock(handle, false);
    }
    else {
        d_impl->d_scheduler.cancelEvent(handle, nullptr);
    }
}

}  // namespace mefm
