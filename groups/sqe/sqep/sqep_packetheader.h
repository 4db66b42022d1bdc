#ifndef INCLUDED_SQEP_PACKETHEADER
#define INCLUDED_SQEP_PACKETHEADER

// The 8-byte header that starts every packet of the message bus: the packet
// length (u32, header, body and padding included), the packet type (u16)
// and two reserved bytes, all big-endian.  The header is kept in memory
// exactly as on the wire; the accessors convert a field when they read or
// write it.  `PacketType` numbers the packet types and names them for log
// texts.
//
// Thread safety: a value type; distinct objects on distinct threads.
//
//   sqep::PacketHeader header(sqep::PacketType::e_MESSAGE_ACK);
//   header.setLength(20);            // 00 00 00 14 00 1D 00 00
//   log << sqep::PacketType::toAscii(header.type());   // "MESSAGE_ACK"

#include <cstdint>

namespace sqep {

struct PacketType {
    enum Value {
        e_UNDEFINED                    = 0,
        e_CONNECT_REQ                  = 1,
        e_CONNECT_RSP                  = 2,
        e_PUBLISH_REQ                  = 3,
        e_SUBSCRIBE_REQ                = 5,
        e_SUBSCRIBE_RSP                = 6,
        e_RESUBSCRIBE_REQ              = 7,
        e_RESUBSCRIBE_RSP              = 8,
        e_UNSUBSCRIBE_REQ              = 9,
        e_UNSUBSCRIBE_RSP              = 10,
        e_SUBSCRIPTION_DATA            = 11,
        e_DISCONNECT_REQ               = 12,
        e_DISCONNECT_RSP               = 13,
        e_CLIENT_COMMAND               = 14,  // carried, but has no name
        e_OPENSERVICE_REQ              = 15,
        e_OPENSERVICE_RSP              = 16,
        e_METADATA_REQ                 = 17,
        e_METADATA_RSP                 = 18,
        e_ERROR_ADVISORY               = 19,
        e_URLSUBSCRIBE_REQ             = 20,
        e_URLRESUBSCRIBE_REQ           = 21,
        e_ELECT_REQ                    = 22,
        e_ELECT_RSP                    = 23,
        e_REQUEST                      = 24,
        e_RESPONSE                     = 25,
        e_PARTIAL_RESPONSE             = 26,
        e_TCPBRIDGE_NEGOTIATION        = 27,
        e_PERSISTENT_SUBSCRIPTION_DATA = 28,
        e_MESSAGE_ACK                  = 29,
        e_ACKED_PUBLISH_REQ            = 30,
        e_ACKED_PUBLISH_RSP            = 31,
        e_SERVICEOPEN_REQ              = 32,
        e_SERVICEOPEN_RSP              = 33
    };

    // The name of packet type `type`, or "(* UNKNOWN *)" for a number
    // without one (4, 14 and everything outside 0..33).
    static const char *toAscii(int type);
};

class PacketHeader {
  public:
    static constexpr int k_SIZE = 8;

    // All eight bytes zero (length 0, type UNDEFINED).
    PacketHeader();

    // Length 0, type `type`, reserved 0.
    explicit PacketHeader(int type);

    std::uint32_t length() const;
    int           type() const;

    void setLength(std::uint32_t length);
    void setType(int type);

    // The eight bytes as on the wire.
    const char *data() const { return reinterpret_cast<const char *>(d_bytes); }
    char       *data() { return reinterpret_cast<char *>(d_bytes); }

    friend bool operator==(const PacketHeader &, const PacketHeader &);

  private:
    unsigned char d_bytes[k_SIZE];
};

bool operator==(const PacketHeader &lhs, const PacketHeader &rhs);

}  // namespace sqep

#endif
