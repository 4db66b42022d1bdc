/*
 * Reads memory figures from the Linux proc files: system-wide ones in pages from meminfo, the
 * calling process's own in bytes from status and stat. The read methods reset the result, load the
 * text and pass it to the parse methods, which write just the fields they find, so an unreadable
 * file leaves its fields at their defaults. One value outlives a call: the commit peak, a
 * process-wide atomic that a larger system reading raises.
 */
#include <vibu_procmemoryutil.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

namespace vibu {
namespace {

// The largest commit total (pages) read so far by this process.
std::atomic<std::uint64_t> g_commitPeak{0};

// A file that cannot be opened yields an empty string. Streaming the buffer reads to the end
// without asking for a size, which proc files report as 0.
std::string readFile(const char *path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The number after "Key:" on a "Key:   1234 kB" line; false when absent.
bool fieldOf(std::string_view line, std::string_view key, std::uint64_t *value)
{
    // The size test makes line[key.size()] valid, and the colon test stops a key from matching a
    // longer name. The key must start the line, so "SwapCached:" is not taken for "Cached".
    if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
        line[key.size()] != ':') {
        return false;
    }
    std::string_view rest = line.substr(key.size() + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
        rest.remove_prefix(1);
    }
    std::uint64_t number = 0;
    std::size_t   digits = 0;
    // At most 15 digits are read, so the number times 1024 still fits in 64 bits.
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 15) {
        number = number * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
        ++digits;
    }
    // On failure value stays untouched; callers rely on this to keep what they had.
    if (digits == 0) {
        return false;
    }
    // What remains holds the unit: "1234 kB" gives 1263616, while a line without "kB" gives the
    // bare number.
    rest.remove_prefix(digits);
    *value = rest.find("kB") != std::string_view::npos ? number * 1024 : number;
    return true;
}

// The views passed to function point into text. A last line without a newline is still passed, and
// a final newline adds no empty line.
template <class FUNCTION>
void forEachLine(std::string_view text, FUNCTION function)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        function(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

}  // close unnamed namespace

void ProcMemoryUtil::readPerformanceInformation(PerformanceInformation *result)
{
    readPerformanceInformation(result, "");
}

void ProcMemoryUtil::readPerformanceInformation(PerformanceInformation *result,
                                                std::string_view        root)
{
    *result = PerformanceInformation();
    // sysconf returns -1 on failure; that is passed on as page size 0, for which parseMeminfo
    // fills no counts.
    const long pageSize = sysconf(_SC_PAGESIZE);
    const std::string path = std::string(root) + "/proc/meminfo";
    parseMeminfo(result, readFile(path.c_str()),
                 pageSize > 0 ? static_cast<std::uint64_t>(pageSize) : 0);
    std::uint64_t peak = g_commitPeak.load();
    // A failed exchange reloads peak, so the loop ends once this reading is stored or another
    // thread has stored one at least as large. On success peak keeps the old value, hence the max
    // below: with 100 stored, a reading of 150 gives 150 and a reading of 80 gives 100.
    while (result->commitTotal > peak &&
           !g_commitPeak.compare_exchange_weak(peak, result->commitTotal)) {
    }
    result->commitPeak = std::max(peak, result->commitTotal);
}

void ProcMemoryUtil::readProcessMemoryCounters(ProcessMemoryCounters *result)
{
    *result = ProcessMemoryCounters();
    // The two files are read one after the other, so the sizes and the fault count are not from
    // the same instant.
    parseProcessStatus(result, readFile("/proc/self/status"));
    parseProcessStat(result, readFile("/proc/self/stat"));
}

void ProcMemoryUtil::parseMeminfo(PerformanceInformation *result,
                                   std::string_view        text,
                                   std::uint64_t           pageSize)
{
    result->pageSize = pageSize;
    if (pageSize == 0) {
        return;  // no page to count in
    }
    const struct {
        const char    *key;
        std::uint64_t *pages;
    } fields[] = {
        {"Committed_AS", &result->commitTotal},
        {"CommitLimit", &result->commitLimit},
        {"MemTotal", &result->physicalTotal},
        {"MemAvailable", &result->physicalAvailable},
        {"Cached", &result->systemCache},
        {"SReclaimable", &result->kernelPaged},
        {"SUnreclaim", &result->kernelNonpaged},
    };
    // The kernel's own memory: its slab, its stacks and its page tables.
    const char *const kernelParts[] = {"Slab", "KernelStack", "PageTables"};
    std::uint64_t     kernelBytes[3] = {0, 0, 0};
    forEachLine(text, [&](std::string_view line) {
        for (const auto &field : fields) {
            std::uint64_t bytes = 0;
            // Pages are rounded down: with 4096-byte pages, "MemTotal: 8000 kB" becomes 2000.
            if (fieldOf(line, field.key, &bytes)) {
                *field.pages = bytes / pageSize;
            }
        }
        for (int i = 0; i < 3; ++i) {
            fieldOf(line, kernelParts[i], &kernelBytes[i]);
        }
    });
    // Summing bytes before dividing rounds only once: three parts of 6 kB make 4 pages of 4096
    // bytes, where dividing each first would give 3.
    result->kernelTotal = (kernelBytes[0] + kernelBytes[1] + kernelBytes[2]) / pageSize;
    // The free commit is printed as limit - total: never let it wrap.
    if (result->commitTotal > result->commitLimit) {
        // Linux can commit more than CommitLimit under its default overcommit policy. Raising the
        // limit keeps the measured total, from which the peak is taken.
        result->commitLimit = result->commitTotal;
    }
}

void ProcMemoryUtil::parseProcessStatus(ProcessMemoryCounters *result, std::string_view text)
{
    const struct {
        const char    *key;
        std::uint64_t *bytes;
    } fields[] = {
        {"VmRSS", &result->workingSetSize},
        {"VmHWM", &result->peakWorkingSetSize},
        {"VmSize", &result->pagefileUsage},
        {"VmPeak", &result->peakPagefileUsage},
    };
    forEachLine(text, [&](std::string_view line) {
        for (const auto &field : fields) {
            fieldOf(line, field.key, field.bytes);
        }
    });
}

void ProcMemoryUtil::parseProcessStat(ProcessMemoryCounters *result, std::string_view text)
{
    // The command name (field 2) may hold blanks and parentheses: the
    // fields that follow start after its last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) {
        return;
    }
    std::string_view rest = text.substr(close + 1);
    // After ')': state (3), ppid, pgrp, session, tty, tpgid, flags (9),
    // minflt (10), cminflt, majflt (12).
    std::uint64_t minor = 0;
    std::uint64_t major = 0;
    int           field = 2;
    // field is the number of the last token read, so the first one after ')' becomes 3. For "S 1 1
    // 1 0 -1 4194304 250 0 3" field 10 is 250 and field 12 is 3, giving 253 faults.
    while (!rest.empty() && field < 12) {
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        const std::size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view token = rest.substr(0, end);
        rest.remove_prefix(end);
        ++field;
        // Only these two must be digits; the state letter or a tpgid of -1 is passed over unread.
        if (field == 10 || field == 12) {
            std::uint64_t value = 0;
            for (char c : token) {
                if (c < '0' || c > '9') {
                    return;  // malformed: keep what was there
                }
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
            }
            (field == 10 ? minor : major) = value;
        }
    }
    // Text that ends before field 12 leaves pageFaultCount as it was, not a partial sum.
    if (field == 12) {
        result->pageFaultCount = minor + major;
    }
}

}  // namespace vibu
