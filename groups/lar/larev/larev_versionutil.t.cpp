/*
 * Feeds tables of texts to VersionUtil::parse and compares the version it wrote or left alone.
 */
#include <larev_versionutil.h>

#include <lazt_version.h>

#include <gtest/gtest.h>

namespace {

TEST(VersionUtilTest, ParsesTwoOrThreeParts)
{
    // In the last case a tenth 9 would exceed 2147483647, so the number ends after nine digits.
    const struct {
        const char   *text;
        lazt::Version expected;
    } cases[] = {
        {"1.2.3", {1, 2, 3}},
        {"1.4", {1, 4, 0}},
        {"1.2b", {1, 2, 0}},             // the rest of a run is ignored
        {"..1...2..3..", {1, 2, 3}},     // runs of stops separate like one
        {"-1.+2.3", {-1, 2, 3}},
        {"10.20.2147483647", {10, 20, 2147483647}},
        {"1.2.99999999999", {1, 2, 999999999}},  // read within 32 bits
    };
    for (const auto &c : cases) {
        // The preset 7s show that the 0 expected for "1.4" was really written.
        lazt::Version version(7, 7, 7);
        EXPECT_TRUE(larev::VersionUtil::parse(&version, c.text)) << c.text;
        EXPECT_EQ(c.expected, version) << c.text;
    }
}

TEST(VersionUtilTest, RejectsAndLeavesTheVersionAlone)
{
    // Stops alone make no run: "..." has none and "1..." has one, both too few.
    const char *const texts[] = {"1", "1.2.3.4", "1.x", "", "x.1", "...",
                                 "1.2.-", "1..."};
    for (const char *text : texts) {
        lazt::Version version(7, 8, 9);
        EXPECT_FALSE(larev::VersionUtil::parse(&version, text)) << text;
        EXPECT_EQ(lazt::Version(7, 8, 9), version) << text;
    }
}

}  // namespace
