/*
 * Keeps one process-wide map of settings and a set of key names under a single mutex, and serves
 * them to narrow and wide callers. The registry functions and KeyStore take the lock and then call
 * values(), which fills the store from the registry file on first use; the test hooks refill it at
 * once instead. Names are folded before they are stored or looked up, which makes the comparison
 * blind to case. Strings are held as UTF-16 bytes, so RegGetValueA() and RegSetKeyValueA() convert
 * them while KeyStore passes bytes through unchanged.
 */
#include <winreg_userkeys.h>

#include <kemb_charconvertutf16.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct Value {
    DWORD             type;
    std::vector<BYTE> bytes;
};

// Key path and value name, both folded to lower case.
typedef std::pair<std::string, std::string> Name;

typedef std::map<Name, Value> Values;

// A larger registry file is not read (it cannot be a settings file).
const long k_MAX_FILE_SIZE = 1 << 20;

// `values` and `keys` are separate because a key can exist without values. Code that writes a
// value has to see that its key is in `keys`, or keyExists() would deny it.
struct Store {
    std::mutex            mutex;
    bool                  loaded = false;
    Values                values;
    std::set<std::string> keys;  // every existing key, by its full folded name
};

// Folding works byte by byte, so the result is as long as the text; fileKeyName() relies on that.
// The lambda takes unsigned char because tolower() is undefined for most negative values.
std::string folded(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return result;
}

// Null reads as the empty name, so a null value name addresses the same value as "".
std::string folded(LPCSTR text)
{
    return folded(std::string_view(text ? text : ""));
}

// The full name of `path` below `root`: "hkcu" or "hklm", then "\\" and
// the folded path (the root alone for an empty path).
std::string keyName(winreg::KeyStore::Root root, std::string_view path)
{
    std::string name = root == winreg::KeyStore::e_LOCAL_MACHINE ? "hklm" : "hkcu";
    if (!path.empty()) {
        name += '\\';
        name += folded(path);
    }
    return name;
}

// The full name of a file's "[key]" line: under HKEY_LOCAL_MACHINE when it
// starts with that name, else under HKEY_CURRENT_USER.
std::string fileKeyName(std::string_view path)
{
    const std::string lower = folded(path);
    for (const auto &root : {std::pair<std::string_view, winreg::KeyStore::Root>(
                                 "hkey_local_machine", winreg::KeyStore::e_LOCAL_MACHINE),
                             std::pair<std::string_view, winreg::KeyStore::Root>(
                                 "hkey_current_user", winreg::KeyStore::e_CURRENT_USER)}) {
        if (lower == root.first) {
            return keyName(root.second, "");
        }
        // The backslash test keeps a longer name from matching: "HKEY_LOCAL_MACHINE\Software"
        // becomes "hklm\software", while "HKEY_LOCAL_MACHINES\A" fails here and lands under
        // "hkcu".
        if (lower.size() > root.first.size() && lower.compare(0, root.first.size(), root.first) == 0 &&
            lower[root.first.size()] == '\\') {
            return keyName(root.second, path.substr(root.first.size() + 1));
        }
    }
    return keyName(winreg::KeyStore::e_CURRENT_USER, path);
}

// Adds the key `name` and every key above it.
void addKey(std::set<std::string> *keys, const std::string &name)
{
    // For "hkcu\software\a" this inserts the full name, then "hkcu\software", then "hkcu", where
    // no backslash is left. Names start with a root, so `end - 1` does not wrap.
    std::size_t end = name.size();
    while (true) {
        keys->insert(name.substr(0, end));
        const std::size_t slash = name.rfind('\\', end - 1);
        if (slash == std::string::npos || slash == 0) {
            return;
        }
        end = slash;
    }
}

// The keys every registry has.
void addStandardKeys(std::set<std::string> *keys)
{
    addKey(keys, "hkcu\\software");
    addKey(keys, "hklm\\software");
}

// A string value's stored form: the UTF-16 units of `text` and a NUL unit,
// little-endian.
std::vector<BYTE> wideBytes(std::string_view text)
{
    // "dev" becomes 64 00 65 00 76 00 00 00. The shifts below make the order little-endian
    // whatever the machine's own is.
    std::u16string wide;
    kemb::CharConvertUtf16::utf8ToUtf16(&wide, text);
    std::vector<BYTE> bytes;
    for (char16_t unit : wide) {
        bytes.push_back(BYTE(unit));
        bytes.push_back(BYTE(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// The narrow form of a stored string value: its UTF-8 text up to its first
// NUL unit, and a NUL byte.
std::vector<BYTE> narrowBytes(const std::vector<BYTE> &bytes)
{
    std::u16string wide;
    // KeyStore::setValue() stores bytes as given, so a string may have an odd length or no NUL
    // unit. An odd last byte is dropped, and the end of the bytes then ends the text.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = char16_t(bytes[i] | (bytes[i + 1] << 8));
        if (!unit) {
            break;
        }
        wide.push_back(unit);
    }
    std::string text;
    kemb::CharConvertUtf16::utf16ToUtf8(&text, wide);
    std::vector<BYTE> result(text.begin(), text.end());
    result.push_back(0);
    return result;
}

// Gives -1 for a character that is no hexadecimal digit; 'B' is folded to 'b' and gives 11.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The value of `type` written as `data`; false when it is not well formed.
bool parseValue(Value *value, std::string_view type, std::string_view data)
{
    // Type names must match exactly, so "SZ" is refused. `*value` may be half written when the
    // result is false; parse() then drops it.
    if (type == "sz") {
        value->type  = REG_SZ;
        value->bytes = wideBytes(data);
        return true;
    }
    if (type == "dword") {
        // Ten digits are enough for 4294967295, and few enough that the sum below cannot overflow
        // 64 bits. Leading zeros count towards the ten.
        if (data.empty() || data.size() > 10) {
            return false;
        }
        unsigned long long number = 0;
        for (char c : data) {
            if (c < '0' || c > '9') {
                return false;
            }
            number = number * 10 + unsigned(c - '0');
        }
        if (number > 0xFFFFFFFFull) {
            return false;
        }
        value->type = REG_DWORD;
        value->bytes.clear();
        // The lowest byte goes first: 3 is stored as 03 00 00 00.
        for (int i = 0; i < 4; ++i) {
            value->bytes.push_back(BYTE(number >> (8 * i)));
        }
        return true;
    }
    if (type == "binary") {
        // With an odd count the loop would look for a low digit past the end. Empty data passes
        // and gives a value of no bytes.
        if (data.size() % 2) {
            return false;
        }
        value->type = REG_BINARY;
        value->bytes.clear();
        for (std::size_t i = 0; i < data.size(); i += 2) {
            const int high = hexDigit(data[i]);
            const int low  = hexDigit(data[i + 1]);
            if (high < 0 || low < 0) {
                return false;
            }
            value->bytes.push_back(BYTE(high * 16 + low));
        }
        return true;
    }
    return false;
}

// Adds the entries of `text` (the file's form) to `*values`, and their
// keys to `*keys`.
void parse(Values *values, std::set<std::string> *keys, std::string_view text)
{
    std::string key;
    // `key` and `inKey` carry over from line to line; entries before the first heading have no key
    // and are dropped.
    bool        inKey = false;
    while (!text.empty()) {
        const std::size_t end  = text.find('\n');
        std::string_view  line = text.substr(0, end);
        // For a last line without a newline `end + 1` would wrap to 0 and the loop would never
        // finish, hence the separate case.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            // A heading without its "]" clears `inKey`, so the entries below it are dropped rather
            // than added to the key before it.
            inKey = line.size() >= 2 && line.back() == ']';
            if (inKey) {
                key = fileKeyName(line.substr(1, line.size() - 2));
                addKey(keys, key);
            }
            continue;
        }
        // The first '=' ends the name and the first ':' after it ends the type, so the data may
        // hold both: "UserName0=sz:dev=1:x" gives "dev=1:x". Nothing is trimmed, so a space before
        // the '=' belongs to the name.
        const std::size_t equals = line.find('=');
        if (!inKey || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view rest  = line.substr(equals + 1);
        const std::size_t      colon = rest.find(':');
        Value                  value;
        // A later entry of the same name replaces the earlier one; a malformed one leaves it in
        // place.
        if (colon != std::string_view::npos &&
            parseValue(&value, rest.substr(0, colon), rest.substr(colon + 1))) {
            (*values)[Name(key, folded(line.substr(0, equals)))] = std::move(value);
        }
    }
}

// The first usable variable decides, without a look at whether its file exists. An empty result
// means no file, which loadFile() checks before opening.
std::string registryFile()
{
    if (const char *file = std::getenv("SORVEL_REGISTRY_FILE"); file && *file) {
        return file;
    }
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::string(config) + "/sorvel/registry.ini";
    }
    if (const char *home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.config/sorvel/registry.ini";
    }
    return std::string();
}

// Fills `*values` and `*keys` from the registry file, if there is a
// readable one.
void loadFile(Values *values, std::set<std::string> *keys)
{
    const std::string path = registryFile();
    std::FILE        *file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!file) {
        return;
    }
    std::string text;
    char        buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0 &&
           text.size() + count <= std::size_t(k_MAX_FILE_SIZE)) {
        text.append(buffer, count);
    }
    const bool complete = std::feof(file) && !std::ferror(file);
    std::fclose(file);
    if (complete) {
        parse(values, keys, text);
    }
}

// Empties the store down to the standard keys, as loaded; the caller
// fills it.  Requires the lock.
void restart(Store *s)
{
    // Setting `loaded` here keeps values() from later reading the registry file on top of what a
    // test hook put in.
    s->values.clear();
    s->keys.clear();
    s->loaded = true;
    addStandardKeys(&s->keys);
}

// The store, filled from the file on first use.  Requires the lock.
Values &values(Store *s)
{
    // The store counts as loaded before the file is read, so a missing file is not looked for
    // again on later calls.
    if (!s->loaded) {
        s->loaded = true;
        addStandardKeys(&s->keys);
        loadFile(&s->values, &s->keys);
    }
    return s->values;
}

// A local static is initialised once even when threads race for the first call, so no lock is
// needed to get the reference.
Store &store()
{
    static Store *const s_store = new Store;  // outlives static destruction
    return *s_store;
}

// The flag is the bit numbered `type`: REG_DWORD, 4, gives 0x10. Types not listed share the lowest
// bit, which RRF_RT_ANY includes.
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
    Values    &all   = values(&s);
    const auto found = all.find(Name(keyName(winreg::KeyStore::e_CURRENT_USER, lpSubKey ? lpSubKey : ""),
                                     folded(lpValue)));
    if (found == all.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    // Strings are kept in the wide form; this narrow reader gives UTF-8.
    const Value  narrow = found->second.type == REG_SZ
                              ? Value{REG_SZ, narrowBytes(found->second.bytes)}
                              : Value();
    // Values other than strings are used in place, without a copy. The reference into the map
    // stays valid because the lock is held until the return.
    const Value &value  = found->second.type == REG_SZ ? narrow : found->second;
    if (!(dwFlags & typeFlag(value.type))) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    // The type is reported after the filter but before the size check, so ERROR_MORE_DATA comes
    // with a type and ERROR_UNSUPPORTED_TYPE does not.
    if (pdwType) {
        *pdwType = value.type;
    }
    const DWORD size = DWORD(value.bytes.size());
    // With neither a buffer nor a size pointer, the call just tests that the value exists with an
    // accepted type.
    if (!pcbData) {
        return ERROR_SUCCESS;
    }
    if (pvData && *pcbData < size) {
        *pcbData = size;
        return ERROR_MORE_DATA;
    }
    // A value of no bytes succeeds with size 0; the copy is skipped because data() may be null
    // then.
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
    // Null data gives an empty value, whatever `cbData` says.
    if (bytes) {
        value.bytes.assign(bytes, bytes + cbData);
    }
    // A string is kept in the wide form, with its terminator.
    if (dwType == REG_SZ) {
        // The text is cut at its first NUL, so "dev" with `cbData` 3 or 4 is stored alike, as 8
        // bytes.
        const auto end = std::find(value.bytes.begin(), value.bytes.end(), BYTE(0));
        value.bytes    = wideBytes(std::string(value.bytes.begin(), end));
    }
    const std::string           key = keyName(winreg::KeyStore::e_CURRENT_USER, lpSubKey ? lpSubKey : "");
    Store                      &s   = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    // values() has to run before the write: a load after it would let the file's entry replace the
    // new value.
    values(&s)[Name(key, folded(lpValueName))] = std::move(value);
    addKey(&s.keys, key);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyValueA(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpValueName)
{
    if (hKey != HKEY_CURRENT_USER) {
        return ERROR_INVALID_HANDLE;
    }
    Store                      &s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    // The key itself stays in `keys`, so keyExists() still finds it after its last value is gone.
    return values(&s).erase(Name(keyName(winreg::KeyStore::e_CURRENT_USER, lpSubKey ? lpSubKey : ""),
                                 folded(lpValueName)))
               ? ERROR_SUCCESS
               : ERROR_FILE_NOT_FOUND;
}

namespace winreg {

void UserKeysTestHook::reload()
{
    Store                      &s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    restart(&s);
    loadFile(&s.values, &s.keys);
}

void UserKeysTestHook::load(const char *text, std::size_t length)
{
    Store                      &s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    restart(&s);
    // The registry file is not read here, nor by later calls until reload().
    parse(&s.values, &s.keys, std::string_view(text, length));
}

// ---- The store for the wide-character functions

bool KeyStore::keyExists(Root root, std::string_view path)
{
    Store                      &s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Called for its loading alone, as the same step fills `keys`.
    values(&s);
    return s.keys.count(keyName(root, path)) != 0;
}

bool KeyStore::createKey(Root root, std::string_view path)
{
    const std::string           name = keyName(root, path);
    Store                      &s    = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    values(&s);
    if (s.keys.count(name)) {
        return false;
    }
    addKey(&s.keys, name);
    return true;
}

// A string comes back as its stored UTF-16 bytes, unlike from RegGetValueA(). On false, `*type`
// and `*bytes` are left as they were.
bool KeyStore::getValue(Root               root,
                        std::string_view   path,
                        std::string_view   name,
                        DWORD             *type,
                        std::vector<BYTE> *bytes)
{
    Store                      &s = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    Values    &all   = values(&s);
    const auto found = all.find(Name(keyName(root, path), folded(name)));
    if (found == all.end()) {
        return false;
    }
    *type  = found->second.type;
    *bytes = found->second.bytes;
    return true;
}

bool KeyStore::setValue(Root             root,
                        std::string_view path,
                        std::string_view name,
                        DWORD            type,
                        const BYTE      *data,
                        DWORD            size)
{
    const std::string           key = keyName(root, path);
    Store                      &s   = store();
    std::lock_guard<std::mutex> guard(s.mutex);
    values(&s);
    // A missing key is refused rather than made, unlike in RegSetKeyValueA().
    if (!s.keys.count(key)) {
        return false;
    }
    Value value{type, {}};
    if (data) {
        value.bytes.assign(data, data + size);
    }
    s.values[Name(key, folded(name))] = std::move(value);
    return true;
}

}  // namespace winreg
