/*
 * Checks the byte image and the field values that UserIdentification's setters produce. Each test
 * starts from a fresh object, calls setters, then compares raw bytes through bytesAt, decoded
 * values through field(), or the combined flags().
 */
#include <klanet_useridentification.h>

#include <kemt_datetime.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using klanet::UserIdentification;

// Widens each byte to int so the result compares with plain int lists. The range offset to offset
// + n must lie inside the object's bytes; the furthest one used here ends at byte 53.
std::vector<int> bytesAt(const UserIdentification &user, int offset, int n)
{
    return std::vector<int>(user.data() + offset, user.data() + offset + n);
}

TEST(UserIdentificationTest, StartsAtZeroWithTheDefaultTimestamp)
{
    UserIdentification user;
    EXPECT_EQ(std::vector<int>(40, 0), bytesAt(user, 0, 40));
    // Year 1, day 1, 86400000 ms (00 00 05 26 5C 00), offset 0.
    EXPECT_EQ((std::vector<int>{0, 1, 0, 1, 0x05, 0x26, 0x5C, 0, 0, 0}),
              bytesAt(user, 40, 10));
    EXPECT_EQ(std::vector<int>(3, 0), bytesAt(user, 50, 3));
}

TEST(UserIdentificationTest, FieldsAreBigEndianAtTheirOffsets)
{
    UserIdentification user;
    user.setSource(0x01020304);
    user.setUuid(0x11121314);
    user.setSid(0x21222324);
    user.setTerminalSerialNumber(0x31323334);
    // 70000 - 65536 = 4464, so the two bytes at offset 16 read 0x11, 0x70.
    user.setPindex(70000);  // low 16 bits: 4464 = 0x1170
    user.setMachineNumber(0x41424344);
    // 65537 is 0x00010001. It shows up twice: its low half as 0, 1 at offset 18, and all four
    // bytes as 0, 1, 0, 1 at offset 24.
    user.setLuw(65537);
    user.setFirmNumber(0x51525354);
    user.setPricingNumber(0x61626364);
    user.setPid(0xFFFFFFFF);  // -1's bits
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 0x11, 0x12, 0x13, 0x14}),
              bytesAt(user, 0, 8));
    EXPECT_EQ((std::vector<int>{0x21, 0x22, 0x23, 0x24, 0x31, 0x32, 0x33,
                                0x34}),
              bytesAt(user, 8, 8));
    EXPECT_EQ((std::vector<int>{0x11, 0x70, 0, 1}), bytesAt(user, 16, 4));
    EXPECT_EQ((std::vector<int>{0x41, 0x42, 0x43, 0x44, 0, 1, 0, 1}),
              bytesAt(user, 20, 8));
    EXPECT_EQ(4464u, user.field(UserIdentification::e_PINDEX));
    EXPECT_EQ(65537u, user.field(UserIdentification::e_LUW));
    EXPECT_EQ(1u, user.field(UserIdentification::e_LUW_LOW));
    EXPECT_EQ(0x51525354u, user.field(UserIdentification::e_FIRM_NUMBER));
    EXPECT_EQ(0x61626364u, user.field(UserIdentification::e_PRICING_NUMBER));
    EXPECT_EQ(0xFFFFFFFFu, user.field(UserIdentification::e_PID));
}

TEST(UserIdentificationTest, FlagsFollowTheOptionalBytesAndTheRouting)
{
    UserIdentification user;
    user.setWorkstationId(0);  // given, even as 0
    EXPECT_EQ(UserIdentification::e_WORKSTATION_ID_GIVEN, user.flags());
    // Only the low eight bits are kept: 0x1FF becomes 0xFF.
    user.setReflectByte(0x1FF);
    EXPECT_EQ(0xFFu, user.field(UserIdentification::e_REFLECT_BYTE));
    EXPECT_EQ(3, user.flags());
    const struct {
        int d_routing;
        int d_flags;
    } k_ROUTING[] = {{1, 3 | 4}, {2, 3 | 8}, {3, 3}, {0, 3}, {-1, 3}};
    for (const auto &c : k_ROUTING) {
        // Both routings are set before every case, so a setter that merely added bits would leave
        // 4 and 8 behind. The cases 3, 0 and -1 expect both cleared, with the 3 from the optional
        // bytes untouched.
        user.setTsRouting(1);
        user.setTsRouting(2);  // replaces, never adds
        user.setTsRouting(c.d_routing);
        EXPECT_EQ(c.d_flags, user.flags()) << c.d_routing;
    }
}

TEST(UserIdentificationTest, TimestampIsYearDayAndMillisecondsWithOffsetZero)
{
    UserIdentification user;
    user.setTimestamp(kemt::Datetime(2024, 3, 1, 9, 30, 15, 250, 999));
    EXPECT_EQ(2024u, user.field(UserIdentification::e_YEAR));
    // 2024 is a leap year: 31 + 29 + 1 = 61.
    EXPECT_EQ(61u, user.field(UserIdentification::e_DAY_OF_YEAR));
    // 32400000 + 1800000 + 15000 + 250 = 34215250; the 999 microseconds are dropped.
    EXPECT_EQ(9u * 3600000 + 30 * 60000 + 15 * 1000 + 250,
              user.field(UserIdentification::e_MILLISECONDS));
    EXPECT_EQ(0u, user.field(UserIdentification::e_OFFSET));
}

}  // namespace
