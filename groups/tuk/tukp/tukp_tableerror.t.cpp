/*
 * Checks that a refusal returns its code and records table, code and message, and that formatted
 * cell messages are cut at the length limit.
 */
#include <tukp_tableerror.h>

#include <tukb_nulltable.h>

#include <gtest/gtest.h>

#include <string>

namespace tukp_tableerror_t {
namespace {

TEST(TableErrorTest, RefuseRecordsTableCodeAndReason)
{
    tukb::NullTable   table;
    tukp::TableError  error;
    EXPECT_EQ(-3, error.refuse(&table, -3, "no"));
    EXPECT_EQ(&table, error.table);
    EXPECT_EQ(-3, error.code);
    EXPECT_EQ("no", std::string(error.message));
}

TEST(TableErrorTest, RefuseCellWriteNamesTheCellAndCutsLongReasons)
{
    struct Case {
        int         row;
        int         column;
        std::string inThis;
        std::string expected;
    };
    // Longer than the whole message may be, so the cut must fall inside the reason.
    const std::string long200(200, 'x');
    // This prefix has 39 characters, so 191 - 39 = 152 of the 200 x's remain in the expected text.
    const std::string prefix = "Unable to set cell at (12, -1) in this ";
    const Case        cases[] = {
        {1, 0, "AView since it is read-only!",
         "Unable to set cell at (1, 0) in this AView since it is read-only!"},
        {-5, 7, "", "Unable to set cell at (-5, 7) in this "},
        {12, -1, long200, prefix + long200.substr(0, 191 - prefix.size())},
    };
    // A fresh error for each case keeps one message from hiding a failure in the next.
    for (const Case &c : cases) {
        tukb::NullTable  table;
        tukp::TableError error;
        EXPECT_EQ(-2, error.refuseCellWrite(&table, -2, c.row, c.column,
                                            c.inThis.c_str()));
        EXPECT_EQ(&table, error.table);
        EXPECT_EQ(-2, error.code);
        EXPECT_EQ(c.expected, std::string(error.message));
    }
}

}  // namespace
}  // namespace tukp_tableerror_t
