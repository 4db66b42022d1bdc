/*
 * Checks the zoned date as a small value type and the exact text it prints, including indentation,
 * field width and a stream that has already failed.
 */
#include <kemt_datetz.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <type_traits>

namespace {

using kemt::Date;
using kemt::DateTz;

static_assert(sizeof(DateTz) == 8, "a serial day and an offset");
// Keeps the type copyable as plain bytes; a member with its own copy operation would break this.
static_assert(std::is_trivially_copyable_v<DateTz>);

TEST(DateTzTest, DefaultValueAndEquality)
{
    const DateTz value;
    EXPECT_EQ(Date(), value.localDate());
    EXPECT_EQ(0, value.offset());
    EXPECT_EQ(DateTz(Date(2020, 1, 1), 60), DateTz(Date(2020, 1, 1), 60));
    EXPECT_NE(DateTz(Date(2020, 1, 1), 60), DateTz(Date(2020, 1, 1), 0));
    EXPECT_NE(DateTz(Date(2020, 1, 1), 60), DateTz(Date(2020, 1, 2), 60));

    DateTz changed;
    changed.setDateTz(Date(1752, 9, 14), -330);
    EXPECT_EQ(DateTz(Date(1752, 9, 14), -330), changed);
}

TEST(DateTzTest, Printing)
{
    std::ostringstream out;
    out << DateTz(Date(2020, 1, 1), 60);
    EXPECT_EQ("01JAN2020+0100", out.str());

    std::ostringstream indented;
    // One level of two spaces gives the indent, and 100 hours of offset print as XX.
    DateTz(Date(9999, 12, 31), 6000).print(indented, 1, 2);
    EXPECT_EQ("  31DEC9999+XX00\n", indented.str());

    std::ostringstream wide;
    // The text has 14 characters, so width 16 leaves room for two fill characters.
    wide << std::setw(16) << std::setfill('#') << DateTz(Date(), -330);
    EXPECT_EQ("##01JAN0001-0530", wide.str());

    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    failed << DateTz();
    failed.clear();
    EXPECT_EQ("", failed.str());
}

}  // close unnamed namespace
