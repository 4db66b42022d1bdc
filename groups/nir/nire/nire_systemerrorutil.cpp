/*
 * Looks up the system's wide text for an error code, converts it to UTF-8 and trims it; the result
 * code tells a failed lookup from a failed conversion.
 */
#include <nire_systemerrorutil.h>

#include <nire_stringutil.h>

#include <kemb_charconvertutf16.h>

#include <winbase_lasterror.h>

namespace nire {

int SystemErrorUtil::errorText(std::string *text, unsigned long code)
{
    LPWSTR buffer = nullptr;
    DWORD  length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr,
                                  static_cast<DWORD>(code),
                                  0,
                                  reinterpret_cast<LPWSTR>(&buffer),
                                  0,
                                  nullptr);
    if (length == 0) {
        // A lookup error of 317 gives -3171.
        return -1 - 10 * static_cast<int>(GetLastError());
    }
    int rc = kemb::CharConvertUtf16::utf16ToUtf8(
                                       text, std::u16string_view(buffer, length));
    // Released before `rc` is looked at, so both outcomes free it.
    freeLocal(buffer);
    StringUtil::trimWhitespace(text);
    return rc == 0 ? 0 : 10 * rc - 2;
}

void SystemErrorUtil::freeLocal(void *buffer)
{
    LocalFree(buffer);
}

}  // namespace nire
