/*
 * Runs a folder dialog as windows with a nested message loop on the calling thread, and lets other
 * threads act on it. The browse call records itself, builds the windows, calls the callback, lists
 * the dialog as open and loops until the window is gone; then it notes the end and returns the
 * item list. Hook calls find the dialog in the shared state and post messages, so selections and
 * button presses are handled on the dialog's own thread. One mutex guards that state, and it is
 * not held while the browse callback runs, as the callback may call the hook.
 */
#include <wincom_folderbrowser.h>

#include <winuser_dialogitem.h>
#include <winuser_menu.h>
#include <winuser_message.h>
#include <winuser_window.h>

#include <winbase_lasterror.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace {

typedef wincom::FolderBrowserTestHook BrowserHook;

// A selection posted by a test, taken by the dialog's thread.
const UINT k_SELECT_MESSAGE = WM_USER + 0x2c0;

const WCHAR k_DIALOG_CLASS[] = u"SorvelFolderBrowser";
const WCHAR k_EDIT_CLASS[]   = u"SorvelFolderBrowserEdit";
const WCHAR k_BUTTON_CLASS[] = u"SorvelFolderBrowserButton";
const WCHAR k_PUMP_CLASS[]   = u"SorvelFolderBrowserPump";

// One open dialog; lives on its thread's stack for the call.
struct Dialog {
    const BROWSEINFOW *info = nullptr;
    std::size_t        call = 0;
    HWND               window = nullptr;
    HWND               edit = nullptr;
    HWND               pump = nullptr;
    // Kept apart from `selection`, because a selected folder without a path leaves that string
    // empty.
    bool               hasSelection = false;
    std::u16string     selection;
    std::u16string     editText;
    std::u16string     shown;             // what the dialog itself put there
    std::deque<std::u16string> selects;   // posted by tests (under the lock)
    PIDLIST_ABSOLUTE   result = nullptr;
};

// `calls[i]` belongs to call number `base + i`, so an open dialog's number stays valid when
// `reset` empties the list. A dialog is in both `open` and `order` or in neither; `order` keeps
// the opening order, which a map sorted by handle loses.
struct Browsers {
    std::mutex               mutex;
    std::condition_variable  changed;
    std::vector<BrowserHook::Call> calls;
    std::size_t              base = 0;
    std::map<HWND, Dialog *> open;
    std::vector<HWND>        order;
};

Browsers &browsers()
{
    static Browsers *instance = new Browsers;  // never destroyed: used at exit
    return *instance;
}

Dialog *dialogOf(HWND hwnd)
{
    return reinterpret_cast<Dialog *>(GetWindowLongPtrW(hwnd, GWL_USERDATA));
}

// Notes how the call of `dialog` ended.  The dialog stops counting as open
// in the same step, so that a test that sees none open reads every end.
void noteCall(const Dialog &dialog, const std::function<void(BrowserHook::Call *)> &change)
{
    Browsers                   &state = browsers();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.open.erase(dialog.window);
    state.order.erase(std::remove(state.order.begin(), state.order.end(), dialog.window),
                      state.order.end());
    // A call from before the last `reset` has no record left. With `base` 3, call 2 is skipped and
    // call 4 is `calls[1]`.
    if (dialog.call >= state.base) {
        change(&state.calls[dialog.call - state.base]);
    }
    state.changed.notify_all();
}

// The callback may send `BFFM_SETSELECTIONW` and so enter this function again, or it may destroy
// the window. The fields are complete before it runs, and a caller must look at them afresh
// afterwards. The item list lives until the callback returns.
void select(Dialog *dialog, std::u16string_view path)
{
    dialog->hasSelection = true;
    dialog->selection.assign(path);
    dialog->editText = dialog->shown = dialog->selection;
    PIDLIST_ABSOLUTE item = wincom::ItemList::create(path);
    if (dialog->info->lpfn) {
        dialog->info->lpfn(dialog->window, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(item),
                           dialog->info->lParam);
    }
    ILFree(item);
}

void end(Dialog *dialog, PIDLIST_ABSOLUTE result)
{
    dialog->result = result;
    DestroyWindow(dialog->window);
}

// Text counts as typed when it differs from what the dialog last put there: with `/r` shown and
// `/r/b` in the box, `/r/b` is selected first. Text edited back to `/r`, or an emptied box, leaves
// the earlier selection in force.
void accept(Dialog *dialog)
{
    if (dialog->editText != dialog->shown && !dialog->editText.empty()) {
        // A copy, since `select` takes a view and overwrites `editText` while it still uses that
        // view.
        const std::u16string target = dialog->editText;
        if (!PathIsDirectoryW(target.c_str())) {
            return;  // not a folder: the user tries again
        }
        select(dialog, target);
    }
    // The callback may have destroyed the window during `select`; then the dialog has ended
    // without a result and no list is made.
    if (dialog->hasSelection && IsWindow(dialog->window)) {
        end(dialog, wincom::ItemList::create(dialog->selection));
    }
}

LRESULT dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Dialog *dialog = dialogOf(hwnd);
    if (!dialog) {
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    switch (message) {
      // The hook queues one path for each message it posts, so one message takes one path. The
      // lock ends before `select`, because a callback that calls the hook would otherwise wait for
      // a mutex its own thread holds.
      case k_SELECT_MESSAGE: {
        std::u16string path;
        {
            std::lock_guard<std::mutex> guard(browsers().mutex);
            if (dialog->selects.empty()) {
                return 0;
            }
            path = dialog->selects.front();
            dialog->selects.pop_front();
        }
        select(dialog, path);
        return 0;
      }
      case BFFM_SETSELECTIONW: {
        std::u16string_view path;
        // With a nonzero wParam, lParam is a path string, otherwise an item list. A null string or
        // a list that yields no path changes nothing.
        if (wParam) {
            if (lParam) {
                select(dialog, reinterpret_cast<LPCWSTR>(lParam));
            }
        }
        else if (wincom::ItemList::path(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), &path)) {
            select(dialog, std::u16string(path));
        }
        return 0;
      }
      case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            accept(dialog);
        }
        else if (LOWORD(wParam) == IDCANCEL) {
            end(dialog, nullptr);
        }
        return 0;
      // `WM_CLOSE` comes here too: the default procedure destroys the window, and `result` stays
      // null as for a cancel.
      default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

LRESULT editProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Dialog *dialog = dialogOf(hwnd);
    if (dialog && message == WM_CHAR) {
        // Typing changes `editText` but not `shown`, which is how `accept` can tell. Backspace (8)
        // takes off one UTF-16 unit; other control characters are dropped.
        if (wParam == 8) {
            if (!dialog->editText.empty()) {
                dialog->editText.pop_back();
            }
        }
        else if (wParam >= 0x20) {
            dialog->editText += static_cast<WCHAR>(wParam);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The buttons go with the dialog window whoever destroys it (their own
// procedure is never replaced): they wake the loop so that it sees the end.
LRESULT buttonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        if (Dialog *dialog = dialogOf(hwnd)) {
            // The pump is a window apart from the dialog, so this message still arrives when the
            // dialog is gone. A destroy caused by a message sent from another thread is handled
            // inside `GetMessageW`, which goes on waiting until something is posted.
            PostMessageW(dialog->pump, WM_NULL, 0, 0);
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void registerClassesOnce()
{
    // The initialiser of a local static runs once and other threads wait for it, so no dialog is
    // built before the classes exist.
    static const bool registered = [] {
        const struct {
            LPCWSTR name;
            WNDPROC proc;
        } classes[] = {{k_DIALOG_CLASS, &dialogProc},
                       {k_EDIT_CLASS, &editProc},
                       {k_BUTTON_CLASS, &buttonProc},
                       {k_PUMP_CLASS, &DefWindowProcW}};
        for (const auto &c : classes) {
            WNDCLASSW windowClass     = {};
            windowClass.lpfnWndProc   = c.proc;
            windowClass.lpszClassName = c.name;
            RegisterClassW(&windowClass);
        }
        return true;
    }();
    (void)registered;
}

HWND child(HWND parent, LPCWSTR className, int id, int x, int y, int width, int height,
           Dialog *dialog)
{
    HWND window = CreateWindowExW(0, className, u"", WS_CHILD | WS_VISIBLE, x, y, width,
                                  height, parent,
                                  reinterpret_cast<HMENU>(static_cast<LONG_PTR>(id)), nullptr,
                                  nullptr);
    SetWindowLongPtrW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
    return window;
}

BrowserHook::Call recordBrowse(const BROWSEINFOW &info)
{
    BrowserHook::Call call;
    call.owner          = info.hwndOwner;
    call.hasRoot        = info.pidlRoot != nullptr;
    call.hasDisplayName = info.pszDisplayName != nullptr;
    call.hasTitle       = info.lpszTitle != nullptr;
    call.title          = info.lpszTitle ? std::u16string(info.lpszTitle) : std::u16string();
    call.flags          = info.ulFlags;
    call.image          = info.iImage;
    return call;
}

// Builds the dialog window with its controls; false when it cannot be.
bool build(Dialog *dialog)
{
    const BROWSEINFOW &info = *dialog->info;
    dialog->window = CreateWindowExW(0, k_DIALOG_CLASS, info.lpszTitle ? info.lpszTitle : u"",
                                     WS_POPUP | WS_VISIBLE, 100, 100, 420, 380, info.hwndOwner,
                                     nullptr, nullptr, nullptr);
    if (!dialog->window) {
        return false;
    }
    dialog->pump = CreateWindowExW(0, k_PUMP_CLASS, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   nullptr, nullptr);
    SetWindowLongPtrW(dialog->window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
    dialog->edit = child(dialog->window, k_EDIT_CLASS, k_FOLDER_BROWSER_EDIT_ID, 10, 300, 400,
                         20, dialog);
    child(dialog->window, k_BUTTON_CLASS, IDOK, 230, 340, 80, 24, dialog);
    child(dialog->window, k_BUTTON_CLASS, IDCANCEL, 320, 340, 80, 24, dialog);
    return true;
}

void runLoop(Dialog *dialog)
{
    while (IsWindow(dialog->window)) {
        MSG       message;
        // No window filter: messages for the thread's other windows are dispatched too, so they
        // keep working while the dialog is open.
        const int got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // Posted again with its exit code, so that the caller's own loop also sees the quit.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (got < 0) {
            break;
        }
        DispatchMessageW(&message);
    }
    // After a quit or an error the window is still there. It must go before the `Dialog` leaves
    // the stack, since the windows hold pointers to it.
    if (IsWindow(dialog->window)) {
        DestroyWindow(dialog->window);
    }
}


}  // close unnamed namespace

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW lpbi)
{
    if (!lpbi) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    registerClassesOnce();
    Browsers &state = browsers();
    Dialog    dialog;
    dialog.info = lpbi;
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        state.calls.push_back(recordBrowse(*lpbi));
        dialog.call = state.base + state.calls.size() - 1;
    }
    if (!build(&dialog)) {
        noteCall(dialog, [](BrowserHook::Call *call) { call->ended = true; });
        return nullptr;
    }
    // The callback runs before the dialog is listed, so a test that sees it open finds the initial
    // selection made.
    if (lpbi->lpfn) {
        lpbi->lpfn(dialog.window, BFFM_INITIALIZED, 0, lpbi->lParam);
    }
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        state.open[dialog.window] = &dialog;
        state.order.push_back(dialog.window);
        state.changed.notify_all();
    }
    runLoop(&dialog);
    DestroyWindow(dialog.pump);

    std::u16string_view chosen;
    const bool          hasPath = wincom::ItemList::path(dialog.result, &chosen);
    std::u16string      name;
    if (hasPath) {
        // `/d/a` gives `a`: the last slash is at 2, so the name starts at 3. Without a slash
        // `rfind` gives `npos`, and adding 1 wraps to 0, the whole text.
        name = std::u16string(chosen.substr(chosen.rfind(u'/') + 1));
        if (name.empty()) {
            name = std::u16string(chosen);  // the root
        }
        // At most 259 units, so that the null still fits into the `MAX_PATH` (260) units the
        // caller must provide.
        name.resize(std::min<std::size_t>(name.size(), MAX_PATH - 1));
        if (lpbi->pszDisplayName) {
            std::copy(name.begin(), name.end(), lpbi->pszDisplayName);
            lpbi->pszDisplayName[name.size()] = 0;
        }
    }
    // Takes `dialog` out of the shared map under the lock, so no hook call can reach it once this
    // stack frame is gone.
    noteCall(dialog, [&](BrowserHook::Call *call) {
        call->ended       = true;
        call->chosen      = dialog.result != nullptr;
        call->chosenPath  = std::u16string(chosen);
        call->displayName = name;
    });
    return dialog.result;
}

namespace wincom {
namespace {

// Posts `message` to the open dialog `dialog` (to its edit box with
// `toEdit`); false when it is not open.
bool post(HWND dialog, UINT message, WPARAM wParam, bool toEdit = false)
{
    HWND target = nullptr;
    {
        Browsers                   &state = browsers();
        std::lock_guard<std::mutex> guard(state.mutex);
        auto                        it = state.open.find(dialog);
        if (it == state.open.end()) {
            return false;
        }
        // The handle is read under the lock, as the `Dialog` may be gone once that is released. If
        // the window ends before the post, `PostMessageW` fails and the answer is false.
        target = toEdit ? it->second->edit : dialog;
    }
    return PostMessageW(target, message, wParam, 0) != FALSE;
}

}  // close unnamed namespace

bool FolderBrowserTestHook::waitForOpen(std::size_t count, std::chrono::milliseconds timeout)
{
    Browsers                    &state = browsers();
    std::unique_lock<std::mutex> guard(state.mutex);
    return state.changed.wait_for(guard, timeout, [&] { return state.open.size() >= count; });
}

bool FolderBrowserTestHook::waitForNoneOpen(std::chrono::milliseconds timeout)
{
    Browsers                    &state = browsers();
    std::unique_lock<std::mutex> guard(state.mutex);
    return state.changed.wait_for(guard, timeout, [&] { return state.open.empty(); });
}

std::vector<HWND> FolderBrowserTestHook::openDialogs()
{
    Browsers                   &state = browsers();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.order;
}

std::vector<FolderBrowserTestHook::Call> FolderBrowserTestHook::calls()
{
    Browsers                   &state = browsers();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.calls;
}

bool FolderBrowserTestHook::select(HWND dialog, const std::u16string &path)
{
    {
        Browsers                   &state = browsers();
        std::lock_guard<std::mutex> guard(state.mutex);
        auto                        it = state.open.find(dialog);
        if (it == state.open.end()) {
            return false;
        }
        // Queued before the message is posted, so that the message finds its path. The inner block
        // must close first, since `post` takes the same mutex, which is not recursive.
        it->second->selects.push_back(path);
    }
    return post(dialog, k_SELECT_MESSAGE, 0);
}

bool FolderBrowserTestHook::type(HWND dialog, WCHAR character)
{
    return post(dialog, WM_CHAR, character, true);
}

bool FolderBrowserTestHook::pressOk(HWND dialog)
{
    return post(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
}

bool FolderBrowserTestHook::pressCancel(HWND dialog)
{
    return post(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
}

bool FolderBrowserTestHook::pressClose(HWND dialog)
{
    return post(dialog, WM_CLOSE, 0);
}

void FolderBrowserTestHook::reset()
{
    Browsers                   &state = browsers();
    std::lock_guard<std::mutex> guard(state.mutex);
    // With 3 records and `base` 0, `base` becomes 3: a dialog still open as call 1 then lies below
    // it, and its end is not recorded.
    state.base += state.calls.size();
    state.calls.clear();
}

}  // namespace wincom
