/*
 * Pins the numeric flag word behind the configuration's setters and getters, one test building
 * words through the setters and the other reading a literal word back.
 */
#include <kemt_iso8601configuration.h>

#include <gtest/gtest.h>

namespace {

using kemt::Iso8601Configuration;

TEST(Iso8601ConfigurationTest, FlagsMapToTheirBits)
{
    Iso8601Configuration config;
    EXPECT_EQ(0u, config.flags());
    config.setFractionalSecondPrecision(3);
    config.setUseZAbbreviationForUtc(true);
    EXPECT_EQ(35u, config.flags());
    config.setOmitColonInZoneDesignator(true);
    config.setUseCommaForDecimalSign(true);
    // 35 + 8 + 16 = 59: the new bits join the precision and "Z" bits already set.
    EXPECT_EQ(59u, config.flags());
    // The old precision has to be cleared first: 59 - 3 + 6 = 62, whereas or-ing 6 into 3 would
    // leave a precision of 7.
    config.setFractionalSecondPrecision(6);
    EXPECT_EQ(62u, config.flags());
    config.setUseZAbbreviationForUtc(false);
    config.setOmitColonInZoneDesignator(false);
    EXPECT_EQ(22u, config.flags());
    EXPECT_TRUE(config.useCommaForDecimalSign());
    EXPECT_FALSE(config.omitColonInZoneDesignator());
    EXPECT_FALSE(config.useZAbbreviationForUtc());
    EXPECT_EQ(6, config.fractionalSecondPrecision());
}

TEST(Iso8601ConfigurationTest, ReadsALiteralWord)
{
    const Iso8601Configuration config(35);
    EXPECT_EQ(3, config.fractionalSecondPrecision());
    EXPECT_TRUE(config.useZAbbreviationForUtc());
    EXPECT_FALSE(config.useCommaForDecimalSign());
    EXPECT_FALSE(config.omitColonInZoneDesignator());
    EXPECT_EQ(Iso8601Configuration(35), config);
    EXPECT_FALSE(Iso8601Configuration(3) == config);
}

}  // namespace
