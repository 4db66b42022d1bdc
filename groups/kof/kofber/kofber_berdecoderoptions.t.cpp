/*
 * Pins the defaults and attribute tables of the decoder and encoder options, and the behaviour of
 * the depth clamp. One template checks that each table agrees with itself, and the tests then
 * compare the rows with literal values, so a changed id, name or order shows up here.
 */
#include <kofber_berdecoderoptions.h>

#include <kofber_berencoderoptions.h>
#include <kofber_codeclimits.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

// Works for any options class with a k_ATTRIBUTE_INFO array; the range loop takes the row count
// from the array type.
template <class OPTIONS>
void expectConsistentTable()
{
    std::set<int> ids;
    for (const kofber::MemberInfo &info : OPTIONS::k_ATTRIBUTE_INFO) {
        EXPECT_EQ(int(std::strlen(info.name)), info.nameLength) << info.name;
        // insert() reports false in second when the id is already in the set, so a duplicate id
        // fails here.
        EXPECT_TRUE(ids.insert(info.id).second) << info.name;
    }
}

TEST(BerDecoderOptions, DefaultsAndTable)
{
    kofber::BerDecoderOptions options;
    EXPECT_EQ(32, options.maxDepth());
    EXPECT_EQ(0, options.traceLevel());
    EXPECT_EQ(8388608, options.maxSequenceSize());
    EXPECT_TRUE(options.skipUnknownElements());
    expectConsistentTable<kofber::BerDecoderOptions>();
    const kofber::MemberInfo *info = kofber::BerDecoderOptions::k_ATTRIBUTE_INFO;
    // Modes are written as plain numbers, 1 for e_DEC and 4 for e_TEXT, so renumbering those
    // enumerators fails too.
    const struct {
        int         id;
        const char *name;
        const char *annotation;
        int         mode;
    } expected[] = {
        {0, "MaxDepth", "maximum recursion depth", 1},
        {2, "TraceLevel", "trace (verbosity) level", 1},
        {3, "MaxSequenceSize", "maximum sequence size", 1},
        {1, "SkipUnknownElements", "Option to skip unknown elements", 4},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i].id, info[i].id);
        EXPECT_STREQ(expected[i].name, info[i].name);
        EXPECT_STREQ(expected[i].annotation, info[i].annotation);
        EXPECT_EQ(expected[i].mode, info[i].formattingMode);
    }
}

TEST(BerEncoderOptions, DefaultsAndTable)
{
    kofber::BerEncoderOptions options;
    EXPECT_EQ(3, options.datetimeFractionalSecondPrecision());
    EXPECT_EQ(0, options.traceLevel());
    EXPECT_EQ(10500, options.konVersionConformance());
    EXPECT_TRUE(options.encodeEmptyArrays());
    EXPECT_FALSE(options.encodeDateAndTimeTypesAsBinary());
    expectConsistentTable<kofber::BerEncoderOptions>();
    const kofber::MemberInfo *info = kofber::BerEncoderOptions::k_ATTRIBUTE_INFO;
    // Listed in row order, so the first row has id 4 and the ids start from 0 in the second.
    const int ids[]   = {4, 0, 1, 2, 3};
    const int modes[] = {1, 1, 1, 4, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ids[i], info[i].id) << info[i].name;
        EXPECT_EQ(modes[i], info[i].formattingMode) << info[i].name;
        EXPECT_STREQ("", info[i].annotation);
    }
    EXPECT_STREQ("KonVersionConformance", info[2].name);
}

TEST(CodecLimits, ClampDepth)
{
    constexpr int ceiling = kofber::CodecLimits::k_MAX_DEPTH_CEILING;
    EXPECT_EQ(32, kofber::CodecLimits::clampDepth(32));
    EXPECT_EQ(ceiling, kofber::CodecLimits::clampDepth(ceiling));
    EXPECT_EQ(ceiling, kofber::CodecLimits::clampDepth(ceiling + 1));
    EXPECT_EQ(ceiling, kofber::CodecLimits::clampDepth(0x7FFFFFFF));
    // The clamp works only downwards from the ceiling; a negative depth comes back unchanged.
    EXPECT_EQ(-5, kofber::CodecLimits::clampDepth(-5));
}

}  // namespace
