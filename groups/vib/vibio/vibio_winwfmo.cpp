#include <vibio_winwfmo.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <kyrma_defaultallocator.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <thread>
#include <utility>

namespace vibio {
namespace {

KIVL_LOG_SET_CATEGORY("vibio.WinWfmo");

std::pmr::memory_resource *resource(kyrma::Allocator *allocator)
{
    return kyrma::DefaultAllocator::orDefault(allocator);
}

}  // close unnamed namespace

WinWfmo::WinWfmo(kyrma::Allocator *basicAllocator)
: d_controlEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr))
, d_handles(resource(basicAllocator))
, d_callbacks(resource(basicAllocator))
, d_indexes(resource(basicAllocator))
, d_requests(resource(basicAllocator))
, d_holders(0)
, d_releasing(0)
{
    d_handles.push_back(d_controlEvent);
}

WinWfmo::~WinWfmo()
{
    CloseHandle(d_controlEvent);
}

// The dispatcher whose loop the calling thread runs, if any.
static thread_local const WinWfmo *t_running = nullptr;

void WinWfmo::push(Request &&request)
{
    {
        std::lock_guard<std::mutex> lock(d_queueMutex);
        d_requests.push_back(std::move(request));
    }
    if (t_running != this) {
        SetEvent(d_controlEvent);
    }
    // On the loop's own thread (a callback or functor queueing more) the
    // drain that follows takes the request before the loop waits again: a
    // wake-up would only turn the loop once more for nothing.
}

void WinWfmo::registerHandle(HANDLE handle, const Callback &callback)
{
    KIVL_LOG_TRACE << "register of handle: " << handle;
    push(Request{Request::e_REGISTER, callback, handle, Functor()});
}

void WinWfmo::cancelHandle(HANDLE handle)
{
    KIVL_LOG_TRACE << "cancel of handle: " << handle;
    push(Request{Request::e_CANCEL, Callback(), handle, Functor()});
}

void WinWfmo::execute(const Functor &functor)
{
    push(Request{Request::e_EXECUTE, Callback(), nullptr, functor});
}

void WinWfmo::acquire()
{
    d_holders.fetch_add(1, std::memory_order_acq_rel);
}

void WinWfmo::release()
{
    // The last holder's wake-up may end the loop, whose thread may then
    // free this dispatcher: the loop waits until no release is still
    // reading it.
    d_releasing.fetch_add(1, std::memory_order_acq_rel);
    d_holders.fetch_sub(1, std::memory_order_acq_rel);
    SetEvent(d_controlEvent);
    d_releasing.fetch_sub(1, std::memory_order_release);
}

void WinWfmo::dispatch(int index, int reason)
{
    Callback callback = d_callbacks[index - 1];
    const HANDLE handle = d_handles[index];
    d_handles.erase(d_handles.begin() + index);
    for (auto &entry : d_indexes) {
        if (entry.second > index) {
            --entry.second;
        }
    }
    d_callbacks.erase(d_callbacks.begin() + (index - 1));
    d_indexes.erase(handle);
    callback(reason);
}

void WinWfmo::drain()
{
    // Requests queued by the callbacks below join the same drain.
    for (;;) {
        Request request;
        {
            std::lock_guard<std::mutex> lock(d_queueMutex);
            if (d_requests.empty()) {
                return;
            }
            request = std::move(d_requests.front());
            d_requests.pop_front();
        }
        switch (request.kind) {
          case Request::e_EXECUTE: {
            request.functor();
          } break;
          case Request::e_REGISTER: {
            if (static_cast<int>(d_callbacks.size()) >= k_MAX_REGISTERED) {
                // A 64th handle would make every later wait fail and end the
                // loop with all registrations lost: refuse this one alone.
                KIVL_LOG_ERROR << "cannot register handle " << request.handle
                               << ": " << k_MAX_REGISTERED
                               << " handles are registered already";
                request.callback(e_CANCELLED);
                break;
            }
            d_handles.push_back(request.handle);
            d_callbacks.push_back(std::move(request.callback));
            d_indexes[request.handle] = static_cast<int>(d_handles.size()) - 1;
          } break;
          case Request::e_CANCEL: {
            auto it = d_indexes.find(request.handle);
            if (it != d_indexes.end()) {
                dispatch(it->second, e_CANCELLED);
            }
          } break;
        }
    }
}

int WinWfmo::run()
{
    const WinWfmo *outer = std::exchange(t_running, this);
    const int      rc    = loop();
    t_running            = outer;
    return rc;
}

int WinWfmo::loop()
{
    for (;;) {
        const DWORD count = static_cast<DWORD>(d_handles.size());
        const DWORD rc = WaitForMultipleObjectsEx(count, d_handles.data(),
                                                  FALSE, INFINITE, TRUE);
        if (rc == WAIT_FAILED) {
            KIVL_LOG_ERROR << "WaitForMultipleFailed: error " << GetLastError();
            return -1;
        }
        if (WAIT_OBJECT_0 + 1 <= rc && rc < WAIT_OBJECT_0 + count) {
            dispatch(static_cast<int>(rc - WAIT_OBJECT_0), e_SIGNALLED);
        }
        else if (WAIT_ABANDONED_0 + 1 <= rc && rc < WAIT_ABANDONED_0 + count) {
            dispatch(static_cast<int>(rc - WAIT_ABANDONED_0), e_ABANDONED);
        }
        drain();
        if (d_holders.load(std::memory_order_acquire) <= 0) {
            while (d_releasing.load(std::memory_order_acquire) != 0) {
                std::this_thread::yield();
            }
            return 0;
        }
    }
}

}  // namespace vibio
