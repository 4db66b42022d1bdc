/*
 * Reads a process's figures and name from /proc, keeping no state between calls. Each read copies
 * the file's text into a stack buffer through readSmallFile and closes the file again.
 * ProcStat::read passes that text, the system's tick rate and its page size to parseStatLine,
 * which does no I/O of its own and so also works on fixed text. Start times and secondsSinceBoot
 * both count from boot, so subtracting one from the other gives a process's age.
 */
#include <kofb_procstat.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <ctime>

namespace kofb {
namespace {

// Reads a small /proc file whole into `buffer`; its length or -1.
int readSmallFile(const char *path, char *buffer, std::size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    std::size_t held = 0;
    // One read() may return less than was asked for, so the loop runs until the end of the file or
    // a full buffer. A longer file is cut at `size` without an error. No terminating zero is
    // written, so callers must go by the returned length.
    while (held < size) {
        const ssize_t n = ::read(fd, buffer + held, size - held);
        if (n < 0) {
            ::close(fd);
            return -1;
        }
        if (n == 0) {
            break;
        }
        held += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return static_cast<int>(held);
}

// The next blank-separated field of `*rest`; empty at the end.
std::string_view nextField(std::string_view *rest)
{
    std::size_t begin = rest->find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        *rest = std::string_view();
        return std::string_view();
    }
    // Only ' ' separates fields; a line end would stay inside the last one. `*rest` is left at the
    // blank after the field, which the next call skips.
    std::size_t end = rest->find(' ', begin);
    if (end == std::string_view::npos) {
        end = rest->size();
    }
    const std::string_view field = rest->substr(begin, end - begin);
    *rest                        = rest->substr(end);
    return field;
}

template <class INTEGER>
bool toInteger(INTEGER *value, std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    // Overflow shows up in `ec`. The pointer test refuses trailing characters: for "1x0" the
    // conversion stops after "1" and succeeds, but does not reach the end.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

int ProcStat::parseStatLine(ProcStat        *result,
                            std::string_view line,
                            long             ticksPerSecond,
                            long             pageSize)
{
    // "pid (name) state ppid ...": fields from 3 (state) on follow the
    // name's closing parenthesis.
    const std::size_t close = line.rfind(')');
    // Without any '(' find() gives npos, which is greater than `close`, so that line is refused
    // too. The tick rate is a divisor below and must be positive.
    if (close == std::string_view::npos || line.find('(') > close || ticksPerSecond <= 0) {
        return -1;
    }
    std::string_view rest = line.substr(close + 1);
    if (!rest.empty() && rest.back() == '\n') {
        rest.remove_suffix(1);
    }
    // Field numbers as proc(5) counts them; the name is field 2.
    std::string_view fields[23];
    // Field 3 goes to slot 1 and field 24 to slot 22; slot 0 stays empty. Later fields are
    // ignored, and an empty field means the line ended early.
    for (int i = 3; i <= 24; ++i) {
        fields[i - 2] = nextField(&rest);
        if (fields[i - 2].empty()) {
            return -1;
        }
    }
    // All numbers are converted into locals first, so a bad field leaves `*result` untouched.
    std::uint64_t minflt, majflt, utime, stime, starttime, vsize;
    std::int64_t  threads, rss;
    if (!toInteger(&minflt, fields[10 - 2]) || !toInteger(&majflt, fields[12 - 2]) ||
        !toInteger(&utime, fields[14 - 2]) || !toInteger(&stime, fields[15 - 2]) ||
        !toInteger(&threads, fields[20 - 2]) || !toInteger(&starttime, fields[22 - 2]) ||
        !toInteger(&vsize, fields[23 - 2]) || !toInteger(&rss, fields[24 - 2])) {
        return -1;
    }
    const double ticks       = static_cast<double>(ticksPerSecond);
    result->d_userSeconds    = static_cast<double>(utime) / ticks;
    result->d_systemSeconds  = static_cast<double>(stime) / ticks;
    result->d_startSeconds   = static_cast<double>(starttime) / ticks;
    result->d_numThreads     = threads;
    result->d_virtualBytes   = vsize;
    // `rss` counts pages and is signed: zero or less gives 0 instead of wrapping to a huge
    // unsigned size. 300 pages of 4096 bytes give 1228800.
    result->d_residentBytes  = rss > 0 ? static_cast<std::uint64_t>(rss) *
                                            static_cast<std::uint64_t>(pageSize)
                                      : 0;
    result->d_pageFaults     = minflt + majflt;
    return 0;
}

int ProcStat::read(ProcStat *result, int pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    char      buffer[4096];
    const int length = readSmallFile(path, buffer, sizeof buffer);
    if (length <= 0) {
        return -1;
    }
    return parseStatLine(result, std::string_view(buffer, static_cast<std::size_t>(length)),
                         sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE));
}

int ProcStat::readName(std::string *name, int pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
    char      buffer[256];
    const int length = readSmallFile(path, buffer, sizeof buffer);
    // An empty file fails here too, since back() below needs at least one character.
    if (length <= 0) {
        return -1;
    }
    std::string_view text(buffer, static_cast<std::size_t>(length));
    if (text.back() == '\n') {
        text.remove_suffix(1);
    }
    // "a.b.c" becomes "a.b", and a name whose only dot comes first becomes empty.
    const std::size_t dot = text.rfind('.');
    name->assign(dot == std::string_view::npos ? text : text.substr(0, dot));
    return 0;
}

double ProcStat::secondsSinceBoot()
{
    // This clock also counts time spent suspended, which CLOCK_MONOTONIC leaves out on Linux.
    timespec now;
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace kofb
