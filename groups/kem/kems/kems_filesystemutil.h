#ifndef INCLUDED_KEMS_FILESYSTEMUTIL
#define INCLUDED_KEMS_FILESYSTEMUTIL

// The system's portable file-system layer: opening files by policy,
// seeking, memory-mapping, try-locking, querying existence, kind, size and
// modification time, creating and removing directories and files (also
// recursively), the working directory, and expansion of path patterns with
// the wildcards '*' and '?' in any component.  The file stream buffer
// (kems_fdstreambuf) works on the descriptors that `open` returns.
//
// Paths are UTF-8 byte strings with '/' as the separator; roots, leaves and
// directory parts are those of `kems::PathUtil`.  A path that is not valid
// UTF-8, or that holds a NUL byte, makes its operation fail with that
// operation's failure result before the file system is touched.
// Symbolic links are followed, except that `exists` is true for a dangling
// link and `remove` removes links themselves, never what they point to.
//
// Requires: nothing.  Guarantees: every function is stateless and may be
// called from any thread, except that the retry sleep is a process-wide
// setting.  `removeEmptyDirectory` (and so `remove`) may block for up to 2
// seconds of retry sleeps.  Descriptors are opened close-on-exec.
//
//   typedef kems::FilesystemUtil Fs;
//   Fs::FileDescriptor fd = Fs::open(path, Fs::e_OPEN_OR_CREATE,
//                                    Fs::e_APPEND_ONLY, Fs::e_KEEP);
//   if (fd != Fs::k_INVALID_FD) { ... Fs::close(fd); }

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kemt {
class Datetime;
}  // namespace kemt

namespace kems {

struct FilesystemUtil {
    typedef int          FileDescriptor;
    typedef std::int64_t Offset;

    // The descriptor of no file.
    static constexpr FileDescriptor k_INVALID_FD = -1;

    // Mapping offsets are multiples of this many bytes.
    static constexpr Offset k_ALLOCATION_GRANULARITY = 65536;

    enum FileOpenPolicy {
        e_OPEN           = 0,  // the file must exist
        e_CREATE         = 1,  // the file must not exist
        e_CREATE_PRIVATE = 2,  // like e_CREATE, readable by its owner only
        e_OPEN_OR_CREATE = 3
    };

    enum FileIOPolicy {
        e_READ_ONLY   = 0,
        e_WRITE_ONLY  = 1,
        e_APPEND_ONLY = 2,  // every write goes to the end of the file
        e_READ_WRITE  = 3,
        e_READ_APPEND = 4
    };

    enum FileTruncatePolicy { e_TRUNCATE = 0, e_KEEP = 1 };

    enum Whence {
        e_SEEK_FROM_BEGINNING = 0,
        e_SEEK_FROM_CURRENT   = 1,
        e_SEEK_FROM_END       = 2
    };

    // Access bits of a mapping (the low three bits of a mode).
    enum MapMode {
        e_MAP_NONE    = 0,
        e_MAP_READ    = 1,
        e_MAP_WRITE   = 2,
        e_MAP_EXECUTE = 4
    };

    // Receives one matching path, NUL-terminated.
    typedef std::function<void(const char *)> Visitor;

    // Sleeps between the retries of `removeEmptyDirectory`.
    typedef void (*SleepFunction)(int milliseconds);

    // ---- Files

    // Opens `path` and returns its descriptor, or `k_INVALID_FD`.
    // `e_OPEN` with `e_TRUNCATE` and a policy without write access
    // (`e_READ_ONLY`, `e_APPEND_ONLY`, `e_READ_APPEND`) fails without
    // touching the file system.  `e_OPEN` truncates only with `e_TRUNCATE`;
    // `e_CREATE` and `e_CREATE_PRIVATE` fail when the file exists (nothing
    // to truncate); `e_OPEN_OR_CREATE` truncates an existing file only with
    // `e_TRUNCATE`.  New files get the permissions 0666 less the process's
    // umask, or 0600 with `e_CREATE_PRIVATE`.  A directory is not opened.
    // An unknown open or I/O policy is a contract violation and fails.
    static FileDescriptor open(std::string_view   path,
                               FileOpenPolicy     openPolicy,
                               FileIOPolicy       ioPolicy,
                               FileTruncatePolicy truncatePolicy = e_KEEP);

    // Closes `descriptor`; 0, or -1 when it was not an open descriptor or
    // the system reported an error (the descriptor is released anyway).
    static int close(FileDescriptor descriptor);

    // Moves the file position by `offset` from the beginning, the current
    // position or the end (`Whence`) and returns the new position, or -1
    // (nothing moved) for a failure or an unknown `whence`.
    static Offset seek(FileDescriptor descriptor, Offset offset, int whence);

    // Maps [offset, offset + length) of the file into memory, shared with
    // the file, with the access of `mode` (`MapMode` bits: read; write
    // (which implies read); execute).  A writable mapping first extends a
    // shorter file to offset + length; a read-only one requires the file to
    // be that long.  `offset` must be a non-negative multiple of
    // `k_ALLOCATION_GRANULARITY` and `length` positive.  Returns 0 with the
    // address in `*address`, or -1 with `*address` null.  Release with
    // `unmap`; the mapping outlives the descriptor.
    static int map(FileDescriptor  descriptor,
                   void          **address,
                   Offset          offset,
                   std::size_t     length,
                   int             mode);

    // Releases the mapping of `length` bytes at `address` made by `map`;
    // 0 or -1.
    static int unmap(void *address, std::size_t length);

    // Takes a shared lock on the first byte of the file without waiting.
    // Returns 0 when locked, 1 when another open of the file holds a
    // conflicting lock, -1 for any other failure (such as a descriptor not
    // open for reading).  The lock belongs to the open file description:
    // it is released when the last descriptor of that open is closed, and
    // no other close drops it.
    static int tryLock(FileDescriptor descriptor);

    // ---- Queries

    // True when something exists at `path` (a dangling link included).
    static bool exists(std::string_view path);

    // True when `path` exists and is not a directory (a link counts as
    // what it points to).
    static bool isRegularFile(std::string_view path);

    // True when `path` is a directory or a link to one.
    static bool isDirectory(std::string_view path);

    // The size of the file at `path` in bytes (0 for a directory), or -1.
    static Offset getFileSize(std::string_view path);

    // Stores the last modification time (UTC, to the millisecond) of
    // `path` in `*result`; a leaf with wildcards takes the first match in
    // its directory.  Returns 0; -1 when the path does not convert or
    // nothing is found; -2 when the time cannot be broken into calendar
    // fields; -3 when those fields are not a valid datetime.  `*result` is
    // unchanged on failure.
    static int getLastModificationTime(kemt::Datetime   *result,
                                       std::string_view  path);

    // Stores the current directory of the process in `*result`.  Returns
    // 0 when it has a root, 1 when it has none, -1 (`*result` unchanged)
    // when it cannot be read, needs 4096 bytes or more, or is not UTF-8.
    static int getWorkingDirectory(std::string *result);
    static int getWorkingDirectory(std::pmr::string *result);

    // ---- Creating and removing

    // Creates the directory `path` (permissions 0777 less the umask);
    // 0, or -1 (it exists already, its parent is missing, ...).
    static int createDirectory(std::string_view path);

    // Creates every missing directory of `path`: all of them when
    // `leafIsDirectory`, else all but the leaf (a file's parents); an
    // existing file path needs nothing.  0, or -1 when a directory could
    // not be created and is not there.
    static int createDirectories(std::string_view path,
                                 bool             leafIsDirectory = false);

    // Removes the file (or link) `path`; 0 or -1 (a directory is refused).
    static int removeFile(std::string_view path);

    // Removes the empty directory `path`.  While it is not empty, tries up
    // to 5 times in all, sleeping 500 ms between tries through the retry
    // sleep (entries being deleted by another process may go meanwhile).
    // 0 or -1.
    static int removeEmptyDirectory(std::string_view path);

    // Removes `path`: anything but a directory (links to directories
    // included) with `removeFile`; a directory, after removing all its
    // entries first when `recursive` (stopping with -1 at the first
    // failure), with `removeEmptyDirectory`.  0 or -1.
    static int remove(std::string_view path, bool recursive = false);

    // Installs `sleep` (null restores the default, a real sleep) as the
    // retry sleep and returns the previous one.
    static SleepFunction setRetrySleepFunction(SleepFunction sleep);

    // ---- Patterns

    // Calls `visitor` with every path that matches `pattern`, where '*'
    // (any run of characters) and '?' (one character) may appear in any
    // component and every other character, '[' and '\\' included, stands
    // for itself.  "." and ".." never match.  The leaf is matched against
    // the entries of its directory, in directory order; each wildcard
    // component of the directory part is expanded the same way, level by
    // level; literal components after a wildcard are appended without
    // testing that the paths exist.  Returns the number of calls, 0 when
    // the pattern has no leaf or nothing matches, -1 when the pattern does
    // not convert.  An entry whose name is not UTF-8 is skipped and logged.
    // An empty visitor throws std::bad_function_call at its first call.
    static int visitPaths(std::string_view pattern, const Visitor &visitor);

    // Clears `*result`, then appends every path that `visitPaths` visits,
    // in the order of visiting, and returns its result.
    static int findMatchingPaths(std::vector<std::string> *result,
                                 std::string_view          pattern);
    static int findMatchingPaths(std::pmr::vector<std::pmr::string> *result,
                                 std::string_view                     pattern);
};

}  // namespace kems

#endif
