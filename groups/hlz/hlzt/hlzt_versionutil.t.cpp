#include <hlzt_versionutil.h>

#include <gtest/gtest.h>

namespace {

TEST(VersionUtilTest, Parse)
{
    struct Row {
        const char *text;
        int         rc;
        int         major, minor, patch, count;
    };
    const Row rows[] = {
        {"1", 0, 1, 0, 0, 1},
        {"1.2", 0, 1, 2, 0, 2},
        {"1.2.3", 0, 1, 2, 3, 3},
        {"2rc1", 0, 2, 0, 0, 1},
        {" 3.+4", 0, 3, 4, 0, 2},
        {"0.9", 0, 0, 9, 0, 2},
        {"2147483647", 0, 2147483647, 0, 0, 1},
        {"1.2.3.4", -1, 0, 0, 0, 0},
        {"", -1, 0, 0, 0, 0},
        {"1.", -1, 0, 0, 0, 0},
        {"1..2", -1, 0, 0, 0, 0},
        {"-1", -1, 0, 0, 0, 0},
        {"x", -1, 0, 0, 0, 0},
        {"1.-2", -1, 0, 0, 0, 0},
        {"2147483648", -1, 0, 0, 0, 0},
    };
    for (const Row &row : rows) {
        int major = -5, minor = -5, patch = -5, count = -5;
        EXPECT_EQ(row.rc, hlzt::VersionUtil::parse(row.text, &major, &minor,
                                                   &patch, &count))
            << row.text;
        if (row.rc == 0) {
            EXPECT_EQ(row.major, major) << row.text;
            EXPECT_EQ(row.minor, minor) << row.text;
            EXPECT_EQ(row.patch, patch) << row.text;
            EXPECT_EQ(row.count, count) << row.text;
        }
        else {
            EXPECT_EQ(-5, count) << row.text;
        }
    }
    EXPECT_EQ(0, hlzt::VersionUtil::parse("4.5", nullptr));
}

}  // namespace
