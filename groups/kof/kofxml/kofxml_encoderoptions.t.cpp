/*
 * Checks the defaults of the encoder and decoder options and the consistency of their attribute
 * tables. A shared template walks either table for wrong name lengths and repeated ids, and each
 * test then pins selected rows, so that a reordered table fails.
 */
#include <kofxml_encoderoptions.h>

#include <kofxml_decoderoptions.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

// Works for a class whose k_ATTRIBUTE_INFO is an array of known bound, as the range loop needs its
// size.
template <class OPTIONS>
void expectConsistentTable()
{
    std::set<int> ids;
    for (const kofber::MemberInfo &info : OPTIONS::k_ATTRIBUTE_INFO) {
        EXPECT_EQ(int(std::strlen(info.name)), info.nameLength) << info.name;
        // The second member of insert's result is false when the id is already in the set, which
        // exposes a duplicate.
        EXPECT_TRUE(ids.insert(info.id).second) << info.name;
    }
}

TEST(EncoderOptions, DefaultsAndTable)
{
    kofxml::EncoderOptions options;
    // Expected values are literals, not the k_DEFAULT constants, so changing a constant makes the
    // test fail.
    EXPECT_EQ("", options.objectNamespace());
    EXPECT_EQ("", options.schemaLocation());
    EXPECT_EQ("", options.tag());
    EXPECT_EQ(0, options.formattingMode());
    EXPECT_EQ(0, options.initialIndentLevel());
    EXPECT_EQ(4, options.spacesPerLevel());
    EXPECT_EQ(80, options.wrapColumn());
    EXPECT_EQ(6, options.datetimeFractionalSecondPrecision());
    // Tests whether the optional is empty, not its number: a limit of 0 would convert to true and
    // fail here.
    EXPECT_FALSE(options.maxDecimalTotalDigits());
    EXPECT_FALSE(options.maxDecimalFractionDigits());
    EXPECT_FALSE(options.significantDoubleDigits());
    EXPECT_EQ(kofxml::EncodingStyle::e_COMPACT, options.encodingStyle());
    EXPECT_FALSE(options.allowControlCharacters());
    EXPECT_TRUE(options.outputXMLHeader());
    EXPECT_TRUE(options.outputXSIAlias());
    EXPECT_FALSE(options.useZAbbreviationForUtc());

    expectConsistentTable<kofxml::EncoderOptions>();
    const kofber::MemberInfo *info = kofxml::EncoderOptions::k_ATTRIBUTE_INFO;
    // Member order with its ids: 14 stands between 6 and 7.
    const int ids[] = {0, 1, 2, 3, 4, 5, 6, 14, 7, 8, 9, 10, 11, 12, 13, 15};
    for (int i = 0; i < kofxml::EncoderOptions::k_NUM_ATTRIBUTES; ++i) {
        EXPECT_EQ(ids[i], info[i].id) << info[i].name;
    }
    // Indexes are row numbers: row 7 carries id 14, and row 14 carries id 13.
    EXPECT_STREQ("DatetimeFractionalSecondPrecision", info[7].name);
    EXPECT_STREQ("OutputXSIAlias", info[14].name);
    EXPECT_EQ(kofber::FormattingMode::e_DEFAULT, info[11].formattingMode);
    EXPECT_EQ(kofber::FormattingMode::e_TEXT, info[0].formattingMode);
    EXPECT_EQ(kofber::FormattingMode::e_DEC, info[6].formattingMode);
}

TEST(DecoderOptions, DefaultsAndTable)
{
    kofxml::DecoderOptions options;
    EXPECT_EQ(32, options.maxDepth());
    EXPECT_EQ(0, options.formattingMode());
    EXPECT_TRUE(options.skipUnknownElements());
    expectConsistentTable<kofxml::DecoderOptions>();
    EXPECT_STREQ("SkipUnknownElements",
                 kofxml::DecoderOptions::k_ATTRIBUTE_INFO[2].name);
}

}  // namespace
