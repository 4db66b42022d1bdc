#ifndef INCLUDED_KONSU_FILEUTIL
#define INCLUDED_KONSU_FILEUTIL

// The classic library's file operations under their classic names: path
// matching with wildcards in any component, creating the parent
// directories of a file, the working directory and a file's modification
// time.  Each forwards to `kems::FilesystemUtil`, which holds the one
// implementation (same rules, same result codes), so that both spellings
// stay in step.
//
// Matching: only '*' and '?' are wildcards ('[' and '\\' stand for
// themselves), case-sensitive, "." and ".." never reported; a pattern
// without a directory part reports bare names from the working directory;
// in a pattern with wildcards in its directory part only the components
// with wildcards are looked up, later literal components being appended
// whether or not such paths exist.
//
// Thread-safe as the file system is; `currentDirectory` reads process
// state that other threads may change.
//
//   std::vector<std::string> logs;
//   konsu_FileUtil::collectMatches(&logs, "/var/log/app/*.log");

#include <functional>
#include <string>
#include <vector>

namespace kemt { class Datetime; }

class konsu_FileUtil {
  public:
    typedef std::function<void(const char *)> Visitor;

    // Calls `visitor` with each path matching `pattern`.  An empty visitor
    // throws std::bad_function_call when the first path is to be reported.
    static void forEachMatch(const char *pattern, const Visitor &visitor);

    // Clears `*result` and fills it with the paths `forEachMatch` reports,
    // in the order reported.
    static void collectMatches(std::vector<std::string> *result,
                               const char               *pattern);

    // Creates the missing directories above the file `path` (never the
    // last component).  0, also at once when `path` exists; -1 at the
    // first directory that cannot be created (those made before stay).
    static int makeParentDirectories(const char *path);

    // 0 when `*result` receives an absolute path, 1 when the path received
    // is not absolute, -1 (`*result` unchanged) when it cannot be read.
    static int currentDirectory(std::string *result);

    // The last modification time (UTC, to the millisecond) of `path`, or
    // of the first match when its leaf has wildcards.  0; -1 when nothing
    // matches; -2 when the time cannot be converted; -3 when it is not a
    // valid datetime.  `*result` is unchanged on failure.
    static int lastModified(kemt::Datetime *result, const char *path);
};

#endif
