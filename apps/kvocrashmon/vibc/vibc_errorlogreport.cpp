#include <kvocrashmon/vibc/vibc_errorlogreport.h>

#include <vibc_crashutil.h>
#include <vibu_fileinfoutil.h>

#include <winbase_lasterror.h>
#include <winbase_process.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

namespace kvocrashmon {
namespace vibc {

namespace {

typedef ::vibc::CrashUtil SorvelCrashUtil;

constexpr int k_IMAGE_NAME_BYTES = 260;

char g_hostVersion[SorvelCrashUtil::k_HOST_VERSION_SIZE];  // read by the first report

std::uint32_t wordAt(const unsigned char *at)
{
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);  // the host is little-endian, as the layouts
    return value;
}

bool isOwnProcess(HANDLE process)
{
    return process == GetCurrentProcess();
}

// The image file of `process`: empty, with the line that says why, when it
// cannot be had.
int imageName(char *buffer, int size, HANDLE process, char (&image)[k_IMAGE_NAME_BYTES])
{
    char link[64];
    if (isOwnProcess(process)) {
        std::snprintf(link, sizeof link, "/proc/self/exe");
    }
    else {
        std::snprintf(link, sizeof link, "/proc/%lu/exe",
                      static_cast<unsigned long>(winbase::ProcessUtil::processId(process)));
    }
    const ssize_t length = ::readlink(link, image, sizeof image - 1);
    if (length < 0) {
        image[0] = '\0';
        return SorvelCrashUtil::print(buffer, size, "Failed to get process image name: %d\n",
                                      static_cast<int>(winbase::errorFromErrno(errno)));
    }
    image[length] = '\0';
    return 0;
}

// Everything after the first two lines, the same for both kinds of process.
int writeRest(char *buffer, int size, HANDLE process)
{
    int                n       = 0;
    const std::int64_t now     = static_cast<std::int64_t>(std::time(nullptr));
    const std::time_t  nowTime = static_cast<std::time_t>(now);
    char               when[64];
    if (::ctime_r(&nowTime, when)) {
        n += SorvelCrashUtil::print(buffer + n, size - n, "When:        %.24s.\n", when);
    }

    char image[k_IMAGE_NAME_BYTES];
    n += imageName(buffer + n, size - n, process, image);
    if (image[0]) {
        char        date[::vibu::FileInfoUtil::k_DATE_SIZE] = "";
        char        time[::vibu::FileInfoUtil::k_TIME_SIZE] = "";
        struct stat status;
        if (0 == ::stat(image, &status)) {
            ::vibu::FileInfoUtil::formatLinkTime(date, time, static_cast<std::uint32_t>(status.st_mtime));
        }
        const int   day  = date[0] ? std::atoi(date + 4) : 0;
        const char *year = date[0] ? date + 9 : "";
        for (const char *format : {"Version:     %.02d %.3s %.2s  %s\n", "Package:     %.02d %.3s %.2s  %s\n",
                                   "Build:       %.02d %.3s %.2s  %s\n"}) {
            n += SorvelCrashUtil::print(buffer + n, size - n, format, day, date, year, time);
        }
    }

    int days = 0, hours = 0, minutes = 0, seconds = 0;
    SorvelCrashUtil::systemUpTime(&days, &hours, &minutes, &seconds);
    n += SorvelCrashUtil::print(buffer + n, size - n, "System up:   %d day(s) %d hour(s) %d minute(s)\n", days,
                                hours, minutes);
    n += SorvelCrashUtil::print(buffer + n, size - n, "GMT:         %llu.%u\n",
                                static_cast<unsigned long long>(now), 0u);
    if (!g_hostVersion[0]) {
        SorvelCrashUtil::readHostVersion(g_hostVersion, std::getenv("HALVORN_OSTREL_VERSION"));
    }
    n += SorvelCrashUtil::print(buffer + n, size - n, "vemt_version:%s\n", g_hostVersion);
    if (image[0]) {
        n += SorvelCrashUtil::formatProcessPath(buffer + n, size - n, image);
    }
    const unsigned pid = isOwnProcess(process) ? static_cast<unsigned>(::getpid())
                                               : static_cast<unsigned>(winbase::ProcessUtil::processId(process));
    n += SorvelCrashUtil::print(buffer + n, size - n, "PID:         0x%8.8x\n", pid);
    return n;
}

}  // namespace

int ErrorLogReport::writeErrorLogPreamble(char *buffer, int size, HANDLE process, const ClientException &exception)
{
    SorvelCrashUtil::loadSymbolEngine();  // for the details; not consulted here
    const std::uint32_t code    = wordAt(exception.record + 0);
    const std::uint32_t address = wordAt(exception.record + 12);
    const std::uint32_t segment = wordAt(exception.context + 188);
    int                 n       = 0;
    n += SorvelCrashUtil::print(buffer + n, size - n, "Application exception occurred at: %04X:%08X.\n", segment,
                                address);
    n += SorvelCrashUtil::print(buffer + n, size - n, "Exception number: %X (%s).\n", code,
                                SorvelCrashUtil::exceptionName(code));
    return n + writeRest(buffer + n, size - n, process);
}

int ErrorLogReport::writeErrorLogPreamble(char *buffer, int size, HANDLE process, const EXCEPTION_POINTERS *pointers)
{
    SorvelCrashUtil::loadSymbolEngine();
    const CONTEXT          &context = *pointers->ContextRecord;
    const EXCEPTION_RECORD &record  = *pointers->ExceptionRecord;
    int                     n       = 0;
    n += SorvelCrashUtil::print(buffer + n, size - n, "Application exception occurred at: %04X:%p.\n",
                                static_cast<unsigned>(context.SegCs), record.ExceptionAddress);
    n += SorvelCrashUtil::print(buffer + n, size - n, "Exception number: %X (%s).\n",
                                static_cast<unsigned>(record.ExceptionCode),
                                SorvelCrashUtil::exceptionName(record.ExceptionCode));
    return n + writeRest(buffer + n, size - n, process);
}

const char *ErrorLogReport::hostVersion()
{
    return g_hostVersion;
}

}  // namespace vibc
}  // namespace kvocrashmon
