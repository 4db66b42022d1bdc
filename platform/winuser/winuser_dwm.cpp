/*
 * Answers the desktop window manager calls from one process-wide record instead of a real
 * compositor. Callers reach the functions through the export table near the end, and tests steer
 * and read the same state through DwmTestHook. Apart from dwmDefWindowProc, the exported functions
 * take the state's mutex, run check(), test their own arguments, and only then change or record
 * anything. A call that fails therefore leaves no record and no changed state, except that a
 * failure set by the hook is used up.
 */
#include <winuser_dwm.h>

#include <winuser_position.h>
#include <winuser_window.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {

using winuser::DwmTestHook;

const HRESULT k_E_HANDLE = HRESULT(0x80070006u);

// Holds bare handles, so a record does not keep its windows alive. Either window may be destroyed
// while the thumbnail is still registered.
struct Thumbnail {
    HWND                     destination;
    HWND                     source;
    DWM_THUMBNAIL_PROPERTIES properties;
};

// The mutex guards the other members. The default colour, opacity and composition are written a
// second time in DwmTestHook::reset(), so a changed default has to be changed there too.
struct DwmState {
    std::mutex                                   mutex;
    bool                                         composition = true;
    DWORD                                        color       = 0xC43A6EA5;
    BOOL                                         opaque      = FALSE;
    // Keyed by the exported name, such as "DwmFlush", with the result and last error to give.
    // There is at most one pending failure for a name.
    std::map<std::string, std::pair<HRESULT, DWORD>> failures;
    std::vector<DwmTestHook::Call>               calls;
    // Holds the last value set for a window and attribute number. Entries stay until reset().
    std::map<std::pair<HWND, DWORD>, INT>        attributes;
    std::map<ULONG_PTR, Thumbnail>               thumbnails;
    ULONG_PTR                                    nextThumbnail = 0x7000;
};

// Created on first use, and only once even when several threads arrive together, as the language
// guarantees for a local static.
DwmState &dwmState()
{
    static DwmState *const s_state = new DwmState;  // outlives static destruction
    return *s_state;
}

// Under the lock: a failure set for `name`, taken (0 when none).
HRESULT takeFailure(DwmState *s, const char *name)
{
    const auto found = s->failures.find(name);
    if (found == s->failures.end()) {
        return 0;
    }
    // Copied before the erase, which invalidates the iterator.
    const auto failure = found->second;
    s->failures.erase(found);
    SetLastError(failure.second);
    return failure.first;
}

// Lets a failing check set the last error and return its result in one statement.
HRESULT failWith(HRESULT result, DWORD lastError)
{
    SetLastError(lastError);
    return result;
}

// The checks every call makes: a set failure, the window, composition.
HRESULT check(DwmState *s, const char *name, HWND window, bool needsComposition)
{
    // A set failure comes first, so it wins over a bad window or disabled composition. It is used
    // up even when the call would have failed anyway.
    if (const HRESULT failure = takeFailure(s, name)) {
        return failure;
    }
    // A null window passes, because functions without a window argument hand in nullptr here.
    if (window && !IsWindow(window)) {
        return failWith(k_E_HANDLE, ERROR_INVALID_WINDOW_HANDLE);
    }
    // Only callers that pass true are refused while composition is off. Reading the state or
    // setting an attribute must still work then.
    if (needsComposition && !s->composition) {
        return failWith(DWM_E_COMPOSITIONDISABLED, ERROR_NOT_SUPPORTED);
    }
    return S_OK;
}

// The braces zero the record first, so fields that a function does not fill in read as 0, null or
// false.
DwmTestHook::Call callOf(const char *name, HWND window)
{
    DwmTestHook::Call call{};
    call.name   = name;
    call.window = window;
    return call;
}

// Takes no lock, records nothing and does not consult the set failures, so failNext() has no
// effect on it. A null result pointer is accepted.
BOOL dwmDefWindowProc(HWND, UINT, WPARAM, LPARAM, LRESULT *result)
{
    if (result) {
        *result = 0;
    }
    return FALSE;
}

HRESULT dwmEnableBlurBehindWindow(HWND window, const DWM_BLURBEHIND *blur)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    // S_OK is 0, so any other value ends the call here. The last error has already been set by
    // check(), and the other functions use the same pattern.
    if (const HRESULT hr = check(&s, "DwmEnableBlurBehindWindow", window, true)) {
        return hr;
    }
    if (!blur) {
        return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
    DwmTestHook::Call call = callOf("DwmEnableBlurBehindWindow", window);
    call.flags             = blur->dwFlags;
    call.value             = blur->fEnable;
    call.handle            = blur->hRgnBlur;
    // The record has no field of its own for the transition flag, so it travels in point.x.
    // hasPoint stays false to show that this is no offset.
    call.point             = POINT{blur->fTransitionOnMaximized, 0};
    // Recorded last, after the checks, so calls() lists successful calls only.
    s.calls.push_back(call);
    return S_OK;
}

HRESULT dwmExtendFrameIntoClientArea(HWND window, const MARGINS *margins)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (const HRESULT hr = check(&s, "DwmExtendFrameIntoClientArea", window, true)) {
        return hr;
    }
    if (!margins) {
        return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
    DwmTestHook::Call call = callOf("DwmExtendFrameIntoClientArea", window);
    // These are four widths stored in a RECT, not a rectangle: right and bottom are distances from
    // their own edges. MARGINS orders its fields left, right, top, bottom, so they are picked by
    // name.
    call.rect = RECT{margins->cxLeftWidth, margins->cyTopHeight, margins->cxRightWidth,
                     margins->cyBottomHeight};
    s.calls.push_back(call);
    return S_OK;
}

HRESULT dwmFlush()
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    // There is nothing to wait for, so the outcome is that of the checks alone, and the call is
    // not recorded.
    return check(&s, "DwmFlush", nullptr, true);
}

HRESULT dwmGetColorizationColor(DWORD *color, BOOL *opaque)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (const HRESULT hr = check(&s, "DwmGetColorizationColor", nullptr, false)) {
        return hr;
    }
    // Both pointers are tested before either is written, so a failing call leaves the caller's
    // variables untouched.
    if (!color || !opaque) {
        return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
    *color  = s.color;
    *opaque = s.opaque;
    return S_OK;
}

HRESULT dwmGetWindowAttribute(HWND window, DWORD attribute, PVOID value, DWORD size)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (const HRESULT hr = check(&s, "DwmGetWindowAttribute", window, false)) {
        return hr;
    }
    if (!value) {
        return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
    // Only the two rectangle attributes below use these bounds.
    RECT bounds{};
    GetWindowRect(window, &bounds);
    switch (attribute) {
      case DWMWA_NCRENDERING_ENABLED:
      case DWMWA_CLOAK:
      case DWMWA_CLOAKED: {
        // The size must match exactly: a larger buffer is refused just like a smaller one.
        if (size != sizeof(INT)) {
            return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
        }
        // Both cloak attributes are answered from the value stored under DWMWA_CLOAK. Any nonzero
        // value reads back as 1, and a window that never had it set reads 0.
        const auto cloak = s.attributes.find({window, DWMWA_CLOAK});
        const INT  cloaked = cloak != s.attributes.end() && cloak->second ? 1 : 0;
        const INT  result  = attribute == DWMWA_NCRENDERING_ENABLED ? (s.composition ? 1 : 0)
                             : attribute == DWMWA_CLOAK             ? cloaked
                                                                    : cloaked;
        // The caller's buffer is untyped and might not be aligned for an INT, so the bytes are
        // copied instead of assigned.
        std::memcpy(value, &result, sizeof result);
        return S_OK;
      }
      case DWMWA_CAPTION_BUTTON_BOUNDS:
      case DWMWA_EXTENDED_FRAME_BOUNDS: {
        if (size != sizeof(RECT)) {
            return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
        }
        const LONG width = bounds.right - bounds.left;
        // The frame bounds are in screen coordinates, but the button bounds start from the
        // window's own corner. A window 300 wide gives left 300 - 138 = 162 and right 300; one 100
        // wide gives left 0 and right 100, so left is never negative.
        const RECT result = attribute == DWMWA_EXTENDED_FRAME_BOUNDS
                                ? bounds
                                : RECT{width > 138 ? width - 138 : 0, 0, width, 23};
        std::memcpy(value, &result, sizeof result);
        return S_OK;
      }
      // Attributes that can be set but are not listed above, such as DWMWA_NCRENDERING_POLICY,
      // also end here: they can be written but not read back.
      default:
        return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
}

HRESULT dwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (const HRESULT hr = check(&s, "DwmSetWindowAttribute", window, false)) {
        return hr;
    }
    // The range leaves out DWMWA_NCRENDERING_ENABLED below its lower end. The three attributes
    // named inside it are refused because their answers are worked out from the window or from
    // DWMWA_CLOAK, not stored.
    if (!value || size != sizeof(INT) || attribute < DWMWA_NCRENDERING_POLICY ||
        attribute > DWMWA_FREEZE_REPRESENTATION || attribute == DWMWA_CAPTION_BUTTON_BOUNDS ||
        attribute == DWMWA_EXTENDED_FRAME_BOUNDS || attribute == DWMWA_CLOAKED) {
        return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
    INT number;
    std::memcpy(&number, value, sizeof number);
    // A second set replaces the stored value, while the call list below keeps an entry for each
    // set.
    s.attributes[{window, attribute}] = number;
    DwmTestHook::Call call = callOf("DwmSetWindowAttribute", window);
    call.flags             = attribute;
    call.value             = number;
    s.calls.push_back(call);
    return S_OK;
}

HRESULT dwmInvalidateIconicBitmap(HWND window)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (const HRESULT hr = check(&s, "DwmInvalidateIconicBitmap", window, false)) {
        return hr;
    }
    // No bitmap is kept by this layer, so there is nothing to drop and the record is the whole
    // effect.
    s.calls.push_back(callOf("DwmInvalidateIconicBitmap", window));
    return S_OK;
}

HRESULT dwmIsCompositionEnabled(BOOL *enabled)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Passes false for the composition check, since this call has to be able to answer that
    // composition is off.
    if (const HRESULT hr = check(&s, "DwmIsCompositionEnabled", nullptr, false)) {
        return hr;
    }
    if (!enabled) {
        return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
    *enabled = s.composition ? TRUE : FALSE;
    return S_OK;
}

HRESULT dwmRegisterThumbnail(HWND destination, HWND source, PHTHUMBNAIL thumbnail)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (const HRESULT hr = check(&s, "DwmRegisterThumbnail", destination, true)) {
        return hr;
    }
    // check() looks at one window only, the destination, so the source is tested separately.
    // Unlike there, a null source is refused.
    if (!IsWindow(source)) {
        return failWith(k_E_HANDLE, ERROR_INVALID_WINDOW_HANDLE);
    }
    // A window cannot be shown as a thumbnail of itself.
    if (!thumbnail || source == destination) {
        return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
    // The first handle is 0x7000 and the next 0x7004. The number is taken only after the checks,
    // so failed registrations use none up.
    const ULONG_PTR number = s.nextThumbnail;
    s.nextThumbnail += 4;
    // The properties start out zeroed until the first update.
    s.thumbnails[number] = Thumbnail{destination, source, {}};
    *thumbnail           = reinterpret_cast<HTHUMBNAIL>(number);
    return S_OK;
}

HRESULT dwmUnregisterThumbnail(HTHUMBNAIL thumbnail)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (const HRESULT hr = check(&s, "DwmUnregisterThumbnail", nullptr, false)) {
        return hr;
    }
    // erase() returns how many records went, so 0 means the handle is unknown. Unregistering the
    // same thumbnail twice fails the second time.
    if (!s.thumbnails.erase(reinterpret_cast<ULONG_PTR>(thumbnail))) {
        return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
    return S_OK;
}

HRESULT dwmQueryThumbnailSourceSize(HTHUMBNAIL thumbnail, PSIZE size)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (const HRESULT hr = check(&s, "DwmQueryThumbnailSourceSize", nullptr, true)) {
        return hr;
    }
    const auto found = s.thumbnails.find(reinterpret_cast<ULONG_PTR>(thumbnail));
    RECT       bounds{};
    // The end test must come first, since the last condition dereferences the iterator. The size
    // is read from the window on each query, so it follows a resize and fails once the source is
    // destroyed.
    if (found == s.thumbnails.end() || !size || !GetWindowRect(found->second.source, &bounds)) {
        return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
    *size = SIZE{bounds.right - bounds.left, bounds.bottom - bounds.top};
    return S_OK;
}

HRESULT dwmUpdateThumbnailProperties(HTHUMBNAIL thumbnail, const DWM_THUMBNAIL_PROPERTIES *properties)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (const HRESULT hr = check(&s, "DwmUpdateThumbnailProperties", nullptr, true)) {
        return hr;
    }
    const auto found = s.thumbnails.find(reinterpret_cast<ULONG_PTR>(thumbnail));
    if (found == s.thumbnails.end() || !properties) {
        return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
    // The whole structure is replaced. dwFlags does not select which members to take over, so
    // members the caller left zeroed overwrite earlier values.
    found->second.properties = *properties;
    // The caller passes only the thumbnail, so the window in the record comes from its
    // registration.
    DwmTestHook::Call call   = callOf("DwmUpdateThumbnailProperties", found->second.destination);
    call.handle              = thumbnail;
    call.flags               = properties->dwFlags;
    call.thumbnail           = *properties;
    s.calls.push_back(call);
    return S_OK;
}

HRESULT dwmSetIconicThumbnail(HWND window, HBITMAP bitmap, DWORD flags)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (const HRESULT hr = check(&s, "DwmSetIconicThumbnail", window, false)) {
        return hr;
    }
    // Only null is refused. The bitmap's size and contents are not looked at, and the handle is
    // recorded as given.
    if (!bitmap) {
        return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
    DwmTestHook::Call call = callOf("DwmSetIconicThumbnail", window);
    call.handle            = bitmap;
    call.flags             = flags;
    s.calls.push_back(call);
    return S_OK;
}

HRESULT dwmSetIconicLivePreviewBitmap(HWND window, HBITMAP bitmap, POINT *offset, DWORD flags)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (const HRESULT hr = check(&s, "DwmSetIconicLivePreviewBitmap", window, false)) {
        return hr;
    }
    if (!bitmap) {
        return failWith(E_INVALIDARG, ERROR_INVALID_PARAMETER);
    }
    DwmTestHook::Call call = callOf("DwmSetIconicLivePreviewBitmap", window);
    call.handle            = bitmap;
    call.flags             = flags;
    // Tells a missing offset apart from an explicit {0, 0}, which would otherwise give the same
    // record.
    call.hasPoint          = offset != nullptr;
    call.point             = offset ? *offset : POINT{0, 0};
    s.calls.push_back(call);
    return S_OK;
}

using winbase::exportOf;

// Built during static initialization. The names here must match the strings the functions pass to
// check(), because failNext() is matched against those strings. A new function needs an entry here
// before callers can look it up by name.
const winbase::ModuleExportRegistrar s_dwmModule(
    "dwmapi", false,
    {{"DwmDefWindowProc", exportOf(&dwmDefWindowProc)},
     {"DwmEnableBlurBehindWindow", exportOf(&dwmEnableBlurBehindWindow)},
     {"DwmExtendFrameIntoClientArea", exportOf(&dwmExtendFrameIntoClientArea)},
     {"DwmFlush", exportOf(&dwmFlush)},
     {"DwmGetColorizationColor", exportOf(&dwmGetColorizationColor)},
     {"DwmGetWindowAttribute", exportOf(&dwmGetWindowAttribute)},
     {"DwmInvalidateIconicBitmap", exportOf(&dwmInvalidateIconicBitmap)},
     {"DwmIsCompositionEnabled", exportOf(&dwmIsCompositionEnabled)},
     {"DwmQueryThumbnailSourceSize", exportOf(&dwmQueryThumbnailSourceSize)},
     {"DwmRegisterThumbnail", exportOf(&dwmRegisterThumbnail)},
     {"DwmSetIconicLivePreviewBitmap", exportOf(&dwmSetIconicLivePreviewBitmap)},
     {"DwmSetIconicThumbnail", exportOf(&dwmSetIconicThumbnail)},
     {"DwmSetWindowAttribute", exportOf(&dwmSetWindowAttribute)},
     {"DwmUnregisterThumbnail", exportOf(&dwmUnregisterThumbnail)},
     {"DwmUpdateThumbnailProperties", exportOf(&dwmUpdateThumbnailProperties)}});

}  // close unnamed namespace

// Linked into every program that links the window layer (see
// CMakeLists.txt), so that the exports are always there.
extern "C" const int winuser_dwmModule = 1;

namespace winuser {

void DwmTestHook::setCompositionEnabled(bool enabled)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Affects calls that take the lock from now on. Thumbnails already registered stay, and can
    // still be unregistered while composition is off.
    s.composition = enabled;
}

void DwmTestHook::setColorization(DWORD color, BOOL opaque)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.color  = color;
    s.opaque = opaque;
}

void DwmTestHook::failNext(const std::string &name, HRESULT result, DWORD lastError)
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    // A second failure for the same name replaces the first instead of queueing behind it. A name
    // that no function passes to check() just stays here until reset().
    s.failures[name] = {result, lastError};
}

std::vector<DwmTestHook::Call> DwmTestHook::calls()
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    // The copy is made while the lock is held, so the caller can read it while other threads go on
    // recording.
    return s.calls;
}

int DwmTestHook::thumbnailCount()
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Counts registrations not yet undone, whether or not their windows still exist.
    return int(s.thumbnails.size());
}

// Leaves nextThumbnail alone, so a handle given out before the reset is not given to a new
// thumbnail and stays unknown.
void DwmTestHook::reset()
{
    DwmState                   &s = dwmState();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.composition = true;
    s.color       = 0xC43A6EA5;
    s.opaque      = FALSE;
    s.failures.clear();
    s.calls.clear();
    s.attributes.clear();
    s.thumbnails.clear();
}

}  // namespace winuser
