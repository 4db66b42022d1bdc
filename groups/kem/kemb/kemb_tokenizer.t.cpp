/*
 * Tests the tokenizer mostly by walking a whole input and comparing each step's three views with
 * expected texts. `run` does the walking and copies the views into `Step` values, which the tables
 * list literally. The remaining tests look at what such copies cannot show: view addresses,
 * validity, restarting and the class table.
 */
#include <kemb_tokenizer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step of a tokenization: previous delimiter, token, trailing delimiter.
struct Step {
    std::string previous, token, trailing;
    bool operator==(const Step &o) const
    {
        return previous == o.previous && token == o.token &&
               trailing == o.trailing;
    }
};

// Lets GoogleTest print a mismatching step in readable form; the bars make empty parts visible.
std::ostream &operator<<(std::ostream &os, const Step &s)
{
    return os << "[" << s.previous << "|" << s.token << "|" << s.trailing
              << "]";
}

std::vector<Step> run(std::string_view input, const char *soft,
                      const char *hard)
{
    std::vector<Step> steps;
    for (kemb::Tokenizer it(input, soft, hard); it.isValid(); it.advance()) {
        steps.push_back({std::string(it.previousDelimiter()),
                         std::string(it.token()),
                         std::string(it.trailingDelimiter())});
    }
    return steps;
}

TEST(TokenizerTest, SoftAndHardDelimiters)
{
    // In the first row the run after "b" stops before the second comma, since a run holds one hard
    // delimiter at most. The next step starts on that comma and so has an empty token with ","
    // behind it. Each trailing delimiter reappears as the previous delimiter of the following
    // step.
    const struct {
        const char       *input;
        const char       *soft;
        const char       *hard;
        std::vector<Step> expected;
    } cases[] = {
        {" a, b ,,c ", " ", ",",
         {{" ", "a", ", "}, {", ", "b", " ,"}, {" ,", "", ","},
          {",", "c", " "}}},
        {"/usr//bin/", "/", nullptr, {{"/", "usr", "//"}, {"//", "bin", "/"}}},
        {"a", " ", ",", {{"", "a", ""}}},
        {",", " ", ",", {{"", "", ","}}},
        {",,", " ", ",", {{"", "", ","}, {",", "", ","}}},
        {"a ,  b", " ", ",", {{"", "a", " ,  "}, {" ,  ", "b", ""}}},
        {"a b", " ", nullptr, {{"", "a", " "}, {" ", "b", ""}}},
        {"x", nullptr, nullptr, {{"", "x", ""}}},
        // A character named both soft and hard is hard.
        {"a,,b", ",", ",", {{"", "a", ","}, {",", "", ","}, {",", "b", ""}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, run(c.input, c.soft, c.hard))
            << '"' << c.input << '"';
    }
}

TEST(TokenizerTest, NoTokens)
{
    for (const char *input : {"", "   ", "/"}) {
        kemb::Tokenizer it(std::string_view(input), " /");
        EXPECT_FALSE(it.isValid()) << '"' << input << '"';
        // Reads the token although the tokenizer is not valid; for these inputs it must be empty.
        EXPECT_EQ("", it.token());
    }
    kemb::Tokenizer none(nullptr, nullptr, " ");
    EXPECT_FALSE(none.isValid());
}

TEST(TokenizerTest, ViewsPointIntoTheInput)
{
    const std::string input = "  alpha  beta";
    kemb::Tokenizer   it(input, " ");
    ASSERT_TRUE(it.isValid());
    // "alpha" starts at offset 2 behind the two leading spaces, and "beta" at offset 9. Comparing
    // addresses shows that nothing was copied.
    EXPECT_EQ(input.data() + 2, it.token().data());
    EXPECT_EQ(input.data(), it.previousDelimiter().data());
    it.advance();
    EXPECT_EQ(input.data() + 9, it.token().data());
    EXPECT_EQ("", it.trailingDelimiter());
    it.advance();
    EXPECT_FALSE(it.isValid());
}

TEST(TokenizerTest, ResetRestartsWithTheSameDelimiters)
{
    const std::string first = "a/b", second = "//c";
    kemb::Tokenizer   it(first, "/");
    // Called while still on "a", so the rest of the first input is dropped. The slash must still
    // separate, as the table is kept.
    it.reset(second.data(), second.data() + second.size());
    ASSERT_TRUE(it.isValid());
    EXPECT_EQ("//", it.previousDelimiter());
    EXPECT_EQ("c", it.token());
    it.advance();
    EXPECT_FALSE(it.isValid());
}

TEST(TokenizerTest, NulBytesInsideTheRangeEndTokensAndAreSkipped)
{
    // Must neither hang nor read past the range.
    const std::string input("ab\0cd\0\0", 7);
    std::vector<std::string> tokens;
    for (kemb::Tokenizer it(input, " "); it.isValid(); it.advance()) {
        tokens.emplace_back(it.token());
        // Turns an endless loop into a failure, should `advance` ever stop consuming input.
        ASSERT_LT(tokens.size(), 10u);
    }
    // The empty last token comes from the final two NULs: "cd" stops at the first of them, and the
    // next step skips both and reaches the end without finding a token character.
    EXPECT_EQ((std::vector<std::string>{"ab", "cd", ""}), tokens);
}

TEST(TokenizerTest, SetDelimitersFillsTheClassTable)
{
    signed char table[256];
    kemb::Tokenizer::setDelimiters(table, " ,", ",;");
    EXPECT_EQ(kemb::Tokenizer::e_END, table[0]);
    EXPECT_EQ(kemb::Tokenizer::e_SOFT, table[int{' '}]);
    EXPECT_EQ(kemb::Tokenizer::e_HARD, table[int{','}]);
    // ';' is named only as hard, whereas ',' is in both texts and must end up hard.
    EXPECT_EQ(kemb::Tokenizer::e_HARD, table[int{';'}]);
    EXPECT_EQ(kemb::Tokenizer::e_TOKEN, table[int{'a'}]);
    EXPECT_EQ(kemb::Tokenizer::e_TOKEN, table[0xFF]);
}

}  // close unnamed namespace
