#include <kitwin_stringenumerator.h>

#include <kemb_charconvertutf16.h>

#include <wincom_bstr.h>

namespace kitwin {

StringEnumerator::StringEnumerator(std::vector<std::string> *strings)
{
    d_strings.reserve(strings->size());
    for (std::string &text : *strings) {
        std::u16string wide;
        kemb::CharConvertUtf16::utf8ToUtf16(&wide, text);
        d_strings.push_back(std::move(wide));
        text.clear();
    }
    strings->clear();
}

HRESULT StringEnumerator::count(int *count)
{
    if (!count) {
        return E_POINTER;
    }
    *count = int(d_strings.size());
    return S_OK;
}

HRESULT StringEnumerator::next(BSTR *value)
{
    if (!value) {
        return E_POINTER;
    }
    if (d_position >= d_strings.size()) {
        return E_FAIL;
    }
    const std::u16string &text = d_strings[d_position];
    BSTR result = nullptr;
    if (!text.empty()) {
        result = SysAllocStringLen(text.data(), UINT(text.size()));
        if (!result) {
            *value = nullptr;
            return E_OUTOFMEMORY;  // the position stays for another try
        }
    }
    ++d_position;
    *value = result;
    return S_OK;
}

HRESULT StringEnumerator::reset()
{
    d_position = 0;
    return S_OK;
}

}  // namespace kitwin
