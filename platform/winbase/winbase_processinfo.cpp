/*
 * Answers Windows process queries from Linux sources: the handle becomes a pid, the status and
 * stat files under /proc are parsed, and the figures are converted to the units of the Windows
 * structures. The two query functions check their arguments first, then the handle, then read the
 * files, so the last error tells which stage failed. The caller's output is written after the
 * process's files have been read, so a failed call leaves it untouched. Priority classes go
 * through the same handle lookup to setpriority.
 */
#include <winbase_processinfo.h>

#include <winbase_lasterror.h>
#include <winbase_process.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The 100-ns intervals between 1601-01-01 and 1970-01-01.
const ULONGLONG k_EPOCH_OFFSET = 116444736000000000ULL;

// The pid behind `process`, or 0 with the last error set.
pid_t pidOf(HANDLE process)
{
    // The pseudo handle is a fixed value and not an opened process, so it is answered before the
    // lookup.
    if (process == GetCurrentProcess()) {
        return getpid();
    }
    const DWORD pid = winbase::ProcessUtil::processId(process);
    if (pid == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return pid_t(pid);
}

// The kB value of `key` in /proc/<pid>/status as bytes (0 when missing);
// false when the file cannot be read.
bool statusValues(pid_t pid, const char *const *keys, ULONGLONG *values, int count)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        values[i] = 0;
    }
    std::string line;
    while (std::getline(in, line)) {
        for (int i = 0; i < count; ++i) {
            // The colon is part of the comparison, so a key does not match a longer name that
            // begins with it.
            const std::string key = std::string(keys[i]) + ":";
            if (line.compare(0, key.size(), key) == 0) {
                // stoull skips the leading blanks and stops before the unit: 2048 kB gives 2048 *
                // 1024 = 2097152 bytes.
                values[i] = std::stoull(line.substr(key.size())) * 1024;
            }
        }
    }
    return true;
}

// The fields of /proc/<pid>/stat after the command (field 3 first);
// false when it cannot be read.
bool statFields(pid_t pid, std::vector<std::string> *fields)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string   text;
    if (!in || !std::getline(in, text)) {
        return false;
    }
    // With a command such as "a) b" the first parenthesis would cut too early and shift every
    // later field, so the last one is taken.
    const std::size_t close = text.rfind(')');  // the command may hold anything
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream rest(text.substr(close + 1));
    std::string        field;
    while (rest >> field) {
        fields->push_back(field);
    }
    // Callers index up to 19 without a check of their own; this test is what makes that valid.
    return fields->size() > 20;
}

// Splits the count into 32-bit halves: 0x100000002 becomes low 2 and high 1.
FILETIME fileTime(ULONGLONG value)
{
    return FILETIME{DWORD(value & 0xFFFFFFFFu), DWORD(value >> 32)};
}

// The boot time in seconds since 1970, or 0 when the line is not found.
ULONGLONG bootSeconds()
{
    std::ifstream in("/proc/stat");
    std::string   line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "btime ") == 0) {
            return std::stoull(line.substr(6));
        }
    }
    return 0;
}

DWORD s_shutdownLevel = 0x280;

}  // close unnamed namespace

BOOL GetProcessMemoryInfo(HANDLE hProcess, PROCESS_MEMORY_COUNTERS_EX *ppsmemCounters, DWORD cb)
{
    if (!ppsmemCounters) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Tests the argument, not the record's own cb field, which is overwritten on success. A larger
    // size is accepted.
    if (cb < sizeof *ppsmemCounters) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const pid_t pid = pidOf(hProcess);
    if (pid == 0) {
        return FALSE;
    }
    // The order fixes the indices into v used below, so the two must change together.
    const char *const        keys[] = {"VmRSS", "VmHWM", "RssAnon", "VmSwap", "VmPeak"};
    ULONGLONG                v[5];
    std::vector<std::string> fields;
    if (!statusValues(pid, keys, v, 5) || !statFields(pid, &fields)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Fields 10 and 12 (minflt, majflt) are at 7 and 9 counted from field 3.
    const ULONGLONG faults = std::stoull(fields[7]) + std::stoull(fields[9]);
    // Zeroed, so the pool figures stay 0 without being set.
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb                 = DWORD(sizeof counters);
    counters.PageFaultCount     = DWORD(faults);
    counters.WorkingSetSize     = SIZE_T(v[0]);
    // VmHWM reads as 0 when it is missing; the peak is then the current size and never less than
    // it.
    counters.PeakWorkingSetSize = SIZE_T(v[1] > v[0] ? v[1] : v[0]);
    counters.PrivateUsage       = SIZE_T(v[2] + v[3]);
    counters.PagefileUsage      = counters.PrivateUsage;
    // The comparison keeps the unsigned subtraction from wrapping. In MB, VmPeak 100, VmRSS 30 and
    // VmHWM 40 give 100 - 30 + 40 = 110; without VmPeak the result is VmHWM, 40.
    const ULONGLONG peak        = v[4] > v[0] ? v[4] - v[0] + v[1] : v[1];
    counters.PeakPagefileUsage  = SIZE_T(peak > counters.PrivateUsage ? peak : counters.PrivateUsage);
    *ppsmemCounters = counters;
    return TRUE;
}

BOOL GetProcessTimes(HANDLE     hProcess,
                     LPFILETIME lpCreationTime,
                     LPFILETIME lpExitTime,
                     LPFILETIME lpKernelTime,
                     LPFILETIME lpUserTime)
{
    if (!lpCreationTime || !lpExitTime || !lpKernelTime || !lpUserTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const pid_t pid = pidOf(hProcess);
    if (pid == 0) {
        return FALSE;
    }
    std::vector<std::string> fields;
    if (!statFields(pid, &fields)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const ULONGLONG ticks   = ULONGLONG(sysconf(_SC_CLK_TCK));
    // At 100 ticks a second one tick is 100000 units, so 250 ticks become 25000000, or 2.5
    // seconds. The fallback avoids a division by zero.
    const ULONGLONG perTick = 10000000ULL / (ticks ? ticks : 100);
    // utime 14, stime 15, starttime 22: 11, 12 and 19 counted from field 3.
    const ULONGLONG user    = std::stoull(fields[11]) * perTick;
    const ULONGLONG kernel  = std::stoull(fields[12]) * perTick;
    // Counted from boot and not from 1970, which is why the boot time is added below.
    const ULONGLONG start   = std::stoull(fields[19]) * perTick;
    *lpCreationTime = fileTime(k_EPOCH_OFFSET + bootSeconds() * 10000000ULL + start);
    *lpExitTime     = fileTime(0);
    *lpKernelTime   = fileTime(kernel);
    *lpUserTime     = fileTime(user);
    return TRUE;
}

BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass)
{
    int niceness = 0;
    // The class is checked before the handle, so when both are wrong the error is about the class.
    // A lower niceness means a higher priority.
    switch (dwPriorityClass) {
      case IDLE_PRIORITY_CLASS: niceness = 19; break;
      case BELOW_NORMAL_PRIORITY_CLASS: niceness = 10; break;
      case NORMAL_PRIORITY_CLASS: niceness = 0; break;
      case ABOVE_NORMAL_PRIORITY_CLASS: niceness = -5; break;
      case HIGH_PRIORITY_CLASS: niceness = -10; break;
      case REALTIME_PRIORITY_CLASS: niceness = -20; break;
      default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    const pid_t pid = pidOf(hProcess);
    if (pid == 0) {
        return FALSE;
    }
    // Lowering the niceness usually needs a privilege, so the classes above normal are the
    // likeliest to be refused.
    if (setpriority(PRIO_PROCESS, id_t(pid), niceness) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL SetProcessShutdownParameters(DWORD dwLevel, DWORD)
{
    // Both ends belong to the range: 0x100 and 0x4FF pass, 0xFF and 0x500 fail. A refused level
    // leaves the recorded one as it was.
    if (dwLevel < 0x100 || dwLevel > 0x4FF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    s_shutdownLevel = dwLevel;
    return TRUE;
}
