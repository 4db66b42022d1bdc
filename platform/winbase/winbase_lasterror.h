#ifndef INCLUDED_WINBASE_LASTERROR
#define INCLUDED_WINBASE_LASTERROR

// The per-thread last error, the error codes the stand-ins report, the
// mapping from POSIX errno values, and the system error texts.
//
// Every failing call of the layer stores its code in the calling thread's
// last error; a successful call leaves it as it was.  The layer never logs:
// the result and the last error are the whole report.
//
// errno mapping (`winbase::errorFromErrno`): ENOENT 2, ENOTDIR 3, EACCES and
// EPERM 5, EBADF 6, ENOMEM 8, EINVAL 87, ENOTEMPTY 145, EEXIST 183; every
// other value (0 included) maps to the one fallback `ERROR_GEN_FAILURE` (31).
//
// Thread safety: all functions may be called from any thread.
//
//   if (!SetEvent(h)) {
//       DWORD code = GetLastError();          // e.g. ERROR_INVALID_HANDLE
//   }
//   winbase::setLastErrorFromErrno(errno);   // after a failed POSIX call

#include <winbase_types.h>

#include <cstdarg>

inline constexpr DWORD ERROR_SUCCESS                  = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND           = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND           = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED            = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE           = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY        = 8;
inline constexpr DWORD ERROR_NO_MORE_FILES            = 18;
inline constexpr DWORD ERROR_GEN_FAILURE              = 31;
inline constexpr DWORD ERROR_NOT_SUPPORTED            = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER        = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER      = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND            = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND           = 127;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY            = 145;
inline constexpr DWORD ERROR_ALREADY_EXISTS           = 183;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT           = 193;
inline constexpr DWORD ERROR_NOT_OWNER                = 288;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND         = 317;
inline constexpr DWORD ERROR_IO_PENDING               = 997;
inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND  = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND  = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND  = 1814;

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS  = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM     = 0x00001000;

// The calling thread's last error.
DWORD GetLastError();

// Sets the calling thread's last error to `code`.
void SetLastError(DWORD code);

// Writes the system's text for `dwMessageId` followed by CR LF, in UTF-16: for
// a code with an errno counterpart, the C library's text unchanged.
// `dwFlags` must contain `FORMAT_MESSAGE_FROM_SYSTEM` and may add
// `FORMAT_MESSAGE_IGNORE_INSERTS` and `FORMAT_MESSAGE_ALLOCATE_BUFFER`; any
// other flag gives 0 and `ERROR_INVALID_PARAMETER`.  The language is
// ignored (the texts are English).  With `FORMAT_MESSAGE_ALLOCATE_BUFFER`,
// `lpBuffer` is really a `LPWSTR *` that receives a buffer the caller frees
// with `LocalFree`; otherwise the text and its NUL must fit into `nSize`
// units (else 0 and `ERROR_INSUFFICIENT_BUFFER`).  Returns the length
// without the NUL; an unknown code gives 0 and `ERROR_MR_MID_NOT_FOUND`.
DWORD FormatMessageW(DWORD    dwFlags,
                     LPCVOID  lpSource,
                     DWORD    dwMessageId,
                     DWORD    dwLanguageId,
                     LPWSTR   lpBuffer,
                     DWORD    nSize,
                     va_list *Arguments);

// Frees a buffer that `FormatMessageW` allocated.  Returns NULL.
HLOCAL LocalFree(HLOCAL hMem);

namespace winbase {

// The error code for the POSIX `errnoValue`, as listed above.
DWORD errorFromErrno(int errnoValue);

// Sets the calling thread's last error to `errorFromErrno(errnoValue)`.
void setLastErrorFromErrno(int errnoValue);

// The errno value whose C library text describes `code`, or 0 when the code
// has no errno counterpart.
int errnoFromError(DWORD code);

}  // namespace winbase

#endif
