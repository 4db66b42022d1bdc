#include <winbase_fullpath.h>

#include <winbase_lasterror.h>

#include <kemb_charconvertutf16.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include <limits.h>
#include <unistd.h>

namespace {

// The current directory in UTF-16, or false with the last error set.
bool currentDirectory(std::u16string *result)
{
    std::vector<char> buffer(PATH_MAX);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) {
            winbase::setLastErrorFromErrno(errno);
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
    kemb::CharConvertUtf16::utf8ToUtf16(result, buffer.data());
    return true;
}

// `path` (absolute) with "." and ".." resolved and separators folded; a
// trailing separator stays.
std::u16string normalize(std::u16string_view path)
{
    std::vector<std::u16string_view> names;
    std::size_t                      start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'/', start);
        if (end == std::u16string_view::npos) {
            end = path.size();
        }
        const std::u16string_view name = path.substr(start, end - start);
        if (name == u"..") {
            if (!names.empty()) {
                names.pop_back();
            }
        }
        else if (!name.empty() && name != u".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    std::u16string result;
    for (std::u16string_view name : names) {
        result += u'/';
        result += name;
    }
    if (result.empty() || path.back() == u'/') {
        result += u'/';
    }
    return result;
}

}  // close unnamed namespace

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                       LPWSTR *lpFilePart)
{
    if (!lpFileName || !lpFileName[0]) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    std::u16string path(lpFileName);
    if (path[0] != u'/') {
        std::u16string base;
        if (!currentDirectory(&base)) {
            return 0;
        }
        path = base + u'/' + path;
    }
    const std::u16string full = normalize(path);
    if (!lpBuffer || nBufferLength < full.size() + 1) {
        return static_cast<DWORD>(full.size() + 1);
    }
    std::copy(full.begin(), full.end(), lpBuffer);
    lpBuffer[full.size()] = 0;
    if (lpFilePart) {
        *lpFilePart = full.back() == u'/' ? nullptr : lpBuffer + full.rfind(u'/') + 1;
    }
    return static_cast<DWORD>(full.size());
}
