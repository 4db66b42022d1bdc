/*
 * Hands out one number per caseless name and turns a number back into its name. Both registration
 * forms convert to UTF-16 and meet in registerName, which finds or adds the name under the
 * process's object lock; the reverse lookup takes the same lock.
 */
#include <winuser_atom.h>

#include <winuser_state.h>

#include <kemb_charconvertutf16.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr UINT k_FIRST = 0xC000;
constexpr UINT k_LAST  = 0xFFFF;

// The two members grow together: entry i of names has number k_FIRST + i, and nothing is removed,
// so a number stays valid.
struct NameTable {
    std::map<std::u16string, UINT> byKey;  // folded name -> number
    std::vector<std::u16string>    names;  // number - k_FIRST -> name
};

// Never destroyed (under the object lock).
NameTable& table()
{
    static NameTable *t = new NameTable;
    return *t;
}

UINT registerName(const std::u16string& name)
{
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    NameTable&                  t   = table();
    const std::u16string        key = winuser::State::foldName(name);
    if (auto it = t.byKey.find(key); it != t.byKey.end()) {
        return it->second;
    }
    // The range holds 0x4000 numbers, so the table is full once size exceeds 0x3FFF.
    if (t.names.size() > k_LAST - k_FIRST) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const UINT number = k_FIRST + static_cast<UINT>(t.names.size());
    t.names.push_back(name);
    t.byKey.emplace(key, number);
    return number;
}

}  // close unnamed namespace

UINT RegisterWindowMessageW(LPCWSTR lpString)
{
    return registerName(lpString ? std::u16string(lpString) : std::u16string());
}

UINT RegisterWindowMessageA(LPCSTR lpString)
{
    return registerName(winuser::State::fromUtf8(lpString));
}

int GetClipboardFormatNameA(UINT format, LPSTR lpszFormatName, int cchMaxCount)
{
    std::string name;
    {
        std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
        NameTable&                  t = table();
        // The lower bound is tested first because the unsigned subtraction would wrap for a
        // smaller format.
        if (format < k_FIRST || format - k_FIRST >= t.names.size()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        kemb::CharConvertUtf16::utf16ToUtf8(&name, t.names[format - k_FIRST]);
    }
    if (!lpszFormatName || cchMaxCount <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // One byte is kept for the NUL. With the two-byte name "é" and a buffer of 2, count starts at
    // 1, name[1] is a continuation byte, and the result is an empty string.
    std::size_t count = std::min<std::size_t>(name.size(), cchMaxCount - 1);
    while (count > 0 && count < name.size() && (name[count] & 0xC0) == 0x80) {
        --count;  // never split a UTF-8 sequence
    }
    std::copy_n(name.data(), count, lpszFormatName);
    lpszFormatName[count] = 0;
    return static_cast<int>(count);
}
