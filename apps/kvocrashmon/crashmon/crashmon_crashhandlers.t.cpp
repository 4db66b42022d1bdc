#include <kvocrashmon/crashmon/crashmon_crashhandlers.h>

#include <kvocrashmon/crashmon/crashmon_crashlock.h>
#include <kvocrashmon/kyrs/kyrs_assert.h>
#include <kvocrashmon/vibc/vibc_crashutil.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
// The filter logs and waits inside the fault's signal handler: that is the
// design (the monitor's last words are worth the risk), so the thread
// sanitizer is told not to flag it; the crashes happen in forked children
// that start the crash thread after the fork.
extern "C" const char *__tsan_default_options()
{
    return "report_signal_unsafe=0:die_after_fork=0";
}
#endif

namespace {

using kvocrashmon::crashmon::CrashHandlers;
using kvocrashmon::crashmon::CrashLock;
using kvocrashmon::vibc::CrashUtil;

std::string contentsOf(const std::string &path)
{
    std::ifstream     in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// In the death test's child: the crash identity and handling as the
// program sets them up, then `fail`.
template <class FAIL>
void crashWith(const char *guid, FAIL fail)
{
    CrashLock::setCrashGuid(guid);
    CrashUtil::initialize(CrashLock::errorLogBaseName(), CrashLock::dumpBaseName());
    CrashHandlers::installAll();
    fail();
}

class CrashHandlersTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The child keeps this current directory, where its files go.
        GTEST_FLAG_SET(death_test_style, "fast");
        char pattern[] = "/tmp/kvocrashmon_crashhandlers_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        d_directory = pattern;
        ASSERT_NE(nullptr, ::getcwd(d_previous, sizeof d_previous));
        ASSERT_EQ(0, ::chdir(pattern));
    }
    void TearDown() override
    {
        ASSERT_EQ(0, ::chdir(d_previous));
        std::system(("rm -rf " + d_directory).c_str());
    }
    std::string ownLog(const char *guid) const
    {
        return contentsOf(d_directory + "/crash-kvocrashmon-" + guid + ".log");
    }
    std::string d_directory;
    char        d_previous[4096];
};

TEST_F(CrashHandlersTest, EveryFailureEndsWithTheOwnFilesAndStatusOne)
{
    struct Case {
        const char *guid;
        const char *message;
        void (*fail)();
    } const cases[] = {
        {"00000000-0000-4000-8000-000000000001", "ASSERTION FAILED: d_count > 0 (kyrs_check.cpp:12)",
         [] { CrashHandlers::assertionHandler("d_count > 0", "kyrs_check.cpp", 12); }},
        {"00000000-0000-4000-8000-000000000002", "ASSERTION FAILED: checked",
         [] { KVOCRASHMON_ASSERT_INVOKE("checked"); }},
        {"00000000-0000-4000-8000-000000000003", "abortHandler() called", [] { std::abort(); }},
        {"00000000-0000-4000-8000-000000000004", "PURECALL CRASH", [] { CrashHandlers::purecallHandler(); }},
        {"00000000-0000-4000-8000-000000000005", "Invalid argument passed to C runtime function! expression: 'x < 3'",
         [] { CrashHandlers::invalidParameterHandler(L"x < 3", nullptr, nullptr, 0, 0); }},
        {"00000000-0000-4000-8000-000000000006", "KVOCRASHMON PROCESS CRASHED!",
         [] { ::raise(SIGSEGV); }},
    };
    for (const Case &c : cases) {
#if defined(__SANITIZE_THREAD__)
        // The thread sanitizer runs a signal handler with the other signals
        // held: the fault the abort handler forces then ends the process by
        // the default action, before the filter.
        if (0 == std::strcmp(c.message, "abortHandler() called")) {
            continue;
        }
#endif
        // The FATAL lines go to standard error without a logger manager.
        EXPECT_EXIT(crashWith(c.guid, c.fail), ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.message))
            << c.message;
        const std::string log = ownLog(c.guid);
        EXPECT_NE(std::string::npos, log.find("Exception number: C0000005 (access_violation).")) << c.message;
        EXPECT_EQ("MDMP", contentsOf(d_directory + "/crash-kvocrashmon-" + c.guid + ".dmp").substr(0, 4)) << c.message;
    }
}

// Sends SIGSEGV to every thread of this process but the calling one (in
// the death test's child: the crash thread), then waits.
void signalTheOtherThreads()
{
    const long self = ::syscall(SYS_gettid);
    if (DIR *tasks = ::opendir("/proc/self/task")) {
        while (const dirent *entry = ::readdir(tasks)) {
            const long tid = std::strtol(entry->d_name, nullptr, 10);
            if (tid > 0 && tid != self) {
                ::syscall(SYS_tgkill, ::getpid(), tid, SIGSEGV);
            }
        }
        ::closedir(tasks);
    }
    for (;;) {
        ::pause();
    }
}

TEST_F(CrashHandlersTest, ASignalOnTheCrashThreadIsWrittenThere)
{
    // A signal sent to the process may land on the crash thread, which
    // cannot wait for itself: the filter writes on it at once.
    const char *guid = "00000000-0000-4000-8000-0000000000bb";
    EXPECT_EXIT(crashWith(guid, &signalTheOtherThreads), ::testing::ExitedWithCode(1),
                ::testing::HasSubstr("KVOCRASHMON PROCESS CRASHED!"));
    EXPECT_NE(std::string::npos, ownLog(guid).find("Exception number: C0000005 (access_violation)."));
}

TEST_F(CrashHandlersTest, WithoutTheCrashThreadTheFilterWritesItself)
{
    // A crash inside the dump callback's lock, on the same thread: the
    // lock is taken again, the files are written.
    const char *guid = "00000000-0000-4000-8000-0000000000aa";
    EXPECT_EXIT(
        {
            CrashLock::setCrashGuid(guid);
            CrashHandlers::installAll();  // no crash utility set-up: no thread
            CrashLock::Guard guard;
            CrashHandlers::forceAccessViolation();
        },
        ::testing::ExitedWithCode(1), ::testing::HasSubstr("KVOCRASHMON PROCESS CRASHED!"));
}

}  // namespace
