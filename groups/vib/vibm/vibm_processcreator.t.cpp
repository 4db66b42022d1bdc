/*
 * Starts real child processes through `vibm::ProcessCreator` and checks what they write, how they
 * end and what gets logged. Most tests build a word list with `arguments`, whose first word is a
 * helper program beside the test binary, run it through `outputOf` and compare the text that
 * `readToEnd` collects from the pipe. Platform options are built as a Datum map and travel into
 * the options through `withPlatform`. The fixture routes all log records to a test observer, from
 * which `messages` picks those of one category.
 */
#include <vibm_processcreator.h>
#include <vibm_processhandle.h>

#include <nire_systemerrorutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

typedef mefp::ProcessCreator::Arguments Arguments;
typedef kyrma::ManagedPtr<mefp::ProcessHandle> Handle;

// The helper is looked up beside the running binary, so the working directory does not matter: a
// binary /build/t/x gives /build/t/vibm_testchild.
std::string testChild()
{
    char    path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // `readlink` writes no terminating NUL, so the length must come from `n`; a failure (-1) gives
    // an empty string.
    std::string self(path, n > 0 ? n : 0);
    return self.substr(0, self.rfind('/')) + "/vibm_testchild";
}

// The helper's path goes first, as argv[0]: `arguments({"cwd"})` yields the two words
// <directory>/vibm_testchild and cwd.
Arguments arguments(std::initializer_list<const char *> words)
{
    Arguments result{std::pmr::string(testChild())};
    for (const char *word : words) {
        result.emplace_back(word);
    }
    return result;
}

// A MAP of the entries (keys are literals, so they outlive the map); the
// values become the map's.
kemd::Datum map(std::initializer_list<std::pair<const char *, kemd::Datum>>
                    entries)
{
    // Entries are pushed in list order, which the environment tests rely on. The caller has to
    // take over the returned map, as the tests do with `ManagedDatum::adopt`.
    kemd::DatumMapBuilder builder;
    for (const auto &entry : entries) {
        builder.pushBack(entry.first, entry.second);
    }
    return builder.commit();
}

kemd::Datum text(const char *value)
{
    return kemd::Datum::copyString(value, nullptr);
}

mefp::ProcessCreatorOptions withPlatform(const kemd::Datum &platform)
{
    mefp::ProcessCreatorOptions options;
    options.platformOptions.assign(platform);  // a deep copy
    return options;
}

// Everything the parent's non-blocking end `fd` gives until its end.
std::string readToEnd(int fd)
{
    std::string result;
    // The end of the stream comes only when the last write end is closed, normally when the child
    // exits. The deadline keeps a child that hangs from hanging the test as well.
    const auto  deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(20);
    for (;;) {
        char    buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            result.append(buffer, n);
            continue;
        }
        // `errno` is looked at only after a failed read, since `n == 0` is tested first. EAGAIN
        // means that the pipe is empty but still open, which is the one case worth waiting for.
        if (n == 0 || errno != EAGAIN ||
            std::chrono::steady_clock::now() > deadline) {
            return result;
        }
        // Waiting at most one second at a time brings the loop back to the deadline check, so a
        // silent child costs about 21 seconds at worst.
        pollfd wanted{fd, POLLIN, 0};
        ::poll(&wanted, 1, 1000);
    }
}

kivl_LoggerManagerConfiguration allLevels()
{
    kivl_LoggerManagerConfiguration configuration;
    // The creator logs at DEBUG, so the thresholds have to lie below that for its records to reach
    // the observer.
    configuration.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                            kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

class ProcessCreatorTest : public ::testing::Test {
  protected:
    // Filtering by category keeps records of the process handle out of the exact counts the tests
    // make. Each match must also have DEBUG severity.
    std::vector<std::string> messages(const char *category)
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            if (p.category == category) {
                EXPECT_EQ(kivl_Severity::e_DEBUG, p.severity) << p.message;
                result.push_back(p.message);
            }
        }
        return result;
    }

    // Starts `words` with standard output redirected and returns what the
    // child wrote there.
    std::string outputOf(const Arguments &words)
    {
        return outputOf(words, mefp::ProcessCreatorOptions());
    }

    // The options are taken by value, so switching on the redirection leaves the caller's copy
    // alone.
    std::string outputOf(const Arguments             &words,
                         mefp::ProcessCreatorOptions  options)
    {
        options.redirectStandardOutput = true;
        Handle child;
        EXPECT_EQ(0, d_creator.create(&child, nullptr, words, options));
        if (!child) {
            // A fatal assertion cannot be used in a function that returns a value, so a failed
            // start yields a text that no test expects.
            return "<no child>";
        }
        // The handle owns the pipe end and closes it when `child` goes, so the output is read
        // completely before returning.
        return readToEnd(child->standardOutput());
    }

    // The order matters: the manager is given the observer's address, so the observer is declared
    // first and destroyed after it.
    kivl_TestObserver    d_observer;
    kivl_LoggerManager   d_manager{&d_observer, allLevels()};
    vibm::ProcessCreator d_creator;
};

TEST_F(ProcessCreatorTest, PlatformIsWindows)
{
    EXPECT_STREQ("windows", d_creator.platform());
}

// The joined line ends in args a "b c" d \" and splits into args, a, b c, d and a lone quotation
// mark, because a backslash before a quotation mark makes it literal. The child prints the words
// after args, one per line.
TEST_F(ProcessCreatorTest, ArgumentsAreJoinedVerbatimAndSplitByWindowsRules)
{
    // The second argument's blank makes it two words; quotes it carries
    // itself keep a blank.
    EXPECT_EQ("a\nb c\nd\n\"\n",
              outputOf(arguments({"args", "a", "\"b c\" d", "\\\""})));
    const std::vector<std::string> logged = messages("VIBM.PROCESSCREATOR");
    // Fatal, because `logged[0]` is read next. A successful start writes just the one record.
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ("Creating process: " + testChild() + " args a \"b c\" d \\\"",
              logged[0]);
}

TEST_F(ProcessCreatorTest, ExitCodeAndTheCallbackReachTheHandle)
{
    // The child waits on a pipe it inherits (our write end is not
    // inherited), so it ends exactly when we close that end.
    int gate[2];
    // Plain `pipe` leaves both ends inheritable: the read end has to survive into the child under
    // the same number, which is passed to it as a word.
    ASSERT_EQ(0, ::pipe(gate));
    ::fcntl(gate[1], F_SETFD, FD_CLOEXEC);
    const std::string readEnd = std::to_string(gate[0]);

    mefp::ProcessCreatorOptions options;
    // Only standard input is redirected, so the two output accessors must give -1 while the input
    // end can be checked for its flags.
    options.redirectStandardInput = true;
    Handle child;
    ASSERT_EQ(0, d_creator.create(&child, nullptr,
                                  arguments({"waitfd", readEnd.c_str(), "6"}),
                                  options));
    ::close(gate[0]);
    ASSERT_TRUE(child);
    EXPECT_NE(nullptr, dynamic_cast<vibm::ProcessHandle *>(child.get()));
    EXPECT_EQ(-1, child->standardOutput());
    EXPECT_EQ(-1, child->standardError());
    const int input = child->standardInput();
    ASSERT_GE(input, 0);
    EXPECT_TRUE(::fcntl(input, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(input, F_GETFD) & FD_CLOEXEC);

    std::mutex              mutex;
    std::condition_variable condition;
    int                     calls = 0;
    // The callback runs on the thread that serves the wait, so the counter is changed under the
    // mutex.
    child->setTerminationCallback([&] {
        std::lock_guard<std::mutex> guard(mutex);
        ++calls;
        condition.notify_all();
    });
    // No race here: the child cannot end while the write end of the gate is open.
    EXPECT_EQ(mefp::ProcessHandle::e_RUNNING, child->state());
    EXPECT_FALSE(child->exitCode().has_value());
    ::close(gate[1]);
    {
        std::unique_lock<std::mutex> guard(mutex);
        // The predicate covers a callback that came before this wait began, whose notification
        // would otherwise be missed.
        ASSERT_TRUE(condition.wait_for(guard, std::chrono::seconds(20),
                                       [&] { return calls > 0; }));
    }
    // The handle stores the state and the exit code before it calls the callback, so both are
    // settled by now.
    EXPECT_EQ(mefp::ProcessHandle::e_TERMINATED, child->state());
    EXPECT_EQ(std::optional<std::int64_t>(6), child->exitCode());
    // The callback refers to locals declared after `child`, which would be destroyed before it.
    // Resetting here ends the watch while they still exist, and `calls` can then be read without
    // the mutex.
    child.reset();  // closes the input end the handle owned
    EXPECT_EQ(1, calls);
}

TEST_F(ProcessCreatorTest, EchoesThroughBothPipesAndTerminatesWithNine)
{
    mefp::ProcessCreatorOptions options;
    options.redirectStandardInput  = true;
    options.redirectStandardOutput = true;
    Handle child;
    ASSERT_EQ(0, d_creator.create(&child, nullptr, arguments({"echo"}),
                                  options));
    // Six bytes fit into an empty pipe, so the non-blocking write takes them in one go.
    ASSERT_EQ(6, ::write(child->standardInput(), "hello\n", 6));
    std::string echoed;
    // The echo may arrive in pieces, and the child keeps running with its input open, so the loop
    // counts bytes instead of waiting for the end of the stream.
    while (echoed.size() < 6) {
        pollfd wanted{child->standardOutput(), POLLIN, 0};
        ASSERT_EQ(1, ::poll(&wanted, 1, 20000));
        char    buffer[16];
        ssize_t n = ::read(child->standardOutput(), buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        echoed.append(buffer, n);
    }
    EXPECT_EQ("hello\n", echoed);
    child->terminate();
    // No waiting is needed: `terminate` reads the exit code itself before it returns.
    EXPECT_EQ(std::optional<std::int64_t>(9), child->exitCode());
}

TEST_F(ProcessCreatorTest, RedirectingOnlyStandardErrorNullsTheOtherStreams)
{
    mefp::ProcessCreatorOptions options;
    options.redirectStandardError = true;
    Handle child;
    ASSERT_EQ(0, d_creator.create(&child, nullptr, arguments({"streams"}),
                                  options));
    EXPECT_EQ(-1, child->standardInput());
    EXPECT_EQ(-1, child->standardOutput());
    // The child reports on standard error what its standard input and output are connected to.
    EXPECT_EQ("/dev/null\n/dev/null\n", readToEnd(child->standardError()));
}

// A parent started without standard streams makes its pipes at 0, 1 and
// 2: the child's streams still reach their own pipes, whichever numbers
// the pipes' ends took.
TEST_F(ProcessCreatorTest, PipesAtTheStandardNumbersReachTheirOwnStreams)
{
    // This style runs the test binary anew for the death test instead of continuing in a plain
    // fork, which matters because other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In its own process: nothing may print while the streams are gone, so
    // the outcome is the exit code.
    auto run = [this] {
        ::close(0);
        ::close(1);
        ::close(2);
        mefp::ProcessCreatorOptions options;
        options.redirectStandardOutput = true;
        options.redirectStandardError  = true;
        Handle child;
        // Exit code 2 stands for a failed start, 1 for text on the wrong stream and 0 for success,
        // so a failure can be told apart without any output.
        if (d_creator.create(&child, nullptr, arguments({"both", "out", "err"}), options)
            || !child) {
            ::_exit(2);
        }
        // Reading one stream to its end before the other works because the child writes only three
        // bytes to each and cannot fill a pipe.
        const std::string output = readToEnd(child->standardOutput());
        const std::string error  = readToEnd(child->standardError());
        ::_exit(output == "out" && error == "err" ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessCreatorTest, EnvironmentBlockReplacesOrInheritsTheEnvironment)
{
    ::setenv("VIBM_TEST_INHERITED", "parent", 1);
    // STRING values only, in stored order; the block replaces everything.
    kemd::ManagedDatum mixed;
    // The block holds VIBM_A=one and VIBM_B=two words; the integer entry is dropped, not converted
    // to text.
    mixed.adopt(map({{"environment",
                                    map({{"VIBM_A", text("one")},
                                         {"VIBM_N", kemd::Datum::createInteger(3)},
                                         {"VIBM_B", text("two words")}})}}));
    EXPECT_EQ("one", outputOf(arguments({"env", "VIBM_A"}),
                              withPlatform(mixed.datum())));
    EXPECT_EQ("two words", outputOf(arguments({"env", "VIBM_B"}),
                                    withPlatform(mixed.datum())));
    EXPECT_EQ("<unset>", outputOf(arguments({"env", "VIBM_N"}),
                                  withPlatform(mixed.datum())));
    // The block is not merged with the parent's environment: a variable set above in this process
    // is gone in the child.
    EXPECT_EQ("<unset>", outputOf(arguments({"env", "VIBM_TEST_INHERITED"}),
                                  withPlatform(mixed.datum())));

    // Only numbers: no block, so the parent's environment is inherited.
    kemd::ManagedDatum numbers;
    // With the only entry dropped the block is empty, and `spawn` then passes on `environ`.
    numbers.adopt(map({{"environment",
                        map({{"VIBM_N", kemd::Datum::createInteger(3)}})}}));
    EXPECT_EQ("parent",
              outputOf(arguments({"env", "VIBM_TEST_INHERITED"}),
                       withPlatform(numbers.datum())));
    ::unsetenv("VIBM_TEST_INHERITED");
}

TEST_F(ProcessCreatorTest, CurrentDirectoryIsTheChilds)
{
    kemd::ManagedDatum platform;
    platform.adopt(map({{"currentDirectory", text("/tmp")}}));
    // The helper's path is absolute, so it is still found although the directory changes before
    // the program is executed.
    EXPECT_EQ("/tmp", outputOf(arguments({"cwd"}), withPlatform(platform.datum())));
    // Another type is ignored: the child keeps ours.
    char here[4096];
    ASSERT_NE(nullptr, ::getcwd(here, sizeof here));
    kemd::ManagedDatum wrong;
    wrong.adopt(map({{"currentDirectory", kemd::Datum::createInteger(1)}}));
    EXPECT_EQ(here, outputOf(arguments({"cwd"}), withPlatform(wrong.datum())));
}

// The failed start comes back as ENOENT, which is logged as ERROR_FILE_NOT_FOUND, code 2.
TEST_F(ProcessCreatorTest, MissingProgramGivesEmptyResultAndTwoDebugRecords)
{
    Handle    child;
    Arguments words{"/nonexistent/vibm-no-such-program", "x"};
    EXPECT_EQ(-1, d_creator.create(&child, nullptr, words,
                                   mefp::ProcessCreatorOptions()));
    EXPECT_FALSE(child);

    // The expected text comes from the same utility the creator uses, so the test does not depend
    // on its wording.
    std::string text;
    ASSERT_EQ(0, nire::SystemErrorUtil::errorText(&text,
                                                  ERROR_FILE_NOT_FOUND));
    EXPECT_EQ((std::vector<std::string>{
                  "Creating process: /nonexistent/vibm-no-such-program x",
                  "Failed to create process.  Error: 2, Message: '" + text +
                      "'"}),
              messages("VIBM.PROCESSCREATOR"));
}

// Without words the command line is empty and `spawn` gives EINVAL, logged as error 87. The first
// record still appears, because it is written before the line is split.
TEST_F(ProcessCreatorTest, EmptyArgumentsFailLikeABadCommandLine)
{
    Handle child;
    EXPECT_EQ(-1, d_creator.create(&child, Arguments(), nullptr));
    EXPECT_FALSE(child);
    const std::vector<std::string> logged = messages("VIBM.PROCESSCREATOR");
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ("Creating process: ", logged[0]);
    // Only the beginning is compared, which leaves the message text open.
    EXPECT_EQ(0u, logged[1].find("Failed to create process.  Error: 87, "));
}

}  // namespace
