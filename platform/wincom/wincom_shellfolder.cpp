/*
 * Turns a folder number into a UTF-8 path from the environment or the home directory, converts it
 * to UTF-16 and copies it to the caller's buffer. Conversion and length are checked before any
 * directory is made, so a path that cannot be returned is not created either. The buffer is
 * emptied first and filled last, so after the null check every failure leaves an empty string in
 * it.
 */
#include <wincom_shellfolder.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <filesystem>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

bool home(std::string *result)
{
    // An empty HOME counts as unset and falls through to the password database.
    if (const char *value = std::getenv("HOME"); value && *value) {
        *result = value;
        return true;
    }
    // Holds the strings that `entry` points at, so the directory must be copied out before this
    // function returns.
    std::vector<char> buffer(16384);
    struct passwd     entry;
    struct passwd    *found = nullptr;
    // A user without an entry gives return value 0 and a null `found`, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir) {
        return false;
    }
    *result = found->pw_dir;
    return true;
}

// The variable `name` when it holds an absolute path, else home + `fallback`.
bool folder(std::string *result, const char *name, const char *fallback)
{
    if (const char *value = std::getenv(name); value && value[0] == '/') {
        *result = value;
        return true;
    }
    if (!home(result)) {
        return false;
    }
    *result += fallback;
    return true;
}

// Strict UTF-8 to UTF-16; false for an invalid sequence.
bool toUtf16(std::u16string *result, const std::string &text)
{
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = text[i];
        char32_t            code;
        int                 extra;
        if (lead < 0x80) {
            code = lead, extra = 0;
        }
        else if (lead >= 0xC2 && lead < 0xE0) {
            // Leads 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin
            // overlong forms; these end in the last branch.
            code = lead & 0x1F, extra = 1;
        }
        else if (lead >= 0xE0 && lead < 0xF0) {
            code = lead & 0x0F, extra = 2;
        }
        else if (lead >= 0xF0 && lead < 0xF5) {
            code = lead & 0x07, extra = 3;
        }
        else {
            return false;
        }
        // `i + extra` is the index of the last byte needed, so the loop below cannot read past the
        // text.
        if (extra && i + extra >= text.size()) {  // cut short
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = text[i + k];
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: 0xC3 0xA9 gives 3, then (3 << 6) | 0x29 =
            // 0xE9.
            code = (code << 6) | (next & 0x3F);
        }
        // Smallest code for each number of continuation bytes. It rejects overlong forms such as
        // 0xE0 0x80 0x80, which decodes to 0 where at least 0x800 is due.
        const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
            return false;
        }
        if (code >= 0x10000) {
            // Splits the code into a surrogate pair: 0x1F600 leaves 0xF600, giving 0xD83D and
            // 0xDE00.
            code -= 0x10000;
            result->push_back(char16_t(0xD800 + (code >> 10)));
            result->push_back(char16_t(0xDC00 + (code & 0x3FF)));
        }
        else {
            result->push_back(char16_t(code));
        }
        i += extra + 1;
    }
    return true;
}

}  // close unnamed namespace

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath)
{
    if (!pszPath) {
        return E_INVALIDARG;
    }
    pszPath[0] = 0;
    std::string path;
    bool        known;
    switch (csidl & ~CSIDL_FLAG_CREATE) {
      case CSIDL_PROFILE:          known = home(&path); break;
      case CSIDL_APPDATA:          known = folder(&path, "XDG_CONFIG_HOME", "/.config"); break;
      case CSIDL_LOCAL_APPDATA:    known = folder(&path, "XDG_DATA_HOME", "/.local/share"); break;
      case CSIDL_PERSONAL:         known = folder(&path, "XDG_DOCUMENTS_DIR", "/Documents"); break;
      case CSIDL_DESKTOPDIRECTORY: known = folder(&path, "XDG_DESKTOP_DIR", "/Desktop"); break;
      default:                     return E_INVALIDARG;
    }
    std::u16string wide;
    // A length equal to `MAX_PATH` is refused as well, since the terminator needs a place.
    if (!known || !toUtf16(&wide, path) || wide.size() >= MAX_PATH) {
        return E_FAIL;
    }
    if (csidl & CSIDL_FLAG_CREATE) {
        std::error_code error;
        // Makes missing parents too, and reports no error when the directory is already there.
        std::filesystem::create_directories(path, error);
        if (error) {
            return E_FAIL;
        }
    }
    wide.copy(pszPath, wide.size());
    pszPath[wide.size()] = 0;
    return S_OK;
}
