#ifndef INCLUDED_MOXST_ORVSUTIL
#define INCLUDED_MOXST_ORVSUTIL

// Statistics dump files for the outside statistics-collection system: a
// time-stamped file name, the directories made, the file opened and handed
// to a caller's writer; and pruning of old dump files by age.  Both log
// under "MOXST.ORVSUTIL".
//
// File name: directory + B + "_" + C + "_orvs_stats_" + A + "." + the
// real-time clock's whole seconds since the epoch.  No separator is put
// after the directory: it carries its own ("/var/stats/").  The three parts
// are names, not paths: a part holding '/', '\' or a NUL is refused, so a
// caller cannot steer the file out of the directory it chose.
//
//   moxst::OrvsUtil::writeDumpFile("/var/stats/", "host1", "app", "daily",
//                                  [&](std::ostream &out) { report(out); });
//   moxst::OrvsUtil::cleanupOldFiles("/var/stats/app_daily_orvs_stats_*", 86400);
//
// Thread safety: stateless; two writers with the same parts in the same
// second write the same file.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace moxst {

struct OrvsUtil {
    typedef std::function<void(std::ostream &)> Writer;

    // Stores the dump file name (see above) in `*result`.
    static void makeDumpFileName(std::string     *result,
                                 std::string_view directory,
                                 std::string_view partA,
                                 std::string_view partB,
                                 std::string_view partC);

    // Writes one dump file through `writer` (text mode, truncating).  0; -1
    // with a WARN record when a part is refused or the file cannot be
    // opened (the writer is not called then).  An empty writer throws
    // std::bad_function_call.
    static int writeDumpFile(std::string_view directory,
                             std::string_view partA,
                             std::string_view partB,
                             std::string_view partC,
                             const Writer    &writer);

    // Deletes the paths matching `pattern` ('*' and '?' wildcards) last
    // modified more than `maxAgeSeconds` before now; a path whose time
    // cannot be read counts as old.  Directories are removed only when
    // empty.  Returns the number of failed deletions (each logged at WARN).
    static int cleanupOldFiles(const char *pattern, int maxAgeSeconds);
};

}  // namespace moxst

#endif
