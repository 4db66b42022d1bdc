/*
 * Checks the debugger output channel through its public calls: a capturing sink shows that units
 * from several threads arrive whole, the environment variable is pointed at a temporary file and
 * then removed, and a traced child process reports whether it sees a debugger. The sink is shared
 * by the whole process, so the first two tests keep the one that setSink returns and put it back
 * at the end.
 */
#include <winbase_debugoutput.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(WinbaseDebugOutput, OneUnitPerCallFromSeveralThreads)
{
    constexpr int            k_THREADS = 4;
    constexpr int            k_UNITS   = 200;
    std::mutex               mutex;
    std::vector<std::string> units;
    winbase::DebugOutput::Sink previous = winbase::DebugOutput::setSink(
        [&](std::string_view unit) {
            std::lock_guard<std::mutex> guard(mutex);
            units.emplace_back(unit);
        });
    std::latch               go(k_THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Holds each thread until all four have arrived, so that their calls overlap as much
            // as possible.
            go.arrive_and_wait();
            for (int i = 0; i < k_UNITS; ++i) {
                const std::string text = "thread " + std::to_string(t) + " unit " +
                                         std::to_string(i) + std::string(100, 'x') + "\n";
                OutputDebugStringA(text.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Sent after the joins, so it is the last unit; the `end() - 1` and the check of
    // `units.back()` below rely on that.
    OutputDebugStringW(u"wide \u00e9\n");
    winbase::DebugOutput::setSink(previous);

    ASSERT_EQ(static_cast<std::size_t>(k_THREADS * k_UNITS + 1), units.size());
    std::set<std::string> distinct(units.begin(), units.end() - 1);
    // Thread and unit number make each text unique, so 800 units must give 800 distinct texts.
    EXPECT_EQ(units.size() - 1, distinct.size());
    for (int t = 0; t < k_THREADS; ++t) {
        const std::string text = "thread " + std::to_string(t) + " unit 7" +
                                 std::string(100, 'x') + "\n";
        EXPECT_EQ(1u, distinct.count(text)) << "a unit arrived cut or mixed";
    }
    EXPECT_EQ("wide \xc3\xa9\n", units.back()) << "W form in UTF-8";
}

TEST(WinbaseDebugOutput, VariableChoosesAFileOrNothing)
{
    char path[] = "/tmp/winbase.debug.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);

    setenv(winbase::DebugOutput::k_VARIABLE, path, 1);
    winbase::DebugOutput::Sink saved = winbase::DebugOutput::setSink({});  // re-reads it
    OutputDebugStringA("first ");
    OutputDebugStringA("second\n");
    // The variable is read again only on the first unit after setSink, so it is removed before the
    // reset; otherwise "nowhere" could still reach the file.
    unsetenv(winbase::DebugOutput::k_VARIABLE);
    winbase::DebugOutput::setSink({});
    OutputDebugStringA("nowhere\n");
    winbase::DebugOutput::setSink(saved);

    std::ifstream     in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ("first second\n", text.str());
    std::remove(path);
}

TEST(WinbaseDebugOutput, DebuggerPresentFollowsTheTracer)
{
    EXPECT_FALSE(IsDebuggerPresent());
    // A child that its parent traces sees a debugger; exit code 3 when it
    // cannot be traced here.
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (0 == child) {
        if (0 != ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)) {
            _exit(3);
        }
        // _exit skips the exit handlers and the stdio buffers copied from the parent. Code 0 means
        // that a tracer was seen, 1 that none was.
        _exit(IsDebuggerPresent() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (3 == WEXITSTATUS(status)) {
        GTEST_SKIP() << "ptrace is not allowed here";
    }
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // close unnamed namespace
