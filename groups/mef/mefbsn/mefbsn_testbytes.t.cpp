/*
 * Checks empty text, both letter cases, and spaces inside and between pairs.
 */
#include <mefbsn_testbytes.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TestBytesTest, DigitPairsBecomeBytesAndSpacesAreSkipped)
{
    using mefbsn::TestBytes;
    EXPECT_EQ(std::string(), TestBytes::fromHex(""));
    // The explicit length keeps the null bytes, which would otherwise end the string.
    EXPECT_EQ(std::string("\x05\x00\x00\x00\x00", 5),
              TestBytes::fromHex("05000000 00"));
    EXPECT_EQ(std::string("\xab\xCD\x7f\x80", 4),
              TestBytes::fromHex("abCD 7F80"));
    EXPECT_EQ(std::string("\x12\x34", 2), TestBytes::fromHex("1 23 4"));
}

}  // namespace
