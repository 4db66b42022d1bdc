/*
 * Formats the error log's text into a buffer the caller owns, as a preamble (exception, time,
 * image, host) and details (memory, modules, registers, stack). Each part comes in two forms: one
 * for a client, whose exception record and context arrive as raw bytes in the 32-bit layout, and
 * one for native exception pointers. The preambles differ in their first two lines and share the
 * rest; the client's details are put together here, while the native ones are left to the global
 * crash utility. Writers return the length they added, and callers advance the buffer and shrink
 * the room by it, so a return value must stay within the size passed in. The host version is the
 * one piece of state kept between calls.
 */
#include <kvocrashmon/vibc/vibc_errorlogreport.h>

#include <vibc_crashutil.h>
#include <vibu_fileinfoutil.h>

#include <vibu_memoryregionwalker.h>

#include <windbghelp_dbghelp.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>
#include <winbase_processmemory.h>
#include <winbase_process.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvocrashmon {
namespace vibc {

namespace {

// Inside this namespace a plain `vibc::` finds kvocrashmon::vibc, so the leading `::` is what
// selects the other, global class.
typedef ::vibc::CrashUtil SorvelCrashUtil;

constexpr int k_IMAGE_NAME_BYTES = 260;

// Filled by the first preamble that finds it empty and reused afterwards; an empty result is not
// remembered, so the next preamble asks again.
char g_hostVersion[SorvelCrashUtil::k_HOST_VERSION_SIZE];  // read by the first report

// Copies the bytes because an offset into a byte array promises no alignment for a direct 32-bit
// load.
std::uint32_t wordAt(const unsigned char *at)
{
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);  // the host is little-endian, as the layouts
    return value;
}

// Compares handle values only: a different handle counts as foreign even if it refers to this
// process, and is then resolved through its process id.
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
    // readlink does not terminate its result, so one byte stays free for the NUL stored at
    // `length` below.
    const ssize_t length = ::readlink(link, image, sizeof image - 1);
    if (length < 0) {
        image[0] = '\0';
        // errno is translated to a Windows error code, so this number reads like the GetLastError
        // one in the stack message.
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
    // ctime_r yields 24 characters, a newline and a NUL; the precision of 24 drops the newline so
    // that the full stop can follow directly.
    if (::ctime_r(&nowTime, when)) {
        n += SorvelCrashUtil::print(buffer + n, size - n, "When:        %.24s.\n", when);
    }

    char image[k_IMAGE_NAME_BYTES];
    n += imageName(buffer + n, size - n, process, image);
    if (image[0]) {
        // Both start out empty, so when stat fails the three lines below are still written, with
        // day 0 and blank texts.
        char        date[::vibu::FileInfoUtil::k_DATE_SIZE] = "";
        char        time[::vibu::FileInfoUtil::k_TIME_SIZE] = "";
        struct stat status;
        if (0 == ::stat(image, &status)) {
            ::vibu::FileInfoUtil::formatLinkTime(date, time, static_cast<std::uint32_t>(status.st_mtime));
        }
        // The offsets fit a date laid out as "Mar 07 2024": the day starts at 4 and the last two
        // year digits at 9, which prints as "07 Mar 24". atoi also accepts a day padded with a
        // blank.
        const int   day  = date[0] ? std::atoi(date + 4) : 0;
        const char *year = date[0] ? date + 9 : "";
        // The three lines show one and the same stamp, the image file's modification time.
        for (const char *format : {"Version:     %.02d %.3s %.2s  %s\n", "Package:     %.02d %.3s %.2s  %s\n",
                                   "Build:       %.02d %.3s %.2s  %s\n"}) {
            n += SorvelCrashUtil::print(buffer + n, size - n, format, day, date, year, time);
        }
    }

    int days = 0, hours = 0, minutes = 0, seconds = 0;
    SorvelCrashUtil::systemUpTime(&days, &hours, &minutes, &seconds);
    n += SorvelCrashUtil::print(buffer + n, size - n, "System up:   %d day(s) %d hour(s) %d minute(s)\n", days,
                                hours, minutes);
    // The same instant as the "When" line, which is in local time, but as seconds since the epoch;
    // the fraction is fixed at 0.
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
    // Padded to eight hex digits: process 1234 appears as 0x000004d2.
    n += SorvelCrashUtil::print(buffer + n, size - n, "PID:         0x%8.8x\n", pid);
    return n;
}

// The kB figure of `key` ("VmRSS:") in a /proc status text, or -1.
long long statusKilobytes(const char *status, const char *key)
{
    const char *found = std::strstr(status, key);
    // strtoll skips the blanks after the key and stops at the unit, so "VmRSS:   5120 kB" gives
    // 5120. The -1 for a missing key cannot be confused with a real size of 0.
    return found ? std::strtoll(found + std::strlen(key), nullptr, 10) : -1;
}

unsigned long long megabytes(std::uint64_t bytes)
{
    // Rounds down, so anything below 1 MiB shows as 0. For example 5120 kB, shifted left by 10 to
    // 5242880 bytes, comes out as 5.
    return static_cast<unsigned long long>(bytes >> 20);
}

// The memory counters and region totals of process `pid`.
int writeMemory(char *buffer, int size, unsigned pid)
{
    int  n = 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/status", pid);
    char      status[8192];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t length = ::read(fd, status, sizeof status - 1);
        ::close(fd);
        // Terminates the text for strstr. A failed or empty read leaves an empty text, both
        // lookups then give -1, and the two lines are left out.
        status[length > 0 ? length : 0] = '\0';
        const long long privateKb  = statusKilobytes(status, "VmData:");
        const long long residentKb = statusKilobytes(status, "VmRSS:");
        // Both lines are written or neither, so the log never shows half of the pair.
        if (privateKb >= 0 && residentKb >= 0) {
            n += SorvelCrashUtil::print(buffer + n, size - n, "Private Bytes:     %lluMb\n",
                                        megabytes(static_cast<std::uint64_t>(privateKb) << 10));
            n += SorvelCrashUtil::print(buffer + n, size - n, "Working Set:       %lluMb\n",
                                        megabytes(static_cast<std::uint64_t>(residentKb) << 10));
        }
    }
    std::snprintf(path, sizeof path, "/proc/%u/maps", pid);
    ::vibu::MemoryRegionWalker::Totals totals;
    ::vibu::MemoryRegionWalker::totals(&totals, path);  // all 0 when unreadable
    // Sums are formed in bytes and rounded only when printed, so the lines need not add up: 1.5
    // MiB committed and 1.5 MiB reserved show as 1 and 1, but as 3 used.
    struct Line {
        const char   *format;
        std::uint64_t value;
    } const lines[] = {
        {"Virtual Used:      %lluMb\n", totals.committed + totals.reserved},
        {"Virtual Reserved:  %lluMb\n", totals.reserved},
        {"Virtual Committed: %lluMb\n", totals.committed},
        {"Virtual Free:      %lluMb\n", totals.free},
        {"Virtual Total:     %lluMb\n", totals.committed + totals.reserved + totals.free},
        {"Largest Virtual Free Block: %lluMb\n", totals.largestFree},
    };
    for (const Line &line : lines) {
        n += SorvelCrashUtil::print(buffer + n, size - n, line.format, megabytes(line.value));
    }
    // A count, not a size, so it stays out of the table, whose values all pass through
    // `megabytes`.
    n += SorvelCrashUtil::print(buffer + n, size - n, "Total Free Block Count:     %llu\n",
                                static_cast<unsigned long long>(totals.freeBlocks));
    return n;
}

// The symbol engine's set-up and clean-up, from the library the engine's
// loader keeps loaded.
struct SymbolCalls {
    SymInitializeFn initialize = nullptr;
    SymCleanupFn    cleanup    = nullptr;
};

// Succeeds only with both functions found; on false the pointers may be null or half filled and
// must not be called.
bool symbolCalls(SymbolCalls *calls)
{
    if (!SorvelCrashUtil::loadSymbolEngine()) {
        return false;
    }
    // GetModuleHandleA finds only a module that is already loaded, hence the load above; it takes
    // no reference, so there is nothing to free.
    HMODULE imagehlp = GetModuleHandleA("imagehlp.dll");
    if (!imagehlp) {
        return false;
    }
    calls->initialize = reinterpret_cast<SymInitializeFn>(GetProcAddress(imagehlp, "SymInitialize"));
    calls->cleanup    = reinterpret_cast<SymCleanupFn>(GetProcAddress(imagehlp, "SymCleanup"));
    return calls->initialize && calls->cleanup;
}

// Ends with a newline and is printed with another, which leaves a blank line after the column
// titles.
const char k_STACK_HEADING[] = "*----> Stack Back Trace <----*\n"
                               "Address  Disp     Param#1  Param#2  Param#3  Param#4  Name\n";

}  // namespace

int ErrorLogReport::writeErrorLogPreamble(char *buffer, int size, HANDLE process, const ClientException &exception)
{
    SorvelCrashUtil::loadSymbolEngine();  // for the details; not consulted here
    // The record and context are read at fixed offsets, so both must point to complete 32-bit
    // structures; 188 is the same slot the register dump prints as cs.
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
    // Both inner pointers are followed unchecked, so the caller must supply a context as well as a
    // record.
    const CONTEXT          &context = *pointers->ContextRecord;
    const EXCEPTION_RECORD &record  = *pointers->ExceptionRecord;
    int                     n       = 0;
    // The address is a native pointer here, hence %p in place of the client form's eight hex
    // digits.
    n += SorvelCrashUtil::print(buffer + n, size - n, "Application exception occurred at: %04X:%p.\n",
                                static_cast<unsigned>(context.SegCs), record.ExceptionAddress);
    n += SorvelCrashUtil::print(buffer + n, size - n, "Exception number: %X (%s).\n",
                                static_cast<unsigned>(record.ExceptionCode),
                                SorvelCrashUtil::exceptionName(record.ExceptionCode));
    return n + writeRest(buffer + n, size - n, process);
}

int ErrorLogReport::writeErrorLogDetails(char *buffer, int size, HANDLE process, const ClientException &exception)
{
    const unsigned pid = isOwnProcess(process) ? static_cast<unsigned>(::getpid())
                                               : static_cast<unsigned>(winbase::ProcessUtil::processId(process));
    // Memory, modules and registers need no symbol engine and come first, so they are in the log
    // even if the set-up below fails.
    int n = writeMemory(buffer, size, pid);
    n += generateModuleReport(buffer + n, size - n, pid);
    n += formatRegisters32(buffer + n, size - n, exception.context);
    SymbolCalls calls;
    if (symbolCalls(&calls)) {
        // Ends any symbol session still open for this handle, since SymInitialize expects a handle
        // that is not already initialized.
        calls.cleanup(process);
        if (calls.initialize(process, nullptr, FALSE)) {
            // A 32-bit stack has no walker here: the heading, then the raw
            // bytes.
            n += SorvelCrashUtil::print(buffer + n, size - n, "%s\n", k_STACK_HEADING);
            n += formatRawStack32(buffer + n, size - n, process, exception.context);
            calls.cleanup(process);
            return n;
        }
        // Reached only when initialization failed; the success path cleaned up and returned above.
        calls.cleanup(process);
    }
    // Shared by both failures, an engine that could not be loaded and one that would not
    // initialize. The raw stack is not written in either case.
    return n + SorvelCrashUtil::print(buffer + n, size - n, "Unable to initialize symbol engine\n");
}

int ErrorLogReport::writeErrorLogDetails(char *buffer, int size, HANDLE, const EXCEPTION_POINTERS *pointers)
{
    // The cast only satisfies the parameter type of `formatBody`, which takes a non-const pointer.
    return SorvelCrashUtil::formatBody(buffer, size, const_cast<EXCEPTION_POINTERS *>(pointers));
}

int ErrorLogReport::generateModuleReport(char *buffer, int size, unsigned long processId)
{
    // The rows are Sorvel's; only the line of an unreadable first module
    // differs: here it ends with its own newline.
    return SorvelCrashUtil::generateModuleReport(buffer, size, processId, true);
}

int ErrorLogReport::formatRegisters32(char *buffer, int size, const unsigned char *context)
{
    // Widens to unsigned long because the formats below use %lx.
    auto        reg   = [context](int offset) { return static_cast<unsigned long>(wordAt(context + offset)); };
    const DWORD flags = wordAt(context + 192);
    struct Word {
        int         bit;
        const char *set;
        const char *clear;
    };
    // The order is the print order: entry i fills the i-th %s of the eip line, so table, loop
    // bound and format must change together. With flags 0x202, bit 9 is set and the fifth word is
    // "ei"; bit 6 is clear and the seventh is "nz". Set and clear texts have equal width, blanks
    // included, which keeps the columns aligned.
    static const Word k_WORDS[] = {
        {20, "vip", "   "}, {19, "vif", "   "}, {11, "ov", "nv"}, {10, "dn", "up"}, {9, "ei", "di"},
        {7, "ng", "pl"},    {6, "zr", "nz"},    {4, "ac", "na"},  {2, "po", "pe"},  {0, "cy", "nc"},
    };
    const char *w[10];
    for (int i = 0; i < 10; ++i) {
        w[i] = (flags >> k_WORDS[i].bit) & 1 ? k_WORDS[i].set : k_WORDS[i].clear;
    }
    int n = 0;
    n += SorvelCrashUtil::print(buffer + n, size - n,
                                "eax=%08lx ebx=%08lx ecx=%08lx edx=%08lx esi=%08lx edi=%08lx\n", reg(176),
                                reg(164), reg(172), reg(168), reg(160), reg(156));
    // iopl is the two-bit field at bits 12 and 13, so it fits one digit: flags 0x3202 give 3.
    n += SorvelCrashUtil::print(buffer + n, size - n,
                                "eip=%08lx esp=%08lx ebp=%08lx iopl=%1lx %s %s %s %s %s %s %s %s %s %s\n",
                                reg(184), reg(196), reg(180), static_cast<unsigned long>((flags >> 12) & 3), w[0],
                                w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]);
    n += SorvelCrashUtil::print(buffer + n, size - n,
                                "cs=%04lx  ss=%04lx  ds=%04lx  es=%04lx  fs=%04lx  gs=%04lx             "
                                "efl=%08lx\n",
                                reg(188), reg(200), reg(152), reg(148), reg(144), reg(140),
                                static_cast<unsigned long>(flags));
    return n;
}

int ErrorLogReport::formatRawStack32(char *buffer, int size, HANDLE process, const unsigned char *context)
{
    const std::uint32_t stack = wordAt(context + 196);
    unsigned char       bytes[1024];
    // The 32-bit stack address goes through uintptr_t and is thus zero-extended, which keeps
    // addresses above 2 GiB correct. On failure the function returns before `bytes`, which is not
    // initialized, is looked at.
    if (!ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(stack)), bytes,
                           sizeof bytes, nullptr)) {
        return SorvelCrashUtil::print(buffer, size, "\nFailed to read stack: %d\n",
                                      static_cast<int>(GetLastError()));
    }
    int n = SorvelCrashUtil::print(buffer, size, "\n*----> Raw Stack Dump <----*\n");
    for (int line = 0; line < 20; ++line) {
        const unsigned char *b = bytes + line * 16;
        char                 shown[17];
        for (int i = 0; i < 16; ++i) {
            // The bytes are unsigned, as isprint requires. Dots for the rest keep the text column
            // 16 wide and control characters out of the log.
            shown[i] = std::isprint(b[i]) ? static_cast<char>(b[i]) : '.';
        }
        shown[16] = '\0';
        n += SorvelCrashUtil::print(buffer + n, size - n,
                                    "%08x  %02x %02x %02x %02x %02x %02x %02x %02x - %02x %02x %02x %02x %02x "
                                    "%02x %02x %02x  %s\n",
                                    static_cast<unsigned>(stack + line * 16), b[0], b[1], b[2], b[3], b[4], b[5],
                                    b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15], shown);
    }
    return n;
}

// Points into the static buffer, so the caller must not free it; the text is empty until a
// preamble has been written.
const char *ErrorLogReport::hostVersion()
{
    return g_hostVersion;
}

}  // namespace vibc
}  // namespace kvocrashmon
