/*
 * Answers friendly-name queries and records sound calls against one process-wide state. The test
 * hook fills the name table through the same folding that queries use, so both sides meet on one
 * key. Each function that touches the state holds its mutex while doing so, and sounds() returns a
 * copy, so a caller keeps a snapshot that later calls do not change.
 */
#include <winbase_shellassoc.h>

#include <map>
#include <mutex>

namespace {

struct AssocState {
    std::mutex                                   mutex;
    std::map<std::u16string, std::u16string>     names;  // by assocFolded type
    std::vector<winbase::ShellAssocTestHook::Sound> sounds;
};

AssocState &assocState()
{
    static AssocState *const s_state = new AssocState;  // outlives static destruction
    return *s_state;
}

std::u16string assocFolded(std::u16string text)
{
    for (char16_t &c : text) {
        if (c >= u'A' && c <= u'Z') {
            c = char16_t(c - u'A' + u'a');
        }
    }
    return text;
}

// Puts the failure bit and the Win32 facility above the low 16 bits of the code: 1155 is 0x483,
// which gives 0x80070483.
HRESULT assocFromWin32(DWORD code)
{
    return HRESULT(0x80070000u | (code & 0xFFFF));
}

}  // close unnamed namespace

HRESULT AssocQueryStringW(DWORD   flags,
                          int     str,
                          LPCWSTR pszAssoc,
                          LPCWSTR,
                          LPWSTR  pszOut,
                          DWORD  *pcchOut)
{
    if (str != ASSOCSTR_FRIENDLYDOCNAME || !pszAssoc || !pcchOut) {
        return E_INVALIDARG;
    }
    std::u16string name;
    {
        AssocState                      &s = assocState();
        std::lock_guard<std::mutex> guard(s.mutex);
        const auto found = s.names.find(assocFolded(pszAssoc));
        if (found == s.names.end()) {
            return assocFromWin32(ERROR_NO_ASSOCIATION);
        }
        // Copied while locked, because reset() on another thread could destroy the entry once the
        // guard is gone.
        name = found->second;
    }
    const DWORD needed = DWORD(name.size() + 1);
    if (!pszOut) {
        *pcchOut = needed;
        return 1;  // S_FALSE
    }
    if (*pcchOut < needed) {
        // A zero size has to stop here even when truncation is allowed, since *pcchOut - 1 would
        // wrap to 0xFFFFFFFF in the resize below.
        if ((flags & ASSOCF_NOTRUNCATE) || *pcchOut == 0) {
            *pcchOut = needed;
            return HRESULT(0x80004003u);  // E_POINTER
        }
        // Keeps one place for the NUL: a size of 5 cuts "Text Document" to "Text".
        name.resize(*pcchOut - 1);
    }
    // copy() writes no terminator, hence the separate store after it.
    name.copy(pszOut, name.size());
    pszOut[name.size()] = 0;
    *pcchOut = DWORD(name.size() + 1);
    return 0;
}

BOOL PlaySoundW(LPCWSTR pszSound, HMODULE hmod, DWORD fdwSound)
{
    AssocState                      &s = assocState();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.sounds.push_back({pszSound ? std::u16string(pszSound) : std::u16string(), hmod, fdwSound});
    return TRUE;
}

namespace winbase {

void ShellAssocTestHook::setFriendlyName(const std::u16string &assoc, const std::u16string &name)
{
    AssocState                      &s = assocState();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.names[assocFolded(assoc)] = name;
}

void ShellAssocTestHook::reset()
{
    AssocState                      &s = assocState();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.names.clear();
    s.sounds.clear();
}

std::vector<ShellAssocTestHook::Sound> ShellAssocTestHook::sounds()
{
    AssocState                      &s = assocState();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.sounds;
}

}  // namespace winbase
