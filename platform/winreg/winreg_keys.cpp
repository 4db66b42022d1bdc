#include <winreg_keys.h>

#include <kemb_charconvertutf16.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using winreg::KeyStore;

// An opened key.
struct OpenKey {
    KeyStore::Root root;
    std::string    path;
    REGSAM         access;
};

struct KeyTable {
    std::mutex                    mutex;
    std::map<ULONG_PTR, OpenKey>  keys;
    ULONG_PTR                     next = 0x2000;
};

KeyTable &keyTable()
{
    static KeyTable *const s_table = new KeyTable;  // outlives static destruction
    return *s_table;
}

const REGSAM k_ALL = ~REGSAM(0);

// The key that `key` names (a predefined root or an opened key).
bool resolveKey(OpenKey *result, HKEY key)
{
    if (key == HKEY_CURRENT_USER) {
        *result = OpenKey{KeyStore::e_CURRENT_USER, std::string(), k_ALL};
        return true;
    }
    if (key == HKEY_LOCAL_MACHINE) {
        *result = OpenKey{KeyStore::e_LOCAL_MACHINE, std::string(), k_ALL};
        return true;
    }
    KeyTable                   &t = keyTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    const auto found = t.keys.find(reinterpret_cast<ULONG_PTR>(key));
    if (found == t.keys.end()) {
        return false;
    }
    *result = found->second;
    return true;
}

std::string keysNarrow(LPCWSTR text)
{
    std::string result;
    if (text) {
        kemb::CharConvertUtf16::utf16ToUtf8(&result, std::u16string_view(text));
    }
    return result;
}

// `base` and `sub` joined, without the separators at the ends of `sub`.
std::string joined(const std::string &base, std::string sub)
{
    while (!sub.empty() && sub.back() == '\\') {
        sub.pop_back();
    }
    if (sub.empty()) {
        return base;
    }
    return base.empty() ? sub : base + "\\" + sub;
}

HKEY openHandle(const OpenKey &key)
{
    KeyTable                   &t = keyTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    while (t.keys.count(t.next)) {
        t.next = t.next >= 0x7FFFFFF0 ? 0x2000 : t.next + 4;
    }
    const ULONG_PTR handle = t.next;
    t.next = t.next >= 0x7FFFFFF0 ? 0x2000 : t.next + 4;
    t.keys.emplace(handle, key);
    return reinterpret_cast<HKEY>(handle);
}

}  // close unnamed namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey base;
    if (!resolveKey(&base, hKey)) {
        return ERROR_INVALID_HANDLE;
    }
    if (lpSubKey && lpSubKey[0] == u'\\') {
        return ERROR_BAD_PATHNAME;
    }
    const OpenKey key{base.root, joined(base.path, keysNarrow(lpSubKey)), samDesired};
    if (!KeyStore::keyExists(key.root, key.path)) {
        return ERROR_FILE_NOT_FOUND;
    }
    *phkResult = openHandle(key);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY                       hKey,
                        LPCWSTR                    lpSubKey,
                        DWORD                      Reserved,
                        LPWSTR,
                        DWORD,
                        REGSAM                     samDesired,
                        const SECURITY_ATTRIBUTES *,
                        PHKEY                      phkResult,
                        LPDWORD                    lpdwDisposition)
{
    if (!phkResult || Reserved != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey base;
    if (!resolveKey(&base, hKey)) {
        return ERROR_INVALID_HANDLE;
    }
    if (!lpSubKey || lpSubKey[0] == u'\\') {
        return ERROR_BAD_PATHNAME;
    }
    const OpenKey key{base.root, joined(base.path, keysNarrow(lpSubKey)), samDesired};
    const bool    created = KeyStore::createKey(key.root, key.path);
    *phkResult            = openHandle(key);
    if (lpdwDisposition) {
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY    hKey,
                         LPCWSTR lpValueName,
                         LPDWORD lpReserved,
                         LPDWORD lpType,
                         BYTE   *lpData,
                         LPDWORD lpcbData)
{
    if (lpReserved || (lpData && !lpcbData)) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey key;
    if (!resolveKey(&key, hKey)) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(key.access & KEY_QUERY_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    DWORD             type = REG_NONE;
    std::vector<BYTE> bytes;
    if (!KeyStore::getValue(key.root, key.path, keysNarrow(lpValueName), &type, &bytes)) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (lpType) {
        *lpType = type;
    }
    const DWORD size = DWORD(bytes.size());
    if (!lpcbData) {
        return ERROR_SUCCESS;
    }
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData && size) {
        std::memcpy(lpData, bytes.data(), size);
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY        hKey,
                       LPCWSTR     lpValueName,
                       DWORD       Reserved,
                       DWORD       dwType,
                       const BYTE *lpData,
                       DWORD       cbData)
{
    if (Reserved != 0 || (!lpData && cbData)) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey key;
    if (!resolveKey(&key, hKey)) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(key.access & KEY_SET_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    return KeyStore::setValue(key.root, key.path, keysNarrow(lpValueName), dwType, lpData, cbData)
               ? ERROR_SUCCESS
               : ERROR_KEY_DELETED;
}

// The one close of the registry's keys: the predefined ones (the
// performance data included) and the opened ones.
LSTATUS RegCloseKey(HKEY hKey)
{
    if (hKey == HKEY_PERFORMANCE_DATA || hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE) {
        return ERROR_SUCCESS;
    }
    KeyTable                   &t = keyTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    return t.keys.erase(reinterpret_cast<ULONG_PTR>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace winreg {

int KeysTestHook::openCount()
{
    KeyTable                   &t = keyTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    return int(t.keys.size());
}

}  // namespace winreg
