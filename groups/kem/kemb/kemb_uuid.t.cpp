/*
 * Checks the text form of UUIDs on fixed bytes, then the random ones. Printing is compared with
 * whole strings, also on a stream with hostile formatting or a failed state. Generated values
 * can't be predicted, so their fixed bits are tested one by one and their variety over 200 draws.
 */
#include <kemb_uuid.h>
#include <kemb_uuidutil.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <set>
#include <sstream>
#include <string>

namespace {

kemb::Uuid counting()
{
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    return kemb::Uuid(bytes);
}

TEST(UuidTest, PrintsFiveBigEndianGroups)
{
    std::ostringstream out;
    out << counting();
    EXPECT_EQ("00010203-0405-0607-0809-0a0b0c0d0e0f", out.str());

    // Bytes with the top bit set would show a sign extension that 00 to 0F can't.
    unsigned char high[16];
    for (int i = 0; i < 16; ++i) {
        high[i] = static_cast<unsigned char>(0xF0 + i);
    }
    std::ostringstream out2;
    out2 << kemb::Uuid(high);
    EXPECT_EQ("f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff", out2.str());

    std::ostringstream zero;
    zero << kemb::Uuid();
    EXPECT_EQ("00000000-0000-0000-0000-000000000000", zero.str());
}

TEST(UuidTest, IgnoresAndRestoresTheCallersFormatting)
{
    std::ostringstream out;
    out << std::uppercase << std::showbase << std::dec << std::left
        << std::setfill('*');
    const auto flags = out.flags();
    // The 7 is padded to 7*** only if left alignment and the * fill are back in force after the
    // UUID.
    out << counting() << ' ' << std::setw(4) << 7;
    EXPECT_EQ("00010203-0405-0607-0809-0a0b0c0d0e0f 7***", out.str());
    EXPECT_EQ(flags, out.flags());
    EXPECT_EQ('*', out.fill());
}

TEST(UuidTest, WritesNothingToABadStream)
{
    std::ostringstream out;
    out.setstate(std::ios_base::failbit);
    out << counting();
    out.clear();
    EXPECT_EQ("", out.str());
}

TEST(UuidUtilTest, GeneratedUuidsCarryVersionAndVariant)
{
    std::set<std::string> seen;
    std::set<char>        variants;
    for (int i = 0; i < 200; ++i) {
        kemb::Uuid id;
        kemb::UuidUtil::generate(&id);
        const std::pmr::string text = kemb::UuidUtil::toString(id);
        ASSERT_EQ(36u, text.size());
        // Six bytes give 12 digits and two dashes, so index 14 is the high nibble of byte 6;
        // likewise 16 digits and three dashes put byte 8 at 19.
        EXPECT_EQ('4', text[14]) << text;
        EXPECT_NE(std::string::npos, std::string("89ab").find(text[19]))
            << text;
        EXPECT_EQ(0x40, id.data()[6] & 0xF0);
        EXPECT_EQ(0x80, id.data()[8] & 0xC0);
        for (int dash : {8, 13, 18, 23}) {
            EXPECT_EQ('-', text[dash]) << text;
        }
        variants.insert(text[19]);
        seen.insert(std::string(text));
    }
    EXPECT_EQ(200u, seen.size());     // no repeats
    // With even random bits, 200 draws miss one of the four values with a chance below 1 in 10^24.
    EXPECT_EQ(4u, variants.size());   // the two free variant bits vary
}

TEST(UuidUtilTest, ToStringUsesTheGivenAllocator)
{
    kyrma::TestAllocator ta;
    {
        const std::pmr::string text =
            kemb::UuidUtil::toString(counting(), &ta);
        EXPECT_EQ("00010203-0405-0607-0809-0a0b0c0d0e0f", text);
        EXPECT_EQ(&ta, text.get_allocator().resource());
        EXPECT_EQ(1, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
