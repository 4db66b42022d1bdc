#include <wincom_guidstring.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>

namespace {

// Characters of the registry form without its terminator.
const int k_TEXT_LENGTH = 38;

int hexValue(WCHAR c)
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// The registry form, 'x' standing for a hexadecimal digit.
const char k_PATTERN[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";

// True when `text` is exactly the registry form.  Characters are checked in
// order, so a short text fails at its terminator and nothing past it is read.
bool matchesPattern(const WCHAR *text)
{
    for (int i = 0; i < k_TEXT_LENGTH; ++i) {
        const bool ok = k_PATTERN[i] == 'x' ? hexValue(text[i]) >= 0
                                             : text[i] == WCHAR(k_PATTERN[i]);
        if (!ok) {
            return false;
        }
    }
    return text[k_TEXT_LENGTH] == 0;
}

unsigned long long hexAt(const WCHAR *text, int digits)
{
    unsigned long long result = 0;
    for (int i = 0; i < digits; ++i) {
        result = (result << 4) | unsigned(hexValue(text[i]));
    }
    return result;
}

// Offsets of the eight bytes of `Data4` in the registry form.
const int k_BYTE_AT[8] = {20, 22, 25, 27, 29, 31, 33, 35};

bool parseGuid(const WCHAR *text, GUID *guid)
{
    if (!matchesPattern(text)) {
        return false;
    }
    guid->Data1 = DWORD(hexAt(text + 1, 8));
    guid->Data2 = WORD(hexAt(text + 10, 4));
    guid->Data3 = WORD(hexAt(text + 15, 4));
    for (int i = 0; i < 8; ++i) {
        guid->Data4[i] = static_cast<BYTE>(hexAt(text + k_BYTE_AT[i], 2));
    }
    return true;
}

HRESULT readIdentifier(LPCOLESTR text, GUID *out, HRESULT badText)
{
    if (!out) {
        return E_INVALIDARG;
    }
    std::memset(out, 0, sizeof(GUID));
    if (!text) {
        return S_OK;
    }
    GUID parsed;
    if (!parseGuid(text, &parsed)) {
        return badText;
    }
    *out = parsed;
    return S_OK;
}

void writeHex(unsigned long long value, int digits, WCHAR *out)
{
    static const char k_DIGITS[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = WCHAR(k_DIGITS[value & 0xF]);
        value >>= 4;
    }
}

}  // close unnamed namespace

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID *pclsid)
{
    return readIdentifier(lpsz, pclsid, CO_E_CLASSSTRING);
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID *lpiid)
{
    return readIdentifier(lpsz, lpiid, CO_E_IIDSTRING);
}

int StringFromGUID2(REFGUID rguid, WCHAR *lpsz, int cchMax)
{
    if (!lpsz || cchMax < k_TEXT_LENGTH + 1) {
        return 0;
    }
    lpsz[0] = u'{';
    writeHex(rguid.Data1, 8, lpsz + 1);
    lpsz[9] = u'-';
    writeHex(rguid.Data2, 4, lpsz + 10);
    lpsz[14] = u'-';
    writeHex(rguid.Data3, 4, lpsz + 15);
    lpsz[19] = u'-';
    for (int i = 0; i < 8; ++i) {
        writeHex(rguid.Data4[i], 2, lpsz + k_BYTE_AT[i]);
    }
    lpsz[24] = u'-';
    lpsz[37] = u'}';
    lpsz[38] = 0;
    return k_TEXT_LENGTH + 1;
}

HRESULT CoCreateGuid(GUID *pguid)
{
    if (!pguid) {
        return E_INVALIDARG;
    }
    // One generator seeded once: identifiers only need to differ.
    static std::mutex      mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    unsigned char          bytes[16];
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::uint64_t high = generator();
        const std::uint64_t low  = generator();
        std::memcpy(bytes, &high, 8);
        std::memcpy(bytes + 8, &low, 8);
    }
    bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40);  // version 4 in Data3
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 1
    std::memcpy(pguid, bytes, sizeof *pguid);
    return S_OK;
}
