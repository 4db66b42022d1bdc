/*
 * Calls registered callbacks in order of interval on a thread that counts ticks since the last
 * ping. One atomic counter holds the whole position: divided by 16 it selects the stage, and the
 * remainder says how far that stage has come, so a ping only has to store 0. The owner's calls and
 * the thread meet in a shared state object, where a spin lock guards the stage list and atomics
 * carry the flags. Stopping sets its flag first, then wakes the sleeper, joins, and clears the
 * stages last.
 */
#include <mefm_watchdog.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory_resource>
#include <mutex>
#include <vector>

namespace mefm {

// Outside the unnamed namespace: Watchdog_State, declared in the header,
// holds stages.
struct Watchdog_Stage {
    Watchdog::Callback d_callback;
    int                d_id;
    kyrs::TimeInterval d_slice;
    kyrs::TimeInterval d_interval;
};

namespace {

// Fifteen ticks sleep and the sixteenth calls the callback: a 1000 ms stage has slices of 67 ms
// and sleeps 15 * 67 = 1005 ms. The divisors in sliceFor belong to this number and must change
// with it.
constexpr int k_TICKS_PER_STAGE = 16;

}  // close unnamed namespace

class Watchdog_State {
  public:
    typedef std::shared_ptr<Watchdog_Stage> StagePtr;

    explicit Watchdog_State(kyrma::Allocator *allocator)
    : d_stages(allocator)
    {
    }

    // The spin lock guarding the stages, their slices and intervals.
    void lock()
    {
        while (d_lock.exchange(1) != 0) {
        }
    }
    void unlock()
    {
        d_lock.store(0);
    }

    void setFlag(std::atomic<int> *flag, int value)
    {
        flag->store(value);
    }
    int readFlag(const std::atomic<int> &flag) const
    {
        return flag.load();
    }

    // Sorts by interval and recomputes every slice; the caller holds the
    // lock.
    void reorder()
    {
        // Each slice depends on the stage before it, so the sort has to come first: 32 and 96 ms
        // give distances of 32 and 64 ms, hence slices of 2 and 4 ms. Stages of equal interval
        // keep their previous order.
        std::stable_sort(d_stages.begin(), d_stages.end(),
                         [](const StagePtr &a, const StagePtr &b) {
                             return a->d_interval < b->d_interval;
                         });
        kyrs::TimeInterval previous;
        for (const StagePtr &stage : d_stages) {
            stage->d_slice = Watchdog::sliceFor(stage->d_interval - previous);
            previous       = stage->d_interval;
        }
    }

    // Sleeps `slice`, or less when `stop` asks the thread to end.
    void sleep(const kyrs::TimeInterval &slice)
    {
        std::int64_t ms = slice.seconds() * 1000
                        + slice.nanoseconds() / 1000000;
        ms = std::max<std::int64_t>(ms, 0);
        std::unique_lock<std::mutex> guard(d_sleepMutex);
        d_wake.wait_for(guard, std::chrono::milliseconds(ms),
                        [this] { return readFlag(d_stopped) != 0; });
    }

    void wake()
    {
        // Taking the mutex closes the gap between the sleeper's test of the flag and its wait, in
        // which a notification would be lost. Callers must therefore set d_stopped before they
        // come here.
        std::lock_guard<std::mutex> guard(d_sleepMutex);
        d_wake.notify_all();
    }

    // The body of the watchdog thread.
    void run()
    {
        for (;;) {
            if (readFlag(d_stopped)) {
                return;
            }
            kyrs::TimeInterval slice(1);
            const int          index = d_counter.load() / k_TICKS_PER_STAGE;
            StagePtr           stage;
            lock();
            if (index < static_cast<int>(d_stages.size())) {
                // The copied pointer keeps the stage alive through its callback, which runs after
                // the unlock; the slice is copied because reorder may rewrite it.
                stage = d_stages[index];
                slice = stage->d_slice;
            }
            unlock();
            // While paused the thread still wakes after every slice but leaves the counter alone,
            // so a resume takes effect when the current sleep ends.
            if (readFlag(d_paused)) {
                sleep(slice);
                continue;
            }
            // Deciding on the increment's own result respects a concurrent ping: with the counter
            // at 15, a ping just before this line makes n 1, and no callback runs.
            const int n = ++d_counter;
            if (n % k_TICKS_PER_STAGE == 0 && stage) {
                if (!stage->d_callback()) {
                    return;
                }
                continue;
            }
            sleep(slice);
        }
    }

    std::pmr::vector<StagePtr> d_stages;
    std::atomic<int>           d_paused{0};
    std::atomic<int>           d_lock{0};
    std::atomic<int>           d_counter{0};
    std::atomic<int>           d_stopped{0};
    std::mutex                 d_sleepMutex;
    std::condition_variable    d_wake;
};

kyrs::TimeInterval Watchdog::sliceFor(const kyrs::TimeInterval &delta)
{
    std::int64_t ms = delta.seconds() * 1000 + delta.nanoseconds() / 1000000;
    if (delta.nanoseconds() % 1000000 != 0) {
        ++ms;
    }
    // Adding 1 when q is 0 keeps short stages from running through without any sleep: 10 ms gives
    // a slice of 1 ms. For 32 ms, q is 2 and 32 is a multiple of 16, so the slice stays 2 ms.
    const std::int64_t q     = ms / 15;
    const std::int64_t slice = (q == 0 || ms % 16 != 0) ? q + 1 : q;
    return kyrs::TimeInterval(slice / 1000, (slice % 1000) * 1000000);
}

// The initializer of d_state uses d_allocator, which works because the class declares d_allocator
// first.
Watchdog::Watchdog(kyrma::Allocator *allocator)
: d_allocator(kyrma::DefaultAllocator::orDefault(allocator))
, d_started(false)
, d_nextStageId(0)
, d_state(std::allocate_shared<Watchdog_State>(
      std::pmr::polymorphic_allocator<Watchdog_State>(d_allocator),
      d_allocator))
{
}

Watchdog::~Watchdog()
{
    stop();
}

int Watchdog::addStage(const Callback           &callback,
                       const kyrs::TimeInterval &interval)
{
    if (!callback) {
        throw std::bad_function_call();
    }
    const int id    = d_nextStageId++;
    auto      stage = std::allocate_shared<Watchdog_Stage>(
        std::pmr::polymorphic_allocator<Watchdog_Stage>(d_allocator),
        Watchdog_Stage{callback, id, kyrs::TimeInterval(), interval});
    d_state->lock();
    d_state->d_stages.push_back(std::move(stage));
    d_state->reorder();
    d_state->unlock();
    return id;
}

void Watchdog::removeStage(int id)
{
    Watchdog_State::StagePtr removed;  // freed outside the lock
    d_state->lock();
    auto &stages = d_state->d_stages;
    auto  it     = std::find_if(stages.begin(), stages.end(),
                                [id](const auto &s) { return s->d_id == id; });
    if (it != stages.end()) {
        removed = std::move(*it);
        stages.erase(it);
        d_state->reorder();
    }
    d_state->unlock();
}

void Watchdog::setStageInterval(int id, const kyrs::TimeInterval &interval)
{
    d_state->lock();
    auto &stages = d_state->d_stages;
    auto  it     = std::find_if(stages.begin(), stages.end(),
                                [id](const auto &s) { return s->d_id == id; });
    if (it != stages.end()) {
        (*it)->d_interval = interval;
        d_state->reorder();
    }
    d_state->unlock();
    d_state->d_counter.store(0);
}

// Searches for id 0, not position 0, since sorting moves stages. A stop does not reset the ids, so
// stages added afterwards do not bring id 0 back.
kyrs::TimeInterval Watchdog::firstStageInterval() const
{
    kyrs::TimeInterval result;
    d_state->lock();
    for (const auto &stage : d_state->d_stages) {
        if (stage->d_id == 0) {
            result = stage->d_interval;
            break;
        }
    }
    d_state->unlock();
    return result;
}

int Watchdog::start()
{
    if (d_started) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__,
                                __LINE__, "watchdog: started twice");
        return -1;
    }
    d_state->d_counter.store(0);
    // Clears an earlier stop or requestStop before the new thread can read the flag; a pause set
    // earlier stays in force.
    d_state->setFlag(&d_state->d_stopped, 0);
    std::shared_ptr<Watchdog_State> state = d_state;
    const int rc = kyrmt::ThreadUtil::create(&d_thread, [state] {
        state->run();
    });
    if (rc != 0) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__,
                                __LINE__,
                                "watchdog: cannot start its thread (%d)", rc);
        return rc;
    }
    // Stays true even when the thread ends by itself, so that stop still joins it and another
    // start is refused until then.
    d_started = true;
    return 0;
}

void Watchdog::ping()
{
    d_state->d_counter.store(0);
}

void Watchdog::pause()
{
    d_state->setFlag(&d_state->d_paused, 1);
}

void Watchdog::resume()
{
    d_state->setFlag(&d_state->d_paused, 0);
}

void Watchdog::stop()
{
    d_state->setFlag(&d_state->d_stopped, 1);
    if (d_started) {
        d_state->wake();
        kyrmt::ThreadUtil::join(&d_thread);
        d_thread  = kyrmt::ThreadUtil::Handle();
        d_started = false;
    }
    // The thread is joined by now, so no callback is running; a later start needs its stages added
    // again.
    d_state->lock();
    d_state->d_stages.clear();
    d_state->unlock();
}

void Watchdog::requestStop()
{
    d_state->setFlag(&d_state->d_stopped, 1);
    d_state->wake();
}

int Watchdog::ticks() const
{
    return d_state->d_counter.load();
}

}  // namespace mefm
