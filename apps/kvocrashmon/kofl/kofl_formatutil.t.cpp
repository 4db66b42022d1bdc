/*
 * Checks the timestamp, severity letter and path pieces against literal results, including values
 * at the edges of each.
 */
#include <kvocrashmon/kofl/kofl_formatutil.h>

#include <kemt_datetime.h>

#include <gtest/gtest.h>

#include <sstream>

namespace test_formatutil {

using kvocrashmon::kofl::FormatUtil;

TEST(FormatUtilTest, Pieces)
{
    std::ostringstream stream;
    FormatUtil::printIsoTimestamp(stream, kemt::Datetime(2024, 3, 2, 4, 5, 6, 78));
    // The space is written before the call, and the second timestamp lands on the same stream; its
    // year shows the missing padding.
    FormatUtil::printIsoTimestamp(stream << ' ', kemt::Datetime(987, 12, 31, 23, 59, 59, 999));
    EXPECT_EQ("2024-03-02T04:05:06.078 987-12-31T23:59:59.999", stream.str());

    // The last two values, 0 and 100, match no severity exactly, so both give "X"; there is no
    // rounding to a neighbour.
    const std::string letters = {FormatUtil::severityLetter(32),  FormatUtil::severityLetter(64),
                                 FormatUtil::severityLetter(96),  FormatUtil::severityLetter(128),
                                 FormatUtil::severityLetter(160), FormatUtil::severityLetter(192),
                                 FormatUtil::severityLetter(0),   FormatUtil::severityLetter(100)};
    EXPECT_EQ("FEWIDTXX", letters);

    // Whichever kind of separator comes last decides.
    EXPECT_EQ("x.cpp", FormatUtil::lastPathComponent("a\\b/x.cpp"));
    EXPECT_EQ("x.cpp", FormatUtil::lastPathComponent("a/b\\x.cpp"));
    EXPECT_EQ("x.cpp", FormatUtil::lastPathComponent("x.cpp"));
    EXPECT_EQ("", FormatUtil::lastPathComponent("dir/"));
}

}  // namespace test_formatutil
