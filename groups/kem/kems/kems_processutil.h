#ifndef INCLUDED_KEMS_PROCESSUTIL
#define INCLUDED_KEMS_PROCESSUTIL

// Facts about the running process: the path of its executable, as UTF-8,
// read from the /proc/self/exe link.
//
// Thread safety: all functions are reentrant.
//
//   std::string exe;
//   if (0 == kems::ProcessUtil::executablePath(&exe)) {
//       std::string dir;  kems::PathUtil::getDirname(exe, &dir); }

#include <memory_resource>
#include <string>
#include <string_view>

namespace kems {

struct ProcessUtil {
    // The longest path accepted, plus 1: a path of this many bytes or more
    // is refused.
    static constexpr int k_MAX_PATH_BUFFER = 1040;

    // Stores the path of the running executable in `*result`.  Returns 0;
    // 1 when the path cannot be read (`*result` unchanged); -1 when it
    // needs `k_MAX_PATH_BUFFER` bytes or more (`*result` unchanged); 1 when
    // the path is not valid UTF-8 (`*result` then holds its bytes as they
    // are).
    static int executablePath(std::string *result);
    static int executablePath(std::pmr::string *result);

    // The same, reading the symbolic link `linkPath` (such as
    // "/proc/<pid>/exe" of another process) in place of /proc/self/exe.
    static int pathFromLink(std::string *result, const char *linkPath);
    static int pathFromLink(std::pmr::string *result, const char *linkPath);

    // Stores in `*result` the relative path `relativePath` taken from the
    // folder of the running executable ("../share/app" of /opt/app/bin/app
    // gives "/opt/app/bin/../share/app"): how a program, or a test, finds
    // files installed or built beside it wherever its tree was put.
    // Returns 0; what `executablePath` returns when that fails; -1 when
    // `relativePath` has a root.  `*result` is unchanged on failure.
    static int pathBesideExecutable(std::string      *result,
                                    std::string_view  relativePath);
};

}  // namespace kems

#endif
