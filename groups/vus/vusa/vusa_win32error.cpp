#include <vusa_win32error.h>

#include <zuku_callutil.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <winbase_lasterror.h>

#include <cstdio>
#include <memory_resource>
#include <sstream>

namespace vusa {
namespace {

// The system's text for `code`, as UTF-8 cut to fit `k_TEXT_CAPACITY`
// with its terminator; false when the system has none.
bool systemText(std::string *text, DWORD code)
{
    char16_t   *buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, code, 0x400, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (length == 0) {
        return false;
    }
    char        narrow[Win32Error::k_TEXT_CAPACITY];
    std::size_t written = 0;
    kemb::CharConvertUtf16::utf16ToUtf8(narrow, sizeof narrow,
                                        std::u16string_view(buffer, length), &written);
    LocalFree(buffer);
    text->assign(narrow, written ? written - 1 : 0);  // without the terminator
    return true;
}

}  // close unnamed namespace

void Win32Error::setFailedWithError(kemd::ManagedDatum *result, std::string_view callName)
{
    const DWORD                        code = GetLastError();
    kemma::LocalSequentialAllocator<256> arena;
    std::pmr::string                   message(&arena);
    message.append("'").append(callName).append("' failed with error: ");
    message.append(std::to_string(code));
    zuku::CallUtil::setUnspecifiedError(result, message);
}

void Win32Error::setErrorWithSystemMessage(kemd::ManagedDatum *result, std::string_view callName)
{
    const DWORD        code = GetLastError();
    std::ostringstream message;
    message << callName << ", Code: " << code << ", Message: " << lastErrorText();
    zuku::CallUtil::setUnspecifiedError(result, message.str());
}

std::string Win32Error::lastErrorText()
{
    const DWORD code = GetLastError();
    std::string text;
    if (!systemText(&text, code)) {
        char fallback[96];
        std::snprintf(fallback, sizeof fallback, "FormatMessage error, rc=%d, lastError=%d", 0,
                      int(GetLastError()));
        text = fallback;
    }
    return text;
}

const kemd::Datum &Win32Error::getLastErrorString(kemd::ManagedDatum *result)
{
    const std::string text = lastErrorText();
    result->adopt(kemd::Datum::copyString(text, result->allocator()));
    return result->datum();
}

}  // namespace vusa
