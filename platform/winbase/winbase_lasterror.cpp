#include <winbase_lasterror.h>

#include <kemb_charconvertutf16.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

thread_local DWORD t_lastError = 0;

struct ErrnoPair {
    int   errnoValue;
    DWORD code;
};

// One entry per errno value; the first entry of a code is also the errno
// whose text describes it.
constexpr ErrnoPair k_ERRNO_TABLE[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EEXIST, ERROR_ALREADY_EXISTS},
};

struct ErrorText {
    DWORD       code;
    const char *text;
};

// Texts of the layer's codes that have no errno counterpart.
constexpr ErrorText k_LAYER_TEXTS[] = {
    {ERROR_SUCCESS, "The operation succeeded."},
    {ERROR_NO_MORE_FILES, "No more entries are left."},
    {ERROR_GEN_FAILURE, "A system call failed for a reason with no code of its own."},
    {ERROR_NOT_SUPPORTED, "The operation is not supported."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the result."},
    {ERROR_MOD_NOT_FOUND, "The module was not found."},
    {ERROR_PROC_NOT_FOUND, "The module has no entry point of that name."},
    {ERROR_BAD_EXE_FORMAT, "The file is not a loadable module."},
    {ERROR_NOT_OWNER, "The calling thread does not own the mutex."},
    {ERROR_MR_MID_NOT_FOUND, "There is no text for the message number."},
    {ERROR_IO_PENDING, "The operation is still in progress."},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The module has no resource table."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The module has no resource of that type."},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The module has no resource of that name."},
};

// The English text for `code` (without line end), or false when none.
bool messageText(std::string *text, DWORD code)
{
    if (int errnoValue = winbase::errnoFromError(code)) {
        char        buffer[256];
        const char *message = strerror_r(errnoValue, buffer, sizeof buffer);
        text->assign(message);  // the C library's own text, as it stands
        return true;
    }
    for (const ErrorText &entry : k_LAYER_TEXTS) {
        if (entry.code == code) {
            text->assign(entry.text);
            return true;
        }
    }
    return false;
}

}  // close unnamed namespace

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD code)
{
    t_lastError = code;
}

DWORD FormatMessageW(DWORD    dwFlags,
                     LPCVOID,
                     DWORD    dwMessageId,
                     DWORD,
                     LPWSTR   lpBuffer,
                     DWORD    nSize,
                     va_list *)
{
    constexpr DWORD k_KNOWN = FORMAT_MESSAGE_FROM_SYSTEM |
                              FORMAT_MESSAGE_IGNORE_INSERTS |
                              FORMAT_MESSAGE_ALLOCATE_BUFFER;
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & ~k_KNOWN) ||
        !lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text;
    if (!messageText(&text, dwMessageId)) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    text += "\r\n";
    std::u16string wide;
    kemb::CharConvertUtf16::utf8ToUtf16(&wide, text);
    const std::size_t units = wide.size() + 1;

    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        const std::size_t capacity = units > nSize ? units : nSize;
        auto *block = static_cast<char16_t *>(
                                   std::malloc(capacity * sizeof(char16_t)));
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(block, wide.c_str(), units * sizeof(char16_t));
        *reinterpret_cast<LPWSTR *>(lpBuffer) = block;
    }
    else {
        if (units > nSize) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpBuffer, wide.c_str(), units * sizeof(char16_t));
    }
    return static_cast<DWORD>(wide.size());
}

HLOCAL LocalFree(HLOCAL hMem)
{
    std::free(hMem);
    return nullptr;
}

namespace winbase {

DWORD errorFromErrno(int errnoValue)
{
    for (const ErrnoPair &pair : k_ERRNO_TABLE) {
        if (pair.errnoValue == errnoValue) {
            return pair.code;
        }
    }
    return ERROR_GEN_FAILURE;
}

void setLastErrorFromErrno(int errnoValue)
{
    SetLastError(errorFromErrno(errnoValue));
}

int errnoFromError(DWORD code)
{
    for (const ErrnoPair &pair : k_ERRNO_TABLE) {
        if (pair.code == code) {
            return pair.errnoValue;
        }
    }
    return 0;
}

}  // namespace winbase
