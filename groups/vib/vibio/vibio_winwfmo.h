#ifndef INCLUDED_VIBIO_WINWFMO
#define INCLUDED_VIBIO_WINWFMO

// A dispatcher that waits on many kernel handles (events, mutexes,
// processes) with one thread and calls a callback when one is signalled.
//
// `run` makes the calling thread the dispatcher's thread.  Registering,
// cancelling and executing queue a request from any thread and wake the
// loop, which drains the requests on its own thread.  A registration fires
// once: its callback gets 0 (signalled), 1 (cancelled, or refused because
// 63 handles are registered already) or 2 (abandoned mutex), and the handle
// is no longer watched.  One handle is dispatched per turn, the one of
// lowest index; it is removed before its callback runs, so a callback may
// register it again.  The loop keeps turning while a holder exists
// (`acquire`/`release`) and returns 0 at the first wake-up without one;
// handles still registered then are not reported.
//
// Thread safety: `registerHandle`, `cancelHandle`, `execute`, `acquire` and
// `release` from any thread; callbacks and functors run on the
// dispatcher's thread, one at a time.
//
//   vibio::WinWfmo wfmo;
//   wfmo.acquire();
//   std::thread t([&] { wfmo.run(); });
//   wfmo.registerHandle(event, [](int reason) { ... });
//   wfmo.release();  t.join();

#include <winbase_types.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory_resource>
#include <mutex>
#include <vector>

namespace kyrma { class Allocator; }

namespace vibio {

class WinWfmo {
  public:
    typedef std::function<void(int reason)> Callback;
    typedef std::function<void()>           Functor;

    enum Reason { e_SIGNALLED = 0, e_CANCELLED = 1, e_ABANDONED = 2 };

    // Handles that can be registered at one time: the wait takes 64, one of
    // which is the control event.
    static constexpr int k_MAX_REGISTERED = 63;

    // Creates the control event; containers allocate from `basicAllocator`
    // (null: the default allocator).
    explicit WinWfmo(kyrma::Allocator *basicAllocator = nullptr);
    WinWfmo(const WinWfmo &) = delete;
    WinWfmo &operator=(const WinWfmo &) = delete;

    // Closes the control event.  No thread may be in `run`.
    ~WinWfmo();

    // Queues the watch of `handle` (registered at most once at a time) with
    // the non-empty `callback`.
    void registerHandle(HANDLE handle, const Callback &callback);

    // Queues the cancel of `handle`; a handle not registered when the cancel
    // is drained is ignored.
    void cancelHandle(HANDLE handle);

    // Queues the non-empty `functor` to run on the dispatcher's thread.
    void execute(const Functor &functor);

    // Adds and removes a holder; `release` wakes the loop to look.
    void acquire();
    void release();

    // The dispatch loop: 0 when it ends for want of a holder, -1 when a wait
    // fails (logged).
    int run();

  private:
    struct Request {
        enum Kind { e_EXECUTE = 0, e_REGISTER = 1, e_CANCEL = 2 };
        Kind     kind;
        Callback callback;
        HANDLE   handle;
        Functor  functor;
    };

    void push(Request &&request);
    int  loop();
    void drain();
    void dispatch(int index, int reason);

    HANDLE                         d_controlEvent;
    std::pmr::vector<HANDLE>       d_handles;    // [0] is the control event
    std::pmr::vector<Callback>     d_callbacks;  // [k] belongs to d_handles[k + 1]
    std::pmr::map<HANDLE, int>     d_indexes;
    std::mutex                     d_queueMutex;
    std::pmr::deque<Request>       d_requests;   // under d_queueMutex
    std::atomic<int>               d_holders;
    std::atomic<int>               d_releasing;  // `release` calls under way
};

}  // namespace vibio

#endif
