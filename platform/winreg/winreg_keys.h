#ifndef INCLUDED_WINREG_KEYS
#define INCLUDED_WINREG_KEYS

// The wide-character registry functions over the store of
// winreg_userkeys.h: keys under `HKEY_CURRENT_USER` and
// `HKEY_LOCAL_MACHINE` are opened and created by path, their values read
// and written with their type and bytes.  Nothing is written to the
// registry file: created keys and set values last for the process.
//
// - Opened keys are handles 0x2000, 0x2004, ... (below 2^31, so scripts
//   carry them in 32 bits), each remembering its root, path and access
//   rights; `RegCloseKey` ends one (a second close: `ERROR_INVALID_HANDLE`).
//   The predefined keys need no opening and close as ERROR_SUCCESS.
// - Other predefined keys (`HKEY_CLASSES_ROOT`, `HKEY_USERS`,
//   `HKEY_CURRENT_CONFIG`) and unknown handles: `ERROR_INVALID_HANDLE`.
// - A missing key or value: `ERROR_FILE_NOT_FOUND`.  A key opened without
//   `KEY_SET_VALUE` refuses `RegSetValueExW` with `ERROR_ACCESS_DENIED`, one
//   opened without `KEY_QUERY_VALUE` refuses `RegQueryValueExW` likewise.
// - `RegQueryValueExW` with a null buffer gives the size; a buffer smaller
//   than the value gives `ERROR_MORE_DATA` and the size needed, and writes
//   nothing.  Reserved arguments must be 0 (else `ERROR_INVALID_PARAMETER`).
//
// Thread safety: any thread.
//
//   HKEY  key;
//   DWORD disposition;
//   RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Sorvel", 0, nullptr, 0, KEY_ALL_ACCESS,
//                   nullptr, &key, &disposition);
//   DWORD one = 1;
//   RegSetValueExW(key, u"Flag", 0, REG_DWORD, reinterpret_cast<BYTE *>(&one), 4);
//   RegCloseKey(key);

#include <winreg_userkeys.h>

#include <winbase_types.h>

typedef DWORD  REGSAM;
typedef HKEY  *PHKEY;

inline const HKEY HKEY_CLASSES_ROOT   = reinterpret_cast<HKEY>(ULONG_PTR(0x80000000));
inline const HKEY HKEY_LOCAL_MACHINE  = reinterpret_cast<HKEY>(ULONG_PTR(0x80000002));
inline const HKEY HKEY_USERS          = reinterpret_cast<HKEY>(ULONG_PTR(0x80000003));
inline const HKEY HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(ULONG_PTR(0x80000005));

inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_MULTI_SZ  = 7;
inline constexpr DWORD REG_QWORD     = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE   = 0x0002;
inline constexpr REGSAM KEY_READ        = 0x20019;
inline constexpr REGSAM KEY_WRITE       = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS  = 0xF003F;

inline constexpr LSTATUS ERROR_BAD_PATHNAME = 161;
inline constexpr LSTATUS ERROR_KEY_DELETED  = 1018;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY     = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

struct SECURITY_ATTRIBUTES;

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult);

LSTATUS RegCreateKeyExW(HKEY                       hKey,
                        LPCWSTR                    lpSubKey,
                        DWORD                      Reserved,
                        LPWSTR                     lpClass,
                        DWORD                      dwOptions,
                        REGSAM                     samDesired,
                        const SECURITY_ATTRIBUTES *lpSecurityAttributes,
                        PHKEY                      phkResult,
                        LPDWORD                    lpdwDisposition);

LSTATUS RegQueryValueExW(HKEY    hKey,
                         LPCWSTR lpValueName,
                         LPDWORD lpReserved,
                         LPDWORD lpType,
                         BYTE   *lpData,
                         LPDWORD lpcbData);

LSTATUS RegSetValueExW(HKEY        hKey,
                       LPCWSTR     lpValueName,
                       DWORD       Reserved,
                       DWORD       dwType,
                       const BYTE *lpData,
                       DWORD       cbData);

namespace winreg {

struct KeysTestHook {
    // The number of keys opened and not closed.
    static int openCount();
};

}  // namespace winreg

#endif
