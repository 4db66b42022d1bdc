/*
 * Checks splitting and trimming against tables of inputs and expected results. The split cases go
 * through a local helper that turns views into owning strings, while a separate check calls the
 * library directly to see where a view points. Each trim case runs through both overloads.
 */
#include <moxu_stringutil.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using moxu::StringUtil;

std::vector<std::string> split(const std::string &text,
                               const std::string &delimiters)
{
    std::vector<std::string> tokens;
    // The views refer to the caller's text, which outlives this loop, and the copies stay valid
    // after it is gone.
    for (std::string_view token : StringUtil::split(text, delimiters)) {
        tokens.emplace_back(token);
    }
    return tokens;
}

TEST(StringUtil, EveryDelimiterByteSeparatesAndEmptyTokensStay)
{
    typedef std::vector<std::string> Tokens;
    const struct {
        const char *text;
        const char *delimiters;
        Tokens      tokens;
    } cases[] = {
        {"a,,b,", ",", {"a", "", "b", ""}},
        {",a", ",", {"", "a"}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {"abc", "", {}},
        {"a, b", ", ", {"a", "", "b"}},
        {",", ",", {"", ""}},
        {"x;y|z", "|;", {"x", "y", "z"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.tokens, split(c.text, c.delimiters))
            << '"' << c.text << "\" at \"" << c.delimiters << '"';
    }
    // A named string, because the tokens point into it and are inspected after the call.
    const std::string text = "ab:cd";
    std::pmr::vector<std::string_view> tokens = StringUtil::split(text, ":");
    // An assertion that ends the test here, so a wrong count never leads to indexing a missing
    // token.
    ASSERT_EQ(2u, tokens.size());
    // "cd" starts at offset 3, after "ab:"; comparing addresses would expose a copy that comparing
    // text would not.
    EXPECT_EQ(text.data() + 3, tokens[1].data()) << "references into the text";
}

TEST(StringUtil, RtrimRemovesOnlyTrailingWhiteSpace)
{
    const struct {
        const char *before;
        const char *after;
    } cases[] = {
        {" \t \n", ""},
        {"a b \t\r\n\v\f", "a b"},
        {"  lead", "  lead"},
        {"", ""},
    };
    for (const auto &c : cases) {
        std::string text = c.before;
        StringUtil::rtrim(&text);
        EXPECT_EQ(c.after, text);
        std::pmr::string pmr = c.before;
        StringUtil::rtrim(&pmr);
        EXPECT_EQ(c.after, pmr);
    }
}

}  // namespace
