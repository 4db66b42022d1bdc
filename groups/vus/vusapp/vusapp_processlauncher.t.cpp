/*
 * Checks the launcher from outside: quoting by comparing text, launching by running a helper
 * program that leaves its argv in a file, and quitting by reading the message back from a thread's
 * queue. Each logging test installs its own observer and manager, and counts the records of the
 * launcher's category by severity. What happens in another process or thread is polled against a
 * deadline.
 */
#include <vusapp_processlauncher.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <winuser_message.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using vusapp::ProcessLauncher;

kivl_LoggerManagerConfiguration launcherTraceConfiguration()
{
    // Of the four levels only the second is set, at TRACE, so that the DEBUG and INFO records
    // counted below reach the observer as well as the errors.
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

std::vector<std::string> launcherRecords(const kivl_TestObserver &observer, int severity)
{
    std::vector<std::string> result;
    for (const auto &p : observer.publications()) {
        if (p.severity == severity && p.category == "VUSAPP.TERMINALAPPLICATION") {
            result.push_back(p.message);
        }
    }
    return result;
}

// The test child sits next to the test executable.
std::string testChildPath()
{
    char    path[4096];
    // readlink adds no terminating NUL, so the string is built from the returned length. On
    // failure it is empty, rfind gives npos, npos + 1 wraps to 0, and the result is the bare
    // helper name.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self(path, n > 0 ? n : 0);
    return self.substr(0, self.rfind('/') + 1) + "vusapp_testchild";
}

// Waits (polling against a deadline, not a fixed pause) until `predicate`.
template <class PREDICATE>
bool waitFor(PREDICATE predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool exists(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string> readArgv(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string   all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> result;
    std::size_t start = 0;
    // Each NUL closes one argument, so empty ones survive: the bytes a, NUL, NUL, b, NUL give "a",
    // "" and "b". Text after the last NUL is dropped.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '\0') {
            result.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    }
    return result;
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 once the
// process is gone.
char processState(int pid)
{
    // Plain reads: a process that ends while its file is read makes the read
    // fail (ESRCH), which a stream would throw for.
    std::string text;
    const int   fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY);
    if (fd >= 0) {
        char    buffer[512];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, std::size_t(n));
        }
        ::close(fd);
    }
    // The command name stands in parentheses and may itself hold blanks or a ')', so the search
    // runs from the end. In "12 (a) b) S 1" the last ')' is followed by a blank and then the state
    // S.
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

TEST(ProcessLauncherTest, QuotesEachByteAsTheCommandLineFormWrites)
{
    const struct {
        std::string argument;
        std::string quoted;
    } cases[] = {
        {"", "\"\""},
        {"abc", "\"abc\""},
        {"c\"d", "\"c\\\"d\""},                    // six bytes
        {"e\\f", "\"e\\\\f\""},                    // every backslash doubled
        {"a b", "\"a b\""},
        {"\\\"", "\"\\\\\\\"\""},
    };
    for (const auto &c : cases) {
        // The old content shows that the call replaces the output and doesn't append to it.
        std::string out = "previous";
        ProcessLauncher::quoteArgument(&out, c.argument);
        EXPECT_EQ(c.quoted, out) << c.argument;
    }
    // Three bytes in, six out: one added backslash and the two enclosing quotes.
    EXPECT_EQ(6u, [] { std::string o; ProcessLauncher::quoteArgument(&o, "c\"d"); return o.size(); }());

    EXPECT_EQ("", ProcessLauncher::parameterString({}));
    EXPECT_EQ("\"a\" \"\" \"b c\" ", ProcessLauncher::parameterString({"a", "", "b c"}));
}

TEST(ProcessLauncherTest, ArgumentsArriveVerbatimAndTheChildIsReaped)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, launcherTraceConfiguration());

    // An array and not a pointer to a literal, because mkdtemp writes the final name over the Xs.
    char dir[] = "/tmp/vusapp_launchXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir));
    const std::string output = std::string(dir) + "/argv";

    // The first argument doubles as the path the test waits for. The others cover blanks, a quote,
    // backslashes, an empty argument and bytes outside ASCII.
    const std::vector<std::string> arguments{
        output, "a b", "c\"d", "e\\f", "", "  ", "x\\\\\"y", "\xc3\xa9t\xc3\xa9"};
    const std::string executable = testChildPath();
    const int pid = ProcessLauncher::launchProcess(executable, arguments);
    ASSERT_GT(pid, 0);

    ASSERT_TRUE(waitFor([&] { return exists(output); }));
    std::vector<std::string> expected{executable};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(expected, readArgv(output));

    // Reaped: the process entry goes away rather than staying a zombie.
    EXPECT_TRUE(waitFor([&] { return processState(pid) == 0; }))
        << "state " << processState(pid);

    const auto debug = launcherRecords(observer, kivl_Severity::e_DEBUG);
    ASSERT_EQ(1u, debug.size());
    EXPECT_EQ("Starting '" + executable + "' with parameters: " +
                  ProcessLauncher::parameterString(arguments),
              debug[0]);

    std::remove(output.c_str());
    ::rmdir(dir);
}

TEST(ProcessLauncherTest, AMissingExecutableFailsWithAnErrorRecord)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, launcherTraceConfiguration());

    // No search of PATH: a bare name is not found in the working directory.
    for (const std::string exe : {"/nonexistent/dir/prog", "vusapp_no_such_program"}) {
        // Without this the second round would also count the first round's error record.
        observer.clear();
        EXPECT_EQ(-1, ProcessLauncher::launchProcess(exe, {"x"}));
        const auto errors = launcherRecords(observer, kivl_Severity::e_ERROR);
        ASSERT_EQ(1u, errors.size());
        // On Linux 2 is ENOENT, which both the missing directory and the bare name produce.
        EXPECT_EQ("Failed to CreateProcess: (2)", errors[0]);
    }
}

TEST(ProcessLauncherTest, ExitProcessPostsQuitWithTheCode)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, launcherTraceConfiguration());

    for (int code : {-4, 0, 12}) {
        observer.clear();
        // A thread of its own: a fresh queue, whose loop this ends.
        MSG  message{};
        // A start value that can't be mistaken for the expected 0 if GetMessageW were not reached.
        BOOL got = -2;
        std::thread([&] {
            ProcessLauncher::exitProcess(code);
            // Read on the posting thread, since the quit message belongs to that thread's queue. A
            // result of 0 marks WM_QUIT and is what ends a message loop.
            got = GetMessageW(&message, nullptr, 0, 0);
        }).join();
        EXPECT_EQ(0, got);
        EXPECT_EQ(static_cast<UINT>(WM_QUIT), message.message);
        // wParam is unsigned; the cast to int brings a code such as -4 back.
        EXPECT_EQ(code, static_cast<int>(message.wParam));
        const auto info = launcherRecords(observer, kivl_Severity::e_INFO);
        ASSERT_EQ(1u, info.size());
        EXPECT_EQ("Exiting terminal process: Posting WM_QUIT (exit code " +
                      std::to_string(code) + ")",
                  info[0]);
    }
}

}  // namespace
