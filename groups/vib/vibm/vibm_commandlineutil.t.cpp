#include <vibm_commandlineutil.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string &line)
{
    std::vector<std::string> words;
    for (const auto &word : vibm::CommandLineUtil::split(line)) {
        words.emplace_back(word);
    }
    return words;
}

TEST(CommandLineUtilTest, SplitsByTheWindowsRules)
{
    typedef std::vector<std::string> W;
    const struct {
        const char *line;
        W           words;
    } cases[] = {
        {"", W{}},
        {" \t ", W{}},
        {"prog", W{"prog"}},
        {"  prog  a\tb  ", W{"prog", "a", "b"}},
        {"prog a b c", W{"prog", "a", "b", "c"}},
        {R"(prog "a b" c)", W{"prog", "a b", "c"}},
        {R"(prog "" x)", W{"prog", "", "x"}},
        {R"(prog a"b c"d)", W{"prog", "ab cd"}},
        {R"(prog a\"b)", W{"prog", "a\"b"}},
        {R"(prog a\\"b c")", W{"prog", "a\\b c"}},      // 2 slashes: quote opens
        {R"(prog a\\\"b)", W{"prog", "a\\\"b"}},        // 3 slashes: literal
        {R"(prog a\\b\ c)", W{"prog", "a\\\\b\\", "c"}},  // not before a quote
        {R"(prog "a ""b"" c")", W{"prog", "a \"b\" c"}},
        {R"(prog "unterminated x)", W{"prog", "unterminated x"}},
        // The program knows no escapes; a quoted one keeps its blanks.
        {R"("C:\dir one\p.exe" x)", W{"C:\\dir one\\p.exe", "x"}},
        {R"(C:\a\"b x)", W{"C:\\a\\\"b", "x"}},
        {R"("prog"next)", W{"prog", "next"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.words, split(c.line)) << "line: " << c.line;
    }
}

}  // namespace
