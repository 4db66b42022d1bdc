/*
 * Tests a crash reporter from the outside: the static functions of vibc::CrashUtil are called and
 * their text, files and return codes compared with expected values. The first tests format single
 * sections of a report into buffers of their own; later ones let the reporter write logs and dumps
 * into a TemporaryDirectory and read them back with readFile. Tests of real crashes fork, so that
 * the child faults while the parent lives on to inspect what it left behind. The reporter's
 * settings belong to the whole process: paths follow the latest call of initialize, and a callback
 * stays registered until it is removed, so the tests that write reports set the directory first
 * and take back what they registered.
 */
#include <vibc_crashutil.h>

#include <windbghelp_exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <elf.h>
#include <regex.h>
#include <fcntl.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
// Without the crash-report thread the faulting thread writes its own report
// from the signal handler, allocating as it goes: that fallback is the design
// (a report is worth the risk), so the thread sanitizer is told not to flag
// it.  The crash tests crash in forked children, which start the report
// thread after the fork: allowed too.
extern "C" const char *__tsan_default_options()
{
    return "report_signal_unsafe=0:die_after_fork=0";
}
#endif

namespace {

typedef vibc::CrashUtil Crash;

// Whether `pattern`, a POSIX extended regular expression, matches somewhere
// in `text`.  The C library's matcher rather than std::regex: instantiating
// that template engine cost seconds of every compile of this file.
bool containsMatch(const std::string &text, const char *pattern)
{
    regex_t   compiled;
    const int rc = ::regcomp(&compiled, pattern, REG_EXTENDED | REG_NOSUB);
    EXPECT_EQ(0, rc) << "not a valid pattern: " << pattern;
    // EXPECT_EQ records the failure but carries on, so this return is what keeps regexec and
    // regfree away from an expression that was never compiled.
    if (0 != rc) {
        return false;
    }
    regmatch_t whole;   // the text's bounds: it may hold null bytes
    whole.rm_so = 0;
    whole.rm_eo = static_cast<regoff_t>(text.size());
    // With REG_STARTEND the matcher takes the range to search from `whole` instead of stopping at
    // the first null byte; REG_NOSUB only means that no match positions come back in it.
    const bool matched = 0 == ::regexec(&compiled, text.data(), 1, &whole, REG_STARTEND);
    ::regfree(&compiled);
    return matched;
}

// Reads in binary, so null bytes survive. A file that cannot be opened yields an empty string
// rather than an error; a test sees a missing report as text in which nothing is found.
std::string readFile(const std::string &path)
{
    std::ifstream      in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates or replaces the file. A `modified` of 0 leaves the times as the write set them; any
// other value becomes the modification time, with the access time 10 s earlier.
void writeFile(const std::string &path, const std::string &text,
               time_t modified = 0)
{
    // The stream is a temporary, flushed and closed at the end of this statement. The times must
    // be set after that, since a later flush would move the modification time to the present
    // again.
    std::ofstream(path, std::ios::binary) << text;
    if (modified) {
        const struct timespec times[2] = {{modified - 10, 0}, {modified, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

bool exists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Waits until the kernel has let go of thread `tid` of this process, which
// a join does not wait for: the join returns once the thread has left its
// own code, but the thread stays listed (and can be opened and signalled,
// never to answer) until it has finished exiting.  False after 10 s.
bool threadIsGone(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (exists(path)) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        // Gives the processor away between looks, as the exiting thread may need it to finish.
        std::this_thread::yield();
    }
    return true;
}

// Whole seconds since the epoch, or 0 when the file cannot be examined; the tests therefore
// compare with times far from 0.
time_t modifiedTime(const std::string &path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_mtime : 0;
}

// A fresh directory, removed with its files at the end.
class TemporaryDirectory {
  public:
    TemporaryDirectory()
    {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char path[] = "/tmp/vibc_crashXXXXXX";
        d_path      = ::mkdtemp(path);
    }
    // A forked child that leaves through _exit runs no destructors, so the directory outlives it
    // and is removed by the parent, after the child's files have been read.
    ~TemporaryDirectory()
    {
        std::string command = "rm -rf '" + d_path + "'";
        int         ignored = std::system(command.c_str());
        (void)ignored;
    }
    // Only joins the names; whether the file exists is up to the caller.
    std::string file(const std::string &name) const
    {
        return d_path + "/" + name;
    }
    const std::string &path() const { return d_path; }

  private:
    std::string d_path;
};

// Path of a numbered backup of quintarerr.log, with the number padded to two digits: 3 gives
// quintarerr03.log in `dir`.
std::string numbered(const TemporaryDirectory &dir, int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "quintarerr%02d.log", n);
    return dir.file(name);
}

// ---- text

TEST(CrashUtilTest, ExceptionNamesFollowTheTable)
{
    // Besides the known codes, the last three rows pin the fallback: 0, an unlisted neighbour of
    // listed codes and a code from a quite different range share one text.
    const struct {
        unsigned long code;
        const char   *name;
    } cases[] = {
        {0x80000001, "guard page violation"},
        {0x80000002, "datatype_misaligment"},
        {0x80000003, "breakpoint"},
        {0x80000004, "single step"},
        {0xC0000005, "access_violation"},
        {0xC0000006, "in page error"},
        {0xC0000008, "invalid handle"},
        {0xC000001D, "illegal instruction"},
        {0xC0000025, "noncontinuable exception"},
        {0xC0000026, "invalid disposition"},
        {0xC000008C, "array bounds exceeded"},
        {0xC000008D, "float denormal operand"},
        {0xC000008E, "float divide by zero"},
        {0xC000008F, "float inexact result"},
        {0xC0000090, "float invalid operation"},
        {0xC0000091, "float overflow"},
        {0xC0000092, "float stack check"},
        {0xC0000093, "float underflow"},
        {0xC0000094, "integer divide by zero"},
        {0xC0000095, "integer overflow"},
        {0xC0000096, "privileged instruction"},
        {0xC00000FD, "stack overflow"},
        {0, "invalid exception"},
        {0xC0000007, "invalid exception"},
        {0xE06D7363, "invalid exception"},
    };
    for (const auto &c : cases) {
        // Compares the characters, not the pointers. The code is streamed in hexadecimal, so that
        // a failure can be looked up in the table above.
        EXPECT_STREQ(c.name, Crash::exceptionName(c.code)) << std::hex
                                                           << c.code;
    }
}

TEST(CrashUtilTest, CompareVersionsComparesDigitRunsAsNumbers)
{
    // The result is exactly -1, 0 or 1. Runs are compared as numbers, so 10 is above 9 and 007
    // equals 7. A missing run counts as 0, which makes 6.1.0 equal to 6.1 but 6.3.9600 less than
    // 6.3.9600.17415. Reading ends where no digit follows: in "1..2" the 2 is never reached, and
    // "abc" counts as 0.
    const struct {
        const char *left;
        const char *right;
        int         result;
    } cases[] = {
        {"6.12", "6.1", 1},        {"6.1", "6.12", -1},
        {"6.1.0", "6.1", 0},       {"10.0", "10", 0},
        {"10", "9", 1},            {"2", "10", -1},
        {"", "", 0},               {"", "0", 0},
        {"1.2.3", "1.2.4", -1},    {"1.a", "1", 0},   // "." then no digit
        {"1..2", "1", 0},          {"6.3.9600", "6.3.9600.17415", -1},
        {"abc", "0", 0},           {"007", "7", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, Crash::compareVersions(c.left, c.right))
            << '"' << c.left << "\" vs \"" << c.right << '"';
    }
}

TEST(CrashUtilTest, PrintIsBoundedAndKeepsTheTextBeforeAnOverflow)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // A capacity of 5 leaves room for four characters and the terminating null, and the result
    // counts the characters kept, not the eight that were asked for.
    EXPECT_EQ(4, Crash::print(buffer, 5, "%s", "abcdefgh"));
    EXPECT_STREQ("abcd", buffer);
    // The first byte past the capacity still holds its fill value, so nothing was written there.
    EXPECT_EQ('x', buffer[5]);
    // Capacity 0 has no room even for the null and capacity 1 has room for nothing else; both
    // return 0, and the second leaves an empty string.
    EXPECT_EQ(0, Crash::print(buffer, 0, "%s", "abc"));
    EXPECT_EQ(0, Crash::print(buffer, 1, "%s", "abc"));
    EXPECT_STREQ("", buffer);

    // A section cut by the end of the buffer is the start of the whole one.
    CONTEXT context{};
    context.EFlags = 0x246;
    char whole[1024];
    const int full = Crash::formatRegisters(whole, sizeof whole, context);
    // The result excludes the null. So a capacity of `full` loses the last character and returns
    // full - 1, while full + 1 is the smallest that holds the whole section.
    for (int capacity : {1, 10, 100, 250, full, full + 1}) {
        // Sized to exactly the capacity, so that a byte written too far falls outside the vector
        // instead of into unused room.
        std::vector<char> part(capacity);
        const int n = Crash::formatRegisters(part.data(), capacity, context);
        EXPECT_EQ(std::min(full, capacity - 1), n) << capacity;
        EXPECT_EQ(std::string(whole, n), std::string(part.data(), n))
            << capacity;
    }
}

TEST(CrashUtilTest, RegistersInThreeLinesWithTheTenFlagWords)
{
    CONTEXT context{};
    context.Rax    = 0x1;
    context.Rbx    = 0xffffffffffffffffULL;
    context.R15    = 0xabc;
    context.Rip    = 0x401000;
    context.Rsp    = 0x7ffc0000;
    context.Rbp    = 0x7ffc0040;
    context.SegCs  = 0x33;
    context.SegSs  = 0x2b;
    // 0x246 is 0x200 + 0x40 + 0x4 + 0x2: interrupts enabled, zero and parity, plus a reserved bit
    // that has no word. Hence ei, zr and pe in the expected line, and the words for a clear flag
    // in the other places.
    context.EFlags = 0x246;
    char text[1024];
    Crash::formatRegisters(text, sizeof text, context);
    EXPECT_EQ(
        "rax=0000000000000001 rbx=ffffffffffffffff rcx=0000000000000000 "
        "rdx=0000000000000000 rsi=0000000000000000 rdi=0000000000000000 "
        "r8=0000000000000000 r9=0000000000000000 r10=0000000000000000 "
        "r11=0000000000000000 r12=0000000000000000 r13=0000000000000000 "
        "r14=0000000000000000 r15=0000000000000abc\n"
        "rip=0000000000401000 rsp=000000007ffc0000 rbp=000000007ffc0040 "
        "iopl=0         nv up ei pl zr na pe nc\n"
        "cs=0033  ss=002b  ds=0000  es=0000  fs=0000  gs=0000             "
        "efl=00000246\n",
        std::string(text));

    // Every flag set, and the I/O privilege level 3.
    context.EFlags = (1 << 20) | (1 << 19) | (3 << 12) | (1 << 11) |
                     (1 << 10) | (1 << 9) | (1 << 7) | (1 << 6) | (1 << 4) |
                     (1 << 2) | 1;
    // The words run from the highest bit to the lowest: bit 20 gives vip, bit 19 vif, and so on
    // down to bit 0, which gives cy. Bits 12 and 13 together are the privilege level, 3 << 12
    // being the largest.
    Crash::formatRegisters(text, sizeof text, context);
    EXPECT_NE(nullptr,
              std::strstr(text, "iopl=3 vip vif ov dn ei ng zr ac pe cy\n"))
        << text;
    // With no bit set, eight of the words change to their counterpart for a clear flag. vip and
    // vif have none: their places stay blank, which keeps the later words in the same columns.
    context.EFlags = 0;
    Crash::formatRegisters(text, sizeof text, context);
    EXPECT_NE(nullptr,
              std::strstr(text, "iopl=0         nv up di pl nz na po nc\n"))
        << text;
}

// The expected line for one frame, without its newline. The fixed values 0x10 and 1 to 4 are those
// that the `frame` lambda of the next test stores, so the two must be changed together. A null
// name stands for a frame without a symbol.
std::string frameLine(std::uintptr_t pc, const char *name)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "%016lx %016lx %016lx %016lx %016lx %016lx %s",
                  static_cast<unsigned long>(pc), 0x10ul, 0x1ul, 0x2ul, 0x3ul,
                  0x4ul, name ? name : "<nosymbols>");
    return line;
}

TEST(CrashUtilTest, RepeatedFramesAreWrittenOnceWithTheirCount)
{
    auto frame = [](std::uintptr_t pc, const char *name) {
        return Crash::Frame{pc, 0x10, {1, 2, 3, 4}, name};
    };
    const std::string a = frameLine(0xa, "f"), b = frameLine(0xb, nullptr),
                      z = frameLine(0, "zero");
    // The first frame of a run is written in full and the others are only counted; the count
    // appears when a different frame follows. Three times a and then b gives a's line ending in
    // "(2)", then b's. A run that reaches the end of the list has no such follower and shows no
    // count. No frames at all still give one newline.
    const struct {
        const char                *name;
        std::vector<Crash::Frame>  frames;
        std::string                text;
    } cases[] = {
        {"none", {}, "\n"},
        {"one", {frame(0xa, "f")}, a + "\n"},
        {"three times a, then b",
         {frame(0xa, "f"), frame(0xa, "f"), frame(0xa, "f"),
          frame(0xb, nullptr)},
         a + "(2)\n" + b + "\n"},
        {"a run at the end is not counted",
         {frame(0xa, "f"), frame(0xb, nullptr), frame(0xb, nullptr)},
         a + "\n" + b + "\n"},
        {"zero is never a repeat",
         {frame(0, "zero"), frame(0, "zero")},
         z + "\n" + z + "\n"},
    };
    for (const auto &c : cases) {
        std::vector<char> text(4096);
        const int n = Crash::formatFrames(text.data(), int(text.size()),
                                          c.frames.data(),
                                          int(c.frames.size()));
        EXPECT_EQ(c.text, std::string(text.data(), n)) << c.name;
    }

    // At most 2,048 frames; repeats do not count towards them.
    std::vector<Crash::Frame> many;
    // Each address is stored twice, which gives 6,000 frames of 3,000 different addresses. If
    // repeats counted towards the limit, the text would end after 1,024 addresses instead of
    // 2,048.
    for (int i = 0; i < 3000; ++i) {
        many.push_back(frame(0x1000 + i, "g"));
        many.push_back(frame(0x1000 + i, "g"));
    }
    std::vector<char> text(Crash::k_REPORT_BUFFER_SIZE);
    const int n = Crash::formatFrames(text.data(), int(text.size()),
                                      many.data(), int(many.size()));
    const std::string all(text.data(), n);
    EXPECT_EQ(2048, std::count(all.begin(), all.end(), '\n'));
    // Addresses start at 0x1000 and rise by one, so the 2,048th and last one written is 0x1000 +
    // 2047; the next must be absent.
    EXPECT_NE(std::string::npos, all.find(frameLine(0x1000 + 2047, "g")));
    EXPECT_EQ(std::string::npos, all.find(frameLine(0x1000 + 2048, "g")));
}

TEST(CrashUtilTest, RawStackDumpsTwentyLinesOrSaysWhyItCannot)
{
    // Larger than the 20 lines of 16 bytes that are dumped, so the dump stays inside the array.
    alignas(16) unsigned char stack[1024];
    for (int i = 0; i < 1024; ++i) {
        // The first 16 bytes become 00 to 0f, none of them printable, so the first line's text
        // column is all dots.
        stack[i] = static_cast<unsigned char>(i);
    }
    // Exactly 16 bytes, one dump line: 13 visible characters, a newline, 0x7f and the literal's
    // own null. The last three must show as dots.
    std::memcpy(stack + 16, "Hello, stack!\n\x7f", 16);
    CONTEXT context{};
    // The array plays the part of the stack: the dump begins wherever this register points and
    // reads the memory of the process named in the call, here the test itself.
    context.Rsp = reinterpret_cast<std::uintptr_t>(stack);
    char text[4096];
    const int n = Crash::formatRawStack(text, sizeof text, context, ::getpid());
    const std::string dump(text, n);
    char first[160];
    std::snprintf(first, sizeof first,
                  "%016lx  00 01 02 03 04 05 06 07 - 08 09 0a 0b 0c 0d 0e 0f  "
                  "................\n",
                  static_cast<unsigned long>(context.Rsp));
    char second[160];
    std::snprintf(second, sizeof second,
                  "%016lx  48 65 6c 6c 6f 2c 20 73 - 74 61 63 6b 21 0a 7f 00  "
                  "Hello, stack!...\n",
                  static_cast<unsigned long>(context.Rsp + 16));
    EXPECT_EQ(0u, dump.find(std::string("\n*----> Raw Stack Dump <----*\n") +
                            first + second));
    // Two newlines belong to the blank line and the heading, the other 20 to the dumped lines.
    EXPECT_EQ(2 + 20, std::count(dump.begin(), dump.end(), '\n'));

    context.Rsp = 16;  // nothing is mapped there
    // The whole output is the message: when the memory cannot be read, the heading is left out
    // too.
    const int m = Crash::formatRawStack(text, sizeof text, context, ::getpid());
    EXPECT_EQ("\nFailed to read stack: 31\n", std::string(text, m));
}

TEST(CrashUtilTest, ImagePathSplitsAtTheLastSeparator)
{
    // Either kind of slash separates. Without one, the whole text serves as both directory and
    // name; with a single slash at the front, the directory is empty.
    const struct {
        const char *path;
        const char *lines;
    } cases[] = {
        {"/opt/sorvel/bin/sorvel",
         "module_path: /opt/sorvel/bin\nprocess_name: sorvel\n"},
        {"sorvel", "module_path: sorvel\nprocess_name: sorvel\n"},
        {"C:\\Halvorn\\bin\\quintar.exe",
         "module_path: C:\\Halvorn\\bin\nprocess_name: quintar.exe\n"},
        {"/sorvel", "module_path: \nprocess_name: sorvel\n"},
    };
    for (const auto &c : cases) {
        char text[512];
        const int n = Crash::formatProcessPath(text, sizeof text, c.path);
        EXPECT_EQ(c.lines, std::string(text, n)) << c.path;
    }
}

TEST(CrashUtilTest, HostVersionIsUnknownOrOverflowOrTheValue)
{
    // 31 characters and 32 lie on either side of the limit. A value that is too long is replaced
    // as a whole by the word "overflow" and not shortened, unlike one given to setHostVersion.
    const std::string thirtyOne(31, '7');
    const std::string thirtyTwo(32, '7');
    const struct {
        const char *value;
        std::string text;
    } cases[] = {
        {nullptr, "unknown"},
        {"", "unknown"},
        {"10.4.2", "10.4.2"},
        {thirtyOne.c_str(), thirtyOne},
        {thirtyTwo.c_str(), "overflow"},
    };
    for (const auto &c : cases) {
        char text[Crash::k_HOST_VERSION_SIZE];
        Crash::readHostVersion(text, c.value);
        EXPECT_EQ(c.text, text) << (c.value ? c.value : "<unset>");
    }
}

TEST(CrashUtilTest, SystemUpTimeIsTheMachinesUpTime)
{
    double uptime = 0;
    {
        std::ifstream in("/proc/uptime");
        in >> uptime;
    }
    int days, hours, minutes, seconds;
    Crash::systemUpTime(&days, &hours, &minutes, &seconds);
    // Each part must be carried into the next larger one: 25 hours have to come out as one day and
    // one hour. Days have no upper bound.
    EXPECT_LT(hours, 24);
    EXPECT_LT(minutes, 60);
    EXPECT_LT(seconds, 60);
    // Puts the parts together again: 1 day, 2 hours, 3 minutes and 4 seconds give ((24 + 2) * 60 +
    // 3) * 60 + 4 = 93,784 seconds.
    const long total = ((days * 24L + hours) * 60 + minutes) * 60 + seconds;
    // The two readings are taken one after the other and fractions are dropped, so an exact match
    // cannot be asked for.
    EXPECT_LE(std::labs(total - static_cast<long>(uptime)), 2L);
}

// The program's build id, from its note in memory.
std::vector<unsigned char> programBuildId()
{
    std::vector<unsigned char> id;
    ::dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) -> int {
            // A lambda converts to the C callback type only if it captures nothing, so the result
            // vector travels through the untyped data pointer.
            auto *out = static_cast<std::vector<unsigned char> *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &header = info->dlpi_phdr[i];
                if (header.p_type != PT_NOTE) {
                    continue;
                }
                // The header holds an address relative to where the program was linked; dlpi_addr
                // adds the distance by which it was moved when loaded.
                const char *p   = reinterpret_cast<const char *>(
                                              info->dlpi_addr + header.p_vaddr);
                const char *end = p + header.p_memsz;
                // A segment may hold several notes one after another. The loop goes on only while
                // a complete note header still fits.
                while (p + sizeof(ElfW(Nhdr)) <= end) {
                    const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(p);
                    const char *name = p + sizeof *note;
                    // Name and contents are each padded to a multiple of 4, though the sizes in
                    // the header are unpadded: a name of 5 bytes takes up 8.
                    const char *desc = name + ((note->n_namesz + 3) & ~3u);
                    if (note->n_type == NT_GNU_BUILD_ID &&
                        note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                        out->assign(desc, desc + note->n_descsz);
                        // A result other than 0 ends the iteration. If the program has no such
                        // note, `id` stays empty, which the caller has to check.
                        return 1;
                    }
                    p = desc + ((note->n_descsz + 3) & ~3u);
                }
            }
            return 1;  // the program comes first
        },
        &id);
    return id;
}

// A child that has ended but is not reaped yet: its process is still
// there, with no module left to list.
struct CrashUtilEndedChild {
    // This initializer runs before the constructor's body, so parent and child both enter the
    // body; the child, which sees 0, leaves there at once.
    pid_t pid = ::fork();
    CrashUtilEndedChild()
    {
        if (pid == 0) {
            ::_exit(0);
        }
        // WNOWAIT waits for the end of the child but leaves it unreaped, which holds it in the
        // state needed here until the destructor collects it.
        siginfo_t info{};
        ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
    }
    ~CrashUtilEndedChild() { ::waitpid(pid, nullptr, 0); }
};

TEST(CrashUtilTest, AnUnreadableFirstModuleLineHasNoNewlineOfItsOwn)
{
    ASSERT_TRUE(Crash::loadToolhelp());
    CrashUtilEndedChild child;
    ASSERT_GT(child.pid, 0);
    char      text[256];
    // An ended process can still be found but has nothing to list. The text then starts directly
    // with the message, without the blank line and column titles of a successful report.
    const int n = Crash::generateModuleReport(text, sizeof text,
                                              static_cast<unsigned long>(child.pid));
    EXPECT_EQ("generateModuleReport: Module32First() failed, err=18\n",
              std::string(text, std::size_t(n)));
}

TEST(CrashUtilTest, ModuleReportListsTheProgramWithItsBuildIdAsGuid)
{
    ASSERT_TRUE(Crash::loadSymbolEngine());
    ASSERT_TRUE(Crash::loadToolhelp());
    std::vector<char> text(Crash::k_REPORT_BUFFER_SIZE);
    const int n = Crash::generateModuleReport(text.data(), int(text.size()),
                                              ::getpid());
    const std::string report(text.data(), n);
    char header[256];
    // Each column has equal width and precision, so a title is padded when short and cut when
    // long. The leading spaces inside some titles are part of the expected text.
    std::snprintf(header, sizeof header,
                  "\n%-12.12s %-31.31s %-8.8s %-8.8s %-40.40s %-10.10s "
                  "%-10.10s\n",
                  "Module", "Version", "Base", "    Size", "   PdbGuid",
                  "    PdbAge", " Full Path");
    EXPECT_EQ(0u, report.find(header));
    char self[4096];
    // readlink does not add a null; one byte of the buffer is kept back for the one set below.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    // The full path is the last column, so two spaces, the path and a newline identify the
    // program's row. The start of that row is then found by searching backwards for the previous
    // newline.
    const std::size_t row = report.find(std::string("  ") + self + "\n");
    ASSERT_NE(std::string::npos, row) << report;
    const std::size_t lineStart = report.rfind('\n', row) + 1;
    // Relies on the test program being called vibc.t, as does the process_name check in the thread
    // report test.
    EXPECT_EQ(0u, report.compare(lineStart, 14, "vibc.t        "));
    EXPECT_NE(std::string::npos, report.find(" Failed ", lineStart));
    EXPECT_EQ('\n', report.back());

    // The long row: the build id's first 16 bytes as the GUID (the first
    // three fields little-endian numbers), age 0.
    const std::vector<unsigned char> id = programBuildId();
    // The expected GUID reads id[0] to id[15], so a shorter or missing build id has to stop the
    // test here.
    ASSERT_GE(id.size(), 16u);
    char guid[64];
    // The first field is four bytes read backwards, the next two fields are two bytes each read
    // backwards, and the rest is in order. A build id starting 01 02 03 04 05 06 07 08 is printed
    // as {04030201-0605-0807- and so on.
    std::snprintf(guid, sizeof guid,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-"
                  "%02X%02X%02X%02X%02X%02X}        0  ",
                  id[3], id[2], id[1], id[0], id[5], id[4], id[7], id[6],
                  id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    // The two spaces in front of the path are included, because `guid` ends with the age and those
    // same spaces.
    const std::string line = report.substr(lineStart, row + 2 - lineStart);
    EXPECT_NE(std::string::npos, line.find(std::string(" ") + guid))
        << line << " " << guid;
}

// ---- files

TEST(CrashUtilTest, BackupsTakeTheNextFreeNumberAndKeepTimes)
{
    TemporaryDirectory dir;
    writeFile(dir.file("quintarerr.log"), "run 0", 1000000000);
    // initialize already makes a backup: the log left by an earlier run moves to number 01 with
    // its old modification time, which leaves the plain name free for this run.
    Crash::initialize("quintarerr", "quintardmp", dir.path().c_str());
    EXPECT_EQ(dir.path(), Crash::crashDirectory());
    EXPECT_EQ(dir.file("quintarerr.log"), Crash::errorLogPath());
    EXPECT_EQ(dir.file("quintardmp.dmp"), Crash::dumpPath());
    EXPECT_FALSE(exists(dir.file("quintarerr.log")));
    EXPECT_EQ("run 0", readFile(numbered(dir, 1)));
    EXPECT_EQ(1000000000, modifiedTime(numbered(dir, 1)));

    // With 01, 02 and 04 present, the next goes to 03.
    writeFile(numbered(dir, 2), "two");
    // Leaves a gap at 03. The next backup must fill the gap and neither overwrite 04 nor go on to
    // 05.
    writeFile(numbered(dir, 4), "four");
    writeFile(dir.file("quintarerr.log"), "run 1");
    EXPECT_TRUE(Crash::backupFile("quintarerr", ".log"));
    EXPECT_EQ("run 1", readFile(numbered(dir, 3)));
    EXPECT_EQ("four", readFile(numbered(dir, 4)));
    EXPECT_FALSE(exists(numbered(dir, 5)));

    // Nothing to back up.
    EXPECT_TRUE(Crash::backupFile("quintarerr", ".log"));
    // Having no log to move counts as success and must not use up a number.
    EXPECT_FALSE(exists(numbered(dir, 5)));
}

TEST(CrashUtilTest, AllNineBackupsRotate)
{
    TemporaryDirectory dir;
    Crash::initialize("quintarerr", "quintardmp", dir.path().c_str());
    // Contents and times both carry the number, so that a file can be recognized after it has been
    // renamed.
    for (int n = 1; n <= 9; ++n) {
        writeFile(numbered(dir, n), "backup " + std::to_string(n),
                  1000000000 + n);
    }
    writeFile(dir.file("quintarerr.log"), "current", 1100000000);
    // With no number free, the current log becomes 01 and each older one moves up by one: backup 1
    // is found in 02, backup 8 in 09, and backup 9 is gone.
    EXPECT_TRUE(Crash::backupFile("quintarerr", ".log"));
    EXPECT_FALSE(exists(dir.file("quintarerr.log")));
    EXPECT_EQ("current", readFile(numbered(dir, 1)));
    EXPECT_EQ(1100000000, modifiedTime(numbered(dir, 1)));
    for (int n = 2; n <= 9; ++n) {
        EXPECT_EQ("backup " + std::to_string(n - 1),
                  readFile(numbered(dir, n)))
            << n;
        // Moving a file must not touch its time: number n now carries the time given to n - 1.
        EXPECT_EQ(1000000000 + n - 1, modifiedTime(numbered(dir, n))) << n;
    }
}

TEST(CrashUtilTest, MissingDirectoryFallsBackToTheTemporaryPath)
{
    TemporaryDirectory temporary;
    const char        *old = std::getenv("TMPDIR");
    // A copy, since the pointer from getenv need not stay valid once setenv changes the variable.
    // The checks that follow are EXPECTs, which do not leave the function early, so the old value
    // is put back even when one of them fails.
    const std::string  saved = old ? old : "";
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    // The directory does not exist, so the log directory is taken from TMPDIR, which points into
    // `temporary` to keep the machine's real temporary directory out of the test.
    Crash::initialize("quintarerr", "quintardmp", "/nonexistent/vibc/logs");
    EXPECT_EQ(temporary.path() + "/Halvorn/log", Crash::crashDirectory());
    EXPECT_EQ(temporary.path() + "/Halvorn/log/quintarerr.log",
              Crash::errorLogPath());
    if (::geteuid() != 0) {  // root writes anywhere
        // A directory that exists but cannot be written to must lead to the same fallback as a
        // missing one.
        TemporaryDirectory readOnly;
        ::chmod(readOnly.path().c_str(), 0555);
        Crash::initialize("quintarerr", "quintardmp",
                          readOnly.path().c_str());
        EXPECT_EQ(temporary.path() + "/Halvorn/log", Crash::crashDirectory());
        ::chmod(readOnly.path().c_str(), 0755);
    }
    // A variable that was unset has to be removed again; setting it to the empty string would be a
    // different state.
    if (old) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    }
    else {
        ::unsetenv("TMPDIR");
    }
}

TEST(CrashUtilTest, RootedBaseNameStandsAlone)
{
    TemporaryDirectory dir;
    Crash::initialize("quintarerr", "quintardmp", dir.path().c_str());
    char name[Crash::k_MAX_PATH + 1];
    char path[Crash::k_MAX_PATH + 1];
    // One call fills both buffers: the bare file name, and the full path in the directory that
    // initialize was given.
    Crash::makeFileName(name, path, "quintarloop", ".log");
    EXPECT_STREQ("quintarloop.log", name);
    EXPECT_EQ(dir.file("quintarloop.log"), path);
    // A base name that is already a full path is used as it stands, with only the extension added.
    // Putting the directory in front as well would name it twice.
    const std::string rooted = dir.file("elsewhere");
    Crash::makeFileName(name, path, rooted.c_str(), ".log");
    EXPECT_EQ(rooted + ".log", path);
}

// The dump's exception code, or 0 when it has no exception stream; -1
// when it is not a dump.
long long dumpExceptionCode(const std::string &dump)
{
    // Reads 32 bits at a byte offset; memcpy is used because the offset need not be aligned. Past
    // the end of the data the value is 0, so a dump that was cut short leads to a result of 0 and
    // not to a read outside the string.
    auto at = [&dump](std::size_t offset) -> std::uint32_t {
        std::uint32_t value = 0;
        if (offset + 4 <= dump.size()) {
            std::memcpy(&value, dump.data() + offset, 4);
        }
        return value;
    };
    // An empty string, which is what readFile returns for a missing file, also ends here.
    if (dump.compare(0, 4, "MDMP") != 0) {
        return -1;
    }
    for (std::uint32_t i = 0; i < at(8); ++i) {
        // The minidump header holds the number of streams at offset 8 and the position of their
        // directory at 12. Each directory entry takes 12 bytes: type, size and position. With a
        // directory at 32, entry 2 starts at 32 + 24 = 56.
        const std::size_t entry = at(12) + 12 * i;
        // Type 6 is the exception stream. Its first 8 bytes are the thread id and padding, so the
        // code is read 8 bytes in. Codes such as 0xC0000005 stay positive in a long long and
        // cannot be confused with -1.
        if (at(entry) == 6) {
            return at(at(entry + 8) + 8);
        }
    }
    return 0;
}

TEST(CrashUtilTest, ProcessDumpOfAChildIsWrittenAndBackedUp)
{
    TemporaryDirectory dir;
    Crash::initialize("quintarerr", "quintardmp", dir.path().c_str());
    int pipes[2];
    ASSERT_EQ(0, ::pipe(pipes));
    const pid_t child = ::fork();
    if (child == 0) {
        char    c;
        // Holds the child alive while it is being dumped. It has a copy of the pipe's writing end
        // itself, so closing the parent's end would not wake it; the parent has to send a byte.
        ssize_t ignored = ::read(pipes[0], &c, 1);
        (void)ignored;
        ::_exit(0);
    }
    EXPECT_EQ(0, Crash::writeProcessDump(child, "quintarterm"));
    // The second dump uses the same base name, so it must first move the earlier dump to a backup,
    // the way the logs are moved.
    EXPECT_EQ(0, Crash::writeProcessDump(child, "quintarterm"));
    ASSERT_EQ(1, ::write(pipes[1], "x", 1));
    ::waitpid(child, nullptr, 0);
    ::close(pipes[0]);
    ::close(pipes[1]);
    // A dump without an exception; the first one moved to backup 01.
    EXPECT_EQ(0, dumpExceptionCode(readFile(dir.file("quintarterm.dmp"))));
    EXPECT_EQ(0, dumpExceptionCode(readFile(dir.file("quintarterm01.dmp"))));
    // An ended process cannot be opened.  (A child of its own that the
    // layer has opened is watched and reaped by the layer, so the ended
    // process here is one it never saw.)
    const pid_t ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    // Once reaped, the process is gone altogether, unlike the unreaped child of
    // CrashUtilEndedChild. The dump call answers 2, where it returned 0 for a dump that was
    // written.
    ASSERT_EQ(ended, ::waitpid(ended, nullptr, 0));
    EXPECT_EQ(2, Crash::writeProcessDump(ended, "quintarterm"));
}

// ---- reports

// An unmapped address the compiler cannot see through (a literal null
// store would be caught by the undefined-behaviour sanitizer first).
volatile std::uintptr_t g_badAddress = 16;

// A report callback: it puts its text into the buffer supplied by the reporter. `userData` is the
// pointer given at registration and must still be valid when a report is written.
void versionText(char *buffer, int size, void *userData)
{
    std::snprintf(buffer, size, "host clock %s", static_cast<char *>(userData));
}

void extraText(char *buffer, int size, void *)
{
    std::snprintf(buffer, size, "extra performance text");
}

// Fills the buffer first and faults afterwards, so that a test can tell whether text from an
// unfinished callback gets into the file.
void crashingText(char *buffer, int, void *)
{
    std::strcpy(buffer, "partial");
    *reinterpret_cast<volatile int *>(g_badAddress) = 1;
}

TEST(CrashUtilTest, ThreadReportOfTheCallerDescribesAnAccessViolation)
{
    TemporaryDirectory dir;
    Crash::initialize("quintarerr", "quintardmp", dir.path().c_str());
    char clock[] = "12:00";
    Crash::addVersionCallback(&versionText, clock);
    Crash::addVersionCallback(&extraText, nullptr);
    // Removal takes the same pair of function and data as registration. `versionText` must stay,
    // and `extraText` must later show up only as an extra data callback.
    Crash::removeVersionCallback(&extraText, nullptr);
    Crash::addExtraDataCallback(&extraText, nullptr);
    const std::string path = dir.file("thread.log");
    EXPECT_EQ(0, Crash::writeThreadReport(::gettid(), path.c_str(), true));
    // `clock` is a local array. Its callback has to be removed before the test ends, or a later
    // report in this process would use a dead pointer.
    Crash::removeVersionCallback(&versionText, clock);
    Crash::removeExtraDataCallback(&extraText, nullptr);

    const std::string report = readFile(path);
    EXPECT_EQ(0u, report.find("Application exception occurred at: "));
    EXPECT_NE(std::string::npos,
              report.find("Exception number: C0000005 (access_violation).\n"));
    // Holds only when the report contains no null byte at all: each section must be written with
    // the length of its text, without its terminator.
    EXPECT_EQ(1u, std::count(report.begin(), report.end(), '\0') + 1u);
    char pid[64];
    std::snprintf(pid, sizeof pid, "PID:         0x%8.8x\n",
                  static_cast<unsigned>(::getpid()));
    const std::size_t header  = report.find(pid);
    const std::size_t version = report.find("Calling version callback 0x");
    const std::size_t clockAt = report.find("\nhost clock 12:00\n");
    const std::size_t body    = report.find("Virtual Used:      ");
    const std::size_t regs    = report.find("\nrip=");
    const std::size_t engine  = report.find(
                                   "\n*----> Stack Back Trace <----*\n"
                                   "Address  Disp     Param#1  Param#2  "
                                   "Param#3  Param#4  Name\n");
    const std::size_t caller  = report.find(
                                   " vibc::CrashUtil::writeThreadReport(");
    // The symbol that GoogleTest builds from the suite name and the test name. Renaming the test
    // means changing this text; the other back trace checks depend on names in the same way.
    const std::size_t test    = report.find(
        "CrashUtilTest_ThreadReportOfTheCallerDescribesAnAccessViolation_Test"
        "::TestBody()\n");
    const std::size_t raw     = report.find("\n*----> Raw Stack Dump <----*\n");
    char ownState[96];
    // The registers must follow the thread's heading directly, which shows that its state was
    // captured and no error message was written in its place.
    std::snprintf(ownState, sizeof ownState, " ( Id:0x%X )\nrax=",
                  static_cast<unsigned>(::gettid()));
    const std::size_t states  = report.find("\nState Dump for thread#0 ( Id:0x");
    const std::size_t own     = report.find(ownState);
    // The own state is captured inside the report: its trace runs through
    // the thread-state writer up to the test.
    const std::size_t ownTrace = report.find(
                                   " vibc::CrashUtil::formatThreadStates(", own);
    // The crash-report thread, made by `initialize`, waits for its signal.
    const std::size_t waiting = report.find("crashReportThread(void*)\n");
    const std::size_t extra   = report.find("Calling extra data callback 0x");
    const std::size_t extraAt = report.find("\nextra performance text\n");
    // All positions are checked before they are compared. A text that was not found has the
    // largest possible position and would pass as the right-hand side of a "less than".
    for (std::size_t at : {header, version, clockAt, body, regs, engine, caller,
                           test, raw, states, own, ownTrace, waiting, extra,
                           extraAt}) {
        ASSERT_NE(std::string::npos, at) << report;
    }
    EXPECT_LT(header, version);
    EXPECT_LT(version, clockAt);
    EXPECT_LT(clockAt, body);
    EXPECT_LT(body, regs);
    EXPECT_LT(regs, engine);
    EXPECT_LT(engine, caller);
    EXPECT_LT(caller, test);
    EXPECT_LT(test, raw);
    EXPECT_LT(raw, states);
    EXPECT_LT(states, own);
    EXPECT_LT(own, ownTrace);
    // Compared with the start and the end of the thread states but not with `own`, so the test
    // does not depend on the order in which the threads are listed.
    EXPECT_LT(states, waiting);
    EXPECT_LT(waiting, extra);
    EXPECT_LT(ownTrace, extra);
    EXPECT_EQ(std::string::npos,
              report.find("Unable to initialize symbol engine"));
    // Twenty raw lines of 16 bytes at the captured stack pointer.
    const std::size_t rawEnd = report.find("\n\n", raw + 1);
    EXPECT_EQ(21, std::count(report.begin() + raw + 1,
                             report.begin() + rawEnd + 1, '\n'));
    EXPECT_LT(extra, extraAt);
    // The removed pair is gone: one version callback only.
    EXPECT_EQ(report.rfind("Calling version callback"), version);
    // Nothing follows the extra text. The newline at its end comes from the reporter, as the
    // callback writes none.
    EXPECT_EQ(report.size(), extraAt + std::strlen("\nextra performance text\n"));
    for (const char *line : {"When:        ", "Version:     ", "Package:     ",
                             "Build:       ", "System up:   ", "GMT:         ",
                             "dorn_version:", "module_path: ",
                             "process_name: vibc.t\n"}) {
        EXPECT_NE(std::string::npos, report.find(line)) << line;
    }
}

TEST(CrashUtilTest, ASetHostVersionIsCutAndCarriedByTheReport)
{
    const std::string forty(40, '9');
    // A host version that is set is shortened to its first 31 characters, where readHostVersion
    // would answer "overflow".
    const struct {
        const char *value;
        std::string kept;
    } cases[] = {
        {"10.4.2", "10.4.2"},
        {forty.c_str(), std::string(31, '9')},
    };
    TemporaryDirectory dir;
    Crash::initialize("quintarerr", "quintardmp", dir.path().c_str());
    for (const auto &c : cases) {
        Crash::setHostVersion(c.value);
        EXPECT_EQ(c.kept, Crash::hostVersion());
        const std::string path = dir.file("version.log");
        ASSERT_EQ(0, Crash::writeThreadReport(::gettid(), path.c_str(), true));
        // The newline directly after the value shows that the report carries no more than the kept
        // part.
        EXPECT_NE(std::string::npos,
                  readFile(path).find("dorn_version:" + c.kept + "\n"))
            << c.kept;
    }
    // Null clears the value to an empty string; this also keeps it out of the reports of later
    // tests.
    Crash::setHostVersion(nullptr);
    EXPECT_STREQ("", Crash::hostVersion());
}

TEST(CrashUtilTest, ThreadReportOfAnotherThread)
{
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer holds a signal back while its target sits in a
    // plain read, so the suspension would only ever time out.
    GTEST_SKIP() << "suspension signals are deferred under the thread sanitizer";
#endif
    TemporaryDirectory dir;
    // The crash-report thread exists: a third thread of the report.
    Crash::initialize("quintarerr", "quintardmp", dir.path().c_str());
    const std::string  path = dir.file("other.log");
    pid_t              other = 0;
    std::thread        worker([&] { other = ::gettid(); });
    // The join makes the worker's write to `other` visible here.
    worker.join();
    ASSERT_TRUE(threadIsGone(other));
    // An ended thread cannot be opened.
    EXPECT_EQ(-1, Crash::writeThreadReport(other, path.c_str(), true));

    // Two pipes keep the threads in step: `ready` tells the test that `other` has been set,
    // `release` tells the thread that it may end.
    int ready[2], release[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(release));
    std::thread live([&] {
        other = ::gettid();
        char    c;
        ssize_t ignored = ::write(ready[1], "r", 1);
        ignored         = ::read(release[0], &c, 1);  // until released
        (void)ignored;
    });
    char c;
    // Until this byte arrives, `other` may still hold the id of the thread that has ended.
    ASSERT_EQ(1, ::read(ready[0], &c, 1));
    // A live thread is suspended while its report is written.
    EXPECT_EQ(0, Crash::writeThreadReport(other, path.c_str(), true));
    const std::string report = readFile(path);
    EXPECT_NE(std::string::npos,
              report.find("Exception number: C0000005 (access_violation).\n"))
        << report;
    EXPECT_NE(std::string::npos, report.find("\nrip=")) << report;
    // The held thread's stack: from its read to the test's thread body.
    const std::size_t trace = report.find("*----> Stack Back Trace <----*\n");
    const std::size_t body  = report.find("ThreadReportOfAnotherThread", trace);
    const std::size_t raw   = report.find("*----> Raw Stack Dump <----*\n");
    ASSERT_NE(std::string::npos, trace) << report;
    EXPECT_LT(body, raw) << report;
    // Its state again, held a second time; the calling thread's captured;
    // no third thread can be held meanwhile, and the report says why.
    char held[64], self[64];
    std::snprintf(held, sizeof held, " ( Id:0x%X )\nrax=",
                  static_cast<unsigned>(other));
    std::snprintf(self, sizeof self, " ( Id:0x%X )\nrax=",
                  static_cast<unsigned>(::gettid()));
    // Searching from `raw` onwards finds the thread states, which follow the raw dump, and not the
    // sections before it.
    EXPECT_NE(std::string::npos, report.find(held, raw)) << report;
    EXPECT_NE(std::string::npos, report.find(self, raw)) << report;
    EXPECT_NE(std::string::npos,
              report.find(" )\n(GetThreadContext failed, err = 0xAA)\n", raw))
        << report;
    // Must come before the join: the thread sits in its read until the byte arrives.
    ASSERT_EQ(1, ::write(release[1], "x", 1));
    live.join();
    // Closed only after the join, when the thread can no longer be using them.
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }
}

// Runs `crash` in a child that set up the reporter in `dir` with the
// filter that calls it; returns the child's wait status.
int crashInChild(const TemporaryDirectory &dir, void (*prepare)(),
                 void (*crash)())
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // No core file is wanted from a crash that is made on purpose.
        struct rlimit none = {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        // Called after the fork because threads are not carried into a child: this starts the
        // child's own report thread. It also moves an existing log to its first backup.
        Crash::initialize("quintarerr", "quintardmp", dir.path().c_str());
        // The filter lets the reporter write everything and then asks for the process to be ended,
        // so the parent sees an ordinary exit and not a death by signal.
        SetUnhandledExceptionFilter([](EXCEPTION_POINTERS *pointers) -> LONG {
            Crash::handleUnhandledException(pointers);
            return EXCEPTION_EXECUTE_HANDLER;
        });
        if (prepare) {
            // Runs after initialize and inside the child, so callbacks registered here never reach
            // the parent's process.
            prepare();
        }
        // Not expected to return. If it does, the status 99 set below tells the parent that no
        // crash took place.
        crash();
        ::_exit(99);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

volatile int g_depth = 0;

// Overflows the stack. The volatile array gives each call at least 512 bytes, and adding pad[0]
// after the inner call keeps the compiler from turning the recursion into a loop. The bound on n
// is not reached in practice: 100,000,000 such frames would need over 50 GB.
int recurse(int n)
{
    volatile char pad[512];
    pad[0]  = static_cast<char>(n);
    g_depth = g_depth + 1;
    if (n > 100000000) {
        return pad[0];
    }
    return recurse(n + 1) + pad[0];
}

TEST(CrashUtilTest, CrashIsReportedByTheCrashReportThread)
{
    const struct {
        const char *name;
        void (*crash)();
        const char *line;
        const char *frame;     // in the crash's back trace
        bool        repeating; // the frame repeats: one line and "(n)"
    } cases[] = {
        {"null write", [] { *reinterpret_cast<volatile int *>(g_badAddress) = 1; },
         "Exception number: C0000005 (access_violation).\n",
         "CrashUtilTest_CrashIsReportedByTheCrashReportThread_Test::TestBody()",
         false},
        {"stack overflow", [] { recurse(0); },
         "Exception number: C00000FD (stack overflow).\n",
         "::recurse(int)", true},
    };
    for (const auto &c : cases) {
        TemporaryDirectory dir;
        // Stands for the log of an earlier run; at the end of the loop it must be found as backup
        // 01.
        writeFile(dir.file("quintarerr.log"), "previous run");
        const int status = crashInChild(
            dir,
            [] {
                // Static because the callback reads it at the time of the crash, long after this
                // function has returned.
                static char clock[] = "07:30";
                Crash::addVersionCallback(&versionText, clock);
                Crash::addExtraDataCallback(&extraText, nullptr);
            },
            c.crash);
        // The parent carries on only when the child ended by exiting; a child killed by its signal
        // would fail here.
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        const std::string report = readFile(dir.file("quintarerr.log"));
        EXPECT_NE(std::string::npos, report.find(c.line)) << c.name << report;
        EXPECT_NE(std::string::npos, report.find("\nhost clock 07:30\n"))
            << c.name;
        EXPECT_NE(std::string::npos, report.find("\nextra performance text\n"))
            << c.name;
        EXPECT_NE(std::string::npos, report.find("Total Free Block Count:"))
            << c.name;
        // The back trace of the crash comes before the raw dump; the
        // thread states hold the crashing thread (waiting in its handler,
        // below which the fault's frames follow) and the report's writer.
        // (An overflow's stack pointer lies in the guard: no raw dump.)
        const std::size_t frame = report.find(c.frame);
        // Despite its name this is the start of the thread states. They are present in both cases,
        // whereas the raw dump is missing after an overflow.
        const std::size_t raw   = report.find("\nState Dump for thread#0 ");
        EXPECT_LT(frame, raw) << c.name << report;
        EXPECT_NE(std::string::npos, report.find("State Dump for thread#1 "))
            << c.name << report;
        // At 512 bytes or more per call, a stack of 8 MB holds up to 16,384 of these frames, far
        // beyond the limit of 2,048 lines. Only because the repeats are folded into one line can
        // the trace get as far as the test's own code, which must be on the line right after the
        // count.
        if (c.repeating) {
            // Thousands of recursions: the faulting frame, then its callers
            // as one line with their count, then the test's frames.
            // (Real newlines in the pattern: a POSIX bracket takes a
            // backslash literally.)
            EXPECT_TRUE(containsMatch(report,
                                      "::recurse\\(int\\)[^\n]*\\([0-9]{3,}\\)\n"
                                      "[^\n]*(crashInChild|TestBody)"))
                << report;
        }
#if !defined(__SANITIZE_THREAD__)
        // (The thread sanitizer holds the suspension signal back from a
        // thread waiting in a signal handler: its state is the time-out.)
        EXPECT_NE(std::string::npos, report.find(c.frame, raw))
            << c.name << report;
#endif
        EXPECT_NE(std::string::npos,
                  report.find("crashReportThread(void*)\n", raw))
            << c.name;
        EXPECT_EQ("previous run", readFile(numbered(dir, 1))) << c.name;
        // The dump describes the same exception.
        const long long code = c.repeating ? 0xC00000FD : 0xC0000005;
        EXPECT_EQ(code, dumpExceptionCode(readFile(dir.file("quintardmp.dmp"))))
            << c.name;
    }
}

TEST(CrashUtilTest, WithoutTheThreadTheCrashingThreadWritesTheReport)
{
    // A forked child has no crash-report thread until it is set up again:
    // the crash is reported on the crashing thread.
    TemporaryDirectory dir;
    // Run before the fork, so the child inherits the directory and the file names but not the
    // thread.
    Crash::initialize("quintarerr", "quintardmp", dir.path().c_str());
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit none = {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        SetUnhandledExceptionFilter([](EXCEPTION_POINTERS *pointers) -> LONG {
            Crash::handleUnhandledException(pointers);
            return EXCEPTION_EXECUTE_HANDLER;
        });
        *reinterpret_cast<volatile int *>(g_badAddress) = 1;
        ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // The low byte of 0xC0000005. A child whose write did not fault would end with 99.
    EXPECT_EQ(5, WEXITSTATUS(status));
    const std::string report = readFile(dir.file("quintarerr.log"));
    EXPECT_NE(std::string::npos,
              report.find("Exception number: C0000005 (access_violation).\n"))
        << report;
    // The crashing thread walks its own stack: through its handler back
    // to this test; it is the child's one thread.
    const std::size_t raw = report.find("*----> Raw Stack Dump <----*");
    // The report's first back trace stands before the raw dump, so finding the test's name that
    // early shows that the walk got out of the signal handler and into the code that faulted.
    EXPECT_LT(report.find("WithoutTheThreadTheCrashingThreadWritesTheReport"),
              raw) << report;
    EXPECT_NE(std::string::npos, report.find("State Dump for thread#0 ", raw));
    EXPECT_EQ(std::string::npos, report.find("State Dump for thread#1 "));
}

TEST(CrashUtilTest, CrashWhileReportingWritesNothingMore)
{
    TemporaryDirectory dir;
    // The null write is the first crash. While its report is being written, the version callback
    // faults in turn.
    const int          status = crashInChild(
        dir, [] { Crash::addVersionCallback(&crashingText, nullptr); },
        [] { *reinterpret_cast<volatile int *>(g_badAddress) = 1; });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(5, WEXITSTATUS(status));  // 0xC0000005's low byte
    const std::string report = readFile(dir.file("quintarerr.log"));
    // The header and the announcement reached the file before the second
    // crash; nothing after it did.
    EXPECT_NE(std::string::npos, report.find("(access_violation)")) << report;
    const std::size_t last = report.find("Calling version callback 0x");
    ASSERT_NE(std::string::npos, last) << report;
    // The file has to end with the newline that closes the announcement of the callback.
    EXPECT_EQ(report.size(), report.find('\n', last) + 1) << report;
    // The text reached the callback's buffer but must not reach the file, and the section after
    // the version callbacks must not have been started.
    EXPECT_EQ(std::string::npos, report.find("partial"));
    EXPECT_EQ(std::string::npos, report.find("Virtual Used"));
}

}  // namespace
