#ifndef INCLUDED_WINCOM_FOLDERBROWSER
#define INCLUDED_WINCOM_FOLDERBROWSER

// The shell's folder browser, headless: `SHBrowseForFolderW` makes a
// dialog window on the calling thread (an edit box, control 14148, and the
// buttons `IDOK` and `IDCANCEL`), calls the browse callback with
// `BFFM_INITIALIZED`, and then runs its own message loop until the dialog
// window is gone.  Tests drive an open dialog through
// `wincom::FolderBrowserTestHook`, which posts to it as a user would act:
// select a folder, type a character into the edit box, press OK or
// Cancel, or the close button.
//
// The dialog:
// - starts without a selection; `BFFM_SETSELECTIONW` (an item list, or a
//   path with wParam TRUE) and each selection by a test select an item and
//   call the callback with `BFFM_SELCHANGED` and its item list (valid for
//   the call); the edit box then shows the folder's path, and typing
//   appends to it (backspace removes the last character);
// - OK: when the edit box holds text typed since the last selection, that
//   text is selected first if it names a folder; otherwise the dialog
//   stays open.  Then the dialog
//   ends with an item list of the selection, from the shell allocator,
//   and `pszDisplayName` (`MAX_PATH` units) gets its last name.  OK without
//   a selection does nothing;
// - Cancel, the close button (`WM_CLOSE`) or any other end of the window:
//   NULL.  A `WM_QUIT` taken by the loop ends it too and is posted again.
// The dialog starts at (100, 100), 420 x 380; an owner that is not a
// window makes the call fail at once (NULL).
//
// Thread safety: `SHBrowseForFolderW` on any thread with a message queue;
// the hook from any thread.
//
//   BROWSEINFOW info = {}; info.lpfn = &callback; info.lParam = self;
//   PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);   // blocks

#include <wincom_itemlist.h>

#include <winuser_types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

typedef int (*BFFCALLBACK)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);

struct BROWSEINFOW {
    HWND              hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPWSTR            pszDisplayName;
    LPCWSTR           lpszTitle;
    UINT              ulFlags;
    BFFCALLBACK       lpfn;
    LPARAM            lParam;
    int               iImage;
};
typedef BROWSEINFOW *LPBROWSEINFOW;

inline constexpr UINT BIF_RETURNONLYFSDIRS  = 0x0001;
inline constexpr UINT BIF_RETURNFSANCESTORS = 0x0008;
inline constexpr UINT BIF_EDITBOX           = 0x0010;
inline constexpr UINT BIF_NEWDIALOGSTYLE    = 0x0040;
inline constexpr UINT BIF_NONEWFOLDERBUTTON = 0x0200;

inline constexpr UINT BFFM_INITIALIZED   = 1;
inline constexpr UINT BFFM_SELCHANGED    = 2;
inline constexpr UINT BFFM_SETSELECTIONW = WM_USER + 103;

// The id of the dialog's edit box.
inline constexpr int k_FOLDER_BROWSER_EDIT_ID = 14148;

// Shows the dialog and returns the chosen folder's item list (free it
// with the shell allocator or `ILFree`), or NULL.
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW lpbi);

namespace wincom {

struct FolderBrowserTestHook {
    // What one call was given and how it ended.
    struct Call {
        HWND           owner = nullptr;
        bool           hasRoot = false;
        bool           hasDisplayName = false;
        bool           hasTitle = false;
        std::u16string title;
        UINT           flags = 0;
        int            image = 0;
        bool           ended = false;
        bool           chosen = false;      // an item list was returned
        std::u16string chosenPath;
        std::u16string displayName;
    };

    // Waits until `count` dialogs are open (initialised and not ended), at
    // most `timeout`; whether they are.
    static bool waitForOpen(std::size_t count, std::chrono::milliseconds timeout);

    // Waits until no dialog is open, at most `timeout`.  A dialog stops
    // counting as open when its call's end is noted: then `calls` shows how
    // every call ended.
    static bool waitForNoneOpen(std::chrono::milliseconds timeout);

    // The windows of the open dialogs, oldest first.
    static std::vector<HWND> openDialogs();

    // The calls since `reset`, oldest first.
    static std::vector<Call> calls();

    // Acts on the open dialog `dialog`; false when it is not one.  Each
    // action is posted: it happens on the dialog's thread, in order.
    // An empty `path` selects a folder without a file-system path.
    static bool select(HWND dialog, const std::u16string &path);
    static bool type(HWND dialog, WCHAR character);
    static bool pressOk(HWND dialog);
    static bool pressCancel(HWND dialog);
    static bool pressClose(HWND dialog);

    // Forgets the calls made (open dialogs stay).
    static void reset();
};

}  // namespace wincom

#endif
