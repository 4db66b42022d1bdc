/*
 * Pins the default values of the codec option records, the independence and value semantics of the
 * members of CodecOptions, and the names of the encoding types. A changed default fails here
 * before it alters what the codecs read or write.
 */
#include <kyqapi_codecoptions.h>

#include <kyqapi_encodingtype.h>

#include <gtest/gtest.h>

namespace {

TEST(CodecOptions, DefaultsOfEveryRecord)
{
    const kyqapi::CodecOptions options;
    EXPECT_EQ(32, options.berDecoderOptions().maxDepth());
    EXPECT_EQ(8388608, options.berDecoderOptions().maxSequenceSize());
    EXPECT_TRUE(options.berDecoderOptions().skipUnknownElements());
    EXPECT_EQ(10500, options.berEncoderOptions().konVersionConformance());
    EXPECT_TRUE(options.berEncoderOptions().encodeEmptyArrays());
    EXPECT_EQ(4, options.xmlEncoderOptions().spacesPerLevel());
    EXPECT_EQ(80, options.xmlEncoderOptions().wrapColumn());
    EXPECT_TRUE(options.xmlEncoderOptions().outputXMLHeader());
    EXPECT_TRUE(options.xmlEncoderOptions().outputXSIAlias());
    EXPECT_EQ(32, options.xmlDecoderOptions().maxDepth());
    EXPECT_EQ(15, options.jsonEncoderOptions().maxDoublePrecision());
    EXPECT_EQ(0, options.jsonEncoderOptions().spacesPerLevel());
    EXPECT_EQ(32, options.jsonDecoderOptions().maxDepth());
    EXPECT_TRUE(options.jsonDecoderOptions().skipUnknownElements());
    // Checks both ends of the key table, which catches a shift or a reversal of the order.
    EXPECT_STREQ("berEncoderOptions", kyqapi::CodecOptions::k_MEMBER_NAMES[0]);
    EXPECT_STREQ("jsonDecoderOptions",
                 kyqapi::CodecOptions::k_MEMBER_NAMES[5]);
}

TEST(CodecOptions, MembersAreIndependentValues)
{
    kyqapi::CodecOptions options;
    // The XML and JSON decoder records both default to a depth of 32, so setting one to 7 and
    // still reading 32 from the other shows that they share no state.
    options.xmlDecoderOptions().setMaxDepth(7);
    options.jsonEncoderOptions().setSpacesPerLevel(2);
    EXPECT_EQ(7, options.xmlDecoderOptions().maxDepth());
    EXPECT_EQ(32, options.jsonDecoderOptions().maxDepth());
    EXPECT_NE(kyqapi::CodecOptions(), options);
    kyqapi::CodecOptions copy = options;
    EXPECT_EQ(options, copy);
}

TEST(EncodingType, Names)
{
    // The position in this array is the encoding type's code, so XML is 1 and JSON is 5.
    const char *names[] = {"RAW", "XML", "BER", "KONX", "KONM", "JSON"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(names[i], kyqapi::EncodingType::toAscii(i));
    }
    // Codes just past either end give a fixed text rather than a null pointer.
    EXPECT_STREQ("(* UNKNOWN *)", kyqapi::EncodingType::toAscii(6));
    EXPECT_STREQ("(* UNKNOWN *)", kyqapi::EncodingType::toAscii(-1));
}

}  // namespace
