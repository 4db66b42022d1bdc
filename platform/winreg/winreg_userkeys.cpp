#include <winreg_userkeys.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Value {
    DWORD             type;
    std::vector<BYTE> bytes;
};

// Key path and value name, both folded to lower case.
typedef std::pair<std::string, std::string> Name;

struct Store {
    std::mutex            mutex;
    std::map<Name, Value> values;
};

Store &store()
{
    static Store *const s_store = new Store;  // outlives static destruction
    return *s_store;
}

std::string folded(LPCSTR text)
{
    std::string result(text ? text : "");
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return result;
}

DWORD typeFlag(DWORD type)
{
    switch (type) {
      case REG_SZ:     return RRF_RT_REG_SZ;
      case REG_BINARY: return RRF_RT_REG_BINARY;
      case REG_DWORD:  return RRF_RT_REG_DWORD;
      default:         return 0x1;  // REG_NONE's flag
    }
}

}  // close unnamed namespace

LSTATUS RegGetValueA(HKEY    hKey,
                     LPCSTR  lpSubKey,
                     LPCSTR  lpValue,
                     DWORD   dwFlags,
                     LPDWORD pdwType,
                     PVOID   pvData,
                     LPDWORD pcbData)
{
    if (hKey != HKEY_CURRENT_USER) {
        return ERROR_INVALID_HANDLE;
    }
    if (pvData && !pcbData) {
        return ERROR_INVALID_PARAMETER;
    }
    Store                      &s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    const auto found = s.values.find(Name(folded(lpSubKey), folded(lpValue)));
    if (found == s.values.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    const Value &value = found->second;
    if (!(dwFlags & typeFlag(value.type))) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    if (pdwType) {
        *pdwType = value.type;
    }
    const DWORD size = DWORD(value.bytes.size());
    if (!pcbData) {
        return ERROR_SUCCESS;
    }
    if (pvData && *pcbData < size) {
        *pcbData = size;
        return ERROR_MORE_DATA;
    }
    if (pvData && size) {
        std::memcpy(pvData, value.bytes.data(), size);
    }
    *pcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS RegSetKeyValueA(HKEY        hKey,
                        LPCSTR      lpSubKey,
                        LPCSTR      lpValueName,
                        DWORD       dwType,
                        const void *lpData,
                        DWORD       cbData)
{
    if (hKey != HKEY_CURRENT_USER) {
        return ERROR_INVALID_HANDLE;
    }
    Value value{dwType, {}};
    const BYTE *bytes = static_cast<const BYTE *>(lpData);
    if (bytes) {
        value.bytes.assign(bytes, bytes + cbData);
    }
    // A string keeps its terminator, as the registry stores it.
    if (dwType == REG_SZ && (value.bytes.empty() || value.bytes.back() != 0)) {
        value.bytes.push_back(0);
    }
    Store                      &s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.values[Name(folded(lpSubKey), folded(lpValueName))] = std::move(value);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyValueA(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpValueName)
{
    if (hKey != HKEY_CURRENT_USER) {
        return ERROR_INVALID_HANDLE;
    }
    Store                      &s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.values.erase(Name(folded(lpSubKey), folded(lpValueName)))
               ? ERROR_SUCCESS
               : ERROR_FILE_NOT_FOUND;
}
