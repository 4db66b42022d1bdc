#include <vusa_win32registry.h>

#include <zuku_callutil.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <winreg_keys.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.WIN32APIADAPTER");

HKEY registryKeyOf(int key)
{
    // The 32 bits of the script integer, not sign-extended: the predefined
    // keys are 0x8000000n.
    return reinterpret_cast<HKEY>(ULONG_PTR(std::uint32_t(key)));
}

int registryIntOf(HKEY key)
{
    return int(std::uint32_t(reinterpret_cast<ULONG_PTR>(key)));
}

// `text` in UTF-16; false when it is not valid UTF-8.
bool registryWide(std::u16string *wide, std::string_view text)
{
    return kemb::CharConvertUtf16::utf8ToUtf16(wide, text) == 0;
}

void registryFail(kemd::ManagedDatum *result, const std::string &message)
{
    KIVL_LOG_WARN << message;
    zuku::CallUtil::setUnspecifiedError(result, message);
}

std::string withCode(const char *text, LSTATUS rc)
{
    return std::string(text) + std::to_string(rc) + ")";
}

}  // close unnamed namespace

int Win32Registry::regOpenKeyEx(kemd::ManagedDatum *result,
                                int                 key,
                                std::string_view    subKey,
                                int                 samDesired)
{
    std::u16string wide;
    if (!registryWide(&wide, subKey)) {
        registryFail(result, "Failed to decode UTF8 subkey.");
        return 0;
    }
    HKEY          opened = nullptr;
    const LSTATUS rc     = RegOpenKeyExW(registryKeyOf(key), wide.c_str(), 0, REGSAM(samDesired), &opened);
    if (rc != ERROR_SUCCESS) {
        registryFail(result, withCode("Failed to open key (rc ", rc));
        return 0;
    }
    return registryIntOf(opened);
}

kemd::Datum Win32Registry::regCreateKeyEx(kemd::ManagedDatum *result,
                                          int                 key,
                                          std::string_view    subKey,
                                          int                 options,
                                          int                 samDesired)
{
    std::u16string wide;
    if (!registryWide(&wide, subKey)) {
        registryFail(result, "Failed to decode UTF8 subkey.");
        return result->datum();
    }
    HKEY          created     = nullptr;
    DWORD         disposition = 0;
    const LSTATUS rc = RegCreateKeyExW(registryKeyOf(key), wide.c_str(), 0, nullptr, DWORD(options),
                                       REGSAM(samDesired), nullptr, &created, &disposition);
    if (rc != ERROR_SUCCESS) {
        registryFail(result, withCode("Failed to create key (rc ", rc));
        return result->datum();
    }
    kemd::DatumMapBuilder builder(2, result->allocator());
    builder.pushBack("key", kemd::Datum::createInteger(registryIntOf(created)));
    builder.pushBack("disposition", kemd::Datum::createInteger(int(disposition)));
    result->adopt(builder.commit());
    return result->datum();
}

kemd::Datum Win32Registry::regQueryValueEx(kemd::ManagedDatum *result, int key, std::string_view valueName)
{
    std::u16string name;
    if (!registryWide(&name, valueName)) {
        registryFail(result, "Failed to decode UTF8 value.");
        return result->datum();
    }
    const HKEY handle = registryKeyOf(key);
    DWORD      type   = REG_NONE;
    DWORD      size   = 0;
    if (RegQueryValueExW(handle, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        registryFail(result, "Failed to get value metadata.");
        return result->datum();
    }
    if (type == REG_DWORD) {
        std::uint32_t word  = 0;
        DWORD         wordSize = sizeof word;
        const LSTATUS rc = RegQueryValueExW(handle, name.c_str(), nullptr, nullptr,
                                            reinterpret_cast<BYTE *>(&word), &wordSize);
        if (rc != ERROR_SUCCESS) {
            registryFail(result, withCode("Failed to get value (rc ", rc));
            return result->datum();
        }
        result->adopt(kemd::Datum::createInteger(std::int32_t(word)));
        return result->datum();
    }
    if (type != REG_SZ) {
        registryFail(result, "Unsupported value type.");
        return result->datum();
    }
    std::vector<BYTE> data(size, 0);
    DWORD             read = size;
    const LSTATUS     rc   = RegQueryValueExW(handle, name.c_str(), nullptr, nullptr,
                                              data.empty() ? nullptr : data.data(), &read);
    if (rc != ERROR_SUCCESS) {
        registryFail(result, withCode("Failed to get value (rc ", rc));
        return result->datum();
    }
    // The text is the units within what was read, up to the first NUL.
    std::u16string text;
    for (std::size_t i = 0; i + 1 < std::size_t(read) && i + 1 < data.size(); i += 2) {
        const char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }
    std::string narrow;
    if (kemb::CharConvertUtf16::utf16ToUtf8(&narrow, std::u16string_view(text)) != 0) {
        registryFail(result, "Failed to decode UTF16 value.");
        return result->datum();
    }
    result->adopt(kemd::Datum::copyString(narrow, result->allocator()));
    return result->datum();
}

void Win32Registry::regSetValueEx(kemd::ManagedDatum *result,
                                  int                 key,
                                  std::string_view    valueName,
                                  kemd::Datum         value)
{
    std::u16string name;
    if (!registryWide(&name, valueName)) {
        registryFail(result, "Failed to decode UTF8 valueName.");
        return;
    }
    DWORD             type = REG_NONE;
    std::vector<BYTE> data;
    if (value.type() == kemd::Datum::e_INTEGER) {
        const std::uint32_t word = std::uint32_t(value.theInteger());
        type                     = REG_DWORD;
        for (int i = 0; i < 4; ++i) {
            data.push_back(BYTE(word >> (8 * i)));
        }
    }
    else if (value.type() == kemd::Datum::e_STRING) {
        std::u16string text;
        if (!registryWide(&text, value.theString())) {
            registryFail(result, "Failed to decode UTF8 value.");
            return;
        }
        type = REG_SZ;
        text.push_back(0);
        for (char16_t unit : text) {
            data.push_back(BYTE(unit));
            data.push_back(BYTE(unit >> 8));
        }
    }
    else {
        registryFail(result, "Unsupported value type.");
        return;
    }
    const LSTATUS rc = RegSetValueExW(registryKeyOf(key), name.c_str(), 0, type, data.data(),
                                      DWORD(data.size()));
    if (rc != ERROR_SUCCESS) {
        registryFail(result, withCode("Failed to set value (rc ", rc));
    }
}

void Win32Registry::regCloseKey(kemd::ManagedDatum *result, int key)
{
    if (RegCloseKey(registryKeyOf(key)) != ERROR_SUCCESS) {
        registryFail(result, "Failed to close key.");
    }
}

}  // namespace vusa
