/*
 * Writes statistics dump files and prunes old ones. Writing checks the name parts, builds the
 * path, makes the directories, opens the file and only then calls the writer, so an early failure
 * leaves the writer uncalled. Pruning compares each match with one cutoff taken at the start and
 * goes on after a failed deletion.
 */
#include <moxst_orvsutil.h>

#include <konsu_fileutil.h>

#include <kemma_localsequentialallocator.h>
#include <kemt_datetime.h>
#include <kemt_epochutil.h>
#include <kivl_log.h>
#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace moxst {
namespace {

KIVL_LOG_SET_CATEGORY("MOXST.ORVSUTIL");

bool isPlainPart(std::string_view part)
{
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // end before it. An empty part passes.
    return part.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

void OrvsUtil::makeDumpFileName(std::string     *result,
                                std::string_view directory,
                                std::string_view partA,
                                std::string_view partB,
                                std::string_view partC)
{
    // Declared before the string that draws on it, so it is destroyed after it. The final assign
    // copies the characters into the caller's string before both go away.
    kemma::LocalSequentialAllocator<2048> buffer;
    std::pmr::string                      name(&buffer);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld",
                  static_cast<long long>(kyrs::SystemTime::nowRealtimeClock().seconds()));
    name.append(directory).append(partB).append("_").append(partC);
    name.append("_orvs_stats_").append(partA).append(".").append(seconds);
    result->assign(name);
}

int OrvsUtil::writeDumpFile(std::string_view directory,
                            std::string_view partA,
                            std::string_view partB,
                            std::string_view partC,
                            const Writer    &writer)
{
    // Checked before a directory is made or a file opened. The directory argument is exempt, since
    // it has to contain separators, and makeDumpFileName does no check of its own.
    if (!isPlainPart(partA) || !isPlainPart(partB) || !isPlainPart(partC)) {
        KIVL_LOGF_WARN("Refused ORVS dump file name parts holding a path separator: "
                       "'%.*s', '%.*s', '%.*s'",
                       int(partA.size()), partA.data(), int(partB.size()), partB.data(),
                       int(partC.size()), partC.data());
        return -1;
    }
    std::string path;
    makeDumpFileName(&path, directory, partA, partB, partC);
    // The outcome is not looked at here: a directory that could not be made shows up as the failed
    // open below.
    konsu_FileUtil::makeParentDirectories(path.c_str());

    std::ofstream file(path, std::ios_base::out | std::ios_base::trunc);
    if (!file.is_open()) {
        KIVL_LOGF_WARN("Error opening ORVS dump file %s", path.c_str());
        return -1;
    }
    writer(file);
    KIVL_LOGF_TRACE("Generated ORVS dump file %s", path.c_str());
    file.close();
    return 0;
}

int OrvsUtil::cleanupOldFiles(const char *pattern, int maxAgeSeconds)
{
    const kyrs::TimeInterval now = kyrs::SystemTime::nowRealtimeClock();
    const kemt::Datetime     cutoff = kemt::EpochUtil::convertFromTimeInterval(
                     kyrs::TimeInterval(now.seconds() - maxAgeSeconds, now.nanoseconds()));

    std::vector<std::string> paths;
    konsu_FileUtil::collectMatches(&paths, pattern);

    int failures = 0;
    for (const std::string &path : paths) {
        kemt::Datetime modified;
        // The comparison is strict, so a file modified exactly at the cutoff is kept. With an age
        // of 50, one written 10 seconds ago stays and one written 100 seconds ago goes.
        if (konsu_FileUtil::lastModified(&modified, path.c_str()) == 0 &&
            !(modified < cutoff)) {
            continue;
        }
        struct stat info;
        // lstat does not follow links, so a symbolic link to a directory is unlinked itself and
        // its target stays.
        const bool  isDirectory = ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        const int   rc = isDirectory ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
        if (rc == 0) {
            KIVL_LOGF_TRACE("Deleted old ORVS dump file %s", path.c_str());
        }
        else {
            KIVL_LOGF_WARN("Error deleting old ORVS dump file.  Filename: %s, Ret: %d",
                           path.c_str(), 1);
            ++failures;
        }
    }
    return failures;
}

}  // namespace moxst
