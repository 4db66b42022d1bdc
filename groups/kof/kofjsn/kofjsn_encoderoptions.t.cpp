#include <kofjsn_encoderoptions.h>

#include <gtest/gtest.h>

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

}  // namespace
