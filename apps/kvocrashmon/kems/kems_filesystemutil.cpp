/*
 * Splits, joins and trims path strings, and runs file operations and wildcard searches on top of
 * that. The string half rests on the root length and on one leaf search, which decide where a path
 * may be cut. The file half first refuses paths the system could misread, then makes a
 * NUL-terminated copy for the POSIX call. A search lists one directory when only the last
 * component has wildcards; otherwise it expands the pattern from the root outward and calls itself
 * for each wildcard component. The one piece of shared state is the sleep function used between
 * attempts to remove a directory.
 */
#include <kvocrashmon/kems/kems_filesystemutil.h>

#include <kemb_utf8util.h>
#include <kemt_datetime.h>
#include <kemt_epochutil.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kvocrashmon {
namespace kems {
namespace {

bool isAsciiLetter(char c)
{
    return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z');
}

// The index after the separator that ends the share of a share path whose
// server name starts at `start`, or the length when the path ends first.
int shareRootEnd(std::string_view path, std::size_t start)
{
    // For "//srv/pub/a" with start 3, this loop stops at index 5 and the next one finds the
    // separator at 9, so the result is 10 and the root is "//srv/pub/".
    std::size_t i = start;
    while (i < path.size() && !PathUtil::isSeparator(path[i])) {
        ++i;
    }
    if (i == path.size()) {
        return int(path.size());
    }
    for (++i; i < path.size(); ++i) {
        if (PathUtil::isSeparator(path[i])) {
            return int(i + 1);
        }
    }
    return int(path.size());
}

// The length of `path` without its trailing separators.
int trimmedLength(std::string_view path)
{
    int length = int(path.size());
    while (0 < length && PathUtil::isSeparator(path[length - 1])) {
        --length;
    }
    return length;
}

// Where the leaf of `path` starts and where the separator before it is (-1
// when the leaf follows the root); false when there is no leaf.
struct LeafPosition {
    // Length of the root; callers cut here when there is no separator before the leaf.
    int d_root;
    int d_begin;      // first character of the leaf
    int d_end;        // one past its last
    int d_separator;  // the separator before it, or -1
};

bool findLeaf(LeafPosition *position, std::string_view path)
{
    const int root    = PathUtil::rootLength(path);
    const int trimmed = trimmedLength(path);
    // The root counts its trailing separators but the trimmed length does not, so the root can be
    // the longer one: "/" has root 1 and trimmed length 0.
    if (root >= trimmed) {
        return false;
    }
    // The scan never enters the root, so a separator belonging to it is not reported. "/var/log/"
    // gives separator 4, begin 5 and end 8; "/var" gives separator -1 and begin 1.
    int separator = -1;
    for (int i = trimmed - 1; i >= root; --i) {
        if (PathUtil::isSeparator(path[i])) {
            separator = i;
            break;
        }
    }
    *position = {root, separator < 0 ? root : separator + 1, trimmed, separator};
    return true;
}

bool hasWildcard(std::string_view text)
{
    return std::string_view::npos != text.find_first_of("*?");
}

// True when `path` can be handed to the system: valid UTF-8 without a NUL.
bool isUsable(std::string_view path)
{
    // A NUL inside the path would end the C string early, and the system call would then act on a
    // different, shorter path.
    return std::string_view::npos == path.find('\0') && kemb::Utf8Util::isValid(path);
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a byte
// that cannot start one: names are validated before they are matched).
std::size_t sequenceLength(unsigned char lead)
{
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Matches `name` against `pattern`: "*" any characters, "?" one character,
// everything else itself.  The last "*" is the only one that may need to
// take more characters, so a failure goes back to it alone.
bool matchesWildcard(std::string_view pattern, std::string_view name)
{
    std::size_t p = 0, n = 0;
    std::size_t starPattern = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && '*' == pattern[p]) {
            // Remembers the pattern position after the star and the name position up to which the
            // star has matched; at first it takes nothing.
            starPattern = ++p;
            starName    = n;
        }
        else if (p < pattern.size() && '?' == pattern[p]) {
            ++p;
            // "?" takes a whole UTF-8 sequence, not a byte; the minimum keeps the index within the
            // name.
            n = std::min(name.size(), n + sequenceLength(static_cast<unsigned char>(name[n])));
        }
        else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        }
        else if (std::string_view::npos != starPattern) {
            // Lets the last star take one more character and tries again behind it. With "a*c" and
            // "abcc", the star first takes "b" and "c" matches, but a character is left over; it
            // then takes "bc" and the final "c" completes the match.
            p        = starPattern;
            starName = std::min(name.size(),
                                starName + sequenceLength(static_cast<unsigned char>(name[starName])));
            n        = starName;
        }
        else {
            return false;
        }
    }
    // Stars left over match nothing, so "a*" accepts "a".
    while (p < pattern.size() && '*' == pattern[p]) {
        ++p;
    }
    return p == pattern.size() && n == name.size();
}

struct DirectoryCloser {
    void operator()(DIR *directory) const { ::closedir(directory); }
};

// The base case: no wildcard in the directory part `directory` of
// `pattern`, whose leaf is `leaf`.
int visitDirectory(const std::string              &directory,
                   std::string_view                leaf,
                   const FilesystemUtil::Visitor &visitor)
{
    // An empty directory part means the current directory. Paths found there are reported without
    // a leading "./", since the join below starts from the empty string.
    std::unique_ptr<DIR, DirectoryCloser> listing(
                           ::opendir(directory.empty() ? "." : directory.c_str()));
    if (!listing) {
        return 0;
    }
    int count = 0;
    while (const dirent *entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        // Validity is tested before matching because the matcher steps through the name by the
        // length its lead bytes announce.
        if ("." == name || ".." == name || !kemb::Utf8Util::isValid(name)
            || !matchesWildcard(leaf, name)) {
            continue;
        }
        std::string path = directory;
        PathUtil::joinIfRelative(&path, name);
        ++count;
        // The pointer is good only during the call, since the string ends with this loop round; a
        // visitor that keeps the path must copy it.
        visitor(path.c_str());
    }
    return count;
}

void realSleep(int milliseconds)
{
    // The nanosecond part must stay below one second, so 1500 ms becomes 1 s and 500000000 ns.
    const timespec interval = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    ::nanosleep(&interval, nullptr);
}

// Never null: the setter replaces null by the real sleep, so callers need no check.
constinit FilesystemUtil::SleepFunction s_sleep = &realSleep;

}  // close unnamed namespace

                               // --------
                               // PathUtil
                               // --------

int PathUtil::rootLength(std::string_view path)
{
    const std::size_t n = path.size();
    int               r = 0;
    // A drive is a root even without a separator after it: "C:x" has root 2, "C:/x" has root 3
    // through the loop at the end.
    if (n >= 2 && isAsciiLetter(path[0]) && ':' == path[1]) {
        r = 2;
    }
    else if (n >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && '?' != path[2]) {
        r = shareRootEnd(path, 3);
    }
    else if (n > 4 && path.starts_with("\\\\?\\")) {
        // "\\?\C:\x" gives 6 here and 7 after the loop below. A prefix followed by neither a drive
        // nor "UNC\" leaves 0, and the loop then counts just the two leading backslashes.
        if (n >= 6 && isAsciiLetter(path[4]) && ':' == path[5]) {
            r = 6;
        }
        else if (n > 8 && path.starts_with("\\\\?\\UNC\\")) {
            r = shareRootEnd(path, 8);
        }
    }
    while (std::size_t(r) < n && isSeparator(path[r])) {
        ++r;
    }
    return r;
}

bool PathUtil::hasLeaf(std::string_view path, int rootLength)
{
    if (rootLength < 0) {
        rootLength = PathUtil::rootLength(path);
    }
    return rootLength < trimmedLength(path);
}

int PathUtil::getLeaf(std::string *result, std::string_view path)
{
    LeafPosition leaf;
    if (!findLeaf(&leaf, path)) {
        return -1;
    }
    result->assign(path.substr(leaf.d_begin, leaf.d_end - leaf.d_begin));
    return 0;
}

int PathUtil::getDirectory(std::string *result, std::string_view path)
{
    LeafPosition leaf;
    if (!findLeaf(&leaf, path)) {
        return -1;
    }
    // Only one separator is dropped: "/var/log" gives "/var", "/var" gives "/", and "a//b" gives
    // "a/".
    result->assign(path.substr(0, leaf.d_separator < 0 ? leaf.d_root : leaf.d_separator));
    return 0;
}

int PathUtil::popLeaf(std::string *path)
{
    LeafPosition leaf;
    if (!findLeaf(&leaf, *path)) {
        return -1;
    }
    // Erases to the end of the string, so trailing separators go with the leaf: "/var/log/"
    // becomes "/var".
    path->erase(leaf.d_separator < 0 ? leaf.d_root : leaf.d_separator);
    return 0;
}

void PathUtil::joinRaw(std::string *path, const char *segment, int length)
{
    joinRaw(path, length < 0 ? std::string_view(segment)
                             : std::string_view(segment, std::size_t(length)));
}

void PathUtil::joinRaw(std::string *path, std::string_view segment)
{
    if (segment.empty()) {
        return;
    }
    const int root = rootLength(*path);
    // A root without a final separator needs one as well: "C:" and "x" make "C:/x", while "/" and
    // "x" make "/x". Testing for a positive root first also keeps the index valid for an empty
    // path.
    if (hasLeaf(*path, root) || (0 < root && !isSeparator((*path)[root - 1]))) {
        path->push_back(k_SEPARATOR);
    }
    path->append(segment);
}

int PathUtil::joinIfRelative(std::string *path, std::string_view segment)
{
    std::string copy;
    // A segment inside the path's own buffer is copied first, because the erase and append below
    // would change the characters it refers to.
    if (!segment.empty() && segment.data() >= path->data()
        && segment.data() < path->data() + path->size()) {
        copy.assign(segment);
        segment = copy;
    }
    if (0 != rootLength(segment)) {
        return -1;
    }
    segment = segment.substr(0, trimmedLength(segment));
    if (!path->empty()) {
        const int kept = trimmedLength(*path);
        // "/tmp/" is cut to "/tmp" and "//" to "/". This happens for an empty segment too, so
        // joining "" to "a/" leaves "a".
        path->erase(0 < kept ? kept : 1);
    }
    joinRaw(path, segment);
    return 0;
}

                            // --------------
                            // FilesystemUtil
                            // --------------

bool FilesystemUtil::exists(std::string_view path)
{
    struct stat info;
    return isUsable(path) && 0 == ::stat(std::string(path).c_str(), &info);
}

bool FilesystemUtil::isDirectory(std::string_view path)
{
    struct stat info;
    return isUsable(path) && 0 == ::stat(std::string(path).c_str(), &info)
           && S_ISDIR(info.st_mode);
}

int FilesystemUtil::removeFile(std::string_view path)
{
    if (!isUsable(path)) {
        return -1;
    }
    return 0 == ::unlink(std::string(path).c_str()) ? 0 : -1;
}

int FilesystemUtil::removeEmptyDirectory(std::string_view path)
{
    if (!isUsable(path)) {
        return -1;
    }
    const std::string name(path);
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (0 == ::rmdir(name.c_str())) {
            return 0;
        }
        // POSIX allows either error for a directory that still has entries. With the real sleep, a
        // directory that never empties costs five waits, 2.5 seconds in total.
        if (ENOTEMPTY != errno && EEXIST != errno) {
            return -1;
        }
        s_sleep(500);
    }
    return -1;
}

int FilesystemUtil::remove(std::string_view path)
{
    struct stat info;
    // Does not follow links, so a link to a directory is itself unlinked and its target stays.
    // When the status cannot be had, the call falls through to the file removal and its result.
    if (isUsable(path) && 0 == ::lstat(std::string(path).c_str(), &info)
        && S_ISDIR(info.st_mode)) {
        return removeEmptyDirectory(path);
    }
    return removeFile(path);
}

FilesystemUtil::FileDescriptor FilesystemUtil::open(std::string_view path)
{
    if (!isUsable(path)) {
        // No system call has run at this point, so errno is set by hand to keep the promise made
        // to callers.
        errno = EINVAL;
        return k_INVALID_FD;
    }
    return ::open(std::string(path).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

FilesystemUtil::Offset FilesystemUtil::seek(FileDescriptor descriptor, Offset offset, int whence)
{
    // Translates the enumerators by index, so their values need not equal the system's constants;
    // the range check below guards the index.
    static const int k_WHENCE[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2) {
        return -1;
    }
    const off_t position = ::lseek(descriptor, off_t(offset), k_WHENCE[whence]);
    return position < 0 ? -1 : Offset(position);
}

int FilesystemUtil::lastWriteTime(kemt::Datetime *result, std::string_view path)
{
    // The range of the Windows file time (100 ns from 1601 to just before
    // 30828) and of datetimes (years 1 to 9999), in seconds from 1970.
    constexpr std::int64_t k_FILE_TIME_FIRST = -11644473600LL;
    constexpr std::int64_t k_FILE_TIME_END   = 910692730085LL;
    constexpr std::int64_t k_DATETIME_END    = 253402300800LL;

    struct stat info;
    if (!isUsable(path) || 0 != ::lstat(std::string(path).c_str(), &info)) {
        return -1;
    }
    const std::int64_t seconds = info.st_mtim.tv_sec;
    // This wider range is tested first, so a time past both ends gives -2 and -3 is left for times
    // between the two limits. The checks also keep the multiplication by 1000 below from
    // overflowing.
    if (seconds < k_FILE_TIME_FIRST || seconds >= k_FILE_TIME_END) {
        return -2;
    }
    if (seconds >= k_DATETIME_END) {
        return -3;
    }
    kemt::Datetime when = kemt::EpochUtil::epoch();
    // The nanosecond part is not negative even before 1970, so adding it is right there too: -1 s
    // and 500000000 ns make -500 ms.
    when.addMilliseconds(seconds * 1000 + info.st_mtim.tv_nsec / 1000000);
    *result = when;
    return 0;
}

int FilesystemUtil::forEachMatchingPath(std::string_view pattern, const Visitor &visitor)
{
    if (!isUsable(pattern)) {
        return -1;
    }
    std::string directory;
    if (0 != PathUtil::getDirectory(&directory, pattern)) {
        return 0;
    }
    if (!hasWildcard(directory)) {
        std::string leaf;
        PathUtil::getLeaf(&leaf, pattern);
        return visitDirectory(directory, leaf, visitor);
    }

    // Components from the root outward, each joined to every path found so
    // far; a wildcard component replaces the paths by their matches.
    std::vector<std::string> components;
    std::string              rest(pattern);
    // Collects the components from the leaf inward, which is why they are walked in reverse below;
    // what remains is the root, or "" for a relative pattern.
    for (std::string leaf; 0 == PathUtil::getLeaf(&leaf, rest); PathUtil::popLeaf(&rest)) {
        components.push_back(leaf);
    }
    std::vector<std::string> paths = {rest};
    for (auto component = components.rbegin(); component != components.rend(); ++component) {
        for (std::string &path : paths) {
            PathUtil::joinRaw(&path, *component);
        }
        if (!hasWildcard(*component)) {
            continue;
        }
        std::vector<std::string> candidates;
        // Moves the patterns out so that the matches can be appended to the now empty list while
        // the patterns are being iterated.
        candidates.swap(paths);
        for (const std::string &candidate : candidates) {
            const int rc = forEachMatchingPath(candidate, [&paths](const char *found) {
                paths.emplace_back(found);
            });
            if (rc < 0) {
                return rc;
            }
        }
    }
    // The visitor runs only after the whole expansion, so a refused candidate returns before
    // anything is reported. In the single-directory case it is instead called while the listing is
    // still open.
    for (const std::string &path : paths) {
        visitor(path.c_str());
    }
    return int(paths.size());
}

int FilesystemUtil::findMatchingPaths(std::vector<std::string> *result, std::string_view pattern)
{
    // The pattern must not refer to a string held in the result, since this destroys those strings
    // before the search reads it.
    result->clear();
    return forEachMatchingPath(pattern, [result](const char *path) { result->emplace_back(path); });
}

int FilesystemUtil::getWorkingDirectory(std::string *result)
{
    char buffer[4096];
    if (!::getcwd(buffer, sizeof buffer)) {
        return -1;
    }
    result->assign(buffer);
    // The directory is stored for a result of 1 as well; only -1 leaves the string as it was.
    return 0 != PathUtil::rootLength(*result) ? 0 : 1;
}

FilesystemUtil::SleepFunction FilesystemUtil::setSleepFunction(SleepFunction sleep)
{
    // Returned so that a caller can put the earlier function back when done.
    const SleepFunction previous = s_sleep;
    s_sleep                      = sleep ? sleep : &realSleep;
    return previous;
}

}  // namespace kems
}  // namespace kvocrashmon
