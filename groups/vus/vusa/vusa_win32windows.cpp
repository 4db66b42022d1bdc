#include <vusa_win32windows.h>

#include <vusa_adaptervalueutil.h>
#include <vusa_win32error.h>

#include <vusm_win32conversion.h>

#include <vusu_hiddenwindowutil.h>

#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <winbase_lasterror.h>
#include <winbase_process.h>

#include <wingdi_icon.h>

#include <winuser_focus.h>
#include <winuser_layered.h>
#include <winuser_message.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <cstring>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.WIN32APIADAPTER");

// The handle of a handle-valued integer argument (sign-extended, as the
// window handle reader does).
template <class HANDLE_TYPE>
HANDLE_TYPE windowsHandleOf(int value)
{
    return reinterpret_cast<HANDLE_TYPE>(static_cast<std::intptr_t>(value));
}

// The value a writer leaves in a holder over `allocator`, released.
template <class STRUCT>
kemd::Datum writtenStructure(kemd::ManagedDatum *(*write)(kemd::ManagedDatum *, const STRUCT &),
                    const STRUCT     &value,
                    kyrma::Allocator *allocator)
{
    kemd::ManagedDatum holder(allocator);
    write(&holder, value);
    return holder.release();
}

kemd::Datum pointDatum(const POINT &point, kyrma::Allocator *allocator)
{
    return writtenStructure(&vusm::Win32Conversion::writePoint, point, allocator);
}

kemd::Datum rectDatum(const RECT &rect, kyrma::Allocator *allocator)
{
    return writtenStructure(&vusm::Win32Conversion::writeRect, rect, allocator);
}

// The rectangle that `get` reads for `window` left in `*result`, or the
// "'<name>' failed" error there.
const kemd::Datum &windowRect(kemd::ManagedDatum *result,
                              HWND                window,
                              BOOL (*get)(HWND, LPRECT),
                              std::string_view    name)
{
    RECT rect{};
    if (!get(window, &rect)) {
        Win32Error::setFailedWithError(result, name);
        return result->datum();
    }
    vusm::Win32Conversion::writeRect(result, rect);
    return result->datum();
}

// The UTF-16 form of a nullable script string (none: an empty value).
std::optional<std::u16string> wideOf(const std::optional<std::string_view> &text)
{
    if (!text) {
        return std::nullopt;
    }
    std::u16string wide;
    kemb::CharConvertUtf16::utf8ToUtf16(&wide, *text);
    return wide;
}

const char16_t *pointerOf(const std::optional<std::u16string> &text)
{
    return text ? text->c_str() : nullptr;
}

// The text that `get` copies out of `window` (at most 255 units), as
// UTF-8 in the result's allocator; `failure` in `*result` when it gives 0.
std::pmr::string windowString(kemd::ManagedDatum *result,
                              HWND                window,
                              int (*get)(HWND, LPWSTR, int),
                              std::string_view    failure)
{
    char16_t  buffer[257] = {};
    const int length      = get(window, buffer, 256);
    if (length == 0) {
        zuku::CallUtil::setUnspecifiedError(result, failure);
        return std::pmr::string(result->allocator());
    }
    buffer[255] = 0;  // a text of 256 units or more comes back cut to 255
    std::pmr::string text(result->allocator());
    kemb::CharConvertUtf16::utf16ToUtf8(&text, std::u16string_view(buffer));
    return text;
}

BOOL enumWindowsProc(HWND window, LPARAM callback)
{
    return Win32Windows::callEnumerationCallback(
               reinterpret_cast<zukp::ScriptObject *>(callback), window)
               ? TRUE
               : FALSE;
}

}  // close unnamed namespace

// ---- Windows, focus and activation

HWND Win32Windows::setActiveWindow(HWND window)
{
    return SetActiveWindow(window);
}

void Win32Windows::setForegroundWindow(HWND window)
{
    SetForegroundWindow(window);
}

void Win32Windows::forceForegroundWindow(HWND window)
{
    const DWORD self       = GetCurrentThreadId();
    const DWORD foreground = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    if (self == foreground) {
        SetForegroundWindow(window);
        return;
    }
    AttachThreadInput(self, foreground, TRUE);
    SetForegroundWindow(window);
    AttachThreadInput(self, foreground, FALSE);
}

void Win32Windows::unlockForegroundWindow()
{
    AllowSetForegroundWindow(ASFW_ANY);
}

int Win32Windows::bringWindowToTop(HWND window)
{
    return BringWindowToTop(window);
}

HWND Win32Windows::setFocus(HWND window)
{
    return SetFocus(window);
}

bool Win32Windows::windowOrDescendantHasFocus(HWND window)
{
    for (HWND at = GetFocus(); at; at = GetParent(at)) {
        if (at == window) {
            return true;
        }
    }
    return false;
}

bool Win32Windows::attachThreadInput(int attach, int attachTo, bool join)
{
    return AttachThreadInput(DWORD(attach), DWORD(attachTo), join ? TRUE : FALSE) != FALSE;
}

int Win32Windows::getWindowThreadProcessId(HWND window)
{
    return int(GetWindowThreadProcessId(window, nullptr));
}

int Win32Windows::enableWindow(HWND window, bool enable)
{
    return EnableWindow(window, enable ? TRUE : FALSE);
}

bool Win32Windows::isWindowVisible(HWND window)
{
    return IsWindowVisible(window) != FALSE;
}

bool Win32Windows::showWindow(HWND window, int command)
{
    return ShowWindow(window, command) != FALSE;
}

bool Win32Windows::showWindowAsync(HWND window, int command)
{
    return ShowWindowAsync(window, command) != FALSE;
}

bool Win32Windows::setWindowPos(HWND         window,
                                HWND         insertAfter,
                                int          x,
                                int          y,
                                int          width,
                                int          height,
                                unsigned int flags)
{
    return SetWindowPos(window, insertAfter, x, y, width, height, flags) != FALSE;
}

bool Win32Windows::redrawWindow(HWND window, int flags)
{
    return RedrawWindow(window, nullptr, nullptr, UINT(flags)) != FALSE;
}

bool Win32Windows::setLayeredWindowAttributes(HWND window, int colorKey, int alpha, int flags)
{
    return SetLayeredWindowAttributes(window, COLORREF(colorKey), BYTE(alpha), DWORD(flags))
           != FALSE;
}

bool Win32Windows::flashWindowEx(HWND         window,
                                 unsigned int flags,
                                 unsigned int count,
                                 unsigned int timeout)
{
    FLASHWINFO info{};
    info.cbSize    = sizeof info;
    info.hwnd      = window;
    info.dwFlags   = flags;
    info.uCount    = count;
    info.dwTimeout = timeout;
    return FlashWindowEx(&info) != FALSE;
}

int Win32Windows::getWindowLong(HWND window, int index)
{
    return GetWindowLongW(window, index);
}

int Win32Windows::setWindowLong(HWND window, int index, Win32Long value)
{
    return SetWindowLongW(window, index, value.value);
}

bool Win32Windows::destroyIcon(int icon)
{
    return DestroyIcon(windowsHandleOf<HICON>(icon)) != FALSE;
}

HWND Win32Windows::getHiddenTopLevelWindow()
{
    return vusu::HiddenWindowUtil::getHiddenWindow();
}

// ---- Geometry, placement and hit-testing

const kemd::Datum &Win32Windows::getClientRect(kemd::ManagedDatum *result, HWND window)
{
    return windowRect(result, window, &GetClientRect, "GetClientRect");
}

const kemd::Datum &Win32Windows::getWindowRect(kemd::ManagedDatum *result, HWND window)
{
    return windowRect(result, window, &GetWindowRect, "GetWindowRect");
}

POINT Win32Windows::clientToScreen(HWND window, POINT point)
{
    ClientToScreen(window, &point);  // the point comes back whatever the outcome
    return point;
}

POINT Win32Windows::screenToClient(HWND window, POINT point)
{
    ScreenToClient(window, &point);
    return point;
}

kemd::Datum Win32Windows::getWindowPlacement(kemd::ManagedDatum *result, HWND window)
{
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(window, &placement);  // a failure leaves the zeros
    kemd::DatumMapBuilder builder(10, result->allocator());
    const auto put = [&builder](const char *key, LONG value) {
        builder.pushBack(key, kemd::Datum::createInteger(value));
    };
    put("flags", LONG(placement.flags));
    put("showCmd", LONG(placement.showCmd));
    put("minPosX", placement.ptMinPosition.x);
    put("minPosY", placement.ptMinPosition.y);
    put("maxPosX", placement.ptMaxPosition.x);
    put("maxPosY", placement.ptMaxPosition.y);
    put("normalPosTop", placement.rcNormalPosition.top);
    put("normalPosLeft", placement.rcNormalPosition.left);
    put("normalPosRight", placement.rcNormalPosition.right);
    put("normalPosBottom", placement.rcNormalPosition.bottom);
    result->adopt(builder.commit());
    return result->datum();
}

bool Win32Windows::setWindowPlacement(HWND window, WINDOWPLACEMENT placement)
{
    return SetWindowPlacement(window, &placement) != FALSE;
}

const kemd::Datum &Win32Windows::getMinMaxInfo(kemd::ManagedDatum *result, HWND window)
{
    MINMAXINFO info{};  // what a procedure leaves unanswered reads as zeros
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    kyrma::Allocator     *allocator = result->allocator();
    kemd::DatumMapBuilder builder(5, allocator);
    builder.pushBack("ptReserved", pointDatum(info.ptReserved, allocator));
    builder.pushBack("ptMaxSize", pointDatum(info.ptMaxSize, allocator));
    builder.pushBack("ptMaxPosition", pointDatum(info.ptMaxPosition, allocator));
    builder.pushBack("ptMinTrackSize", pointDatum(info.ptMinTrackSize, allocator));
    builder.pushBack("ptMaxTrackSize", pointDatum(info.ptMaxTrackSize, allocator));
    result->adopt(builder.commit());
    return result->datum();
}

const kemd::Datum &Win32Windows::getTitleBarInfoEx(kemd::ManagedDatum *result, HWND window)
{
    TITLEBARINFOEX info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    SendMessageW(window, WM_GETTITLEBARINFOEX, 0, reinterpret_cast<LPARAM>(&info));
    kyrma::Allocator       *allocator = result->allocator();
    kemd::DatumArrayBuilder states(CCHILDREN_TITLEBAR + 1, allocator);
    kemd::DatumArrayBuilder rects(CCHILDREN_TITLEBAR + 1, allocator);
    for (int i = 0; i <= CCHILDREN_TITLEBAR; ++i) {
        const kemd::Datum state = kemd::Datum::createInteger(int(info.rgstate[i]));
        const kemd::Datum rect  = rectDatum(info.rgrect[i], allocator);
        states.append(&state, 1);
        rects.append(&rect, 1);
    }
    kemd::DatumMapBuilder builder(3, allocator);
    builder.pushBack("rcTitleBar", rectDatum(info.rcTitleBar, allocator));
    builder.pushBack("rgstate", states.commit());
    builder.pushBack("rgrect", rects.commit());
    result->adopt(builder.commit());
    return result->datum();
}

HWND Win32Windows::getParent(HWND window)
{
    return GetParent(window);
}

HWND Win32Windows::getAncestor(HWND window, unsigned int flags)
{
    return GetAncestor(window, flags);
}

HWND Win32Windows::getWindow(HWND window, unsigned int command)
{
    return GetWindow(window, command);
}

HWND Win32Windows::windowFromPoint(int x, int y)
{
    return WindowFromPoint(POINT{x, y});
}

HWND Win32Windows::childWindowFromPointEx(HWND parent, int x, int y, unsigned int flags)
{
    return ChildWindowFromPointEx(parent, POINT{x, y}, flags);
}

HWND Win32Windows::realChildWindowFromPoint(HWND parent, int x, int y)
{
    return RealChildWindowFromPoint(parent, POINT{x, y});
}

// ---- Class names, texts and enumeration

const kemd::Datum &Win32Windows::findWindow(kemd::ManagedDatum             *result,
                                            std::optional<std::string_view> className,
                                            std::optional<std::string_view> windowName)
{
    const std::optional<std::u16string> wideClass = wideOf(className);
    const std::optional<std::u16string> wideName  = wideOf(windowName);
    const HWND  found = FindWindowW(pointerOf(wideClass), pointerOf(wideName));
    const DWORD code  = GetLastError();
    if (found) {
        kemd::Datum handle;
        AdapterValueUtil::handleToDatum(&handle, found, result->allocator());
        result->adopt(handle);
    }
    else if (code != 0) {
        Win32Error::setFailedWithError(result, "FindWindow");
    }
    else {
        result->adopt(zuku::DatumUtil::undefined());
    }
    return result->datum();
}

kemd::Datum Win32Windows::findWindowEx(kemd::ManagedDatum             *result,
                                       HWND                            parent,
                                       HWND                            childAfter,
                                       std::optional<std::string_view> className,
                                       std::optional<std::string_view> windowName)
{
    const std::optional<std::u16string> wideClass = wideOf(className);
    const std::optional<std::u16string> wideName  = wideOf(windowName);
    const HWND found = FindWindowExW(parent, childAfter, pointerOf(wideClass), pointerOf(wideName));
    kemd::Datum handle = kemd::Datum::createNull();
    if (found) {
        AdapterValueUtil::handleToDatum(&handle, found, result->allocator());
    }
    result->adopt(handle);
    return result->datum();
}

bool Win32Windows::checkCallback(kemd::ManagedDatum *result, zukp::ScriptObject *callback)
{
    if (callback->kind() == zukp::ScriptObject::e_FUNCTION) {
        return true;
    }
    zuku::CallUtil::setTypeError(result, "function", zuku::DatumUtil::createScriptObject(callback),
                                 nullptr, &zuku::CallUtil::scriptTypeName);
    return false;
}

bool Win32Windows::callEnumerationCallback(zukp::ScriptObject *callback, HWND handle)
{
    kemma::LocalSequentialAllocator<256> arena;
    zukt::CallContext                    context(&arena);
    kemd::Datum                          argument;
    AdapterValueUtil::handleToDatum(&argument, handle, &arena);
    const kemd::Datum  value = zuku::CallUtil::callFunction(callback, 1, &context, &argument, &arena);
    kemd::ManagedDatum outcome(&arena);
    zuku::CallUtil::takeResult(&context, value, &outcome);
    const kemd::Datum &answer = outcome.datum();
    switch (answer.type()) {
      case kemd::Datum::e_ERROR:
        KIVL_LOG_ERROR << "Error invoking enumeration callback: " << answer.theError().message();
        return true;
      case kemd::Datum::e_NIL: return false;
      case kemd::Datum::e_BOOLEAN: return answer.theBoolean();
      default: return !zuku::DatumUtil::isUndefined(answer);
    }
}

const kemd::Datum &Win32Windows::enumWindows(kemd::ManagedDatum *result, zukp::ScriptObject *callback)
{
    if (checkCallback(result, callback)) {
        EnumWindows(&enumWindowsProc, reinterpret_cast<LPARAM>(callback));
    }
    return result->datum();
}

const kemd::Datum &Win32Windows::enumChildWindows(kemd::ManagedDatum *result,
                                                  HWND                parent,
                                                  zukp::ScriptObject *callback)
{
    if (checkCallback(result, callback)) {
        EnumChildWindows(parent, &enumWindowsProc, reinterpret_cast<LPARAM>(callback));
    }
    return result->datum();
}

std::pmr::string Win32Windows::getClassName(kemd::ManagedDatum *result, HWND window)
{
    return windowString(result, window, &GetClassNameW, "Couldn't get classname");
}

std::pmr::string Win32Windows::getWindowText(kemd::ManagedDatum *result, HWND window)
{
    return windowString(result, window, &GetWindowTextW, "Couldn't get text");
}

// ---- Messages, input queue and capture

int Win32Windows::sendMessage(HWND window, unsigned int message, unsigned int wParam, Win32Long lParam)
{
    return int(SendMessageW(window, message, wParam, lParam.value));
}

bool Win32Windows::postMessage(HWND window, unsigned int message, unsigned int wParam, Win32Long lParam)
{
    return PostMessageW(window, message, wParam, lParam.value) != FALSE;
}

int Win32Windows::defWindowProc(HWND window, unsigned int message, unsigned int wParam, Win32Long lParam)
{
    return int(DefWindowProcW(window, message, wParam, lParam.value));
}

meft::Optional<MSG> Win32Windows::peekMessage(HWND         window,
                                              unsigned int filterMin,
                                              unsigned int filterMax,
                                              unsigned int remove)
{
    MSG message;
    std::memset(&message, 0, sizeof message);
    if (!PeekMessageW(&message, window, filterMin, filterMax, remove)) {
        return std::nullopt;
    }
    return message;
}

bool Win32Windows::getInputState()
{
    return GetInputState() != FALSE;
}

Win32UnsignedLong Win32Windows::getQueueStatus(unsigned int flags)
{
    return Win32UnsignedLong{GetQueueStatus(flags)};
}

int Win32Windows::getMessageExtraInfo()
{
    return int(GetMessageExtraInfo());
}

Win32UnsignedLong Win32Windows::waitForInputIdle(int process, Win32UnsignedLong milliseconds)
{
    return Win32UnsignedLong{WaitForInputIdle(windowsHandleOf<HANDLE>(process), milliseconds.value)};
}

HWND Win32Windows::setCapture(HWND window)
{
    return SetCapture(window);
}

bool Win32Windows::releaseCapture()
{
    return ReleaseCapture() != FALSE;
}

int Win32Windows::getLastError()
{
    return int(GetLastError());
}

}  // namespace vusa
