#ifndef INCLUDED_WINREG_USERKEYS
#define INCLUDED_WINREG_USERKEYS

// The per-user keys of the registry (`HKEY_CURRENT_USER`) as settings that
// programs read by key path and value name.  On first use the store is
// filled from the user's registry file: $SORVEL_REGISTRY_FILE, else
// "sorvel/registry.ini" under $XDG_CONFIG_HOME (an absolute path) or
// ~/.config.  The file is read, never written: values set or deleted by the
// program change the process's store only.  Key paths and value names
// compare without case, as the registry's do; values keep their type and
// bytes.
//
// The file is text, one entry a line; blank lines and lines starting with
// '#' or ';' are skipped, and so is any line not in these forms:
//
//   [Software\RemoteDisplayClient]     the key of the lines below
//   UserName0=sz:dev                    a string (the rest of the line)
//   Retries=dword:3                     a 32-bit number (decimal)
//   Token=binary:0a1b2c                 bytes (pairs of hexadecimal digits)
//
// Thread safety: every function may be called from any thread.
//
//   char  name[32];
//   DWORD size = sizeof name;
//   if (RegGetValueA(HKEY_CURRENT_USER, "Software\\RemoteDisplayClient",
//                    "UserName0", RRF_RT_REG_SZ, nullptr, name, &size) == ERROR_SUCCESS) { ... }

#include <winreg_performancedata.h>

#include <winbase_lasterror.h>
#include <winbase_types.h>

#include <cstddef>
#include <string_view>
#include <vector>

inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(ULONG_PTR(0x80000001));

inline constexpr DWORD REG_NONE   = 0;
inline constexpr DWORD REG_SZ     = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD  = 4;

// Type filters of `RegGetValueA`.
inline constexpr DWORD RRF_RT_REG_SZ     = 0x00000002;
inline constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
inline constexpr DWORD RRF_RT_REG_DWORD  = 0x00000010;
inline constexpr DWORD RRF_RT_ANY        = 0x0000FFFF;

inline constexpr LSTATUS ERROR_UNSUPPORTED_TYPE = 1630;

// Reads the value `lpValue` of the key `lpSubKey` under `hKey`:
// ERROR_SUCCESS with the type in `*pdwType` (when given) and the bytes in
// `pvData` (a REG_SZ value with its terminator), `*pcbData` set to their
// size; a null `pvData` only gives the size.  ERROR_MORE_DATA (and the
// size needed) when `*pcbData` is too small; ERROR_FILE_NOT_FOUND when the
// key or value does not exist; ERROR_UNSUPPORTED_TYPE when the value's
// type is not in `dwFlags`; ERROR_INVALID_HANDLE for a key other than
// `HKEY_CURRENT_USER`; ERROR_INVALID_PARAMETER for a null `pcbData` with
// data wanted.
LSTATUS RegGetValueA(HKEY    hKey,
                     LPCSTR  lpSubKey,
                     LPCSTR  lpValue,
                     DWORD   dwFlags,
                     LPDWORD pdwType,
                     PVOID   pvData,
                     LPDWORD pcbData);

// Sets the value `lpValueName` of the key `lpSubKey` (made when missing) to
// the `cbData` bytes at `lpData` of type `dwType`: ERROR_SUCCESS, or
// ERROR_INVALID_HANDLE for a key other than `HKEY_CURRENT_USER`.
LSTATUS RegSetKeyValueA(HKEY        hKey,
                        LPCSTR      lpSubKey,
                        LPCSTR      lpValueName,
                        DWORD       dwType,
                        const void *lpData,
                        DWORD       cbData);

// Removes the value: ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND.
LSTATUS RegDeleteKeyValueA(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpValueName);

namespace winreg {

// The store behind the keys, for the wide-character functions
// (winreg_keys.h): keys by root and path ("Software\\Sorvel", compared
// without case; the empty path is the root), values by name with their
// type and bytes.  A string value (REG_SZ) is kept as its UTF-16 units and
// a NUL unit: the narrow functions above convert it to and from UTF-8.
// Every store has the keys "Software" under both roots; a "[key]" line of
// the registry file names a key under `HKEY_CURRENT_USER` unless it starts
// with "HKEY_LOCAL_MACHINE\\" (or "HKEY_CURRENT_USER\\").  Keys made here
// last for the process, as everything set.
struct KeyStore {
    enum Root { e_CURRENT_USER, e_LOCAL_MACHINE };

    static bool keyExists(Root root, std::string_view path);

    // Makes the key and the keys above it: true when it did not exist.
    static bool createKey(Root root, std::string_view path);

    // The value `name` of the key: false when there is none.
    static bool getValue(Root               root,
                         std::string_view   path,
                         std::string_view   name,
                         DWORD             *type,
                         std::vector<BYTE> *bytes);

    // Sets the value `name` of an existing key to the `size` bytes at
    // `data` (stored as given): false when the key does not exist.
    static bool setValue(Root             root,
                         std::string_view path,
                         std::string_view name,
                         DWORD            type,
                         const BYTE      *data,
                         DWORD            size);
};

struct UserKeysTestHook {
    // Empties the store and fills it from the registry file named now.
    static void reload();

    // Empties the store and fills it from `text` in the file's form.
    static void load(const char *text, std::size_t length);
};

}  // namespace winreg

#endif
