// CLSIDFromString and IIDFromString, which read identifiers that scripts
// give as text.  Any text is read without failing or reading past its
// terminator; a text that parses is written back by StringFromGUID2 as the
// same text up to the case of its digits, and that text parses to the same
// identifier.
//
// Input: the text's UTF-16 code units, two bytes each (low byte first); a
// NUL unit ends the text the readers see.

#include <fuzz_input.h>

#include <wincom_guidstring.h>

#include <cstdint>
#include <string>

namespace fuzz_guid_text {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
    }
    CLSID clsid;
    const HRESULT result = CLSIDFromString(text.c_str(), &clsid);
    IID iid;
    const HRESULT iidResult = IIDFromString(text.c_str(), &iid);
    FUZZ_CHECK((result == S_OK) == (iidResult == S_OK));
    if (result != S_OK) {
        FUZZ_CHECK(IsEqualGUID(GUID{}, clsid));
        return 0;
    }
    WCHAR written[39];
    FUZZ_CHECK(StringFromGUID2(clsid, written, 39) == 39);
    const std::u16string back(written);
    // The readers stop at the terminator: what follows a NUL was never read.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    FUZZ_CHECK(back.size() == text.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'a' && c <= u'f') {
            c = char16_t(c - u'a' + u'A');
        }
        FUZZ_CHECK(back[i] == c);
    }
    CLSID again;
    FUZZ_CHECK(CLSIDFromString(written, &again) == S_OK && IsEqualGUID(clsid, again));
    return 0;
}

}  // namespace fuzz_guid_text
