#ifndef INCLUDED_VUSA_WIN32REGISTRY
#define INCLUDED_VUSA_WIN32REGISTRY

// The natives of the Win32 adapter's registry methods: opening and
// creating keys, reading and writing `REG_SZ` and `REG_DWORD` values and
// closing keys.  Keys cross as integers holding the `HKEY` as a signed
// 32-bit value (the predefined keys are the negative constants of the
// class); the script owns every key it opens or creates.  Names and string
// values are UTF-8 for scripts and UTF-16 in the registry.
//
// Every failure is an error of code 1 with a fixed text: "Failed to
// decode UTF8 subkey.", "Failed to open key (rc <rc>)", "Failed to create
// key (rc <rc>)", "Failed to decode UTF8 value." (a query's name, a set
// string), "Failed to get value metadata." (also: no such value),
// "Unsupported value type.", "Failed to get value (rc <rc>)", "Failed to
// decode UTF16 value.", "Failed to decode UTF8 valueName." (a set's name),
// "Failed to set value (rc <rc>)", "Failed to close key.".  A value is
// written only when it is an integer (4 bytes, `REG_DWORD`) or a string
// (UTF-16 and its NUL, `REG_SZ`); 1.5, true, null or an object write
// nothing.  Reading a `REG_SZ` stays within the size the registry reported
// (no NUL needed; an odd last byte is dropped); a `REG_DWORD` is read into
// its 4 bytes only, so a longer one fails with "Failed to get value (rc
// 234)".
//
// Thread safety: the script thread.
//
//   // script: var k = win32.regCreateKeyEx(win32.HKEY_CURRENT_USER, 'Software\\X', 0,
//   //                                      win32.KEY_ALL_ACCESS).key;
//   //         win32.regSetValueEx(k, 'n', -1); win32.regCloseKey(k);

#include <kemd_datum.h>

#include <string_view>

namespace kemd {
class ManagedDatum;
}

namespace vusa {

struct Win32Registry {
    static int         regOpenKeyEx(kemd::ManagedDatum *result,
                                    int                 key,
                                    std::string_view    subKey,
                                    int                 samDesired);
    static kemd::Datum regCreateKeyEx(kemd::ManagedDatum *result,
                                      int                 key,
                                      std::string_view    subKey,
                                      int                 options,
                                      int                 samDesired);
    static kemd::Datum regQueryValueEx(kemd::ManagedDatum *result, int key, std::string_view valueName);
    static void        regSetValueEx(kemd::ManagedDatum *result,
                                     int                 key,
                                     std::string_view    valueName,
                                     kemd::Datum         value);
    static void        regCloseKey(kemd::ManagedDatum *result, int key);
};

}  // namespace vusa

#endif
