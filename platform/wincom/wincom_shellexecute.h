#ifndef INCLUDED_WINCOM_SHELLEXECUTE
#define INCLUDED_WINCOM_SHELLEXECUTE

// The shell's ways of opening things: `ShellExecuteW` runs a verb on a
// file, `SHOpenFolderAndSelectItems` shows items selected in their folder
// window.  Nothing is launched or shown here: every call is recorded (verb
// and file, or the selected items' paths) for tests, which may also make
// the calls fail.
//
// `ShellExecuteW` answers a value above 32 (42) on success, or the error
// code a test set (a value of at most 32, such as `SE_ERR_NOASSOC`);
// `SHOpenFolderAndSelectItems` answers `S_OK`, `E_INVALIDARG` for a null
// folder, or the result a test set.
//
// Thread safety: any thread (the record is guarded).
//
//   HINSTANCE rc = ShellExecuteW(nullptr, u"open", path, nullptr, nullptr, SW_SHOWNORMAL);
//   if (reinterpret_cast<INT_PTR>(rc) <= 32) { /* failed */ }

#include <wincom_itemlist.h>

#include <winbase_types.h>

#include <string>
#include <vector>

inline constexpr int SE_ERR_FNF         = 2;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_NOASSOC     = 31;

HINSTANCE ShellExecuteW(HWND    hwnd,
                        LPCWSTR lpOperation,
                        LPCWSTR lpFile,
                        LPCWSTR lpParameters,
                        LPCWSTR lpDirectory,
                        INT     nShowCmd);

typedef const ITEMIDLIST *PCUITEMID_CHILD;
typedef PCUITEMID_CHILD  *PCUITEMID_CHILD_ARRAY;

HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE     pidlFolder,
                                   UINT                  cidl,
                                   PCUITEMID_CHILD_ARRAY apidl,
                                   DWORD                 dwFlags);

namespace wincom {

struct ShellExecuteTestHook {
    struct Execution {
        std::u16string verb;  // empty for a null verb
        std::u16string file;
        int            showCommand;
    };

    // The calls so far, oldest first, and forgetting them.
    static std::vector<Execution>      executions();
    static std::vector<std::u16string> selections();  // folder paths
    static void                        reset();

    // Makes `ShellExecuteW` answer `code` (0: success again) and
    // `SHOpenFolderAndSelectItems` answer `result` (0: success again).
    static void failExecute(int code);
    static void failSelect(HRESULT result);
};

}  // close namespace wincom

#endif
