/*
 * Stores and reads the packet header's fields as single bytes, most significant first, so the
 * result does not depend on the byte order or alignment rules of the host. Both constructors start
 * from eight zero bytes, and the setters touch only the bytes of their own field. The type names
 * come from a table indexed by type number.
 */
#include <sqep_packetheader.h>

#include <cstring>

namespace sqep {

const char *PacketType::toAscii(int type)
{
    // Indexed by type; null where a number has no name.
    static const char *const k_NAMES[] = {
        "UNDEFINED",          "CONNECT_REQ",
        "CONNECT_RSP",        "PUBLISH_REQ",
        nullptr,              "SUBSCRIBE_REQ",
        "SUBSCRIBE_RSP",      "RESUBSCRIBE_REQ",
        "RESUBSCRIBE_RSP",    "UNSUBSCRIBE_REQ",
        "UNSUBSCRIBE_RSP",    "SUBSCRIPTION_DATA",
        "DISCONNECT_REQ",     "DISCONNECT_RSP",
        nullptr,              "OPENSERVICE_REQ",
        "OPENSERVICE_RSP",    "METADATA_REQ",
        "METADATA_RSP",       "ERROR_ADVISORY",
        "URLSUBSCRIBE_REQ",   "URLRESUBSCRIBE_REQ",
        "ELECT_REQ",          "ELECT_RSP",
        "REQUEST",            "RESPONSE",
        "PARTIAL_RESPONSE",   "TCPBRIDGE_NEGOTIATION",
        "PERSISTENT_SUBSCRIPTION_DATA",
        "MESSAGE_ACK",        "ACKED_PUBLISH_REQ",
        "ACKED_PUBLISH_RSP",  "SERVICEOPEN_REQ",
        "SERVICEOPEN_RSP"};
    // Taken from the table itself, 34 entries for 0 to 33, so a new type needs its name at exactly
    // its own index.
    constexpr int k_COUNT = int(sizeof k_NAMES / sizeof *k_NAMES);
    if (type < 0 || type >= k_COUNT || !k_NAMES[type]) {
        return "(* UNKNOWN *)";
    }
    return k_NAMES[type];
}

PacketHeader::PacketHeader()
{
    std::memset(d_bytes, 0, sizeof d_bytes);
}

PacketHeader::PacketHeader(int type)
: PacketHeader()
{
    setType(type);
}

std::uint32_t PacketHeader::length() const
{
    // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a first byte of
    // 0x80 or more would be shifted into the sign bit.
    return std::uint32_t(d_bytes[0]) << 24 | std::uint32_t(d_bytes[1]) << 16 |
           std::uint32_t(d_bytes[2]) << 8 | std::uint32_t(d_bytes[3]);
}

int PacketHeader::type() const
{
    return int(d_bytes[4]) << 8 | int(d_bytes[5]);
}

void PacketHeader::setLength(std::uint32_t length)
{
    d_bytes[0] = (unsigned char)(length >> 24);
    d_bytes[1] = (unsigned char)(length >> 16);
    d_bytes[2] = (unsigned char)(length >> 8);
    d_bytes[3] = (unsigned char)length;
}

// Only the low 16 bits are kept.
void PacketHeader::setType(int type)
{
    d_bytes[4] = (unsigned char)(type >> 8);
    d_bytes[5] = (unsigned char)type;
}

// Compares the reserved bytes as well, which can differ when a header was filled through `data()`.
bool operator==(const PacketHeader &lhs, const PacketHeader &rhs)
{
    return 0 == std::memcmp(lhs.d_bytes, rhs.d_bytes, sizeof lhs.d_bytes);
}

}  // namespace sqep
