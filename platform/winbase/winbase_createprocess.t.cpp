/*
 * Checks the command-line splitter from a table and then starts a real program. touch serves as
 * the child because the files it leaves show which arguments arrived and in which folder it ran.
 * The failure test looks at the last error after each refused start.
 */
#include <winbase_createprocess.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_wait.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace winbase_createprocess_test {
namespace {

TEST(WinbaseCreateProcess, CommandLinesSplitByTheWindowsRules)
{
    struct Case {
        std::u16string              line;
        std::vector<std::u16string> arguments;
    };
    // In a\\"b c" the two backslashes before a quote become one and the quote opens quoting. A
    // pair of quotes alone is one empty argument, while an empty line has none. The last row shows
    // that shell signs are plain text.
    const Case cases[] = {
        {u"", {}},
        {u"  a\tb  ", {u"a", u"b"}},
        {u"\"two words\" x", {u"two words", u"x"}},
        {u"a\\\\b", {u"a\\\\b"}},
        {u"a\\\\\"b c\"", {u"a\\b c"}},
        {u"a\\\"b", {u"a\"b"}},
        {u"\"a\"\"b\"", {u"a\"b"}},
        {u"x\"\"", {u"x"}},
        {u"\"\"", {u""}},
        {u"\"unclosed rest", {u"unclosed rest"}},
        {u"; rm -rf /", {u";", u"rm", u"-rf", u"/"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
        EXPECT_EQ(c.arguments, winbase::CommandLine::split(c.line));
    }
}

TEST(WinbaseCreateProcess, StartsTheProgramWithItsArgumentsInItsDirectory)
{
    char dir[] = "/tmp/winbase_cp_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::u16string directory(dir, dir + std::string(dir).size());
    // No shell: the separator and the quoted name reach touch as they are.
    std::u16string line = u"touch \"a file\" ;b";
    STARTUPINFOW   info{};
    info.cb      = sizeof info;
    info.dwFlags = STARTF_USESHOWWINDOW;
    PROCESS_INFORMATION pi{};
    ASSERT_EQ(TRUE, CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0x10, nullptr,
                                   directory.c_str(), &info, &pi));
    EXPECT_EQ(pi.dwProcessId, pi.dwThreadId);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 30000));
    // Starts at 99 so that a call that leaves it unwritten fails the check for 0.
    DWORD code = 99;
    EXPECT_EQ(TRUE, GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(0u, code);
    // Both handles refer to the child and each needs its own close.
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    struct stat st;
    // Two files result: the quotes kept "a file" together, and the semicolon stayed part of a
    // name.
    EXPECT_EQ(0, stat((std::string(dir) + "/a file").c_str(), &st));
    EXPECT_EQ(0, stat((std::string(dir) + "/;b").c_str(), &st));
    const winbase::StartRecord record = winbase::StartRecord::last();
    EXPECT_EQ(STARTF_USESHOWWINDOW, record.info.dwFlags);
    EXPECT_EQ(0x10u, record.creationFlags);
    unlink((std::string(dir) + "/a file").c_str());
    unlink((std::string(dir) + "/;b").c_str());
    rmdir(dir);
}

TEST(WinbaseCreateProcess, FailuresCarryTheirCodes)
{
    PROCESS_INFORMATION pi{};
    std::u16string      missing = u"no-such-program-of-winbase";
    EXPECT_EQ(FALSE, CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    nullptr, nullptr, &pi));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    // White space alone splits into no words, so without an application name there is no program.
    std::u16string empty = u"   ";
    EXPECT_EQ(FALSE, CreateProcessW(nullptr, empty.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    nullptr, nullptr, &pi));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // An ordinary program name, so that the missing directory is what makes the start fail.
    std::u16string line = u"true";
    EXPECT_EQ(FALSE, CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    u"/no/such/dir", nullptr, &pi));
    EXPECT_EQ(ERROR_DIRECTORY, GetLastError());
}

}  // namespace
}  // namespace winbase_createprocess_test
