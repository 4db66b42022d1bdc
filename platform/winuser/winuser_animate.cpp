/*
 * Carries out an animation as a plain show or hide and logs each request for tests. The request is
 * logged first, then the handle is checked, then the flags, and only a call that passes both
 * reaches ShowWindow. The log is shared by all threads under one mutex.
 */
#include <winuser_animate.h>

#include <winuser_position.h>
#include <winuser_window.h>

#include <winbase_lasterror.h>

#include <mutex>

namespace {

constexpr DWORD k_KNOWN_FLAGS = AW_HOR_POSITIVE | AW_HOR_NEGATIVE | AW_VER_POSITIVE
                                | AW_VER_NEGATIVE | AW_CENTER | AW_HIDE | AW_ACTIVATE
                                | AW_SLIDE | AW_BLEND;

std::mutex                               s_mutex;
std::vector<winuser::AnimateTestUtil::Call> s_calls;  // under s_mutex

void record(HWND window, DWORD time, DWORD flags)
{
    std::lock_guard<std::mutex> guard(s_mutex);
    s_calls.push_back({window, time, flags});
}

}  // close unnamed namespace

BOOL AnimateWindow(HWND hWnd, DWORD dwTime, DWORD dwFlags)
{
    // The log's lock is released before ShowWindow runs, so code reached from there can animate or
    // read the log without deadlock.
    record(hWnd, dwTime, dwFlags);
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // 0x100 fails the mask test; AW_BLEND | AW_CENTER (0x80010) passes it and is refused by the
    // second.
    if ((dwFlags & ~k_KNOWN_FLAGS) || ((dwFlags & AW_BLEND) && (dwFlags & AW_CENTER))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // AW_HIDE wins when AW_ACTIVATE is given too.
    if (dwFlags & AW_HIDE) {
        ShowWindow(hWnd, SW_HIDE);
    }
    else {
        ShowWindow(hWnd, (dwFlags & AW_ACTIVATE) ? SW_SHOW : SW_SHOWNA);
    }
    return TRUE;
}

namespace winuser {

std::vector<AnimateTestUtil::Call> AnimateTestUtil::calls()
{
    std::lock_guard<std::mutex> guard(s_mutex);
    return s_calls;
}

AnimateTestUtil::Call AnimateTestUtil::last()
{
    std::lock_guard<std::mutex> guard(s_mutex);
    return s_calls.empty() ? Call{nullptr, 0, 0} : s_calls.back();
}

void AnimateTestUtil::clear()
{
    std::lock_guard<std::mutex> guard(s_mutex);
    s_calls.clear();
}

}  // close namespace winuser
