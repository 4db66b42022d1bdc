#ifndef INCLUDED_VUSM_TIMERSERVICE
#define INCLUDED_VUSM_TIMERSERVICE

// The script thread's timers on window timers: one hidden message-only
// window receives them, and each timer that fires runs its callback from
// the thread's ordinary message loop.
//
// Ids come from one counter shared by both kinds, start at 1 and are never
// reused.  An id is held in the map exactly while its timer is live; the
// system timer of a live id is registered on the window under that id.
// Callbacks are copied under the lock and called after it is released, so
// a callback may start or cancel timers of the same service (its own id
// included).  A timer message already queued for a cancelled id runs
// nothing; destroying the service runs no callback.
//
// Thread safety: create, use and destroy on one thread, the one whose
// message loop serves the window (the system delivers the timers there).
// The lock keeps the counter and the map consistent.
//
//   vusm::TimerService timers;
//   int id = timers.setInterval([] { poll(); }, 250);
//   ...                         // the thread's message loop runs `poll`
//   timers.cancel(id);

#include <mefp_timerservice.h>

#include <kyrmt_mutex.h>

#include <winuser_types.h>

#include <map>
#include <memory_resource>

namespace kyrma {
class Allocator;
}

namespace vusm {

class TimerService : public mefp::TimerService {
  public:
    // The window class of the service's window, registered once per process.
    static const char k_CLASS_NAME[];

    // Registers the window class if no service did yet and creates the
    // message-only window on the calling thread.  A null `basicAllocator`
    // means the default allocator.
    explicit TimerService(kyrma::Allocator *basicAllocator = nullptr);

    TimerService(const TimerService &) = delete;
    TimerService &operator=(const TimerService &) = delete;

    // Destroys the window (ending its system timers); callbacks still held
    // are destroyed without being called.
    ~TimerService() override;

    void cancel(int id) override;
    int  setInterval(const Callback &callback, int milliseconds) override;
    int  setTimeout(const Callback &callback, int milliseconds) override;

    // The hidden window; null until its creation message was handled (and
    // so for good when the window could not be made).
    HWND window() const { return d_window; }

    // The number of live timers.
    int numTimers() const;

  private:
    typedef std::pmr::map<int, Callback> TimerMap;

    int start(const Callback &callback, int milliseconds, TIMERPROC procedure);

    void fireInterval(int id);
    void fireTimeout(int id);

    static LRESULT windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static void    intervalProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time);
    static void    timeoutProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time);

    kyrma::Allocator     *d_allocator_p;
    int                   d_nextId;
    TimerMap              d_timers;
    mutable kyrmt::Mutex  d_lock;
    HWND                  d_window;
};

}  // namespace vusm

#endif
