#ifndef INCLUDED_WINBASE_SHELLASSOC
#define INCLUDED_WINBASE_SHELLASSOC

// File-type names and sounds of the shell.  Neither exists here as a
// system service:
// - `AssocQueryStringW` answers `ASSOCSTR_FRIENDLYDOCNAME` from a table of
//   file types (an extension such as ".txt", or a type name), compared
//   without case for ASCII letters, that `winbase::ShellAssocTestHook`
//   fills; an unknown type gives `HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION)`,
//   other strings `E_INVALIDARG`.  Without an output buffer the length
//   needed (with the NUL) goes to `*pcchOut` and the answer is `S_FALSE`;
//   a buffer too small gives `E_POINTER` with the length needed, unless
//   `ASSOCF_NOTRUNCATE` is absent, when the text is cut to fit and the
//   answer is S_OK.
// - `PlaySoundW` plays nothing: it records each call (sound name, module,
//   flags) for tests and answers TRUE.
//
// Thread safety: any thread.
//
//   DWORD size = 0;
//   AssocQueryStringW(ASSOCF_NOTRUNCATE, ASSOCSTR_FRIENDLYDOCNAME, u".txt",
//                     nullptr, nullptr, &size);        // length with the NUL

#include <winbase_types.h>

#include <string>
#include <vector>

inline constexpr DWORD ASSOCF_INIT_DEFAULTTOSTAR = 0x00000004;
inline constexpr DWORD ASSOCF_NOTRUNCATE         = 0x00000020;

inline constexpr int ASSOCSTR_FRIENDLYDOCNAME = 3;

inline constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

inline constexpr DWORD SND_ASYNC    = 0x00000001;
inline constexpr DWORD SND_FILENAME = 0x00020000;

HRESULT AssocQueryStringW(DWORD   flags,
                          int     str,
                          LPCWSTR pszAssoc,
                          LPCWSTR pszExtra,
                          LPWSTR  pszOut,
                          DWORD  *pcchOut);

BOOL PlaySoundW(LPCWSTR pszSound, HMODULE hmod, DWORD fdwSound);

namespace winbase {

struct ShellAssocTestHook {
    // One `PlaySoundW` call.
    struct Sound {
        std::u16string name;  // empty for a null name
        HMODULE        module;
        DWORD          flags;
    };

    // Gives the type `assoc` the friendly name `name`.
    static void setFriendlyName(const std::u16string &assoc, const std::u16string &name);

    // Forgets every type and every recorded sound.
    static void reset();

    // The `PlaySoundW` calls since the last reset, oldest first.
    static std::vector<Sound> sounds();
};

}  // namespace winbase

#endif
