#include <vusm_timerservice.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>

#include <winuser_timer.h>
#include <winuser_window.h>

#include <atomic>

namespace vusm {
namespace {

KIVL_LOG_SET_CATEGORY("VUSM.TIMERSERVICE");

typedef kyrmt::LockGuard<kyrmt::Mutex> Guard;

// The class atom, 0 until some service registered the class.  Services
// live on the script thread, so registration does not race in practice;
// the atomic keeps a stray second thread from reading a torn value.
std::atomic<ATOM> s_classAtom{0};

kyrma::Allocator *timersAllocator(kyrma::Allocator *allocator)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, "d_timers", 1);
}

TimerService *serviceOf(HWND hwnd)
{
    return reinterpret_cast<TimerService *>(GetWindowLongPtrW(hwnd, GWL_USERDATA));
}

}  // close unnamed namespace

const char TimerService::k_CLASS_NAME[] = "vusm::TimerService";

TimerService::TimerService(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_nextId(1)
, d_timers(timersAllocator(d_allocator_p))
, d_window(nullptr)
{
    if (0 == s_classAtom.load()) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc   = &TimerService::windowProc;
        windowClass.lpszClassName = k_CLASS_NAME;
        const ATOM atom = RegisterClassA(&windowClass);
        if (0 == atom) {
            // Not fatal for the caller: timers then never fire, which the
            // record explains.
            KIVL_LOG_ERROR << "Failed to register window class \"" << k_CLASS_NAME
                           << "\": err = " << GetLastError();
        }
        s_classAtom.store(atom);
    }
    // The window procedure records the handle on WM_CREATE.
    if (!CreateWindowExA(0, k_CLASS_NAME, nullptr, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, HWND_MESSAGE, nullptr, nullptr, this)) {
        KIVL_LOG_ERROR << "Failed to create the timer window: err = " << GetLastError();
    }
}

TimerService::~TimerService()
{
    if (d_window) {
        DestroyWindow(d_window);
    }
}

int TimerService::numTimers() const
{
    Guard guard(&d_lock);
    return static_cast<int>(d_timers.size());
}

void TimerService::cancel(int id)
{
    Guard guard(&d_lock);
    const TimerMap::iterator it = d_timers.find(id);
    if (it == d_timers.end()) {
        return;
    }
    if (d_window) {
        KillTimer(d_window, static_cast<UINT_PTR>(id));
    }
    d_timers.erase(it);
}

int TimerService::setInterval(const Callback &callback, int milliseconds)
{
    return start(callback, milliseconds, &TimerService::intervalProc);
}

int TimerService::setTimeout(const Callback &callback, int milliseconds)
{
    return start(callback, milliseconds, &TimerService::timeoutProc);
}

int TimerService::start(const Callback &callback, int milliseconds, TIMERPROC procedure)
{
    Guard guard(&d_lock);
    const int id = d_nextId++;
    // The milliseconds pass on unchanged: the system applies its own bounds.
    // Without a window (its creation failed, which was logged) the entry
    // stays live and never fires: a thread timer in its place could not be
    // told apart from other services' nor killed under this id.
    if (d_window) {
        SetTimer(d_window, static_cast<UINT_PTR>(id), static_cast<UINT>(milliseconds), procedure);
    }
    d_timers.emplace(id, callback);
    return id;
}

void TimerService::fireInterval(int id)
{
    Callback copy;
    {
        Guard guard(&d_lock);
        const TimerMap::iterator it = d_timers.find(id);
        if (it != d_timers.end()) {
            copy = it->second;
        }
    }
    if (copy) {
        copy();
    }
}

void TimerService::fireTimeout(int id)
{
    Callback copy;
    {
        Guard guard(&d_lock);
        const TimerMap::iterator it = d_timers.find(id);
        if (it != d_timers.end()) {
            copy = std::move(it->second);
            d_timers.erase(it);
        }
        // Also for an id gone already: a stale system timer must not fire on.
        if (d_window) {
            KillTimer(d_window, static_cast<UINT_PTR>(id));
        }
    }
    if (copy) {
        copy();
    }
}

LRESULT TimerService::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (WM_CREATE == message) {
        const CREATESTRUCTW *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        TimerService *service = static_cast<TimerService *>(create->lpCreateParams);
        service->d_window = hwnd;
        SetWindowLongPtrW(hwnd, GWL_USERDATA, reinterpret_cast<LONG_PTR>(service));
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

void TimerService::intervalProc(HWND hwnd, UINT, UINT_PTR id, DWORD)
{
    if (TimerService *service = serviceOf(hwnd)) {
        service->fireInterval(static_cast<int>(id));
    }
}

void TimerService::timeoutProc(HWND hwnd, UINT, UINT_PTR id, DWORD)
{
    if (TimerService *service = serviceOf(hwnd)) {
        service->fireTimeout(static_cast<int>(id));
    }
}

}  // namespace vusm
