#include <pxdiagnosticsapp_launcher.h>

#include <kems_processutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using pxdiagnosticsapp::ErrorLog;
using pxdiagnosticsapp::Launcher;

// The in-process stand-in of the library's entry point.
std::vector<std::string> s_received;
int                      s_result = 0;

int recordingEntry(const char *commandLine)
{
    s_received.emplace_back(commandLine);
    return s_result;
}

std::string readFile(const std::string &path)
{
    std::ifstream      in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A temporary folder made the process's TMPDIR for the test, holding the
// error log's folders Halvorn/Log.
class LauncherTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        d_savedTmp      = tmp ? tmp : "";
        d_hadTmp        = tmp != nullptr;
        d_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/pxdiagnosticsapp.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(d_dir.data()));
        std::filesystem::create_directories(d_dir + "/Halvorn/Log");
        ::setenv("TMPDIR", d_dir.c_str(), 1);
        s_received.clear();
        s_result = 0;
    }

    void TearDown() override
    {
        if (d_hadTmp) {
            ::setenv("TMPDIR", d_savedTmp.c_str(), 1);
        }
        else {
            ::unsetenv("TMPDIR");
        }
        std::filesystem::remove_all(d_dir);
    }

    std::string logPath() const { return d_dir + "/Halvorn/Log/px_diagnostics_app.log"; }

    std::string d_dir;
    std::string d_savedTmp;
    bool        d_hadTmp = false;
};

TEST_F(LauncherTest, LibraryReceivesTheNormalisedLine)
{
    const std::string longWord(300, 'w');
    const struct {
        const char  *name;
        std::string  line;
        std::string  expected;
    } cases[] = {
        {"empty", "", "PxDiagnostics.exe -u"},
        {"only separators", " \t \t", "PxDiagnostics.exe -u"},
        {"several -u", "-u -u x -u", "PxDiagnostics.exe x -u"},
        {"-c removes both", "-c x", "PxDiagnostics.exe x"},
        {"-c and -u", "-u x -c -u", "PxDiagnostics.exe x"},
        {"blanks and tabs", "  a \t\tb\t c  ", "PxDiagnostics.exe a b c -u"},
        {"other spellings stay", "-C -U --c -cu", "PxDiagnostics.exe -C -U --c -cu -u"},
        {"quotes are characters", "\"a b\" \\\"c", "PxDiagnostics.exe \"a b\" \\\"c -u"},
        {"program name compared", "PxDiagnostics.exe", "PxDiagnostics.exe PxDiagnostics.exe -u"},
        {"300-character word", longWord,
         "PxDiagnostics.exe " + std::string(256, 'w') + " " + std::string(44, 'w') + " -u"},
        {"512-character word", std::string(512, 'v') + " -c",
         "PxDiagnostics.exe " + std::string(256, 'v') + " " + std::string(256, 'v')},
    };
    ErrorLog log;
    for (const auto &c : cases) {
        s_received.clear();
        Launcher launcher(&recordingEntry, &log);
        EXPECT_EQ(0, launcher.run(c.line)) << c.name;
        ASSERT_EQ(1u, s_received.size()) << c.name;
        EXPECT_EQ(c.expected, s_received[0]) << c.name;
    }
    EXPECT_NE(0, ::access(logPath().c_str(), F_OK)) << "no error, no log";
}

TEST_F(LauncherTest, ArgumentsAreJoinedWithSingleBlanks)
{
    const char *const arguments[] = {"-c", "a b", "", "\tq"};
    ErrorLog          log;
    s_result = 7;
    Launcher launcher(&recordingEntry, &log);
    EXPECT_EQ(7, launcher.run(4, arguments));
    ASSERT_EQ(1u, s_received.size());
    EXPECT_EQ("PxDiagnostics.exe a b q", s_received[0]);
}

TEST_F(LauncherTest, AllocationFailuresAreLoggedAndEndWith100)
{
    // Every allocation of a run fails in turn: each failure gives exit code
    // 100, the library is not called, and the log holds the message of the
    // step that failed; the steps' messages come in their order.
    const std::string line = "-u " + std::string(40, 'a') + " " + std::string(30, 'b');
    const std::vector<std::string> messages = {
        "Error: Failed to parse command line '" + line + "'\n",
        "Error: Failed to override arguments.\n",
        "Error: Failed to compose cmd line.\n",
    };
    std::int64_t total = 0;
    {
        kyrma::TestAllocator ta;
        ErrorLog             log;
        Launcher             launcher(&recordingEntry, &log, &ta);
        ASSERT_EQ(0, launcher.run(line));
        total = ta.numAllocations();
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
    std::size_t step = 0;
    std::vector<bool> seen(messages.size(), false);
    for (std::int64_t limit = 0; limit < total; ++limit) {
        s_received.clear();
        kyrma::TestAllocator ta;
        ta.setAllocationLimit(limit);
        {
            ErrorLog log;
            Launcher launcher(&recordingEntry, &log, &ta);
            EXPECT_EQ(100, launcher.run(line)) << "limit " << limit;
        }
        EXPECT_TRUE(s_received.empty()) << "limit " << limit;
        EXPECT_EQ(0, ta.numBlocksInUse()) << "limit " << limit;
        const std::string text = readFile(logPath());
        std::size_t       found = messages.size();
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (text == messages[i]) {
                found = i;
            }
        }
        ASSERT_LT(found, messages.size()) << "limit " << limit << ": " << text;
        EXPECT_LE(step, found) << "limit " << limit;
        step        = found;
        seen[found] = true;
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_TRUE(seen[i]) << messages[i];
    }
}

TEST_F(LauncherTest, JoiningTheArgumentsCanFailToo)
{
    const std::string first(40, 'x');
    const char *const arguments[] = {first.c_str(), "-c"};
    kyrma::TestAllocator ta;
    ta.setAllocationLimit(0);
    {
        ErrorLog log;
        Launcher launcher(&recordingEntry, &log, &ta);
        EXPECT_EQ(100, launcher.run(2, arguments));
    }
    EXPECT_TRUE(s_received.empty());
    EXPECT_EQ("Error: Failed to parse command line '" + first + " -c'\n", readFile(logPath()));
}

TEST_F(LauncherTest, LogIsOpenedOnceAndEmptiedFirst)
{
    {
        std::ofstream old(logPath());
        old << "from an earlier run\n";
    }
    {
        ErrorLog log;
        log.write("one");
        ::unsetenv("TMPDIR");  // the open file is kept: no new path is made
        log.write("two", " and ", "three");
    }
    EXPECT_EQ("Error: one\nError: two and three\n", readFile(logPath()));
}

TEST_F(LauncherTest, MessagesWithoutALogFileAreDropped)
{
    ::unsetenv("TMPDIR");
    kyrma::TestAllocator ta;
    ta.setAllocationLimit(0);
    {
        ErrorLog log;
        Launcher launcher(&recordingEntry, &log, &ta);
        EXPECT_EQ(100, launcher.run("x"));
        EXPECT_EQ(nullptr, log.stream());
        // The next error tries again, and finds the path once it can.
        ::setenv("TMPDIR", d_dir.c_str(), 1);
        log.write("later");
    }
    EXPECT_EQ("Error: later\n", readFile(logPath()));
    std::filesystem::remove_all(d_dir + "/Halvorn");
    ErrorLog missingFolder;
    missingFolder.write("folders are not made");
    EXPECT_EQ(nullptr, missingFolder.stream());
    EXPECT_FALSE(std::filesystem::exists(d_dir + "/Halvorn"));
}

TEST(ErrorLogTest, ExpandEnvVars)
{
    ::setenv("PXDIAGNOSTICSAPP_T_DIR", "/var/x", 1);
    ::setenv("PXDIAGNOSTICSAPP_T_PERCENT", "50%TMPDIR%", 1);
    ::setenv("PXDIAGNOSTICSAPP_T_EMPTY", "", 1);
    ::unsetenv("PXDIAGNOSTICSAPP_T_UNSET");
    const struct {
        const char *text;
        int         rc;
        const char *expected;
    } cases[] = {
        {"plain/path.log", 0, "plain/path.log"},
        {"%PXDIAGNOSTICSAPP_T_DIR%/Halvorn/Log/a.log", 0, "/var/x/Halvorn/Log/a.log"},
        {"a%PXDIAGNOSTICSAPP_T_DIR%b%PXDIAGNOSTICSAPP_T_DIR%", 0, "a/var/xb/var/x"},
        {"%PXDIAGNOSTICSAPP_T_PERCENT%/x", 0, "50%TMPDIR%/x"},
        {"[%PXDIAGNOSTICSAPP_T_EMPTY%]", 0, "[]"},
        {"", 0, ""},
        {"%PXDIAGNOSTICSAPP_T_UNSET%/x", -1, nullptr},
        {"%PXDIAGNOSTICSAPP_T_DIR%/%odd", -1, nullptr},
        {"odd%", -1, nullptr},
        {"%%", -1, nullptr},
        {"%A=B%", -1, nullptr},
    };
    for (const auto &c : cases) {
        std::string result;
        EXPECT_EQ(c.rc, ErrorLog::ExpandEnvVars(&result, c.text)) << c.text;
        if (0 == c.rc) {
            EXPECT_EQ(c.expected, result) << c.text;
        }
    }
    std::string value = "kept";
    EXPECT_EQ(-1, ErrorLog::GetEnvVar(&value, "PXDIAGNOSTICSAPP_T_UNSET"));
    EXPECT_EQ("kept", value);
    EXPECT_EQ(0, ErrorLog::GetEnvVar(&value, "PXDIAGNOSTICSAPP_T_DIR"));
    EXPECT_EQ("/var/x", value);
    ::unsetenv("PXDIAGNOSTICSAPP_T_DIR");
    ::unsetenv("PXDIAGNOSTICSAPP_T_PERCENT");
    ::unsetenv("PXDIAGNOSTICSAPP_T_EMPTY");
}

// The real program, started as a child with the stand-in library.
class ProgramTest : public LauncherTest {
  protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        ASSERT_EQ(0, kems::ProcessUtil::pathBesideExecutable(&d_program, PXDIAGNOSTICSAPP_PROGRAM));
        d_output = d_dir + "/calls.txt";
    }

    // Runs `program` with `arguments` and PXDIAGNOSTICS_TEST_RESULT set to
    // `result`, its standard error into the file `errors`; returns the wait
    // status.
    int spawn(const std::string              &program,
              const std::vector<std::string> &arguments,
              const char                     *result,
              const std::string              &errors = "/dev/null")
    {
        std::vector<std::string> environment = {
            "PXDIAGNOSTICS_TEST_OUTPUT=" + d_output,
            std::string("PXDIAGNOSTICS_TEST_RESULT=") + result,
            "TMPDIR=" + d_dir,
        };
        for (char **e = environ; *e; ++e) {
            if (0 != std::string(*e).rfind("PXDIAGNOSTICS_", 0)) {
                environment.emplace_back(*e);
            }
        }
        std::vector<char *> argv = {const_cast<char *>(program.c_str())};
        for (const std::string &argument : arguments) {
            argv.push_back(const_cast<char *>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (std::string &entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        EXPECT_EQ(0, ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()));
        ::posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
        return status;
    }

    std::string d_program;
    std::string d_output;
};

TEST_F(ProgramTest, HandsTheLineToTheLibraryAndReturnsItsResult)
{
    const struct {
        std::vector<std::string> arguments;
        const char              *result;
        int                      exitCode;
        const char              *line;
    } cases[] = {
        {{}, "0", 0, "PxDiagnostics.exe -u"},
        {{"-u", "-u", "x", "-u"}, "7", 7, "PxDiagnostics.exe x -u"},
        {{"-c", "a b", "\"q\""}, "3", 3, "PxDiagnostics.exe a b \"q\""},
        {{"-C", "--c"}, "100", 100, "PxDiagnostics.exe -C --c -u"},
    };
    std::string expected;
    for (const auto &c : cases) {
        const int status = spawn(d_program, c.arguments, c.result);
        ASSERT_TRUE(WIFEXITED(status)) << c.line;
        EXPECT_EQ(c.exitCode, WEXITSTATUS(status)) << c.line;
        expected += std::string(c.line) + "\n";
    }
    EXPECT_EQ(expected, readFile(d_output));
    EXPECT_NE(0, ::access(logPath().c_str(), F_OK)) << "no error, no log";
}

TEST_F(ProgramTest, DoesNotStartWithoutTheLibrary)
{
    const std::string alone = d_dir + "/alone";
    std::filesystem::create_directory(alone);
    const std::string copy = alone + "/pxdiagnosticsapp";
    std::filesystem::copy_file(d_program, copy);
    const std::string errors = d_dir + "/errors.txt";
    const int         status = spawn(copy, {"x"}, "0", errors);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(127, WEXITSTATUS(status)) << "the dynamic loader's status";
    EXPECT_NE(std::string::npos, readFile(errors).find("libPxDiagnostics.so")) << readFile(errors);
    EXPECT_NE(0, ::access(d_output.c_str(), F_OK)) << "the library was not reached";
}

}  // close unnamed namespace
