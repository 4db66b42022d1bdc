// The command runner with real child processes (`sh -c` names the shell
// as a program; no shell runs otherwise) and its command-line splitter.

#include <moxs_processutil.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using moxs::ProcessUtil;

TEST(ProcessUtilTest, SplitCommandLine)
{
    typedef std::vector<std::string> Args;
    const struct {
        const char *line;
        Args        args;
    } cases[] = {
        {"", Args{}},
        {"   \t ", Args{}},
        {"prog", Args{"prog"}},
        {"  a   b\tc  ", Args{"a", "b", "c"}},
        {"\"a b\" c", Args{"a b", "c"}},
        {"a\"b c\"d", Args{"ab cd"}},
        {"\"\"", Args{""}},
        {"a \"\" b", Args{"a", "", "b"}},
        {"\"say \"\"hi\"\"\"", Args{"say \"hi\""}},
        {"a\\b c\\\\d", Args{"a\\b", "c\\\\d"}},
        {"a\\\"b", Args{"a\"b"}},             // 1 backslash: literal quote
        {"a\\\\\"b c\"", Args{"a\\b c"}},     // 2: one, quote opens
        {"a\\\\\\\"b", Args{"a\\\"b"}},       // 3: one and a literal quote
        {"\"C:\\dir\\\\\" x", Args{"C:\\dir\\", "x"}},
        {"\"unclosed arg", Args{"unclosed arg"}},
        {"trailing\\", Args{"trailing\\"}},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(row.args, ProcessUtil::splitCommandLine(row.line))
            << "[" << row.line << "]";
    }
}

TEST(ProcessUtilTest, SuccessAppendsTrimmedOutput)
{
    std::string output;
    EXPECT_EQ(0, ProcessUtil::executeCommand(
                     &output, "sh -c \"printf 'ab\\n'; exit 0\""));
    EXPECT_EQ("ab", output);

    std::string empty;
    EXPECT_EQ(0, ProcessUtil::executeCommand(&empty, "true"));
    EXPECT_EQ("", empty);

    std::string extended = "before:";
    EXPECT_EQ(0, ProcessUtil::executeCommand(&extended, "echo after   "));
    EXPECT_EQ("before:after", extended) << "success extends the output";

    std::pmr::string pmr;
    EXPECT_EQ(0, ProcessUtil::executeCommand(&pmr, "printf \"x y\\t\\n\\n\""));
    EXPECT_EQ("x y", pmr);
}

TEST(ProcessUtilTest, ArgumentsReachTheProgramUnchangedByAnyShell)
{
    std::string output;
    EXPECT_EQ(0, ProcessUtil::executeCommand(
                     &output, "printf \"%s|\" \"a b\" \"$HOME\" ';' \\\"q"));
    EXPECT_EQ("a b|$HOME|';'|\"q|", output);
}

TEST(ProcessUtilTest, StandardOutputAndErrorInterleaved)
{
    std::string output;
    EXPECT_EQ(0, ProcessUtil::executeCommand(
                     &output,
                     "sh -c \"echo one; echo two >&2; echo three\""));
    EXPECT_EQ("one\ntwo\nthree", output);

    // Standard input is the null device: a reader sees its end at once.
    output.clear();
    EXPECT_EQ(0, ProcessUtil::executeCommand(&output, "cat"));
    EXPECT_EQ("", output);
}

TEST(ProcessUtilTest, MoreThanAPipeBufferWhileTheChildRuns)
{
    std::string output;
    EXPECT_EQ(0, ProcessUtil::executeCommand(
                     &output, "sh -c \"head -c 300000 /dev/zero | tr "
                              "'\\0' z\""));
    ASSERT_EQ(300000u, output.size());
    EXPECT_EQ(std::string::npos, output.find_first_not_of('z'));
}

TEST(ProcessUtilTest, NonZeroExitReplacesTheOutput)
{
    std::string output = "previous";
    EXPECT_EQ(-7, ProcessUtil::executeCommand(
                      &output, "sh -c \"printf word; exit 3\""));
    EXPECT_EQ("Process exited with non-zero exit code.  ExitCode: 3, "
              "Output: word",
              output);

    output = "previous";
    EXPECT_EQ(-7, ProcessUtil::executeCommand(&output,
                                              "sh -c \"kill -KILL $$\""));
    EXPECT_EQ("Process exited with non-zero exit code.  ExitCode: 137, "
              "Output: ",
              output)
        << "a signal gives 128 + its number";
}

TEST(ProcessUtilTest, MissingProgram)
{
    const char *lines[] = {"no-such-program-for-sure --flag", ""};
    for (const char *line : lines) {
        std::string output = "previous";
        EXPECT_EQ(-3, ProcessUtil::executeCommand(&output, line)) << line;
        const std::string prefix = "Failed to create child process.  "
                                   "LastError: 2, ErrorMessage: '";
        EXPECT_EQ(prefix, output.substr(0, prefix.size())) << output;
        EXPECT_EQ('\'', output.back()) << output;
        EXPECT_GT(output.size(), prefix.size() + 1) << "a description";
        EXPECT_EQ(std::string::npos, output.find('\n'));
    }
}

}  // namespace
