/*
 * Checks the id functions against tables of literal cases. One test writes column numbers as
 * letters and reads back those that fit in two letters; the other runs whole tokens through
 * `parse` and compares everything it reports except the two relative flags. The column or token is
 * printed on failure, since the cases of a table share their assertions.
 */
#include <ryhqiv_cellid.h>

#include <gtest/gtest.h>

#include <string>

namespace ryhqiv_cellid_t {
namespace {

using ryhqiv::CellIdUtil;

std::string letters(std::uint32_t column)
{
    char buffer[CellIdUtil::k_MAX_LETTERS];
    // The letters are written without a terminating zero, so the string is built from the returned
    // count.
    return std::string(buffer, CellIdUtil::columnLetters(buffer, column));
}

TEST(CellIdTest, ColumnLettersRoundTrip)
{
    const struct {
        std::uint32_t column;
        const char   *letters;
    } cases[] = {{0, "@"},    {1, "A"},     {26, "Z"},   {27, "AA"},
                 {52, "AZ"},  {53, "BA"},   {702, "ZZ"}, {703, "AAA"},
                 {4294967295u, "MWLQKWU"}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.letters, letters(c.column)) << c.column;
        std::size_t length;
        // `parseColumn` reads two letters at most, so 702 (ZZ) is the last column that comes back;
        // from "AAA" it would stop after "AA" and give 27.
        if (c.column <= 702) {
            EXPECT_EQ(std::int32_t(c.column), CellIdUtil::parseColumn(c.letters, &length));
        }
    }
    // At most two letters are read; lower case counts like upper case.
    std::size_t length;
    // The c stays unread: 26 x 1 + 2 = 28, with length 2.
    EXPECT_EQ(28, CellIdUtil::parseColumn("abc", &length));
    EXPECT_EQ(2u, length);
    EXPECT_EQ(CellIdUtil::k_NONE, CellIdUtil::parseColumn("1", &length));
    EXPECT_EQ(0u, length);
}

TEST(CellIdTest, TokensThatAreIds)
{
    const struct {
        const char  *token;
        bool         recognised;
        std::int32_t column;
        std::int32_t row;
        const char  *error;
    } cases[] = {
        {"B7", true, 2, 7, nullptr},
        {"$B$7", true, 2, 7, nullptr},
        {"b#", true, 2, CellIdUtil::k_LAST_ROW, nullptr},
        {"B", true, 2, CellIdUtil::k_NONE, nullptr},
        {"B9999999", true, 2, 9999999, nullptr},
        {"B10000000", false, CellIdUtil::k_NONE, CellIdUtil::k_NONE, nullptr},
        {"B7x", false, CellIdUtil::k_NONE, CellIdUtil::k_NONE, nullptr},
        {"$", false, CellIdUtil::k_NONE, CellIdUtil::k_NONE, nullptr},
        {"_a", false, CellIdUtil::k_NONE, CellIdUtil::k_NONE, nullptr},
        {"$_", true, CellIdUtil::k_NONE, CellIdUtil::k_NONE,
         CellIdUtil::k_DOLLAR_WITHOUT_ID},
        {"B$", true, CellIdUtil::k_NONE, CellIdUtil::k_NONE,
         CellIdUtil::k_DOLLAR_WITHOUT_ROW},
        {"$B$7x", true, CellIdUtil::k_NONE, CellIdUtil::k_NONE,
         CellIdUtil::k_DOLLAR_WITHOUT_ROW},
        {"B$7x", true, CellIdUtil::k_NONE, CellIdUtil::k_NONE,
         CellIdUtil::k_EXTRA_CHARACTERS},
    };
    for (const auto &c : cases) {
        CellIdUtil::CellReference reference;
        EXPECT_EQ(c.recognised, CellIdUtil::parse(&reference, c.token)) << c.token;
        // A token that is no id must leave column and row at `k_NONE`, even when a column had been
        // read before the token failed, as in "B7x".
        EXPECT_EQ(c.column, reference.column) << c.token;
        EXPECT_EQ(c.row, reference.row) << c.token;
        if (c.error) {
            EXPECT_STREQ(c.error, reference.error) << c.token;
        }
        else {
            EXPECT_EQ(nullptr, reference.error) << c.token;
        }
    }
}

}  // close unnamed namespace
}  // namespace ryhqiv_cellid_t
