/*
 * Answers volume and temporary file questions with `stat`, `statvfs`, the environment and
 * exclusive file creation. Paths arrive as UTF-16, are handled as UTF-8 and go back as UTF-16,
 * mostly through `volumeCopyOut`, which also checks the caller's buffer. Both volume calls rest on
 * `volumeIsMountPoint`, which compares a path's device with that of its parent. Apart from
 * `WNetGetUniversalNameW`, which returns its error code directly, failures with an error code
 * leave it in the last error.
 */
#include <winbase_volume.h>

#include <winbase_fullpath.h>
#include <winbase_lasterror.h>

#include <kemb_charconvertutf16.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string volumeNarrow(std::u16string_view text)
{
    std::string result;
    kemb::CharConvertUtf16::utf16ToUtf8(&result, text);
    return result;
}

// Copies `text` with its NUL into `buffer` of `capacity` units; false with
// `error` when it does not fit.
bool volumeCopyOut(LPWSTR buffer, DWORD capacity, std::string_view text, DWORD error)
{
    // The size check comes after the conversion because `capacity` counts UTF-16 units, not bytes.
    // A null buffer is treated as one that is too small, and nothing is written on failure.
    std::u16string wide;
    kemb::CharConvertUtf16::utf8ToUtf16(&wide, text);
    if (!buffer || wide.size() + 1 > capacity) {
        SetLastError(error);
        return false;
    }
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = 0;
    return true;
}

// "/a/b" gives "/a", while "/a" and a name without a slash give "/". Repeated calls therefore end
// at the root and never yield an empty path. Trailing slashes must be gone beforehand: "/a/" would
// give "/a", the same folder.
std::string volumeParentOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// True when `path` (an existing folder) is the root or lies on another
// device than its parent.
bool volumeIsMountPoint(const std::string &path)
{
    if (path == "/") {
        return true;
    }
    // A failing `stat` on either path counts as no mount point.
    struct stat self, parent;
    return stat(path.c_str(), &self) == 0 && stat(volumeParentOf(path).c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

}  // close unnamed namespace

BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR lpszVolumeMountPoint,
                                       LPWSTR  lpszVolumeName,
                                       DWORD   cchBufferLength)
{
    if (!lpszVolumeMountPoint || !*lpszVolumeMountPoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = volumeNarrow(lpszVolumeMountPoint);
    if (path.back() != '/' && path.back() != '\\') {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    // The root keeps its single slash. Elsewhere the separators must go, or `volumeParentOf` would
    // return the folder itself and the devices would always match.
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) {
        path.pop_back();
    }
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        winbase::setLastErrorFromErrno(errno);
        return FALSE;
    }
    // With the separator stripped, a plain file written as "/etc/passwd/" gets past `stat` and is
    // refused here.
    if (!S_ISDIR(status.st_mode) || !volumeIsMountPoint(path)) {
        SetLastError(ERROR_NOT_A_REPARSE_POINT);
        return FALSE;
    }
    struct statvfs system;
    if (statvfs(path.c_str(), &system) != 0) {
        winbase::setLastErrorFromErrno(errno);
        return FALSE;
    }
    // The first group takes the id's upper 32 bits and the last its lower 48, so 16 bits appear in
    // both: 0x0123456789ABCDEF gives 01234567 and 456789ABCDEF.
    const unsigned long long id = system.f_fsid;
    char                     name[64];
    std::snprintf(name, sizeof name, "\\\\?\\Volume{%08x-0000-0000-0000-%012llx}\\",
                  unsigned(id >> 32), id & 0xFFFFFFFFFFFFULL);
    return volumeCopyOut(lpszVolumeName, cchBufferLength, name, ERROR_FILENAME_EXCED_RANGE);
}

BOOL GetVolumePathNameW(LPCWSTR lpszFileName, LPWSTR lpszVolumePathName, DWORD cchBufferLength)
{
    if (!lpszFileName || !*lpszFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WCHAR full[4096];
    const DWORD length = GetFullPathNameW(lpszFileName, 4096, full, nullptr);
    // A length of 4096 or more means that the path did not fit, so `full` must not be read.
    if (length == 0 || length >= 4096) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    std::string path = volumeNarrow(std::u16string_view(full, length));
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    struct stat status;
    // Climbs to the nearest path that can be examined: "/proc/no/such/file" ends at "/proc".
    while (path != "/" && stat(path.c_str(), &status) != 0) {
        path = volumeParentOf(path);
    }
    // Terminates because the root always counts as a mount point.
    while (!volumeIsMountPoint(path)) {
        path = volumeParentOf(path);
    }
    if (path != "/") {
        path += '/';
    }
    return volumeCopyOut(lpszVolumePathName, cchBufferLength, path, ERROR_FILENAME_EXCED_RANGE);
}

DWORD WNetGetUniversalNameW(LPCWSTR, DWORD, LPVOID, LPDWORD)
{
    return ERROR_NOT_CONNECTED;
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    std::string folder = "/tmp";
    // An empty or relative value is ignored and the default stays.
    if (const char *tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') {
        folder = tmp;
    }
    if (folder.back() != '/') {
        folder += '/';
    }
    std::u16string wide;
    kemb::CharConvertUtf16::utf8ToUtf16(&wide, folder);
    // The two results can be told apart: on success the length is below `nBufferLength`, otherwise
    // the needed size is above it or the buffer was null. The last error is not set here.
    if (!lpBuffer || wide.size() + 1 > nBufferLength) {
        return DWORD(wide.size() + 1);
    }
    wide.copy(lpBuffer, wide.size());
    lpBuffer[wide.size()] = 0;
    return DWORD(wide.size());
}

UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique,
                      LPWSTR lpTempFileName)
{
    if (!lpPathName || !lpTempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder = volumeNarrow(lpPathName);
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    std::u16string_view prefix = lpPrefixString ? std::u16string_view(lpPrefixString) : u"";
    // The prefix is cut before conversion, so the limit counts UTF-16 units: "image" becomes
    // "ima".
    folder += volumeNarrow(prefix.substr(0, 3));
    auto nameOf = [&folder](unsigned number) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", number);
        return folder + hex + ".tmp";
    };
    if (uUnique != 0) {
        // Only the low 16 bits count: 0x1001F gives the number 0x1F and a name ending in "1F.tmp".
        const unsigned number = uUnique & 0xFFFF;
        return volumeCopyOut(lpTempFileName, MAX_PATH, nameOf(number), ERROR_FILENAME_EXCED_RANGE)
                   ? number
                   : 0;
    }
    unsigned short start = 0;
    if (getrandom(&start, sizeof start, 0) != sizeof start) {
        start = static_cast<unsigned short>(getpid());
    }
    for (unsigned i = 0; i < 0x10000; ++i) {
        // Zero is left out because it reports failure. From a start of 0xFFFE the numbers run
        // 0xFFFF, 1, 2 and so on; the loop reaches every number, the first one twice.
        const unsigned number = (start + i) % 0xFFFF + 1;  // 1 .. 0xFFFF
        const std::string name = nameOf(number);
        // `O_EXCL` makes the test for a free name and its creation one step, so two callers cannot
        // get the same file.
        const int         fd   = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            if (!volumeCopyOut(lpTempFileName, MAX_PATH, name, ERROR_FILENAME_EXCED_RANGE)) {
                // The caller would never learn the name, so the new file is removed again.
                unlink(name.c_str());
                return 0;
            }
            return number;
        }
        // Only a taken name is worth another try; a missing folder, say, would fail for every
        // number.
        if (errno != EEXIST) {
            winbase::setLastErrorFromErrno(errno);
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}
