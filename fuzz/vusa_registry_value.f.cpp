// The Win32 adapter's registry value reader and writer: values of random
// types and bytes stored through the registry, read back with
// regQueryValueEx, and random script values written with regSetValueEx.
// Nothing may crash, hang or leak; a read gives an integer (a REG_DWORD of
// at most 4 bytes, their little-endian value), a string (a REG_SZ) or one
// of the listed errors; a written integer or valid string reads back as
// itself, anything else writes nothing.

#include <vusa_win32registry.h>

#include <fuzz_input.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <winreg_keys.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_vusa_registry_value {

namespace {

const DWORD k_TYPES[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ,
                         REG_QWORD, 0xFFFFFFFF};

bool isError(const kemd::Datum &value, std::string_view prefix)
{
    return value.type() == kemd::Datum::e_ERROR && value.theError().code() == 1 &&
           value.theError().message().substr(0, prefix.size()) == prefix;
}

// The test key, made once, as a script integer.
int testKey()
{
    static const int s_key = [] {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\SorvelFuzz", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr);
        return int(std::uint32_t(reinterpret_cast<ULONG_PTR>(key)));
    }();
    return s_key;
}

HKEY handleOf(int key)
{
    return reinterpret_cast<HKEY>(ULONG_PTR(std::uint32_t(key)));
}

void readStored(FuzzInput *in)
{
    const DWORD       type  = k_TYPES[in->takeInRange(0, int(std::size(k_TYPES)) - 1)];
    const std::string bytes = in->takeBytes(std::size_t(in->takeInRange(0, 24)));
    RegSetValueExW(handleOf(testKey()), u"v", 0, type, reinterpret_cast<const BYTE *>(bytes.data()),
                   DWORD(bytes.size()));
    kemd::ManagedDatum result;
    vusa::Win32Registry::regQueryValueEx(&result, testKey(), "v");
    const kemd::Datum &value = result.datum();
    if (type == REG_DWORD && bytes.size() <= 4) {
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            word |= std::uint32_t(std::uint8_t(bytes[i])) << (8 * i);
        }
        FUZZ_CHECK(value.type() == kemd::Datum::e_INTEGER && value.theInteger() == int(word));
    }
    else if (type == REG_DWORD) {
        FUZZ_CHECK(isError(value, "Failed to get value (rc 234)"));
    }
    else if (type == REG_SZ) {
        FUZZ_CHECK(value.type() == kemd::Datum::e_STRING || isError(value, "Failed to decode UTF16 value."));
    }
    else {
        FUZZ_CHECK(isError(value, "Unsupported value type."));
    }
}

void writeScriptValue(FuzzInput *in)
{
    // A fresh name, so that a refused write is seen as no value at all.
    RegSetValueExW(handleOf(testKey()), u"w", 0, REG_BINARY, nullptr, 0);
    kemd::ManagedDatum value;
    switch (in->takeInRange(0, 4)) {
      case 0: value.adopt(kemd::Datum::createInteger(in->takeIntegral<std::int32_t>())); break;
      case 1: {
        const std::string text = in->takeBytes(std::size_t(in->takeInRange(0, 24)));
        value.adopt(kemd::Datum::copyString(text, value.allocator()));
        break;
      }
      case 2: value.adopt(kemd::Datum::createDouble(in->takeDouble())); break;
      case 3: value.adopt(kemd::Datum::createBoolean(in->takeBool())); break;
      default: break;
    }
    kemd::ManagedDatum written;
    vusa::Win32Registry::regSetValueEx(&written, testKey(), "w", value.datum());
    kemd::ManagedDatum back;
    vusa::Win32Registry::regQueryValueEx(&back, testKey(), "w");
    const kemd::Datum &given = value.datum();
    if (given.type() == kemd::Datum::e_INTEGER) {
        FUZZ_CHECK(written.datum().type() == kemd::Datum::e_NIL);
        FUZZ_CHECK(back.datum().type() == kemd::Datum::e_INTEGER &&
                   back.datum().theInteger() == given.theInteger());
        return;
    }
    if (given.type() == kemd::Datum::e_STRING) {
        std::u16string wide;
        if (kemb::CharConvertUtf16::utf8ToUtf16(&wide, given.theString()) != 0) {
            FUZZ_CHECK(isError(written.datum(), "Failed to decode UTF8 value."));
            return;
        }
        FUZZ_CHECK(written.datum().type() == kemd::Datum::e_NIL);
        const std::string_view text = given.theString();
        const std::string_view head = text.substr(0, text.find('\0'));
        FUZZ_CHECK(back.datum().type() == kemd::Datum::e_STRING && back.datum().theString() == head);
        return;
    }
    FUZZ_CHECK(isError(written.datum(), "Unsupported value type."));
    FUZZ_CHECK(isError(back.datum(), "Unsupported value type."));  // the REG_BINARY stays
}

}  // close unnamed namespace

}  // namespace fuzz_vusa_registry_value

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace fuzz_vusa_registry_value;
    FuzzInput in(data, size);
    while (in.remaining() > 0) {
        if (in.takeBool()) {
            readStored(&in);
        }
        else {
            writeScriptValue(&in);
        }
    }
    return 0;
}
