/*
 * Checks the options as a plain value and then their attribute table. The first two tests use the
 * accessors, setters and equality of local objects; the last walks the static table row by row
 * against literal expectations. No state is shared, so the tests can run in any order.
 */
#include <kofjsn_encoderoptions.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using kofjsn::EncoderOptions;

TEST(EncoderOptionsTest, Defaults)
{
    const EncoderOptions options;
    EXPECT_EQ(0, options.initialIndentLevel());
    EXPECT_EQ(0, options.spacesPerLevel());
    EXPECT_EQ(kofjsn::EncodingStyle::e_COMPACT, options.encodingStyle());
    EXPECT_FALSE(options.encodeEmptyArrays());
    EXPECT_FALSE(options.encodeNullElements());
    EXPECT_FALSE(options.encodeInfAndNaNAsStrings());
    EXPECT_EQ(3, options.datetimeFractionalSecondPrecision());
    EXPECT_EQ(6, options.maxFloatPrecision());
    EXPECT_EQ(15, options.maxDoublePrecision());
}

// Equality compares all members, so the changed ones make the object differ from a fresh one until
// a default object is assigned over it.
TEST(EncoderOptionsTest, SettersAndEquality)
{
    EncoderOptions options;
    options.setEncodingStyle(kofjsn::EncodingStyle::e_PRETTY);
    options.setSpacesPerLevel(2);
    options.setMaxDoublePrecision(17);
    EXPECT_EQ(kofjsn::EncodingStyle::e_PRETTY, options.encodingStyle());
    EXPECT_EQ(2, options.spacesPerLevel());
    EXPECT_EQ(17, options.maxDoublePrecision());
    EXPECT_NE(EncoderOptions(), options);
    options = EncoderOptions();
    EXPECT_EQ(EncoderOptions(), options);
}

TEST(EncoderOptionsTest, AttributeTableInMemberOrder)
{
    // Ids and modes are literal numbers, not enumerators, so renumbering either one fails here
    // instead of passing unnoticed.
    const struct {
        int         id;
        const char *name;
        int         mode;
    } expected[] = {
        {0, "InitialIndentLevel", 1},
        {1, "SpacesPerLevel", 1},
        {6, "DatetimeFractionalSecondPrecision", 1},
        {7, "MaxFloatPrecision", 1},
        {8, "MaxDoublePrecision", 1},
        {2, "EncodingStyle", 0},
        {3, "EncodeEmptyArrays", 4},
        {4, "EncodeNullElements", 4},
        {5, "EncodeInfAndNaNAsStrings", 4},
    };
    // An assertion that ends the test, since the loop below indexes both arrays up to 9.
    ASSERT_EQ(9, EncoderOptions::k_NUM_ATTRIBUTES);
    for (int i = 0; i < 9; ++i) {
        const kofber::MemberInfo &info = EncoderOptions::k_ATTRIBUTE_INFO[i];
        EXPECT_EQ(expected[i].id, info.id);
        EXPECT_STREQ(expected[i].name, info.name);
        // Catches a name edited in the table without its hand-written length.
        EXPECT_EQ(int(std::strlen(info.name)), info.nameLength);
        EXPECT_EQ(expected[i].mode, info.formattingMode);
        EXPECT_STREQ("", info.annotation);
    }
}

}  // namespace
