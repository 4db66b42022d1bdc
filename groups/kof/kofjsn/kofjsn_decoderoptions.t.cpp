/*
 * Checks the defaults, the attribute table and equality of the decoder options on one object.
 */
#include <kofjsn_decoderoptions.h>

#include <gtest/gtest.h>

namespace {

TEST(DecoderOptions, DefaultsAndTable)
{
    kofjsn::DecoderOptions options;
    EXPECT_EQ(32, options.maxDepth());
    EXPECT_TRUE(options.skipUnknownElements());
    const kofber::MemberInfo *info = kofjsn::DecoderOptions::k_ATTRIBUTE_INFO;
    EXPECT_EQ(0, info[0].id);
    EXPECT_STREQ("MaxDepth", info[0].name);
    EXPECT_EQ(kofber::FormattingMode::e_DEC, info[0].formattingMode);
    EXPECT_EQ(1, info[1].id);
    EXPECT_STREQ("SkipUnknownElements", info[1].name);
    // The length leaves out the terminating null: 4 + 7 + 8 letters.
    EXPECT_EQ(19, info[1].nameLength);
    EXPECT_EQ(kofber::FormattingMode::e_TEXT, info[1].formattingMode);
    options.setMaxDepth(5);
    // One changed member, 5 against 32, makes two values unequal.
    EXPECT_NE(kofjsn::DecoderOptions(), options);
}

}  // namespace
