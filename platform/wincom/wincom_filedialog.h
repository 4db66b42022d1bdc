#ifndef INCLUDED_WINCOM_FILEDIALOG
#define INCLUDED_WINCOM_FILEDIALOG

// The common file dialogs, headless: `GetOpenFileNameW` and
// `GetSaveFileNameW` record what they were asked (a copy of the record's
// texts) and then wait, on the calling thread, until a test answers them
// through `wincom::FileDialogTestHook`: one file, several files, or
// cancel.  Answers go to the dialogs in the order they opened.
//
// What an answer writes into `lpstrFile` (`nMaxFile` units):
// - one file: its path and a terminator (one more in the multiple-selection
//   form);
// - several files (`OFN_ALLOWMULTISELECT` with `OFN_EXPLORER`): the folder
//   and then each name, each with its terminator, and one more terminator;
//   without those flags only the first name is taken, joined to the
//   folder with '/';
// - text that does not fit: nothing but the units needed, in the first
//   unit, and the call fails (a too-small buffer);
// - cancel: nothing, and the call fails.
// `lStructSize` must be this build's `sizeof(OPENFILENAMEW)`; else the call
// fails at once (recorded, not waiting).
//
// Thread safety: any thread; each dialog blocks only its caller.
//
//   wincom::FileDialogTestHook::waitForOpen(1, std::chrono::seconds(5));
//   wincom::FileDialogTestHook::chooseFile(u"/tmp/a.txt");

#include <winuser_types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

typedef UINT_PTR (*LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

inline constexpr DWORD OFN_OVERWRITEPROMPT    = 0x00000002;
inline constexpr DWORD OFN_NOCHANGEDIR        = 0x00000008;
inline constexpr DWORD OFN_ALLOWMULTISELECT   = 0x00000200;
inline constexpr DWORD OFN_EXPLORER           = 0x00080000;
inline constexpr DWORD OFN_FORCESHOWHIDDEN    = 0x10000000;

struct OPENFILENAMEW {
    DWORD         lStructSize;
    HWND          hwndOwner;
    HINSTANCE     hInstance;
    LPCWSTR       lpstrFilter;
    LPWSTR        lpstrCustomFilter;
    DWORD         nMaxCustFilter;
    DWORD         nFilterIndex;
    LPWSTR        lpstrFile;
    DWORD         nMaxFile;
    LPWSTR        lpstrFileTitle;
    DWORD         nMaxFileTitle;
    LPCWSTR       lpstrInitialDir;
    LPCWSTR       lpstrTitle;
    DWORD         Flags;
    WORD          nFileOffset;
    WORD          nFileExtension;
    LPCWSTR       lpstrDefExt;
    LPARAM        lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCWSTR       lpTemplateName;
    void         *pvReserved;
    DWORD         dwReserved;
    DWORD         FlagsEx;
};
typedef OPENFILENAMEW *LPOPENFILENAMEW;

// The dialogs: TRUE when files were chosen and written to `lpstrFile`.
BOOL GetOpenFileNameW(LPOPENFILENAMEW lpofn);
BOOL GetSaveFileNameW(LPOPENFILENAMEW lpofn);

namespace wincom {

struct FileDialogTestHook {
    // What one call was given.
    struct Call {
        bool                        save = false;
        DWORD                       structSize = 0;
        HWND                        owner = nullptr;
        DWORD                       flags = 0;
        DWORD                       filterIndex = 0;
        DWORD                       maxFile = 0;
        LPARAM                      custData = 0;
        bool                        hasFilter = false;
        std::vector<std::u16string> filters;      // the strings of the list
        bool                        hasTitle = false;
        std::u16string              title;
        bool                        hasInitialDir = false;
        std::u16string              initialDir;
        std::u16string              proposedName;  // `lpstrFile` on entry
        BOOL                        result = FALSE;  // once answered
    };

    // Waits until `count` dialogs are open (asked, not yet answered), at
    // most `timeout`; whether they are.
    static bool waitForOpen(std::size_t count, std::chrono::milliseconds timeout);

    // The calls made since `reset` (open ones too), oldest first.
    static std::vector<Call> calls();

    // The number of dialogs open now.
    static std::size_t openCount();

    // Answer the oldest open dialog; false when none is open.
    static bool chooseFile(const std::u16string &path);
    static bool chooseFiles(const std::u16string              &folder,
                            const std::vector<std::u16string> &names);
    static bool cancel();

    // Forgets the calls made (open dialogs stay open).
    static void reset();
};

}  // namespace wincom

#endif
