/*
 * Checks the parts of the program that can run without a parent process or a pipe: parsing
 * arguments, the environment fallback, reading this process's own command line, the crash fields
 * and the choice of log directory. The functions under test are static, and each test hands them
 * local settings, strings or buffers to fill. The remaining inputs are process-wide, namely
 * environment variables and the crash GUID held by the lock class, so the tests set them just
 * before the calls that depend on them.
 */
#include <kvocrashmon/crashmon/crashmon_program.h>

#include <kvocrashmon/crashmon/crashmon_crashlock.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kvocrashmon::crashmon::CrashLock;
using kvocrashmon::crashmon::Program;

TEST(ProgramTest, CommandLineOptions)
{
    // The numeric rows fix the parsing rules: leading blanks and a sign are accepted and reading
    // stops at the first other character, so "  +77abc" gives 77 and "-3x" gives -3, while "abc"
    // gives 0.
    struct Case {
        const char              *label;
        std::vector<std::string> arguments;
        std::string              pipeName;
        unsigned long            parentId;
        long                     readyEvent;
    } const cases[] = {
        {"none", {}, "", 0, 0},
        {"all three", {"--pipe-name=\\\\.\\pipe\\x", "--ppid=1234", "--ready=56"}, "\\\\.\\pipe\\x", 1234, 56},
        {"last wins", {"--pipe-name=a", "--pipe-name=b", "--ppid=1", "--ppid=2"}, "b", 2, 0},
        {"digits then letters", {"--ppid=  +77abc", "--ready=-3x"}, "", 77, -3},
        {"letters only", {"--ppid=abc"}, "", 0, 0},
        {"other case or no '='", {"--PIPE-NAME=x", "--pipe-name", "--Ppid=5", "pipe-name=y"}, "", 0, 0},
        {"empty name", {"--pipe-name=x", "--pipe-name="}, "", 0, 0},
    };
    for (const Case &c : cases) {
        Program::Settings settings;
        Program::parseArguments(&settings, c.arguments);
        EXPECT_EQ(c.pipeName, settings.pipeName) << c.label;
        EXPECT_EQ(c.parentId, settings.parentId) << c.label;
        EXPECT_EQ(c.readyEvent, settings.readyEvent) << c.label;
    }
}

TEST(ProgramTest, EnvironmentFallback)
{
    Program::Settings settings;
    ::setenv("KVOCRASHMON_PIPE_NAME_32", "from-environment", 1);
    Program::applyEnvironment(&settings);
    EXPECT_EQ("from-environment", settings.pipeName);
    settings.pipeName = "given";
    Program::applyEnvironment(&settings);
    EXPECT_EQ("given", settings.pipeName) << "a given name is kept";

    // Both sides of the buffer limit: 1023 characters and their NUL just fill 1024 bytes, while
    // 1024 characters no longer fit and leave the name empty.
    for (std::size_t length : {std::size_t(1023), std::size_t(1024), std::size_t(5000)}) {
        ::setenv("KVOCRASHMON_PIPE_NAME_32", std::string(length, 'n').c_str(), 1);
        // New settings for each length, because a name kept from the round before would stop the
        // fallback from being applied.
        Program::Settings fresh;
        Program::applyEnvironment(&fresh);
        EXPECT_EQ(length < 1024 ? length : 0u, fresh.pipeName.size()) << length;
    }
    ::unsetenv("KVOCRASHMON_PIPE_NAME_32");
}

TEST(ProgramTest, CommandLineOfThisProcess)
{
    // The old element must disappear, which shows that the vector is replaced and not appended to.
    std::vector<std::string> arguments{"stale"};
    ASSERT_TRUE(Program::readCommandLine(&arguments));
    for (const std::string &argument : arguments) {
        EXPECT_NE("stale", argument);
    }
}

TEST(ProgramTest, CrashmonFieldsAndLogDirectory)
{
    // Must come first: the base names and both field lines below are built from this GUID.
    CrashLock::setCrashGuid("0123abcd-0000-4000-8000-00000000000f");
    EXPECT_STREQ("crash-kvocrashmon-0123abcd-0000-4000-8000-00000000000f", CrashLock::errorLogBaseName());
    EXPECT_STREQ(CrashLock::errorLogBaseName(), CrashLock::dumpBaseName());
    char buffer[256];
    Program::writeCrashmonFields(buffer, sizeof buffer, nullptr);
    EXPECT_STREQ("crashmon_guid: 0123abcd-0000-4000-8000-00000000000f\n"
                 "crashmon_dump_file: crash-kvocrashmon-0123abcd-0000-4000-8000-00000000000f.dmp\n",
                 buffer);
    // Room for 19 characters and the NUL: the 15 of "crashmon_guid: " and the first 4 of the GUID.
    char small[20];
    Program::writeCrashmonFields(small, sizeof small, nullptr);
    EXPECT_STREQ("crashmon_guid: 0123", small) << "cut within the size";

    std::string directory;
    ::setenv("HALVORN_LOG_DIR", "/var/log/given", 1);
    ASSERT_TRUE(Program::logDirectory(&directory));
    EXPECT_EQ("/var/log/given", directory);
    ::setenv("HALVORN_LOG_DIR", "", 1);
    ::setenv("TMPDIR", "/tmp/base", 1);
    // The variable is set but empty here, which counts as not given, so the temporary directory is
    // used.
    ASSERT_TRUE(Program::logDirectory(&directory));
    EXPECT_EQ("/tmp/base/Halvorn/Log", directory);
    ::setenv("TMPDIR", ("/" + std::string(300, 't')).c_str(), 1);
    EXPECT_FALSE(Program::logDirectory(&directory));
    ::unsetenv("TMPDIR");
    ::unsetenv("HALVORN_LOG_DIR");
}

}  // namespace
