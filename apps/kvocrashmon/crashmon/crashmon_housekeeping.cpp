/*
 * Maintains a process-wide queue of crash file sets, oldest at the front, and unlinks the files of
 * the sets that fall out there. The scan only fills the queue and removes nothing; trimming is a
 * separate step, which tracking a new crash runs by itself. Scanned names are plain directory
 * entries without a path, so the current directory must stay the same from the scan until the
 * files are deleted.
 */
#include <kvocrashmon/crashmon/crashmon_housekeeping.h>

#include <kvocrashmon/kofl/kofl_log.h>
#include <kvocrashmon/pvuu/pvuu_loggersingletonutil.h>

#include <winbase_lasterror.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <vector>

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvocrashmon {
namespace crashmon {

namespace {

KOFL_LOG_SET_CATEGORY("CRASHMON");

// New sets go in at the back and old ones leave at the front. Trimming trusts this order and does
// not look at file times again.
std::deque<CrashFiles> g_crashFiles;

// Only `text` is folded, so `lower` must already be in lower case. The folding covers A to Z and
// ignores the locale; other bytes have to match exactly.
bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if ('A' <= c && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

// A set found by the scan, with the earliest last-write time of its files.
struct FoundSet {
    CrashFiles    files;
    std::int64_t  time;
    std::uint64_t order;  // discovery order, for a stable listing
};

// Nanoseconds since 1970. A file that cannot be examined, for instance because it has just
// vanished, yields 0, and its set then sorts as one of the oldest.
std::int64_t lastWriteTime(const char *name)
{
    struct stat status;
    if (0 != ::stat(name, &status)) {
        return 0;
    }
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
}

// `deleted` and `failed` are message beginnings, completed by the name. A failure is only logged,
// so the caller carries on with the next file.
void deleteOne(const std::string &name, const char *deleted, const char *failed)
{
    if (0 == ::unlink(name.c_str())) {
        KOFL_LOG_INFO << deleted << name;
        return;
    }
    // A directory is no file: the deletion is refused, as for a folder.
    const int   code  = errno;
    // Linux answers EISDIR when unlink is given a directory; it is reported as access denied and
    // the directory stays.
    const DWORD error = EISDIR == code ? ERROR_ACCESS_DENIED : winbase::errorFromErrno(code);
    KOFL_LOG_WARN << failed << name << ", lastError = " << error;
}

}  // namespace

void Housekeeping::deleteOldLogFiles(const char *pattern)
{
    pvuu::LoggerSingletonUtil::removeOldLogFiles(pattern, k_LOG_FILES_KEPT);
}

// `*baseName` is a view into `name` and lives no longer than its characters. On false neither
// output is written.
bool Housekeeping::classifyCrashFileName(std::string_view name, std::string_view *baseName, bool *isErrorLog)
{
    // Only the last dot counts: "crash-a.b.Dmp" has the base name "crash-a.b", and
    // "crash-a.log.bak" is refused.
    const std::size_t dot = name.rfind('.');
    if (std::string_view::npos == dot || 0 == dot) {
        return false;
    }
    const std::string_view extension = name.substr(dot);
    if (equalsIgnoringAsciiCase(extension, ".log")) {
        *isErrorLog = true;
    }
    else if (equalsIgnoringAsciiCase(extension, ".dmp")) {
        *isErrorLog = false;
    }
    else {
        return false;
    }
    *baseName = name.substr(0, dot);
    return true;
}

void Housekeeping::collectCrashFiles()
{
    DIR *directory = ::opendir(".");
    if (!directory) {
        const DWORD error = winbase::errorFromErrno(errno);
        if (ERROR_FILE_NOT_FOUND != error) {
            KOFL_LOG_ERROR << "FindFirstFile failed: " << error;
        }
        return;
    }
    std::vector<FoundSet>              sets;
    // Maps a base name to an index in `sets`. An index stays right when the vector grows, where a
    // pointer to an element would not.
    std::map<std::string, std::size_t> byBaseName;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells the two apart.
        errno              = 0;
        const dirent *entry = ::readdir(directory);
        if (!entry) {
            if (0 != errno) {
                KOFL_LOG_ERROR << "FindNextFile failed: " << winbase::errorFromErrno(errno);
            }
            // After a read error the sets found up to then are still used.
            break;
        }
        // The prefix is matched with its case, unlike the ending.
        if (0 != ::fnmatch("crash-*", entry->d_name, FNM_PERIOD)) {
            continue;
        }
        std::string_view base;
        bool             isErrorLog = false;
        if (!classifyCrashFileName(entry->d_name, &base, &isErrorLog)) {
            continue;
        }
        const std::int64_t time  = lastWriteTime(entry->d_name);
        // The base name is copied for the map, because the view points into the directory entry,
        // which the next readdir may overwrite.
        auto               found = byBaseName.find(std::string(base));
        if (byBaseName.end() == found) {
            found = byBaseName.emplace(std::string(base), sets.size()).first;
            sets.push_back({CrashFiles(), time, sets.size()});
        }
        FoundSet &set = sets[found->second];
        // The earlier time counts, so a log written at 10 s and a dump at 11 s place their set at
        // 10 s.
        set.time      = std::min(set.time, time);
        (isErrorLog ? set.files.errorLog : set.files.dump) = entry->d_name;
    }
    ::closedir(directory);
    if (sets.empty()) {
        return;  // nothing matched: the list stays as it was
    }
    // std::sort does not keep equal elements in order, so sets with the same time are told apart
    // by when they were found.
    std::sort(sets.begin(), sets.end(), [](const FoundSet &a, const FoundSet &b) {
        return a.time != b.time ? a.time < b.time : a.order < b.order;
    });
    g_crashFiles.clear();
    for (FoundSet &set : sets) {
        // The names are logged before the next line moves them away.
        KOFL_LOG_DEBUG << "Found crash log(" << set.files.errorLog << ") dump(" << set.files.dump << ")";
        g_crashFiles.push_back(std::move(set.files));
    }
}

void Housekeeping::deleteOldCrashFiles()
{
    while (g_crashFiles.size() > static_cast<std::size_t>(k_CRASH_SETS_KEPT)) {
        // The set leaves the list before its files are deleted, so the loop ends even if no
        // deletion succeeds.
        const CrashFiles oldest = std::move(g_crashFiles.front());
        g_crashFiles.pop_front();
        // A set may hold only one of the two files; the empty name is skipped, yet the set counts
        // in full towards the limit.
        if (!oldest.errorLog.empty()) {
            deleteOne(oldest.errorLog, "Deleted old crash log: ", "Failed to delete old crash log: ");
        }
        if (!oldest.dump.empty()) {
            deleteOne(oldest.dump, "Deleted old crash dump: ", "Failed to delete old crash dump: ");
        }
    }
}

void Housekeeping::trackCrashFiles(const std::string &errorLog, const std::string &dump)
{
    g_crashFiles.push_back({errorLog, dump});
    deleteOldCrashFiles();
}

const std::deque<CrashFiles> &Housekeeping::crashFiles()
{
    return g_crashFiles;
}

void Housekeeping::clearCrashFiles()
{
    g_crashFiles.clear();
}

}  // namespace crashmon
}  // namespace kvocrashmon
