/*
 * Pins the wire bytes of the packet header and the names of the packet types. Expected bytes are
 * written out by hand, so a matching mistake in a setter and its getter would still show.
 */
#include <sqep_packetheader.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using sqep::PacketHeader;
using sqep::PacketType;

TEST(SqepPacketHeader, FieldsAreBigEndianOnTheWire)
{
    PacketHeader header(PacketType::e_MESSAGE_ACK);
    header.setLength(20);
    const unsigned char expected[] = {0, 0, 0, 0x14, 0, 0x1D, 0, 0};
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(expected), 8),
              std::string(header.data(), 8));
    EXPECT_EQ(20u, header.length());
    EXPECT_EQ(29, header.type());

    // Every byte gets a different value, which exposes swapped positions. 0xAB and 0xCD have the
    // top bit set and would read back wrongly if bytes were sign-extended.
    header.setLength(0x01020304u);
    header.setType(0xABCD);
    const unsigned char large[] = {1, 2, 3, 4, 0xAB, 0xCD, 0, 0};
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(large), 8),
              std::string(header.data(), 8));
    EXPECT_EQ(0x01020304u, header.length());
    EXPECT_EQ(0xABCD, header.type());

    EXPECT_EQ(PacketHeader(), PacketHeader(PacketType::e_UNDEFINED));
    EXPECT_FALSE(PacketHeader() == header);
}

TEST(SqepPacketHeader, TypeNames)
{
    // Covers both ends of the table, the two gaps at 4 and 14, and numbers just outside and far
    // outside the range.
    const struct {
        int         type;
        const char *name;
    } k_CASES[] = {
        {0, "UNDEFINED"},
        {1, "CONNECT_REQ"},
        {3, "PUBLISH_REQ"},
        {4, "(* UNKNOWN *)"},
        {11, "SUBSCRIPTION_DATA"},
        {13, "DISCONNECT_RSP"},
        {14, "(* UNKNOWN *)"},
        {27, "TCPBRIDGE_NEGOTIATION"},
        {28, "PERSISTENT_SUBSCRIPTION_DATA"},
        {29, "MESSAGE_ACK"},
        {33, "SERVICEOPEN_RSP"},
        {34, "(* UNKNOWN *)"},
        {-1, "(* UNKNOWN *)"},
        {65535, "(* UNKNOWN *)"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_STREQ(c.name, PacketType::toAscii(c.type)) << c.type;
    }
}

}  // namespace
