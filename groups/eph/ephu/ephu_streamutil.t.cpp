#include <ephu_streamutil.h>

#include <gtest/gtest.h>

#include <climits>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

namespace {

std::ostringstream plainStream()
{
    std::ostringstream stream;
    stream.imbue(std::locale(std::locale::classic(),
                             new ephu::StreamUtil::SimpleNumPut()));
    return stream;
}

TEST(SimpleNumPutTest, PadsByAdjustmentAndResetsTheWidth)
{
    const struct {
        std::ios_base::fmtflags adjust;
        const char             *expected;
    } cases[] = {
        {std::ios_base::fmtflags(), "***-42"},
        {std::ios_base::right, "***-42"},
        {std::ios_base::internal, "-***42"},
        {std::ios_base::left, "-42***"},
    };
    for (const auto &c : cases) {
        std::ostringstream stream = plainStream();
        stream.setf(c.adjust, std::ios_base::adjustfield);
        stream << std::setw(6) << std::setfill('*') << -42L;
        EXPECT_EQ(c.expected, stream.str()) << c.expected;
        EXPECT_EQ(0, stream.width());
        stream << 7L;  // the width does not carry over
        EXPECT_EQ(std::string(c.expected) + "7", stream.str());
    }
}

TEST(SimpleNumPutTest, IgnoresBaseSignAndGroupingFlags)
{
    std::ostringstream stream = plainStream();
    stream << std::hex << std::showbase << std::showpos << std::uppercase
           << 255L << ' ' << 255UL << ' ' << 4096LL << ' ' << 4096ULL;
    EXPECT_EQ("255 255 4096 4096", stream.str());
}

TEST(SimpleNumPutTest, WritesTheExtremesOfEveryIntegerType)
{
    std::ostringstream stream = plainStream();
    stream << LONG_MIN << ' ' << LONG_MAX << ' ' << ULONG_MAX << ' '
           << LLONG_MIN << ' ' << ULLONG_MAX << ' ' << 0L << ' ' << -1LL;
    std::ostringstream reference;
    reference << LONG_MIN << ' ' << LONG_MAX << ' ' << ULONG_MAX << ' '
              << LLONG_MIN << ' ' << ULLONG_MAX << " 0 -1";
    EXPECT_EQ(reference.str(), stream.str());
}

TEST(SimpleNumPutTest, OtherTypesKeepTheStandardForm)
{
    std::ostringstream stream = plainStream();
    stream << std::boolalpha << true << ' ' << 1.5;
    EXPECT_EQ("true 1.5", stream.str());
}

}  // namespace
