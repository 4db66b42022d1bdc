#ifndef INCLUDED_KVOCRASHMON_KEMS_FILESYSTEMUTIL
#define INCLUDED_KVOCRASHMON_KEMS_FILESYSTEMUTIL

// The crash monitor's own path and file-system utilities.  `PathUtil` works
// on path strings only; `FilesystemUtil` touches the file system.  Paths are
// UTF-8, and both "\" and "/" separate components wherever a separator is
// looked for.
//
// On Linux the separator these utilities insert is "/" ("\" would be a
// character of a file name here, putting every joined file in the current
// folder).  The Windows roots are still recognised in the string
// operations: a drive ("C:"), a share ("\\server\share") and the long-path
// prefixes "\\?\" and "\\?\UNC\" (backslashes only), each with the
// separators that follow it; a leading separator alone is a root of length
// 1.  The file-system operations hand the UTF-8 path to POSIX as it is.
//
// A path that is not valid UTF-8 (or holds a NUL) is refused by every
// `FilesystemUtil` operation before any system call: `exists` and
// `isDirectory` give false, `open` the invalid descriptor, the others -1.
//
// Thread safety: no state, no locks; as safe as the system calls.
//
//   std::string path = logDirectory;
//   kvocrashmon::kems::PathUtil::joinIfRelative(&path, "kvocrashmon.log");
//   std::vector<std::string> old;
//   kvocrashmon::kems::FilesystemUtil::findMatchingPaths(&old, pattern);

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kemt { class Datetime; }

namespace kvocrashmon {
namespace kems {

struct PathUtil {
    // The separator these utilities insert.
    static constexpr char k_SEPARATOR = '/';

    // True for "\" and "/".
    static bool isSeparator(char c) { return '\\' == c || '/' == c; }

    // The length of the root of `path` with the separators that follow it
    // (0: the path is relative).
    static int rootLength(std::string_view path);

    // True when the root (`rootLength`, computed when negative) is shorter
    // than `path` without its trailing separators.
    static bool hasLeaf(std::string_view path, int rootLength = -1);

    // Stores the last component of `path` (without separators) in `*result`
    // and returns 0; -1 with `*result` unchanged when there is none.
    static int getLeaf(std::string *result, std::string_view path);

    // Stores what precedes the separator before the leaf in `*result` (the
    // root itself when the leaf follows it, "" for one relative component)
    // and returns 0; -1 with `*result` unchanged when there is no leaf.
    static int getDirectory(std::string *result, std::string_view path);

    // Erases the leaf and the separator before it (never the root) and
    // returns 0; -1 with `*path` unchanged when there is no leaf.
    static int popLeaf(std::string *path);

    // Appends a separator unless `*path` is empty, or is a root that ends in
    // one, then `segment` (`length` characters, up to its NUL when
    // negative); an empty segment changes nothing.  Trailing separators of
    // the path are kept.
    static void joinRaw(std::string *path, const char *segment, int length = -1);
    static void joinRaw(std::string *path, std::string_view segment);

    // Appends the relative `segment` without its trailing separators after
    // dropping those of `*path` (a path of separators only keeps its first)
    // and returns 0; -1 with `*path` unchanged when `segment` is rooted.
    // `segment` may lie inside `*path`.
    static int joinIfRelative(std::string *path, std::string_view segment);
};

struct FilesystemUtil {
    typedef int          FileDescriptor;
    typedef std::int64_t Offset;

    static constexpr FileDescriptor k_INVALID_FD = -1;

    enum Whence { e_SEEK_FROM_BEGINNING = 0, e_SEEK_FROM_CURRENT = 1, e_SEEK_FROM_END = 2 };

    // Called with each path found, NUL-terminated.
    typedef std::function<void(const char *)> Visitor;

    // How `removeEmptyDirectory` waits between its attempts.
    typedef void (*SleepFunction)(int milliseconds);

    // True when `path` names something (links followed).
    static bool exists(std::string_view path);

    // True when `path` names a directory (links followed).
    static bool isDirectory(std::string_view path);

    // 0 when the file (or link) was removed, else -1.
    static int removeFile(std::string_view path);

    // Up to 5 attempts to remove the directory; an attempt that finds it
    // not empty is followed by a 500 ms sleep (also after the fifth) and the
    // next attempt, any other failure ends at once.  0 when removed, else
    // -1.
    static int removeEmptyDirectory(std::string_view path);

    // `removeEmptyDirectory` for a directory (not a link to one), else
    // `removeFile`; never recursive.
    static int remove(std::string_view path);

    // Opens `path` for reading and appending, creating it (mode 0644 less
    // the umask) when missing and never truncating it; the descriptor is
    // closed on exec.  Every write goes to the end of the file.  Returns the
    // descriptor, or `k_INVALID_FD` (errno set) on failure.
    static FileDescriptor open(std::string_view path);

    // Moves the file position of `descriptor` by `offset` from `whence`;
    // the new position, or -1.
    static Offset seek(FileDescriptor descriptor, Offset offset, int whence);

    // Stores the last-write time of `path` in UTC with millisecond precision
    // in `*result`.  Returns 0; -1 when the path is refused or names
    // nothing; -2 when the time lies before 1601 or after 30827; -3 when it
    // does not make a datetime of years 1 to 9999 (`*result` unchanged on
    // failure).
    static int lastWriteTime(kemt::Datetime *result, std::string_view path);

    // Calls `visitor` with every path matching `pattern`, whose components
    // may hold the wildcards "*" (any characters) and "?" (one character),
    // matched case-sensitively within one component; "." and ".." are never
    // reported.  A wildcard component in the directory part matches every
    // kind of entry, and the components after it are appended unchecked.
    // Returns the number of paths visited: 0 when the pattern has no leaf,
    // its directory is missing or nothing matches; -1 when the pattern is
    // refused.  Results come in the order the directories list them.  The
    // visitor's exceptions pass through, the directories closed.  An entry
    // whose name is not valid UTF-8 is skipped.
    static int forEachMatchingPath(std::string_view pattern, const Visitor &visitor);

    // Empties `*result` and appends every path of `forEachMatchingPath`;
    // returns its result.
    static int findMatchingPaths(std::vector<std::string> *result, std::string_view pattern);

    // Stores the absolute current directory in `*result`: 0; -1 when it
    // cannot be had in 4096 bytes; 1 when it is not rooted.
    static int getWorkingDirectory(std::string *result);

    // Makes `removeEmptyDirectory` wait with `sleep` (null: the real sleep)
    // and returns the previous function; for tests, which need no real
    // waits.
    static SleepFunction setSleepFunction(SleepFunction sleep);
};

}  // namespace kems
}  // namespace kvocrashmon

#endif
