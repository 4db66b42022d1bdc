#include <vusa_win32apiadapter.h>

#include <vusa_win32argumentlist.h>
#include <vusa_win32clipboard.h>
#include <vusa_win32dwm.h>
#include <vusa_win32error.h>
#include <vusa_win32files.h>
#include <vusa_win32input.h>
#include <vusa_win32menus.h>
#include <vusa_win32monitors.h>
#include <vusa_win32process.h>
#include <vusa_win32registry.h>
#include <vusa_win32windows.h>

#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>

#include <wincom_apartment.h>
#include <wincom_itemlist.h>
#include <wincom_shellexecute.h>

#include <winuser_clipboard.h>
#include <winuser_focus.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <ios>
#include <ostream>
#include <string>
#include <utility>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.WIN32APIADAPTER");

const char k_NO_WORKER[]   = "Failed to create worker thread for async operations";
const char k_NO_CALLBACK[] = "Expected callback. Proceeding without callback.";

std::atomic<Win32ApiAdapter::IsWow64ProcessFunction> s_isWow64Process{nullptr};

// Where the system has no `IsWow64Process`, no process runs under WOW64.
BOOL notWow64(HANDLE, PBOOL isWow64)
{
    if (isWow64) {
        *isWow64 = FALSE;
    }
    return TRUE;
}

// ---- Constants, in the order scripts enumerate them

struct Constant {
    const char *name;
    long long   value;
};

const Constant k_CONSTANTS[] = {
    {"KEY_ALL_ACCESS", 0xF003F},
    {"KEY_CREATE_LINK", 0x20},
    {"KEY_CREATE_SUB_KEY", 4},
    {"KEY_ENUMERATE_SUB_KEYS", 8},
    {"KEY_EXECUTE", 0x20019},
    {"KEY_NOTIFY", 0x10},
    {"KEY_QUERY_VALUE", 1},
    {"KEY_READ", 0x20019},
    {"KEY_SET_VALUE", 2},
    {"KEY_WOW64_32KEY", 0x200},
    {"KEY_WOW64_64KEY", 0x100},
    {"KEY_WRITE", 0x20006},
    {"ABOVE_NORMAL_PRIORITY_CLASS", 0x8000},
    {"BELOW_NORMAL_PRIORITY_CLASS", 0x4000},
    {"HIGH_PRIORITY_CLASS", 0x80},
    {"IDLE_PRIORITY_CLASS", 0x40},
    {"NORMAL_PRIORITY_CLASS", 0x20},
    {"REALTIME_PRIORITY_CLASS", 0x100},
    {"MOD_ALT", 1},
    {"MOD_CONTROL", 2},
    {"MOD_SHIFT", 4},
    {"MOD_WIN", 8},
    {"CF_BITMAP", 2},
    {"CF_DIB", 8},
    {"CF_DIBV5", 0x11},
    {"CF_DIF", 5},
    {"CF_DSPBITMAP", 0x82},
    {"CF_DSPENHMETAFILE", 0x8E},
    {"CF_DSPMETAFILEPICT", 0x83},
    {"CF_DSPTEXT", 0x81},
    {"CF_ENHMETAFILE", 0xE},
    {"CF_GDIOBJFIRST", 0x300},
    {"CF_GDIOBJLAST", 0x3FF},
    {"CF_HDROP", 0xF},
    {"CF_LOCALE", 0x10},
    {"CF_METAFILEPICT", 3},
    {"CF_OEMTEXT", 7},
    {"CF_OWNERDISPLAY", 0x80},
    {"CF_PALETTE", 9},
    {"CF_PENDATA", 0xA},
    {"CF_PRIVATEFIRST", 0x200},
    {"CF_PRIVATELAST", 0x2FF},
    {"CF_RIFF", 0xB},
    {"CF_SYLK", 4},
    {"CF_TEXT", 1},
    {"CF_TIFF", 6},
    {"CF_UNICODETEXT", 0xD},
    {"CF_WAVE", 0xC},
    {"REG_OPTION_BACKUP_RESTORE", 4},
    {"REG_OPTION_CREATE_LINK", 2},
    {"REG_OPTION_NON_VOLATILE", 0},
    {"REG_OPTION_VOLATILE", 1},
    {"REG_CREATED_NEW_KEY", 1},
    {"REG_OPENED_EXISTING_KEY", 2},
    {"QS_KEY", 1},
    {"QS_MOUSEMOVE", 2},
    {"QS_MOUSEBUTTON", 4},
    {"QS_POSTMESSAGE", 8},
    {"QS_TIMER", 0x10},
    {"QS_PAINT", 0x20},
    {"QS_SENDMESSAGE", 0x40},
    {"QS_HOTKEY", 0x80},
    {"QS_ALLPOSTMESSAGE", 0x100},
    {"QS_MOUSE", 6},
    {"QS_INPUT", 0x407},
    {"QS_ALLEVENTS", 0x4BF},
    {"QS_ALLINPUT", 0x4FF},
    {"PM_NOREMOVE", 0},
    {"PM_REMOVE", 1},
    {"PM_NOYIELD", 2},
    {"PM_QS_INPUT", 0x4070000},
    {"PM_QS_POSTMESSAGE", 0x980000},
    {"PM_QS_PAINT", 0x200000},
    {"PM_QS_SENDMESSAGE", 0x400000},
    {"VK_LBUTTON", 1},
    {"VK_RBUTTON", 2},
    {"VK_CANCEL", 3},
    {"VK_MBUTTON", 4},
    {"VK_XBUTTON1", 5},
    {"VK_XBUTTON2", 6},
    {"VK_BACK", 8},
    {"VK_TAB", 9},
    {"VK_CLEAR", 0xC},
    {"VK_RETURN", 0xD},
    {"VK_SHIFT", 0x10},
    {"VK_CONTROL", 0x11},
    {"VK_MENU", 0x12},
    {"VK_PAUSE", 0x13},
    {"VK_CAPITAL", 0x14},
    {"VK_KANA", 0x15},
    {"VK_HANGUL", 0x15},
    {"VK_JUNJA", 0x17},
    {"VK_FINAL", 0x18},
    {"VK_HANJA", 0x19},
    {"VK_KANJI", 0x19},
    {"VK_ESCAPE", 0x1B},
    {"VK_CONVERT", 0x1C},
    {"VK_NONCONVERT", 0x1D},
    {"VK_ACCEPT", 0x1E},
    {"VK_MODECHANGE", 0x1F},
    {"VK_SPACE", 0x20},
    {"VK_PRIOR", 0x21},
    {"VK_NEXT", 0x22},
    {"VK_END", 0x23},
    {"VK_HOME", 0x24},
    {"VK_LEFT", 0x25},
    {"VK_UP", 0x26},
    {"VK_RIGHT", 0x27},
    {"VK_DOWN", 0x28},
    {"VK_SELECT", 0x29},
    {"VK_PRINT", 0x2A},
    {"VK_EXECUTE", 0x2B},
    {"VK_SNAPSHOT", 0x2C},
    {"VK_INSERT", 0x2D},
    {"VK_DELETE", 0x2E},
    {"VK_HELP", 0x2F},
    {"VK_LWIN", 0x5B},
    {"VK_RWIN", 0x5C},
    {"VK_APPS", 0x5D},
    {"VK_SLEEP", 0x5F},
    {"VK_NUMPAD0", 0x60},
    {"VK_NUMPAD1", 0x61},
    {"VK_NUMPAD2", 0x62},
    {"VK_NUMPAD3", 0x63},
    {"VK_NUMPAD4", 0x64},
    {"VK_NUMPAD5", 0x65},
    {"VK_NUMPAD6", 0x66},
    {"VK_NUMPAD7", 0x67},
    {"VK_NUMPAD8", 0x68},
    {"VK_NUMPAD9", 0x69},
    {"VK_MULTIPLY", 0x6A},
    {"VK_ADD", 0x6B},
    {"VK_SEPARATOR", 0x6C},
    {"VK_SUBTRACT", 0x6D},
    {"VK_DECIMAL", 0x6E},
    {"VK_DIVIDE", 0x6F},
    {"VK_F1", 0x70},
    {"VK_F2", 0x71},
    {"VK_F3", 0x72},
    {"VK_F4", 0x73},
    {"VK_F5", 0x74},
    {"VK_F6", 0x75},
    {"VK_F7", 0x76},
    {"VK_F8", 0x77},
    {"VK_F9", 0x78},
    {"VK_F10", 0x79},
    {"VK_F11", 0x7A},
    {"VK_F12", 0x7B},
    {"VK_F13", 0x7C},
    {"VK_F14", 0x7D},
    {"VK_F15", 0x7E},
    {"VK_F16", 0x7F},
    {"VK_F17", 0x80},
    {"VK_F18", 0x81},
    {"VK_F19", 0x82},
    {"VK_F20", 0x83},
    {"VK_F21", 0x84},
    {"VK_F22", 0x85},
    {"VK_F23", 0x86},
    {"VK_F24", 0x87},
    {"VK_NUMLOCK", 0x90},
    {"VK_SCROLL", 0x91},
    {"VK_LSHIFT", 0xA0},
    {"VK_RSHIFT", 0xA1},
    {"VK_LCONTROL", 0xA2},
    {"VK_RCONTROL", 0xA3},
    {"VK_LMENU", 0xA4},
    {"VK_RMENU", 0xA5},
    {"VK_BROWSER_BACK", 0xA6},
    {"VK_BROWSER_FORWARD", 0xA7},
    {"VK_BROWSER_REFRESH", 0xA8},
    {"VK_BROWSER_STOP", 0xA9},
    {"VK_BROWSER_SEARCH", 0xAA},
    {"VK_BROWSER_FAVORITES", 0xAB},
    {"VK_BROWSER_HOME", 0xAC},
    {"VK_VOLUME_MUTE", 0xAD},
    {"VK_VOLUME_DOWN", 0xAE},
    {"VK_VOLUME_UP", 0xAF},
    {"VK_MEDIA_NEXT_TRACK", 0xB0},
    {"VK_MEDIA_PREV_TRACK", 0xB1},
    {"VK_MEDIA_STOP", 0xB2},
    {"VK_MEDIA_PLAY_PAUSE", 0xB3},
    {"VK_LAUNCH_MAIL", 0xB4},
    {"VK_LAUNCH_MEDIA_SELECT", 0xB5},
    {"VK_LAUNCH_APP1", 0xB6},
    {"VK_LAUNCH_APP2", 0xB7},
    {"VK_OEM_1", 0xBA},
    {"VK_OEM_PLUS", 0xBB},
    {"VK_OEM_COMMA", 0xBC},
    {"VK_OEM_MINUS", 0xBD},
    {"VK_OEM_PERIOD", 0xBE},
    {"VK_OEM_2", 0xBF},
    {"VK_OEM_3", 0xC0},
    {"VK_OEM_4", 0xDB},
    {"VK_OEM_5", 0xDC},
    {"VK_OEM_6", 0xDD},
    {"VK_OEM_7", 0xDE},
    {"VK_OEM_8", 0xDF},
    {"VK_OEM_102", 0xE2},
    {"VK_PROCESSKEY", 0xE5},
    {"VK_PACKET", 0xE7},
    {"VK_ATTN", 0xF6},
    {"VK_CRSEL", 0xF7},
    {"VK_EXSEL", 0xF8},
    {"VK_EREOF", 0xF9},
    {"VK_PLAY", 0xFA},
    {"VK_ZOOM", 0xFB},
    {"VK_PA1", 0xFD},
    {"VK_OEM_CLEAR", 0xFE},
    {"HKEY_CLASSES_ROOT", -2147483648},
    {"HKEY_CURRENT_CONFIG", -2147483643},
    {"HKEY_CURRENT_USER", -2147483647},
    {"HKEY_LOCAL_MACHINE", -2147483646},
    {"HKEY_USERS", -2147483645},
};

// ---- The shell jobs

// `ShellExecuteW` "open" on `path`: the shell's answer (above 32 when it
// accepted).
INT_PTR openPath(const std::u16string &path)
{
    return reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, u"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

// Shows `path` selected in its folder: the HRESULT of the shell.
int selectPath(const std::u16string &path)
{
    PIDLIST_ABSOLUTE list   = ILCreateFromPathW(path.c_str());
    const HRESULT    result = SHOpenFolderAndSelectItems(list, 0, nullptr, 0);
    ILFree(list);
    return int(result);
}

std::u16string utf16Of(std::string_view text)
{
    std::u16string wide;
    kemb::CharConvertUtf16::utf8ToUtf16(&wide, text);
    return wide;
}

// ---- Registration

typedef Win32ArgumentList List;

void addConstants(zukt::Blueprint *blueprint)
{
    for (const Constant &constant : k_CONSTANTS) {
        blueprint->addConstant(constant.name, kemd::Datum::createInteger(int(constant.value)));
    }
}

// Windows and messages.
void addWindowMethods(zukt::Blueprint *b)
{
    typedef Win32Windows W;
    b->addMethod("attachThreadInput", List::bind(&W::attachThreadInput));
    b->addMethod("bringWindowToTop", List::bind(&W::bringWindowToTop));
    b->addMethod("childWindowFromPointEx", List::bind(&W::childWindowFromPointEx));
    b->addMethod("clientToScreen", List::bind(&W::clientToScreen));
    b->addMethod("defWindowProc", List::bind(&W::defWindowProc));
    b->addMethod("destroyIcon", List::bind(&W::destroyIcon));
    b->addMethod("enableWindow", List::bind(&W::enableWindow));
    b->addMethod("enumChildWindows", List::bind(&W::enumChildWindows));
    b->addMethod("enumWindows", List::bind(&W::enumWindows));
    b->addMethod("findWindow", List::bind(&W::findWindow));
    b->addMethod("findWindowEx", List::bind(&W::findWindowEx));
    b->addMethod("flashWindowEx", List::bind(&W::flashWindowEx));
    b->addMethod("forceForegroundWindow", List::bind(&W::forceForegroundWindow));
    b->addMethod("getActiveWindow", List::bind(&GetActiveWindow));
    b->addMethod("getAncestor", List::bind(&W::getAncestor));
    b->addMethod("getCapture", List::bind(&GetCapture));
    b->addMethod("getClassName", List::bind(&W::getClassName));
    b->addMethod("getClientRect", List::bind(&W::getClientRect));
    b->addMethod("getDesktopWindow", List::bind(&GetDesktopWindow));
    b->addMethod("getFocus", List::bind(&GetFocus));
    b->addMethod("getForegroundWindow", List::bind(&GetForegroundWindow));
    b->addMethod("getHiddenTopLevelWindow", List::bind(&W::getHiddenTopLevelWindow));
    b->addMethod("getInputState", List::bind(&W::getInputState));
    b->addMethod("getLastError", List::bind(&W::getLastError));
    b->addMethod("getLastErrorString", List::bind(&Win32Error::getLastErrorString));
    b->addMethod("getMessageExtraInfo", List::bind(&W::getMessageExtraInfo));
    b->addMethod("getMinMaxInfo", List::bind(&W::getMinMaxInfo));
    b->addMethod("getParent", List::bind(&W::getParent));
    b->addMethod("getQueueStatus", List::bind(&W::getQueueStatus));
    b->addMethod("getTitleBarInfoEx", List::bind(&W::getTitleBarInfoEx));
    b->addMethod("getWindow", List::bind(&W::getWindow));
    b->addMethod("getWindowLong", List::bind(&W::getWindowLong));
    b->addMethod("getWindowPlacement", List::bind(&W::getWindowPlacement));
    b->addMethod("getWindowRect", List::bind(&W::getWindowRect));
    b->addMethod("getWindowText", List::bind(&W::getWindowText));
    b->addMethod("getWindowThreadProcessId", List::bind(&W::getWindowThreadProcessId));
    b->addMethod("isWindowVisible", List::bind(&W::isWindowVisible));
    b->addMethod("peekMessage", List::bind(&W::peekMessage));
    b->addMethod("postMessage", List::bind(&W::postMessage));
    b->addMethod("realChildWindowFromPoint", List::bind(&W::realChildWindowFromPoint));
    b->addMethod("redrawWindow", List::bind(&W::redrawWindow));
    b->addMethod("releaseCapture", List::bind(&W::releaseCapture));
    b->addMethod("screenToClient", List::bind(&W::screenToClient));
    b->addMethod("sendMessage", List::bind(&W::sendMessage));
    b->addMethod("setActiveWindow", List::bind(&W::setActiveWindow));
    b->addMethod("setCapture", List::bind(&W::setCapture));
    b->addMethod("setFocus", List::bind(&W::setFocus));
    b->addMethod("setForegroundWindow", List::bind(&W::setForegroundWindow));
    b->addMethod("setLayeredWindowAttributes", List::bind(&W::setLayeredWindowAttributes));
    b->addMethod("setWindowLong", List::bind(&W::setWindowLong));
    b->addMethod("setWindowPlacement", List::bind(&W::setWindowPlacement));
    b->addMethod("setWindowPos", List::bind(&W::setWindowPos));
    b->addMethod("showWindow", List::bind(&W::showWindow));
    b->addMethod("showWindowAsync", List::bind(&W::showWindowAsync));
    b->addMethod("unlockForegroundWindow", List::bind(&W::unlockForegroundWindow));
    b->addMethod("waitForInputIdle", List::bind(&W::waitForInputIdle));
    b->addMethod("windowFromPoint", List::bind(&W::windowFromPoint));
    b->addMethod("windowOrDescendantHasFocus", List::bind(&W::windowOrDescendantHasFocus));
}

// Monitors.
void addMonitorMethods(zukt::Blueprint *b)
{
    typedef Win32Monitors M;
    b->addMethod("enumDisplayMonitors", List::bind(&M::enumDisplayMonitors));
    b->addMethod("getMonitorInfo", List::bind(&M::getMonitorInfo));
    b->addMethod("getSystemMetrics", List::bind(&M::getSystemMetrics));
    b->addMethod("monitorFromPoint", List::bind(&M::monitorFromPoint));
    b->addMethod("monitorFromRect", List::bind(&M::monitorFromRect));
    b->addMethod("monitorFromWindow", List::bind(&M::monitorFromWindow));
}

// Keyboard, mouse and cursor input.
void addInputMethods(zukt::Blueprint *b)
{
    typedef Win32Input I;
    b->addMethod("getKeyState", List::bind(&I::getKeyState));
    b->addMethod("getKeyStateReal", List::bind(&I::getKeyStateReal));
    b->addMethod("getAsyncKeyState", List::bind(&I::getAsyncKeyState));
    b->addMethod("getAsyncKeyStateReal", List::bind(&I::getAsyncKeyStateReal));
    b->addMethod("getKeyboardLayout", List::bind(&I::getKeyboardLayout));
    b->addMethod("getKeyboardLayoutName", List::bind(&I::getKeyboardLayoutName));
    b->addMethod("loadKeyboardLayout", List::bind(&I::loadKeyboardLayout));
    b->addMethod("activateKeyboardLayout", List::bind(&I::activateKeyboardLayout));
    b->addMethod("getKeyboardType", List::bind(&I::getKeyboardType));
    b->addMethod("registerHotKey", List::bind(&I::registerHotKey));
    b->addMethod("unregisterHotKey", List::bind(&I::unregisterHotKey));
    b->addMethod("sendInput", List::bind(&I::sendInput));
    b->addMethod("getLastInputInfo", List::bind(&I::getLastInputInfo));
    b->addMethod("getCursorPosition", List::bind(&I::getCursorPosition));
    b->addMethod("setCursorPos", List::bind(&I::setCursorPos));
    b->addMethod("showCursor", List::bind(&I::showCursor));
}

// Processes and system information.
void addProcessMethods(zukt::Blueprint *b)
{
    typedef Win32Process P;
    b->addMethod("createProcess", List::bind(&P::createProcess));
    b->addMethod("getProcessInformation", List::bind(&P::getProcessInformation));
    b->addMethod("getProcessMemoryInfo", List::bind(&P::getProcessMemoryInfo));
    b->addMethod("getProcessTimes", List::bind(&P::getProcessTimes));
    b->addMethod("getSystemInfo", List::bind(&P::getSystemInfo));
    b->addMethod("getOsVersion", List::bind(&P::getOsVersion));
    b->addMethod("setPriorityClass", List::bind(&P::setPriorityClass));
    b->addMethod("setProcessShutdownParameters", List::bind(&P::setProcessShutdownParameters));
    b->addMethod("isWow64Process", List::bind(&P::isWow64Process));
    b->addMethod("isWorkstationLocked", List::bind(&P::isWorkstationLocked));
    b->addMethod("setCurrentProcessExplicitAppUserModelID",
                 List::bind(&P::setCurrentProcessExplicitAppUserModelID));
    b->addMethod("getCurrentProcessExplicitAppUserModelID",
                 List::bind(&P::getCurrentProcessExplicitAppUserModelID));
}

// Files, volumes and the shell.
void addFileMethods(zukt::Blueprint *b)
{
    typedef Win32Files F;
    b->addMethod("assocQueryString", List::bind(&F::assocQueryString));
    b->addMethod("findClose", List::bind(&F::findClose));
    b->addMethod("findCloseChangeNotification", List::bind(&F::findCloseChangeNotification));
    b->addMethod("findFirstChangeNotification", List::bind(&F::findFirstChangeNotification));
    b->addMethod("findFirstFile", List::bind(&F::findFirstFile));
    b->addMethod("findNextChangeNotification", List::bind(&F::findNextChangeNotification));
    b->addMethod("findNextFile", List::bind(&F::findNextFile));
    b->addMethod("getFileAttributes", List::bind(&F::getFileAttributes));
    b->addMethod("getLogicalDrives", List::bind(&GetLogicalDrives));
    b->addMethod("getVolumeNameForVolumeMountPoint", List::bind(&F::getVolumeNameForVolumeMountPoint));
    b->addMethod("getVolumePathName", List::bind(&F::getVolumePathName));
    b->addMethod("openUrlInBrowser", List::bind(&F::openUrlInBrowser));
    b->addMethod("playSound", List::bind(&F::playSound));
    b->addMethod("selectFileInExplorer", List::bind(&F::selectFileInExplorer));
    b->addMethod("shGetFolderPath", List::bind(&F::shGetFolderPath));
    b->addMethod("waitForMultipleObjects", List::bind(&F::waitForMultipleObjects));
    b->addMethod("wNetGetUniversalName", List::bind(&F::wNetGetUniversalName));
}

// The registry.
void addRegistryMethods(zukt::Blueprint *b)
{
    typedef Win32Registry R;
    b->addMethod("regCloseKey", List::bind(&R::regCloseKey));
    b->addMethod("regCreateKeyEx", List::bind(&R::regCreateKeyEx));
    b->addMethod("regOpenKeyEx", List::bind(&R::regOpenKeyEx));
    b->addMethod("regQueryValueEx", List::bind(&R::regQueryValueEx));
    b->addMethod("regSetValueEx", List::bind(&R::regSetValueEx));
}

// The clipboard and menus.
void addClipboardMethods(zukt::Blueprint *b)
{
    typedef Win32Clipboard C;
    b->addMethod("closeClipboard", List::bind(&C::closeClipboard));
    b->addMethod("emptyClipboard", List::bind(&C::emptyClipboard));
    b->addMethod("enumClipboardFormats", List::bind(&C::enumClipboardFormats));
    b->addMethod("getClipboardData", List::bind(&C::getClipboardData));
    b->addMethod("getClipboardFormatName", List::bind(&C::getClipboardFormatName));
    b->addMethod("getClipboardOwner", List::bind(&GetClipboardOwner));
    b->addMethod("globalLock", List::bind(&C::globalLock));
    b->addMethod("globalUnlock", List::bind(&C::globalUnlock));
    b->addMethod("isClipboardFormatAvailable", List::bind(&C::isClipboardFormatAvailable));
    b->addMethod("openClipboard", List::bind(&C::openClipboard));
    b->addMethod("registerClipboardFormat", List::bind(&C::registerClipboardFormat));
    b->addMethod("setClipboardData", List::bind(&C::setClipboardData));
    typedef Win32Menus M;
    b->addMethod("drawMenuBar", List::bind(&M::drawMenuBar));
    b->addMethod("getMenuItemCount", List::bind(&M::getMenuItemCount));
    b->addMethod("getSystemMenu", List::bind(&M::getSystemMenu));
    b->addMethod("insertMenuItem", List::bind(&M::insertMenuItem));
    b->addMethod("trackPopupMenu", List::bind(&M::trackPopupMenu));
}

// The desktop window manager; `isCompositionEnabled` last, before the
// members.
void addDwmMethods(zukt::Blueprint *b)
{
    typedef Win32Dwm D;
    b->addMethod("dwmDefWindowProc", List::bind(&D::dwmDefWindowProc));
    b->addMethod("dwmEnableBlurBehindWindow", List::bind(&D::dwmEnableBlurBehindWindow));
    b->addMethod("dwmExtendFrameIntoClientArea", List::bind(&D::dwmExtendFrameIntoClientArea));
    b->addMethod("dwmFlush", List::bind(&D::dwmFlush));
    b->addMethod("dwmGetColorizationColor", List::bind(&D::dwmGetColorizationColor));
    b->addMethod("dwmGetWindowAttribute", List::bind(&D::dwmGetWindowAttribute));
    b->addMethod("dwmInvalidateIconicBitmap", List::bind(&D::dwmInvalidateIconicBitmap));
    b->addMethod("dwmIsCompositionEnabled", List::bind(&D::dwmIsCompositionEnabled));
    b->addMethod("dwmQueryThumbnailSourceSize", List::bind(&D::dwmQueryThumbnailSourceSize));
    b->addMethod("dwmRegisterThumbnail", List::bind(&D::dwmRegisterThumbnail));
    b->addMethod("dwmSetIconicLivePreviewBitmap", List::bind(&D::dwmSetIconicLivePreviewBitmap));
    b->addMethod("dwmSetIconicThumbnail", List::bind(&D::dwmSetIconicThumbnail));
    b->addMethod("dwmSetWindowAttribute", List::bind(&D::dwmSetWindowAttribute));
    b->addMethod("dwmUnregisterThumbnail", List::bind(&D::dwmUnregisterThumbnail));
    b->addMethod("dwmUpdateThumbnailProperties", List::bind(&D::dwmUpdateThumbnailProperties));
    b->addMethod("isCompositionEnabled", List::bind(&D::dwmIsCompositionEnabled));
}

}  // close unnamed namespace

// ---- Life

Win32ApiAdapter::Win32ApiAdapter(zukp::Engine          *engine,
                                 mefp::EventDispatcher *scriptDispatcher,
                                 kyrma::Allocator      *basicAllocator)
: Win32ApiAdapter(engine, scriptDispatcher,
                  [](kyrmt::ThreadUtil::Handle *handle, const std::function<void()> &body) {
                      return kyrmt::ThreadUtil::create(handle, body);
                  },
                  basicAllocator)
{
}

Win32ApiAdapter::Win32ApiAdapter(zukp::Engine          *engine,
                                 mefp::EventDispatcher *scriptDispatcher,
                                 const ThreadStarter   &startThread,
                                 kyrma::Allocator      *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_workerRunning(false)
, d_stop(0)
, d_dispatcher(scriptDispatcher, allocator())
, d_pendingCallbacks(1, allocator())
{
    d_pendingCallbacks.max_load_factor(1.0f);
    const int rc = startThread(&d_worker, [this] { workerMain(); });
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to start thread for async Win32 operations."
                       << "  Result: " << rc;
        return;
    }
    d_workerRunning = true;
}

Win32ApiAdapter::~Win32ApiAdapter()
{
    Win32MouseHooks::removeAll(this);
    mefm::ManagedEventDispatcher::detach(d_dispatcher.data().get());
    stopWorker();
}

void Win32ApiAdapter::dispose()
{
    if (isDisposed()) {
        return;
    }
    // The mouse callbacks that this adapter registered go first; then
    // nothing posted from now on runs.
    Win32MouseHooks::removeAll(this);
    mefm::ManagedEventDispatcher::detach(d_dispatcher.data().get());
    stopWorker();
    AdaptedObject::dispose();
}

void Win32ApiAdapter::stopWorker()
{
    if (d_workerRunning) {
        d_stop.exchange(1);
        {
            std::lock_guard<std::mutex> guard(d_queueMutex);
            d_jobs.push_back(Job());  // wakes a waiting worker to see the flag
        }
        d_queueNotEmpty.notify_one();
        kyrmt::ThreadUtil::join(&d_worker);
        d_worker        = kyrmt::ThreadUtil::Handle();
        d_workerRunning = false;
    }
    std::lock_guard<std::mutex> guard(d_queueMutex);
    d_jobs.clear();
}

void Win32ApiAdapter::workerMain()
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (com != S_OK) {
        KIVL_LOG_ERROR << "Failed to initialize COM on Win32 worker thread."
                       << "  Result: 0x" << std::hex << static_cast<unsigned long>(DWORD(com));
    }
    while (d_stop.load() == 0) {
        Job job;
        {
            std::unique_lock<std::mutex> guard(d_queueMutex);
            d_queueNotEmpty.wait(guard, [this] { return !d_jobs.empty(); });
            job = std::move(d_jobs.front());
            d_jobs.pop_front();
        }
        if (job && d_stop.load() == 0) {
            job();
        }
    }
    if (com == S_OK) {
        CoUninitialize();
    }
}

bool Win32ApiAdapter::pushJob(const Job &job)
{
    if (!d_workerRunning) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(d_queueMutex);
        d_jobs.push_back(job);
    }
    d_queueNotEmpty.notify_one();
    return true;
}

// ---- Registration

void Win32ApiAdapter::setUpBlueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Win32ApiAdapter");
    addConstants(blueprint);
    addWindowMethods(blueprint);
    addMonitorMethods(blueprint);
    addInputMethods(blueprint);
    addProcessMethods(blueprint);
    addFileMethods(blueprint);
    addRegistryMethods(blueprint);
    addClipboardMethods(blueprint);
    addDwmMethods(blueprint);
    // The members come last, after the method groups of every area.
    blueprint->addMethod("openFile", bindAdapterMethod(&Win32ApiAdapter::openFile));
    blueprint->addMethod("selectFileInExplorerAsync",
                         bindAdapterMethod(&Win32ApiAdapter::selectFileInExplorerAsync));
    blueprint->addMethod("setWindowsMouseHookEx",
                         bindAdapterMethod(&Win32ApiAdapter::setWindowsMouseHookEx));
    blueprint->addMethod("unhookWindowsMouseHookEx",
                         bindAdapterMethod(&Win32ApiAdapter::unhookWindowsMouseHookEx));
}

int Win32ApiAdapter::numConstants()
{
    return int(sizeof k_CONSTANTS / sizeof k_CONSTANTS[0]);
}

void Win32ApiAdapter::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    for (const auto &entry : d_pendingCallbacks) {
        if (entry.first) {
            references->push_back(entry.first);
        }
    }
    Win32MouseHooks::references(references);
}

// ---- Callbacks

zukp::ScriptObject *Win32ApiAdapter::callbackOf(const zuku::Reader &callback)
{
    if (callback.type() != zuku::Reader::e_FUNCTION) {
        return nullptr;
    }
    return callback.asScriptObject();
}

zukp::ScriptObject *Win32ApiAdapter::keepCallback(zukp::ScriptObject *function)
{
    kyrma::ManagedPtr<zukp::ScriptObject> kept   = engine()->makeStrongReference(function);
    zukp::ScriptObject                   *object = kept.get();
    d_pendingCallbacks.emplace(object, std::move(kept));
    return object;
}

void Win32ApiAdapter::postCompletion(zukp::ScriptObject *function, const kemd::Datum &result)
{
    // `result` is an inline integer or undefined: it owns nothing.
    d_dispatcher.dispatch([this, function, result] { completeJob(function, result); });
}

void Win32ApiAdapter::completeJob(zukp::ScriptObject *function, const kemd::Datum &result)
{
    kemma::LocalSequentialAllocator<256> arena;
    zuku::CallUtil::callFunction(function, 1, nullptr, &result, &arena);
    d_pendingCallbacks.erase(function);
}

// ---- Script members

kemd::Datum Win32ApiAdapter::openFile(zukt::CallContext  *context,
                                      std::string_view    path,
                                      const zuku::Reader &callback)
{
    if (!d_workerRunning) {
        context->setError(1, k_NO_WORKER);
        return kemd::Datum::createNull();
    }
    zukp::ScriptObject *function = callbackOf(callback);
    std::u16string      wide     = utf16Of(path);
    if (!function) {
        pushJob([wide] { openPath(wide); });
        return kemd::Datum::copyString(k_NO_CALLBACK, context->allocator());
    }
    zukp::ScriptObject *kept = keepCallback(function);
    pushJob([this, kept, wide] {
        const INT_PTR answer = openPath(wide);
        postCompletion(kept, answer > 32 ? zuku::DatumUtil::undefined()
                                         : kemd::Datum::createInteger(int(answer)));
    });
    return kemd::Datum::createNull();
}

void Win32ApiAdapter::selectFileInExplorerAsync(zukt::CallContext  *context,
                                                std::string_view    path,
                                                const zuku::Reader &callback)
{
    if (!d_workerRunning) {
        context->setError(1, k_NO_WORKER);
        return;
    }
    zukp::ScriptObject *function = callbackOf(callback);
    zukp::ScriptObject *kept     = function ? keepCallback(function) : nullptr;
    std::u16string      wide     = utf16Of(path);
    pushJob([this, kept, wide] {
        const int result = selectPath(wide);
        if (kept) {
            postCompletion(kept, kemd::Datum::createInteger(result));
        }
    });
}

// ---- Mouse callbacks

int Win32ApiAdapter::setWindowsMouseHookEx(kemd::ManagedDatum *result, zukp::ScriptObject *callback)
{
    if (!Win32Windows::checkCallback(result, callback)) {
        return 0;
    }
    return Win32MouseHooks::add(this, engine(), callback);
}

void Win32ApiAdapter::unhookWindowsMouseHookEx(zukt::CallContext *context, int id)
{
    if (!Win32MouseHooks::remove(this, id)) {
        context->setError(1, "Failed to find the mouse callback to unhook");
    }
}

LRESULT Win32ApiAdapter::lowLevelMouseProc(int code, WPARAM message, LPARAM data)
{
    return Win32MouseHooks::lowLevelMouseProc(code, message, data);
}

// ---- Process-wide

int Win32ApiAdapter::initIsWow64Process(std::ostream &errors)
{
    s_isWow64Process.store(&notWow64);
    const HMODULE kernel32 = GetModuleHandleA("kernel32");
    if (!kernel32) {
        errors << "Couldn't get module " << "kernel32" << ", reason: " << GetLastError() << '\n';
        return -1;
    }
    const FARPROC function = GetProcAddress(kernel32, "IsWow64Process");
    if (function) {
        s_isWow64Process.store(reinterpret_cast<IsWow64ProcessFunction>(function));
        return 0;
    }
    const DWORD error = GetLastError();
    if (ERROR_PROC_NOT_FOUND == error) {
        return 0;
    }
    errors << "Couldn't get procedure " << "IsWow64Process" << ", reason: " << error << '\n';
    return -1;
}

Win32ApiAdapter::IsWow64ProcessFunction Win32ApiAdapter::isWow64ProcessEntry()
{
    return s_isWow64Process.load();
}

}  // namespace vusa
