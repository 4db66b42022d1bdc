/*
 * Gives path-based and descriptor-based file operations on top of POSIX calls, and expands '*' and
 * '?' patterns into paths. Incoming UTF-8 paths pass through NativePath before use, and failures
 * come back as return values, not exceptions. A descriptor from open goes to seek, map and tryLock
 * and stays the caller's to close. Recursive removal and pattern search both go through
 * listDirectory, which collects the names and closes the directory before anything acts on them.
 * The one piece of mutable shared state is the sleep function used between attempts to remove a
 * directory.
 */
#include <kems_filesystemutil.h>

#include <kems_pathutil.h>

#include <kemb_utf8util.h>
#include <kemt_datetime.h>
#include <kyrs_assert.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kems {
namespace {

typedef FilesystemUtil Util;

const int k_RETRY_SLEEP_MS        = 500;
// Counts attempts, not waits: five tries have four sleeps between them, so a directory that stays
// non-empty costs 4 * 500 = 2000 ms before the failure is reported.
const int k_REMOVE_DIRECTORY_TRIES = 5;

void realSleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Shared by all removals in the process and atomic because it can be replaced while one is
// running. It is never null: setRetrySleepFunction turns null into realSleep, so the caller below
// invokes it without a check.
std::atomic<Util::SleepFunction> s_retrySleep{&realSleep};

// A UTF-8 path made NUL-terminated for the system calls, without touching
// the heap.  A path the system could not take anyway (PATH_MAX bytes or
// more) is refused here too.
class NativePath {
  public:
    // The object holds its whole buffer inline, so it is meant to live on the stack for the length
    // of one call, and c_str() dies with it.
    NativePath(const NativePath &) = delete;
    NativePath &operator=(const NativePath &) = delete;

    // Takes `path`; false when it is not UTF-8, holds a NUL or is too long.
    explicit NativePath(std::string_view path)
    : d_valid(path.size() < sizeof d_buffer
              && path.find('\0') == std::string_view::npos
              && kemb::Utf8Util::isValid(path))
    {
        // Written before the validity test so that c_str() is an empty string, not uninitialized
        // memory, for a refused path. Callers still have to ask isValid(), since an empty string
        // means the current directory to listDirectory.
        d_buffer[0] = '\0';
        if (d_valid) {
            std::memcpy(d_buffer, path.data(), path.size());
            // There is room for the terminator because d_valid demands a size strictly below that
            // of the buffer. An embedded NUL was refused because the system would stop there and
            // act on a shorter path than the caller named.
            d_buffer[path.size()] = '\0';
        }
    }

    bool        isValid() const { return d_valid; }
    const char *c_str() const { return d_buffer; }

  private:
    char d_buffer[PATH_MAX];
    bool d_valid;
};

// Brackets do not count as wildcards here, which agrees with toFnmatchPattern escaping them.
bool hasWildcard(std::string_view text)
{
    return text.find_first_of("*?") != std::string_view::npos;
}

// Each later character is read only after the earlier one proved to be a dot, so the test never
// runs past the terminator. A name such as "..." or ".a" is an ordinary entry.
bool isDotOrDotDot(const char *name)
{
    return name[0] == '.'
        && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The pattern for fnmatch in which only '*' and '?' are special: brackets
// and backslashes are escaped so that they match themselves.
std::string toFnmatchPattern(std::string_view leaf)
{
    std::string result;
    result.reserve(leaf.size() + 8);
    // For example "a[1]?" becomes "a\[1\]?", which matches "a[1]x" but not "a1x". Without the
    // escapes fnmatch would read "[1]" as a set of characters.
    for (char c : leaf) {
        if (c == '[' || c == ']' || c == '\\') {
            result.push_back('\\');
        }
        result.push_back(c);
    }
    return result;
}

// Closes the directory on every way out of the scope, including an exception while names are being
// stored. The pointer must not be null, so build it only after opendir has succeeded.
class DirectoryCloser {
  public:
    explicit DirectoryCloser(DIR *directory) : d_directory_p(directory) {}
    DirectoryCloser(const DirectoryCloser &) = delete;
    DirectoryCloser &operator=(const DirectoryCloser &) = delete;
    ~DirectoryCloser() { ::closedir(d_directory_p); }

  private:
    DIR *d_directory_p;
};

// The names in the directory `nativeDirectory` (the current directory when
// empty) other than "." and "..", in directory order; false when it cannot
// be opened.
bool listDirectory(std::vector<std::string> *names,
                   const char               *nativeDirectory)
{
    // opendir fails on an empty string, but a relative pattern such as "*.txt" has an empty
    // directory part, hence the ".".
    DIR *directory = ::opendir(*nativeDirectory ? nativeDirectory : ".");
    if (!directory) {
        return false;
    }
    DirectoryCloser closer(directory);
    while (const dirent *entry = ::readdir(directory)) {
        // Skipping these two matters most for removal: recursing into "." or ".." would walk the
        // directory itself again or climb to its parent.
        if (!isDotOrDotDot(entry->d_name)) {
            names->emplace_back(entry->d_name);
        }
    }
    return true;
}

// Visits the entries of the directory `directory` (which has no wildcards)
// that match `leafPattern`, as `directory` joined with the name; returns
// their number.  A missing directory has no entries.
int visitDirectory(std::string_view     directory,
                   std::string_view     leafPattern,
                   const Util::Visitor &visitor)
{
    const NativePath nativeDirectory(directory);
    std::vector<std::string> names;
    // An invalid or unopenable directory counts as zero matches, not as an error, so a search over
    // many directories carries on with the others.
    if (!nativeDirectory.isValid()
        || !listDirectory(&names, nativeDirectory.c_str())) {
        return 0;
    }
    const std::string pattern = toFnmatchPattern(leafPattern);
    int               count   = 0;
    std::string       path;
    for (const std::string &name : names) {
        // With no flags set, a leading dot is not special, so "*" also matches hidden names such
        // as ".profile".
        if (0 != ::fnmatch(pattern.c_str(), name.c_str(), 0)) {
            continue;
        }
        // A visitor is promised UTF-8 paths, which the other functions here will accept again.
        // Such entries are logged and left out of the count.
        if (!kemb::Utf8Util::isValid(name)) {
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_WARN,
                                    __FILE__,
                                    __LINE__,
                                    "Skipped an entry of '%.*s' whose name "
                                    "is not UTF-8.",
                                    int(directory.size()),
                                    directory.data());
            continue;
        }
        path.assign(directory);
        if (0 != PathUtil::appendIfRelative(&path, name)) {
            kyrs::Assert::invokeViolationHandler(
                "!\"FindFirstFileW returned an absolute path.\"",
                __FILE_NAME__,
                __LINE__);
            continue;
        }
        ++count;
        // The pointer refers to a buffer reused for the next match, so a visitor that wants to
        // keep the path must copy it. The directory is already closed by now, so the visitor may
        // change its contents without disturbing the iteration.
        visitor(path.c_str());
    }
    return count;
}

// Removes the tree at `nativePath` (bytes as the system gives them, so that
// entries whose names are not UTF-8 go too).
int removeNative(const std::string &nativePath, bool recursive);

int removeFileNative(const char *nativePath)
{
    return 0 == ::unlink(nativePath) ? 0 : -1;
}

int removeEmptyDirectoryNative(const char *nativePath)
{
    for (int attempt = 1;; ++attempt) {
        if (0 == ::rmdir(nativePath)) {
            return 0;
        }
        // errno is examined at once, before the sleep function or anything else can overwrite it.
        // Systems may report a non-empty directory with either code. Only that case is retried, as
        // entries may still be disappearing; a missing directory or a refused permission fails on
        // the first attempt.
        const bool notEmpty = errno == ENOTEMPTY || errno == EEXIST;
        if (!notEmpty || attempt == k_REMOVE_DIRECTORY_TRIES) {
            return -1;
        }
        s_retrySleep.load()(k_RETRY_SLEEP_MS);
    }
}

int removeNative(const std::string &nativePath, bool recursive)
{
    struct stat status;
    // lstat: a link to a directory is removed as a link, and its target is
    // left alone.
    if (0 != ::lstat(nativePath.c_str(), &status)
        || !S_ISDIR(status.st_mode)) {
        // A path that lstat cannot find also ends up here, and unlink then fails, so removing
        // something missing gives -1.
        return removeFileNative(nativePath.c_str());
    }
    // Without `recursive` the contents are left alone, and a directory that has any fails in the
    // rmdir step after its retries.
    if (recursive) {
        // Names are read first, so that no directory stays open while its
        // subtrees go.
        std::vector<std::string> names;
        if (!listDirectory(&names, nativePath.c_str())) {
            return -1;
        }
        std::string child;
        for (const std::string &name : names) {
            child = nativePath;
            PathUtil::appendIfRelative(&child, name);
            // Children go before their parent because rmdir needs an empty directory. The first
            // failure stops the walk, and whatever was deleted before it stays deleted.
            if (0 != removeNative(child, true)) {
                return -1;
            }
        }
    }
    return removeEmptyDirectoryNative(nativePath.c_str());
}

// One body for both the std and the pmr string overloads. Returns 0 for a path with a root, 1 for
// one without, in which case the result is still assigned, and -1 on failure with the result
// unchanged.
template <class STRING>
int workingDirectory(STRING *result)
{
    char buffer[4096];
    if (!::getcwd(buffer, sizeof buffer)
        || !kemb::Utf8Util::isValid(buffer)) {
        return -1;
    }
    result->assign(buffer);
    return PathUtil::rootLength(buffer) != 0 ? 0 : 1;
}

template <class VECTOR>
int findPaths(VECTOR *result, std::string_view pattern)
{
    // Cleared before the pattern is read, so the pattern must not be a view of a string held in
    // the result vector. Old contents are lost even when the search then fails.
    result->clear();
    return Util::visitPaths(pattern, [result](const char *path) {
        result->emplace_back(path);
    });
}

}  // close unnamed namespace

                                // ----------
                                // Files
                                // ----------

Util::FileDescriptor Util::open(std::string_view   path,
                                FileOpenPolicy     openPolicy,
                                FileIOPolicy       ioPolicy,
                                FileTruncatePolicy truncatePolicy)
{
    const bool truncating = truncatePolicy == e_TRUNCATE;
    // Truncating an existing file needs plain write access, so these combinations are refused
    // before the file is touched.
    if (openPolicy == e_OPEN && truncating
        && (ioPolicy == e_READ_ONLY || ioPolicy == e_APPEND_ONLY
            || ioPolicy == e_READ_APPEND)) {
        return k_INVALID_FD;
    }

    // Keeps the descriptor from leaking into a program started through exec.
    int flags = O_CLOEXEC;
    switch (ioPolicy) {
      case e_READ_ONLY:   flags |= O_RDONLY; break;
      case e_WRITE_ONLY:  flags |= O_WRONLY; break;
      case e_APPEND_ONLY: flags |= O_WRONLY | O_APPEND; break;
      case e_READ_WRITE:  flags |= O_RDWR; break;
      case e_READ_APPEND: flags |= O_RDWR | O_APPEND; break;
      default:
        KYRS_ASSERT(!"Unknown IO policy");
        return k_INVALID_FD;
    }

    // Upper bounds only: the process umask takes bits away, and the value is used only when the
    // call creates the file.
    mode_t permissions = 0666;
    switch (openPolicy) {
      case e_OPEN:
        flags |= truncating ? O_TRUNC : 0;
        break;
      case e_CREATE_PRIVATE:
        permissions = 0600;
        [[fallthrough]];
      case e_CREATE:
        // O_EXCL makes creation fail when the path already exists, even as a dangling link. The
        // truncate policy has no effect here, as a new file is empty.
        flags |= O_CREAT | O_EXCL;
        break;
      case e_OPEN_OR_CREATE:
        flags |= O_CREAT | (truncating ? O_TRUNC : 0);
        break;
      default:
        KYRS_ASSERT(!"Unknown open policy");
        return k_INVALID_FD;
    }

    const NativePath native(path);
    if (!native.isValid()) {
        return k_INVALID_FD;
    }
    int descriptor;
    // A signal can interrupt an open that blocks, for example on a FIFO; that is no failure of the
    // file, so the call is repeated.
    do {
        descriptor = ::open(native.c_str(), flags, permissions);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return k_INVALID_FD;
    }
    // Files only: a directory opened for reading would give a descriptor
    // that fails every read.
    struct stat status;
    if (0 != ::fstat(descriptor, &status) || S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        return k_INVALID_FD;
    }
    return descriptor;
}

int Util::close(FileDescriptor descriptor)
{
    // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could
    // hit a number another thread has just been given.
    return 0 == ::close(descriptor) ? 0 : -1;
}

// Returns the new position from the beginning of the file, so an offset of 0 from the current
// position reports where the descriptor stands without moving it.
Util::Offset Util::seek(FileDescriptor descriptor, Offset offset, int whence)
{
    int origin;
    switch (whence) {
      case e_SEEK_FROM_BEGINNING: origin = SEEK_SET; break;
      case e_SEEK_FROM_CURRENT:   origin = SEEK_CUR; break;
      case e_SEEK_FROM_END:       origin = SEEK_END; break;
      default: return -1;
    }
    const off_t position = ::lseek(descriptor, off_t(offset), origin);
    return position < 0 ? -1 : Offset(position);
}

int Util::map(FileDescriptor  descriptor,
              void          **address,
              Offset          offset,
              std::size_t     length,
              int             mode)
{
    KYRS_ASSERT(address);
    *address = nullptr;

    int protection;
    // Only the low three bits count: 1 is read, 2 is write, 4 is execute. Write always brings read
    // along, so 2 equals 3, and 6 equals 7.
    switch (mode & 7) {
      case 0: protection = PROT_NONE; break;
      case 1: protection = PROT_READ; break;
      case 2:
      case 3: protection = PROT_READ | PROT_WRITE; break;
      case 4: protection = PROT_EXEC; break;
      case 5: protection = PROT_EXEC | PROT_READ; break;
      default: protection = PROT_EXEC | PROT_READ | PROT_WRITE; break;
    }
    // mmap needs an aligned offset and a non-zero length. The last test keeps offset + length
    // within a signed 64-bit value; it subtracts instead of adding so that the check itself cannot
    // overflow.
    if (offset < 0 || offset % k_ALLOCATION_GRANULARITY != 0 || length == 0
        || length > std::size_t(INT64_MAX - offset)) {
        return -1;
    }

    // The mapping covers offset + length bytes of the file: a writable one
    // grows the file to that size, a read-only one needs it.
    const Offset end = offset + Offset(length);
    struct stat  status;
    if (0 != ::fstat(descriptor, &status)) {
        return -1;
    }
    // With a 100-byte file, offset 0 and length 4096, `end` is 4096: a writable mapping extends
    // the file with zero bytes to 4096, a read-only one returns -1. Touching pages wholly past the
    // end of the file would raise SIGBUS.
    if (status.st_size < end) {
        if (!(protection & PROT_WRITE) || 0 != ::ftruncate(descriptor, end)) {
            return -1;
        }
    }

    void *view = ::mmap(nullptr, length, protection, MAP_SHARED, descriptor,
                        off_t(offset));
    if (view == MAP_FAILED) {
        return -1;
    }
    *address = view;
    return 0;
}

// Takes the address that map returned and the same length; a shorter length would leave the
// remaining pages mapped.
int Util::unmap(void *address, std::size_t length)
{
    return 0 == ::munmap(address, length) ? 0 : -1;
}

int Util::tryLock(FileDescriptor descriptor)
{
    // An open-file-description lock: unlike a classic record lock it is not
    // dropped when some other descriptor of the same file is closed.
    struct flock lock;
    // Also clears l_pid, which must be zero for open-file-description locks or fcntl rejects the
    // request.
    std::memset(&lock, 0, sizeof lock);
    lock.l_type   = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start  = 0;
    lock.l_len    = 1;
    if (0 == ::fcntl(descriptor, F_OFD_SETLK, &lock)) {
        return 0;
    }
    // 1 means that someone else holds a conflicting lock and a later try may succeed; -1 is a real
    // error. The call does not wait in either case.
    return errno == EAGAIN || errno == EACCES ? 1 : -1;
}

                                // ----------
                                // Queries
                                // ----------

bool Util::exists(std::string_view path)
{
    const NativePath native(path);
    struct stat      status;
    // lstat does not follow links, so a dangling link exists here although isDirectory and
    // getFileSize fail on it.
    return native.isValid() && 0 == ::lstat(native.c_str(), &status);
}

bool Util::isRegularFile(std::string_view path)
{
    const NativePath native(path);
    if (!native.isValid()) {
        return false;
    }
    struct stat status;
    if (0 == ::stat(native.c_str(), &status)) {
        // Anything but a directory qualifies, so devices, sockets and FIFOs give true as well.
        return !S_ISDIR(status.st_mode);
    }
    // A dangling link exists and is not a directory.
    return 0 == ::lstat(native.c_str(), &status);
}

bool Util::isDirectory(std::string_view path)
{
    const NativePath native(path);
    struct stat      status;
    return native.isValid() && 0 == ::stat(native.c_str(), &status)
        && S_ISDIR(status.st_mode);
}

Util::Offset Util::getFileSize(std::string_view path)
{
    const NativePath native(path);
    struct stat      status;
    if (!native.isValid() || 0 != ::stat(native.c_str(), &status)) {
        return -1;
    }
    // Links are followed, so the size is that of the target. A directory reports 0, the same as an
    // empty file, while -1 means that the path could not be examined.
    return S_ISDIR(status.st_mode) ? 0 : Offset(status.st_size);
}

// Returns -1 when the path is invalid, missing or matches nothing, -2 when the time cannot be
// split into fields, and -3 when Datetime rejects those fields. The time is in UTC.
int Util::getLastModificationTime(kemt::Datetime   *result,
                                  std::string_view  path)
{
    KYRS_ASSERT(result);
    if (!NativePath(path).isValid()) {
        return -1;
    }

    // A wildcard leaf names the first matching entry of its directory.
    std::string firstMatch(path);
    std::string leaf;
    if (0 == PathUtil::getLeaf(path, &leaf) && hasWildcard(leaf)) {
        std::string directory;
        PathUtil::getDirname(path, &directory);
        if (hasWildcard(directory)) {
            return -1;
        }
        firstMatch.clear();
        const NativePath         nativeDirectory(directory);
        std::vector<std::string> names;
        // The result needs no check: a directory that cannot be opened leaves `names` empty, and
        // the empty firstMatch below then gives -1.
        listDirectory(&names, nativeDirectory.c_str());
        const std::string pattern = toFnmatchPattern(leaf);
        // First means first in the order the system lists the entries, which is not sorted, so
        // with several matches the choice may differ between file systems.
        for (const std::string &name : names) {
            if (0 == ::fnmatch(pattern.c_str(), name.c_str(), 0)) {
                firstMatch = directory;
                PathUtil::appendIfRelative(&firstMatch, name);
                break;
            }
        }
        if (firstMatch.empty()) {
            return -1;
        }
    }

    struct stat status;
    if (0 != ::stat(firstMatch.c_str(), &status)) {
        return -1;
    }
    struct tm fields;
    if (!::gmtime_r(&status.st_mtim.tv_sec, &fields)) {
        return -2;
    }
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 stand for March 2024. Nanoseconds
    // are cut, not rounded, to milliseconds: 987654321 becomes 987.
    const int rc = result->setDatetimeIfValid(
                                   fields.tm_year + 1900,
                                   fields.tm_mon + 1,
                                   fields.tm_mday,
                                   fields.tm_hour,
                                   fields.tm_min,
                                   fields.tm_sec,
                                   int(status.st_mtim.tv_nsec / 1000000),
                                   0);
    return 0 == rc ? 0 : -3;
}

int Util::getWorkingDirectory(std::string *result)
{
    return workingDirectory(result);
}

int Util::getWorkingDirectory(std::pmr::string *result)
{
    return workingDirectory(result);
}

                                // --------------------
                                // Creating and removing
                                // --------------------

int Util::createDirectory(std::string_view path)
{
    const NativePath native(path);
    return native.isValid() && 0 == ::mkdir(native.c_str(), 0777) ? 0 : -1;
}

int Util::createDirectories(std::string_view path, bool leafIsDirectory)
{
    if (!NativePath(path).isValid()) {
        return -1;
    }
    // If the leaf itself exists, its parents must exist too, and nothing is left to make.
    if (!leafIsDirectory && exists(path)) {
        return 0;
    }

    std::string directory(path);
    if (!leafIsDirectory) {
        PathUtil::popLeaf(&directory);   // only the parents are made
    }
    if (isDirectory(directory)) {
        return 0;
    }

    // Walk up to the root, then create each level on the way down; a level
    // that another creator made meanwhile is as good as ours.
    std::vector<std::string> components;
    std::string              leaf;
    // For "/a/b/c" this collects c, b, a and leaves the root; the loop after it makes "/a", "/a/b"
    // and "/a/b/c" in that order.
    while (0 == PathUtil::getLeaf(directory, &leaf)) {
        components.push_back(leaf);
        PathUtil::popLeaf(&directory);
    }
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        PathUtil::appendRaw(&directory, *it);
        // mkdir also fails on levels that already exist, so only a failure that leaves no
        // directory behind counts. A regular file in the way therefore gives -1.
        if (0 != createDirectory(directory) && !isDirectory(directory)) {
            return -1;
        }
    }
    return 0;
}

int Util::removeFile(std::string_view path)
{
    const NativePath native(path);
    return native.isValid() ? removeFileNative(native.c_str()) : -1;
}

int Util::removeEmptyDirectory(std::string_view path)
{
    const NativePath native(path);
    return native.isValid() ? removeEmptyDirectoryNative(native.c_str()) : -1;
}

int Util::remove(std::string_view path, bool recursive)
{
    const NativePath native(path);
    return native.isValid() ? removeNative(native.c_str(), recursive) : -1;
}

Util::SleepFunction Util::setRetrySleepFunction(SleepFunction sleep)
{
    // Null restores the real sleep. The previous function is returned so that a caller, such as a
    // test that wants no delays, can put it back afterwards.
    return s_retrySleep.exchange(sleep ? sleep : &realSleep);
}

                                // ----------
                                // Patterns
                                // ----------

int Util::visitPaths(std::string_view pattern, const Visitor &visitor)
{
    std::string directory;
    if (0 != PathUtil::getDirname(pattern, &directory)) {
        return 0;
    }
    if (!NativePath(pattern).isValid()) {
        return -1;
    }

    // The simple case, one directory to list, also serves the recursive calls made by the
    // expansion below. A leaf without wildcards goes the same way, so it is reported only if the
    // directory really lists it.
    if (!hasWildcard(directory)) {
        std::string leaf;
        PathUtil::getLeaf(pattern, &leaf);
        return visitDirectory(directory, leaf, visitor);
    }

    // Split into the root and the components, outermost first.
    std::string              rest(pattern);
    std::vector<std::string> components;
    while (PathUtil::hasLeaf(rest)) {
        std::string leaf;
        // The calls stand outside the assertions so that the popping does not depend on whether
        // the assertions are compiled in.
        const int   leafRc = PathUtil::getLeaf(rest, &leaf);
        KYRS_ASSERT(0 == leafRc);
        const int   popRc  = PathUtil::popLeaf(&rest);
        KYRS_ASSERT(0 == popRc);
        (void)leafRc;
        (void)popRc;
        components.push_back(std::move(leaf));
    }
    std::reverse(components.begin(), components.end());

    // Expand level by level: every wildcard component is matched in
    // directories whose own paths have no wildcards left.
    std::vector<std::string> current{rest};
    std::vector<std::string> next;
    for (const std::string &component : components) {
        for (std::string &path : current) {
            PathUtil::appendRaw(&path, component);
        }
        if (!hasWildcard(component)) {
            continue;
        }
        next.clear();
        for (const std::string &path : current) {
            const int rc = visitPaths(path, [&next](const char *match) {
                next.emplace_back(match);
            });
            if (rc < 0) {
                return rc;
            }
        }
        current.swap(next);
        if (current.empty()) {
            break;
        }
    }
    // In this branch visitors run only after the whole expansion, so an error at any level returns
    // before a single path has been reported.
    for (const std::string &path : current) {
        visitor(path.c_str());
    }
    return int(current.size());
}

int Util::findMatchingPaths(std::vector<std::string> *result,
                            std::string_view          pattern)
{
    return findPaths(result, pattern);
}

int Util::findMatchingPaths(std::pmr::vector<std::pmr::string> *result,
                            std::string_view                     pattern)
{
    return findPaths(result, pattern);
}

}  // namespace kems
