/*
 * Runs the tokenizer over literal inputs and compares the previous delimiter, token and trailing
 * delimiter of every step. The remaining tests cover inputs without tokens, a restart in
 * mid-iteration and the allocator behind the strings.
 */
#include <kemb_cstringtokenizer.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<std::vector<std::string>> Steps;

// Starts at the current token and leaves the tokenizer not valid.
Steps run(kemb::CStringTokenizer &it)
{
    Steps steps;
    for (; it.isValid(); it.advance()) {
        // Copies are needed because the accessors return references to strings that advance()
        // rewrites.
        steps.push_back({std::string(it.previousDelimiter()),
                         std::string(it.token()),
                         std::string(it.trailingDelimiter())});
    }
    return steps;
}

TEST(CStringTokenizerTest, SameGrammarAsTheRangeTokenizer)
{
    // Two commas in a row enclose an empty token, as a run holds at most one hard delimiter, while
    // the two soft dots form a single run.
    const struct {
        const char *input;
        const char *soft;
        const char *hard;
        Steps       expected;
    } cases[] = {
        {" a, b ,,c ", " ", ",",
         {{" ", "a", ", "}, {", ", "b", " ,"}, {" ,", "", ","},
          {",", "c", " "}}},
        {"..shm.region..7", ".", nullptr,
         {{"..", "shm", "."}, {".", "region", ".."}, {"..", "7", ""}}},
        {"abc", ".", nullptr, {{"", "abc", ""}}},
    };
    for (const auto &c : cases) {
        kemb::CStringTokenizer it(c.input, c.soft, c.hard);
        EXPECT_EQ(c.expected, run(it)) << '"' << c.input << '"';
    }
}

TEST(CStringTokenizerTest, NoTokensLeavesEmptyStrings)
{
    // The cast gives the list one element type, const char *.
    for (const char *input : {static_cast<const char *>(nullptr), "", "..."}) {
        kemb::CStringTokenizer it(input, ".");
        EXPECT_FALSE(it.isValid());
        EXPECT_EQ("", it.token());
        EXPECT_EQ("", it.previousDelimiter());
        EXPECT_EQ("", it.trailingDelimiter());
    }
}

TEST(CStringTokenizerTest, ResetClearsAndRestarts)
{
    kemb::CStringTokenizer it("a.b", ".");
    // Moves to "b" first, so that reset() has earlier state to clear.
    it.advance();
    it.reset(".z");
    ASSERT_TRUE(it.isValid());
    EXPECT_EQ(".", it.previousDelimiter());
    EXPECT_EQ("z", it.token());
    EXPECT_EQ("", it.trailingDelimiter());
    it.reset(nullptr);
    EXPECT_FALSE(it.isValid());
    EXPECT_EQ("", it.token());
}

TEST(CStringTokenizerTest, StringsLiveOnTheGivenAllocator)
{
    kyrma::TestAllocator ta;
    {
        // 100 characters are too long for a string's internal storage.
        const std::string      longToken(100, 'x');
        const std::string      input = longToken + "." + longToken;
        kemb::CStringTokenizer it(input.c_str(), ".", &ta);
        EXPECT_EQ(std::string_view(longToken), it.token());
        EXPECT_EQ(&ta, it.token().get_allocator().resource());
        EXPECT_EQ(&ta, it.trailingDelimiter().get_allocator().resource());
        EXPECT_LT(0, ta.numBlocksInUse());
        EXPECT_EQ(2u, run(it).size());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
