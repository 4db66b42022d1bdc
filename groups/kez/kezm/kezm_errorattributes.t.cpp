/*
 * Pins the numeric error codes and checks that formatted, assigned and constructed descriptions
 * stop at 511 characters.
 */
#include <kezm_errorattributes.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(ErrorAttributesTest, CodesAreTheFixedNumbers)
{
    typedef kezm_AggregateErrorCode E;
    // Listed in ascending order without gaps, since the loop derives the expected value from the
    // index.
    const int codes[] = {E::ERR_NOT_RECORD,   E::ERR_NOT_SEQUENCE_DEF,
                         E::ERR_NOT_CHOICE,   E::ERR_NOT_ARRAY,
                         E::ERR_FIELD_NAME,   E::ERR_FIELD_ID,
                         E::ERR_FIELD_INDEX,  E::ERR_ARRAY_INDEX,
                         E::ERR_NOT_SELECTED, E::ERR_CONVERSION,
                         E::ERR_ENUM_VALUE,   E::ERR_NONCONFORMANT,
                         E::ERR_AMBIGUOUS_ANONYMOUS};
    // INT_MIN + 2 converts to 0x80000002, expected at index 0; index 12 expects 0x8000000E, or
    // INT_MIN + 14.
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(unsigned(0x80000002u + unsigned(i)), unsigned(codes[i]));
    }
    EXPECT_EQ(0, E::ERR_NONE);
}

TEST(ErrorAttributesTest, DescriptionsAreFormattedAndCut)
{
    kezm_ErrorAttributes error;
    EXPECT_EQ(0, error.code());
    EXPECT_EQ("", error.description());
    EXPECT_EQ(-5, error.setFormatted(-5, "a %d \"%s\"", 1, "b"));
    EXPECT_EQ(-5, error.code());
    EXPECT_EQ("a 1 \"b\"", error.description());

    // Longer than the 512-byte buffer, so setFormatted must clamp the reported length of 700
    // before copying.
    const std::string longText(700, 'z');
    error.setFormatted(1, "%s", longText.c_str());
    EXPECT_EQ(std::string(511, 'z'), error.description());
    error.setDescription(longText);
    EXPECT_EQ(511u, error.description().size());
    EXPECT_EQ(511u, kezm_ErrorAttributes(2, longText).description().size());
    error.reset();
    EXPECT_EQ(0, error.code());
    EXPECT_EQ("", error.description());
}

}  // close unnamed namespace
