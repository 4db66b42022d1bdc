#include <zu3i_debugger.h>

#include <zu3u_functionutil.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_condition.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_mutex.h>
#include <kyrs_systemtime.h>

#include <v8.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

KIVL_LOG_SET_CATEGORY("ZU3I.DEBUGGER");

namespace zu3i {
namespace {

// Work for the script thread.
class Task {
  public:
    virtual ~Task() = default;
    virtual void run() = 0;
};

// Captures the script stack into its target, unless the requester gave up.
class BreakStateLoader : public Task {
  public:
    explicit BreakStateLoader(std::pmr::vector<zukt::StackFrame> *target)
    : d_done(false), d_target_p(target)
    {
    }

    void run() override
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        if (d_target_p) {
            zu3u::FunctionUtil::captureStackFrames(d_target_p);
        }
        d_done = true;
        d_condition.signal();
    }

    // Waits until done or `deadline`; on a time-out the target is detached
    // under the mutex, so that a later run writes nowhere.
    bool waitUntil(const kyrs::TimeInterval &deadline)
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        while (!d_done) {
            if (d_condition.timedWait(&d_mutex, deadline) != 0 && !d_done) {
                d_target_p = nullptr;
                return false;
            }
        }
        return true;
    }

  private:
    bool                                d_done;
    kyrmt::Mutex                        d_mutex;
    kyrmt::Condition                    d_condition;
    std::pmr::vector<zukt::StackFrame> *d_target_p;
};

class CallbackTask : public Task {
  public:
    explicit CallbackTask(std::function<void()> function) : d_function(std::move(function)) {}
    void run() override { d_function(); }

  private:
    std::function<void()> d_function;
};

// The requests waiting for their interrupt, by token: V8 is handed the
// token, never a pointer, so that a request freed without its interrupt
// leaves nothing dangling.
struct State {
    kyrmt::Mutex                                 mutex;
    bool                                         enabled = false;
    v8::Isolate                                 *isolate = nullptr;
    std::uintptr_t                               nextToken = 1;
    std::map<std::uintptr_t, std::shared_ptr<Task>> pending;
};

State &state()
{
    static State *s = new State();  // used until the process ends
    return *s;
}

void onInterrupt(v8::Isolate *, void *data)
{
    std::shared_ptr<Task> task;
    {
        State                         &s = state();
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        const auto found = s.pending.find(reinterpret_cast<std::uintptr_t>(data));
        if (found == s.pending.end()) {
            return;
        }
        task = std::move(found->second);
        s.pending.erase(found);
    }
    task->run();
}

// Queues `task` for the next interrupt; false when not enabled.
bool request(const std::shared_ptr<Task> &task)
{
    State                         &s = state();
    kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
    if (!s.enabled || !s.isolate) {
        return false;
    }
    const std::uintptr_t token = s.nextToken++;
    s.pending.emplace(token, task);
    s.isolate->RequestInterrupt(&onInterrupt, reinterpret_cast<void *>(token));
    return true;
}

}  // namespace

void Debugger::enableBreakStackFrames()
{
    State                         &s       = state();
    v8::Isolate                   *current = v8::Isolate::GetCurrent();
    kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
    if (s.enabled && s.isolate == current) {
        KIVL_LOG_WARN << "Capability to interrupt script state already enabled";
        return;
    }
    s.enabled = true;
    s.isolate = current;
}

bool Debugger::loadBreakStackFrames(std::pmr::vector<zukt::StackFrame> *frames,
                                    const kyrs::TimeInterval           &timeLimit)
{
    auto loader = std::allocate_shared<BreakStateLoader>(
        std::pmr::polymorphic_allocator<char>(kyrma::DefaultAllocator::orGlobal(nullptr)),
        frames);
    if (!request(loader)) {
        KIVL_LOG_ERROR << "Cannot load stack frames, 'enableBreakStackFrames' "
                       << " not yet called";
        return false;
    }
    const kyrs::TimeInterval deadline = kyrs::SystemTime::nowRealtimeClock() + timeLimit;
    return loader->waitUntil(deadline);
}

void Debugger::runOnBreak(std::function<void()> function)
{
    request(std::allocate_shared<CallbackTask>(
        std::pmr::polymorphic_allocator<char>(kyrma::DefaultAllocator::orGlobal(nullptr)),
        std::move(function)));
}

void Debugger::releaseIsolate(v8::Isolate *isolate)
{
    std::map<std::uintptr_t, std::shared_ptr<Task>> dropped;
    {
        State                         &s = state();
        kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
        if (s.isolate != isolate) {
            return;
        }
        dropped.swap(s.pending);
        s.isolate = nullptr;
    }
    // Freed outside the lock: a task's function may own anything.
}

int Debugger::numPendingRequests()
{
    State                         &s = state();
    kyrmt::LockGuard<kyrmt::Mutex> guard(&s.mutex);
    return static_cast<int>(s.pending.size());
}

}  // namespace zu3i
