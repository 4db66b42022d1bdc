/*
 * Lists directories and reports file attributes over readdir, fnmatch and lstat. FindFirstFileW
 * splits its path into a folder and a last component, turns the component into an fnmatch pattern,
 * and keeps it with the open directory in a FindObject behind a table handle. FindNextFileW reads
 * on from the same directory stream, so the position of a search lives in that object, and
 * FindClose takes the handle out of the table. Both search calls fill the record through
 * findDescribe, whose attribute rules GetFileAttributesW shares.
 */
#include <winbase_findfile.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_object.h>

#include <kemb_charconvertutf16.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

namespace winbase {
namespace {

const long long k_EPOCH_DIFFERENCE = 11644473600LL;  // 1601-01-01 to 1970-01-01, in seconds

// One search: the open directory and the pattern its names must match.
class FindObject : public Object {
  public:
    // Takes over `directory`, which must be open and not null: the destructor closes it.
    FindObject(DIR *directory, std::string folder, std::string pattern)
    : Object(ObjectKind::e_FIND)
    , d_directory(directory)
    , d_folder(std::move(folder))
    , d_pattern(std::move(pattern))
    {
    }

    // The next matching entry's name, or false at the end.
    bool next(std::string *name)
    {
        while (dirent *entry = readdir(d_directory)) {
            // Flags of 0 let `*` match a leading dot and make a backslash quote the next
            // character; the patterns built in FindFirstFileW depend on both.
            if (fnmatch(d_pattern.c_str(), entry->d_name, 0) == 0) {
                *name = entry->d_name;
                return true;
            }
        }
        return false;
    }

    const std::string &folder() const { return d_folder; }

  protected:
    ~FindObject() override { closedir(d_directory); }

  private:
    DIR        *d_directory;
    // Empty when the search path had no slash, so that findDescribe uses the entry's name as the
    // whole path.
    std::string d_folder;
    std::string d_pattern;
};

// `text` must not be null and is read up to its NUL; the callers test for null first.
std::string findNarrow(LPCWSTR text)
{
    std::string result;
    kemb::CharConvertUtf16::utf16ToUtf8(&result, std::u16string_view(text));
    return result;
}

bool findHasWildcard(std::string_view name)
{
    return name.find_first_of("*?") != std::string_view::npos;
}

DWORD findAttributesOf(const struct stat &status, std::string_view name)
{
    DWORD attributes = 0;
    if (S_ISDIR(status.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    if (S_ISLNK(status.st_mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    // A symbolic link is left out, since its own mode bits do not control writing to the target.
    if (!(status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) && !S_ISLNK(status.st_mode)) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // The length test leaves out "." and the comparison leaves out "..". Attributes add up: a
    // directory ".git" is both DIRECTORY and HIDDEN.
    if (name.size() > 1 && name[0] == '.' && name != "..") {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Describes `name` in `folder`; false (nothing written) when it vanished.
bool findDescribe(WIN32_FIND_DATAW *data, const std::string &folder, const std::string &name)
{
    struct stat status;
    const std::string path = folder.empty() ? name : folder + "/" + name;
    // lstat does not follow links, so a link whose target is gone is still described. It runs
    // before the record is cleared, which keeps the old contents on failure.
    if (lstat(path.c_str(), &status) != 0) {
        return false;
    }
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = findAttributesOf(status, name);
    data->ftCreationTime   = FindFileUtil::fileTimeOf(status.st_ctim.tv_sec, status.st_ctim.tv_nsec);
    data->ftLastAccessTime = FindFileUtil::fileTimeOf(status.st_atim.tv_sec, status.st_atim.tv_nsec);
    data->ftLastWriteTime  = FindFileUtil::fileTimeOf(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    // Split into two halves below: 5 GiB (5368709120 bytes) gives high 1 and low 1073741824.
    const unsigned long long size = S_ISDIR(status.st_mode) ? 0 : (unsigned long long)status.st_size;
    data->nFileSizeHigh           = DWORD(size >> 32);
    data->nFileSizeLow            = DWORD(size);
    if (S_ISLNK(status.st_mode)) {
        data->dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    }
    FindFileUtil::nameToWide(data->cFileName, MAX_PATH, name.data(), name.size());
    return true;
}

// The length of the valid UTF-8 findSequence at `text` (of `left` bytes), and
// its code point in `*code`; 0 when the byte starts none.
std::size_t findSequence(const unsigned char *text, std::size_t left, char32_t *code)
{
    const unsigned char lead = text[0];
    std::size_t         length;
    char32_t            value;
    char32_t            least;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    }
    else {
        return 0;
    }
    if (length > left) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (text[i] & 0x3F);
    }
    // Refuses overlong forms, values past the end of Unicode and surrogates: C0 AF decodes to
    // 0x2F, below the least 0x80, so the result is 0 and `*code` stays unwritten.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *code = value;
    return length;
}

}  // close unnamed namespace

FILETIME FindFileUtil::fileTimeOf(long long seconds, long nanoseconds)
{
    // One second is 10^7 ticks of 100 ns; a part of a tick is cut, so 199 ns count as 1.
    const unsigned long long count =
        (unsigned long long)(seconds + k_EPOCH_DIFFERENCE) * 10000000ULL +
        (unsigned long long)(nanoseconds / 100);
    return FILETIME{DWORD(count), DWORD(count >> 32)};
}

void FindFileUtil::nameToWide(WCHAR *buffer, std::size_t capacity, const char *name, std::size_t length)
{
    if (capacity == 0) {
        return;
    }
    const unsigned char *text = reinterpret_cast<const unsigned char *>(name);
    std::size_t          out  = 0;
    for (std::size_t i = 0; i < length;) {
        // Stays U+FFFD when findSequence returns 0; the loop then moves on by one byte, so the cut
        // sequence E2 82 gives two of them.
        char32_t          code = 0xFFFD;
        const std::size_t used = findSequence(text + i, length - i, &code);
        i += used ? used : 1;
        const std::size_t units = code > 0xFFFF ? 2 : 1;
        // Keeps one unit for the NUL and stops before a surrogate pair that would not fit whole.
        // With capacity 3, "abcd" becomes "ab".
        if (out + units >= capacity) {
            break;
        }
        if (units == 2) {
            // U+1F600 leaves 0xF600 here, which gives the pair D83D DE00.
            code -= 0x10000;
            buffer[out++] = WCHAR(0xD800 + (code >> 10));
            buffer[out++] = WCHAR(0xDC00 + (code & 0x3FF));
        }
        else {
            buffer[out++] = WCHAR(code);
        }
    }
    buffer[out] = 0;
}

}  // namespace winbase

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData)
{
    using namespace winbase;
    if (!lpFileName || !lpFindFileData || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string      path  = findNarrow(lpFileName);
    const std::size_t      slash = path.rfind('/');
    std::string            folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string            last   = slash == std::string::npos ? path : path.substr(slash + 1);
    // For an entry of the root the text before the slash is empty, which stat could not find.
    if (slash == 0) {
        folder = "/";
    }
    if (last.empty()) {
        // A path ending in a separator names no entry.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // To fnmatch, "*.*" would demand a dot and miss a name such as "noext".
    if (last == "*.*") {
        last = "*";
    }
    struct stat status;
    // stat follows links, so a link to a directory can be searched.
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DIR *directory = opendir(folder.c_str());
    if (!directory) {
        setLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    // A name without wildcards matches only itself (fnmatch of the name
    // with the special characters of fnmatch escaped).
    std::string pattern;
    // Only `*` and `?` act as wildcards, so `[` and the backslash are escaped: "a[1]*" becomes
    // "a\[1]*".
    if (findHasWildcard(last)) {
        for (char c : last) {
            if (c == '[' || c == '\\') {
                pattern += '\\';
            }
            pattern += c;
        }
    }
    else {
        for (char c : last) {
            pattern += '\\';
            pattern += c;
        }
    }
    ObjectPtr<FindObject> search = ObjectPtr<FindObject>::adopt(
        new FindObject(directory, folder == "." && slash == std::string::npos ? std::string() : folder,
                       pattern));
    std::string name;
    while (search->next(&name)) {
        // An entry that vanished between readdir and lstat is passed over.
        if (findDescribe(lpFindFileData, search->folder(), name)) {
            ObjectPtr<Object> object = ObjectPtr<Object>::share(search.get());
            return HandleTable::insert(std::move(object), 0);
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData)
{
    using namespace winbase;
    ObjectPtr<Object> object = HandleTable::lookup(hFindFile, ObjectKind::e_FIND, nullptr);
    // The last error comes from the lookup; FindClose relies on that too.
    if (!object) {
        return FALSE;
    }
    if (!lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The lookup by kind above is what makes this cast valid.
    FindObject *search = static_cast<FindObject *>(object.get());
    std::string name;
    while (search->next(&name)) {
        if (findDescribe(lpFindFileData, search->folder(), name)) {
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
}

BOOL FindClose(HANDLE hFindFile)
{
    using namespace winbase;
    // Checks the kind first, so that a handle of some other object is not removed here.
    if (!HandleTable::lookup(hFindFile, ObjectKind::e_FIND, nullptr)) {
        return FALSE;
    }
    return HandleTable::remove(hFindFile) ? TRUE : FALSE;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName)
{
    using namespace winbase;
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string path = findNarrow(lpFileName);
    struct stat       status;
    if (lstat(path.c_str(), &status) != 0) {
        setLastErrorFromErrno(errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    // Trailing slashes are passed over in the search for the start of the last component; a path
    // of slashes alone is kept whole as the name.
    const std::size_t slash = path.find_last_not_of('/') == std::string::npos
                                  ? std::string::npos
                                  : path.rfind('/', path.find_last_not_of('/'));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return findAttributesOf(status, name);
}

DWORD GetLogicalDrives()
{
    return 1u << 2;
}
