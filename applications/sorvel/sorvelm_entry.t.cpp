/*
 * Checks the start-up functions of `Entry` directly, mostly with tables of inputs and expected
 * results, and then `Entry::run` as a whole. The functions that log run under a fixture whose
 * observer collects the published records. Variables that steer a result are changed through a
 * scope guard, so each test leaves the environment as it found it. Whole runs happen in a forked
 * child, which inherits the environment set by the test and reports back only through its exit
 * status, cut to eight bits.
 */
#include <sorvelm_entry.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>
#include <winbase_module.h>
#include <winuser_message.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sorvelm::Entry;
using sorvelm::Options;

// Sets (or, with null, unsets) an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : d_name(name)
    {
        const char *old = std::getenv(name);
        d_had = old != nullptr;
        // The old value is copied before the variable is changed, because setenv or unsetenv may
        // invalidate the pointer that getenv returned.
        if (d_had) {
            d_old = old;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        if (d_had) {
            setenv(d_name.c_str(), d_old.c_str(), 1);
        } else {
            unsetenv(d_name.c_str());
        }
    }

  private:
    std::string d_name;
    std::string d_old;
    // Tells a variable that was absent from one that was set to an empty string; the destructor
    // unsets the first and restores the second.
    bool        d_had;
};

TEST(SorvelmEntry, TracebackSwitch)
{
    // Declared outside the table because the table keeps only the pointer from `c_str()`.
    const std::string longValue(100, '1');
    const struct {
        const char *value;
        bool        on;
    } cases[] = {
        {nullptr, false}, {"", false},   {"0", false},   {"abc", false},
        {"-3", false},    {"1", true},   {"25", true},   {"7x", true},
        {"99999999999999999999", true},  {longValue.c_str(), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.on, Entry::isTracebackTrackingOn(c.value))
            << (c.value ? c.value : "(absent)");
    }
}

TEST(SorvelmEntry, OstrelProcessId)
{
    // Both strings have the value 7, so only their length can decide: 199 characters and the
    // terminator fill the 200-byte buffer exactly, one more zero no longer fits and gives 0.
    const std::string fits    = std::string(198, '0') + "7";   // 199 + NUL
    const std::string tooLong = std::string(199, '0') + "7";   // 200 + NUL
    const struct {
        const char *value;
        int         id;
    } cases[] = {
        {nullptr, 0},         {"", 0},         {"0", 0},
        {"-5", 0},            {"1", 1},        {"4711", 4711},
        {"2147483646", 2147483646},            {"2147483647", 0},
        {"99999999999999999999999", 0},        {"12abc", 0},
        {" 12", 0},           {fits.c_str(), 7}, {tooLong.c_str(), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.id, Entry::ostrelProcessId(c.value))
            << (c.value ? c.value : "(absent)");
    }
}

TEST(SorvelmEntry, PlainLogVersion)
{
    // 1.3.9 and 0.9.9 have a patch above 2 and still count as older than 1.4.2: a lower number
    // further left decides before the later ones are looked at.
    const struct {
        int  major, minor, patch;
        bool plain;
    } cases[] = {
        {0, 0, 0, true},  {1, 4, 2, true},  {1, 3, 9, true}, {0, 9, 9, true},
        {1, 4, 3, false}, {2, 0, 0, false}, {1, 5, 0, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.plain, Entry::wantsPlainLog(c.major, c.minor, c.patch))
            << c.major << "." << c.minor << "." << c.patch;
    }
}

TEST(SorvelmEntry, OptionTable)
{
    // 123456789012 does not fit 32 bits, so that row fails if the handle is parsed as an int. In
    // the last row `-y 2` is valid and comes before the bad `-x`, yet pages must stay 0: no option
    // is stored unless the whole line parses.
    const struct {
        std::vector<const char *> args;
        int                       rc;
        int                       port;
        std::int64_t              handle;
        int                       pages;
    } cases[] = {
        {{"sorvel"}, 0, 55777, 0, 0},
        {{"sorvel", "-p", "1234"}, 0, 1234, 0, 0},
        {{"sorvel", "--port=9"}, 0, 9, 0, 0},
        {{"sorvel", "--shmem", "123456789012"}, 0, 55777, 123456789012LL, 0},
        {{"sorvel", "-y", "3", "-s", "5"}, 0, 55777, 5, 3},
        {{"sorvel", "--ypgs", "4", "--port", "1"}, 0, 1, 0, 4},
        {{"sorvel", "--bogus"}, -1, 55777, 0, 0},
        {{"sorvel", "-p", "abc"}, -1, 55777, 0, 0},
        {{"sorvel", "-p"}, -1, 55777, 0, 0},
        {{"sorvel", "stray"}, -1, 55777, 0, 0},
        {{"sorvel", "-y", "2", "-x"}, -1, 55777, 0, 0},
    };
    for (const auto &c : cases) {
        // Made anew for each row, so a failing parse must leave exactly the defaults, 55777, 0 and
        // 0.
        Options            options;
        std::ostringstream errors;
        const int rc = Entry::parseOptions(&options, static_cast<int>(c.args.size()),
                                           c.args.data(), errors);
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(c.port, options.port);
        EXPECT_EQ(c.handle, options.sharedMemoryHandle);
        EXPECT_EQ(c.pages, options.pages);
        // Error text must appear exactly when parsing fails; a successful parse writes nothing.
        EXPECT_EQ(c.rc != 0, !errors.str().empty()) << errors.str();
    }
}

TEST(SorvelmEntry, Utf8ArgvIsOneBlock)
{
    const char *args[] = {"/opt/sorvel", "-p", "", "caf\xc3\xa9"};
    // The last entry is built from a pointer pair and so holds all four strings, among them an
    // empty one and one with a two-byte UTF-8 character. The first has no arguments at all, which
    // must still give a block with the null pointer.
    const std::vector<std::vector<const char *>> inputs = {
        {}, {args[0]}, {args, args + 4}};
    for (const auto &input : inputs) {
        kyrma::TestAllocator ta;
        // Starts at a value no input has, so a count that is never written shows up.
        int                  argc = -1;
        const int            n    = static_cast<int>(input.size());
        char **argv = Entry::makeUtf8Argv(&argc, n, input.data(), &ta);
        ASSERT_EQ(n, argc);
        EXPECT_EQ(1, ta.numBlocksInUse());
        std::size_t expected = sizeof(char *) * (n + 1);
        // The first string must start right behind the n + 1 pointers. With 8-byte pointers the
        // four strings need 5 * 8 bytes of pointers and 12 + 3 + 1 + 6 bytes of text, 62 in all,
        // with no padding.
        const char *next     = reinterpret_cast<const char *>(argv + n + 1);
        for (int i = 0; i < n; ++i) {
            EXPECT_STREQ(input[i], argv[i]);
            // The pointer must differ from the input's: the text is copied into the block, not
            // referred to.
            EXPECT_NE(input[i], argv[i]);
            EXPECT_EQ(next, argv[i]);  // the strings follow each other
            next += std::strlen(input[i]) + 1;
            expected += std::strlen(input[i]) + 1;
        }
        EXPECT_EQ(nullptr, argv[n]);
        EXPECT_EQ(static_cast<std::int64_t>(expected), ta.numBytesInUse());
        ta.deallocate(argv);  // the program never frees it; the test does
    }
}

TEST(SorvelmEntry, InvocationRecords)
{
    const char *args[] = {"sorvel", "--bogus", "7"};
    const std::vector<std::string> expected = {
        "Error parsing commandline: no such option\n", "Invoked: ",
        "sorvel ", "--bogus ", "7\n"};
    EXPECT_EQ(expected, Entry::invocationRecords(3, args, "no such option\n"));

    // With a count of 0 the array is not looked at, and no record ends in a newline, since that
    // comes only with the last argument.
    const std::vector<std::string> none = {"Error parsing commandline: x",
                                           "Invoked: "};
    EXPECT_EQ(none, Entry::invocationRecords(0, args, "x"));
}

class SorvelmEntryLog : public ::testing::Test {
  protected:
    // The manager is given the observer's address, so `d_observer` must stay declared before
    // `d_manager`: it is then built first and destroyed last.
    SorvelmEntryLog() : d_manager(&d_observer, passAll()) {}

    static kivl_LoggerManagerConfiguration passAll()
    {
        kivl_LoggerManagerConfiguration configuration;
        configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
        return configuration;
    }

    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager;
};

TEST_F(SorvelmEntryLog, LogInvocation)
{
    const char *args[] = {"sorvel", "-q"};
    Entry::logInvocation(2, args, "bad");
    const auto published = d_observer.publications();
    // Two fixed records and one for each of the two arguments. This has to be an ASSERT, as the
    // loop below indexes `expected` by the number of published records.
    ASSERT_EQ(4u, published.size());
    const std::vector<std::string> expected =
        Entry::invocationRecords(2, args, "bad");
    for (std::size_t i = 0; i < published.size(); ++i) {
        EXPECT_EQ("SORVEL.M", published[i].category);
        EXPECT_EQ(kivl_Severity::e_ERROR, published[i].severity);
        EXPECT_EQ(expected[i], published[i].message);
    }
}

TEST_F(SorvelmEntryLog, HostDisconnectedEndsTheLoopWithMinus4)
{
    Entry::onHostDisconnected();
    ASSERT_EQ(1, d_observer.numPublications());
    EXPECT_EQ("Disconnected from terminal, Posting WM_QUIT",
              d_observer.publication(0).message);
    EXPECT_EQ(kivl_Severity::e_INFO, d_observer.publication(0).severity);
    MSG msg{};
    // GetMessageA returns 0 for WM_QUIT. It would block on an empty queue, so the disconnect call
    // has to come first and on this same thread.
    EXPECT_EQ(0, GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), msg.message);
    // `wParam` is unsigned; the cast brings the exit code back to -4.
    EXPECT_EQ(-4, static_cast<int>(msg.wParam));
}

TEST(SorvelmEntry, HeapReport)
{
    char buffer[128];
    // Kilobytes are rounded down: 2048 * 1024 + 1023 bytes still give 2048. For 2^32 + 4096 bytes
    // the expected text is 4 KB, so 2^32 drops out and 4096 / 1024 remains.
    const struct {
        std::int64_t bytes;
        bool         tracking;
        const char  *text;
    } cases[] = {
        {0, false, "sorvel.exe: HeapHandle=0x00000000 ShimAllocated=0 KB\n"},
        {2048 * 1024 + 1023, false,
         "sorvel.exe: HeapHandle=0x00000000 ShimAllocated=2048 KB\n"},
        {(std::int64_t(1) << 32) + 4096, true,
         "sorvel.exe: HeapHandle=0x00000000 ShimAllocated=4 KB Traceback tracking enabled\n"},
    };
    for (const auto &c : cases) {
        const int n = Entry::formatHeapReport(buffer, sizeof buffer, 0, c.bytes, c.tracking);
        EXPECT_STREQ(c.text, buffer);
        EXPECT_EQ(static_cast<int>(std::strlen(c.text)), n);
    }
    // Null buffer: only the length; a short buffer: cut, terminated.
    const int full = static_cast<int>(std::strlen(cases[0].text));
    EXPECT_EQ(full, Entry::formatHeapReport(nullptr, 0, 0, 0, false));
    char small[8] = "xxxxxxx";
    // The result is the full length even though only seven characters and the terminator fit, so a
    // caller can detect the cut by comparing it with the size.
    EXPECT_EQ(full, Entry::formatHeapReport(small, sizeof small, 0, 0, false));
    EXPECT_STREQ("sorvel.", small);
    char empty[1] = {'x'};
    // One byte has room for the terminator only, so the 'x' must become 0.
    Entry::formatHeapReport(empty, sizeof empty, 0, 0, false);
    EXPECT_EQ(0, empty[0]);
}

TEST(SorvelmEntry, LogDirectory)
{
    std::string dir = "unchanged";
    EXPECT_EQ(0, Entry::logDirectory(&dir, "/var/log/x"));
    EXPECT_EQ("/var/log/x", dir);
    {
        ScopedEnv tmp("TMPDIR", "/scratch");
        EXPECT_EQ(0, Entry::logDirectory(&dir, ""));
        EXPECT_EQ("/scratch/Halvorn/Log", dir);
    }
    {
        ScopedEnv tmp("TMPDIR", nullptr);
        EXPECT_EQ(0, Entry::logDirectory(&dir, ""));
        EXPECT_EQ("/tmp/Halvorn/Log", dir);
    }
    {
        const std::string longPath = "/" + std::string(300, 'x');
        ScopedEnv tmp("TMPDIR", longPath.c_str());
        // Set again so that the check below proves a failure leaves the output alone, instead of
        // finding the path from the block before.
        dir = "unchanged";
        EXPECT_EQ(-1, Entry::logDirectory(&dir, ""));
        EXPECT_EQ("unchanged", dir);
    }
}

TEST(SorvelmEntry, HostCaCertificates)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sorvelm-ca-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    auto write = [&](const char *name, const std::string &text) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    };
    const std::string good = write("good.pem", pem);
    const std::string none = write("none.pem", "no certificate here\n");
    const std::string empty = write("empty.pem", "");

    // No name: the built-in set stays, whatever is in `*pem`.
    std::string result = "built-in", error;
    EXPECT_EQ(0, Entry::hostCaCertificates(&result, nullptr, &error));
    EXPECT_EQ(0, Entry::hostCaCertificates(&result, "", &error));
    EXPECT_EQ("built-in", result);

    EXPECT_EQ(0, Entry::hostCaCertificates(&result, good.c_str(), &error));
    EXPECT_EQ(pem, result);

    // A named file that gives no certificate never leaves an empty or
    // widened set behind: the run stops.
    const struct {
        // Names the table row in the trace, as the loop's checks would otherwise all point to the
        // same place.
        int         line;
        std::string file;
        const char *error;
    } k_REFUSED[] = {
        {__LINE__, (dir / "missing.pem").string(), "cannot read "},
        {__LINE__, none, "no certificate in "},
        {__LINE__, empty, "no certificate in "},
        {__LINE__, dir.string(), "cannot read "},
    };
    for (const auto &c : k_REFUSED) {
        SCOPED_TRACE(c.line);
        // Refilled for each row: a refused file must leave the earlier set in place, neither
        // cleared nor partly replaced.
        result = "built-in";
        error.clear();
        EXPECT_EQ(-1, Entry::hostCaCertificates(&result, c.file.c_str(), &error));
        EXPECT_EQ("built-in", result);
        EXPECT_EQ(c.error + c.file, error);
    }
    std::filesystem::remove_all(dir);
}

// Runs `Entry::run` in a forked child with `args` and returns its exit
// status (-1000 when it did not exit normally).  The entry keeps
// process-wide state (the logger manager can be made once), so each run
// gets a fresh process.
int runEntryInChild(std::vector<const char *> args, void (*prepare)() = nullptr)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Runs in the child only, so what it changes in memory does not reach the test process or
        // later runs.
        if (prepare) {
            prepare();
        }
        // `_exit` skips the exit handlers and stdio buffers inherited from the test program, which
        // would otherwise run or be written a second time.
        _exit(Entry::run(static_cast<int>(args.size()), args.data()) & 0xff);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal status lies in 0..255, so -1000 cannot be mistaken for one when the child is killed
    // by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

TEST(SorvelmEntry, ExitCodesBeforeTheTerminalApplication)
{
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/sorvelm_entry_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string longPath = "/" + std::string(300, 'x');
    {
        ScopedEnv logs("HALVORN_LOG_DIR", nullptr);
        ScopedEnv tmp("TMPDIR", longPath.c_str());
        // With no log directory given and a temporary path that is too long, neither source yields
        // a directory; -5 arrives as 251.
        EXPECT_EQ(-5 & 0xff, runEntryInChild({"sorvel"}));
    }
    ScopedEnv logs("HALVORN_LOG_DIR", dir);
    EXPECT_EQ(-1 & 0xff, runEntryInChild({"sorvel", "--nonsense"}));
    // Good options with a shared-memory handle: the entry's own steps pass
    // and it ends with -1, as the shared-memory socket cannot be made in
    // this build.
    EXPECT_EQ(-1 & 0xff, runEntryInChild({"sorvel", "-p", "1", "--shmem", "5"}));
    // Without "dwmapi.dll" the statics fail: -2, before the options are read.
    EXPECT_EQ(-2 & 0xff, runEntryInChild({"sorvel", "--nonsense"}, [] {
                  // The arguments are the same bad ones that gave 255 above; 254 here shows that
                  // the statics step comes before parsing.
                  winbase::ModuleRegistry::removePseudoModule("dwmapi.dll");
              }));
    std::filesystem::remove_all(dir);
}

}  // namespace
