#ifndef INCLUDED_KLANET_USERIDENTIFICATION
#define INCLUDED_KLANET_USERIDENTIFICATION

// The user, terminal and firm numbers that the HTTP client sends with its
// requests: a 53-byte image of fixed fields, every multi-byte field
// big-endian, written and read byte by byte (never a packed host
// structure):
//
//   offset  width  field
//        0      4  source
//        4      4  uuid
//        8      4  sid
//       12      4  terminal serial number
//       16      2  pindex
//       18      2  luw, low 16 bits
//       20      4  machine number
//       24      4  luw
//       28      4  firm number
//       32      4  pricing number
//       36      4  pid
//       40      2  timestamp: year
//       42      2  timestamp: day of the year (1 to 366)
//       44      4  timestamp: milliseconds since midnight (24:00 is 86400000)
//       48      2  timestamp: offset in minutes
//       50      1  flags (bit 0 workstation id given, bit 1 reflect byte
//                  given, bit 2 routing 1, bit 3 routing 2)
//       51      1  workstation id
//       52      1  reflect byte
//
// A value; thread safety as for any value.
//
//   klanet::UserIdentification user;              // zeros, default timestamp
//   user.setLuw(65537);                           // 00 01 00 01 and 00 01

#include <array>
#include <cstdint>

namespace kemt {
class Datetime;
}

namespace klanet {

class UserIdentification {
  public:
    static constexpr int k_SIZE = 53;

    // The field offsets of the image.
    enum Offset {
        e_SOURCE                 = 0,
        e_UUID                   = 4,
        e_SID                    = 8,
        e_TERMINAL_SERIAL_NUMBER = 12,
        e_PINDEX                 = 16,
        e_LUW_LOW                = 18,
        e_MACHINE_NUMBER         = 20,
        e_LUW                    = 24,
        e_FIRM_NUMBER            = 28,
        e_PRICING_NUMBER         = 32,
        e_PID                    = 36,
        e_YEAR                   = 40,
        e_DAY_OF_YEAR            = 42,
        e_MILLISECONDS           = 44,
        e_OFFSET                 = 48,
        e_FLAGS                  = 50,
        e_WORKSTATION_ID         = 51,
        e_REFLECT_BYTE           = 52
    };

    // The flag bits.
    enum Flag {
        e_WORKSTATION_ID_GIVEN = 1,
        e_REFLECT_BYTE_GIVEN   = 2,
        e_ROUTING_1            = 4,
        e_ROUTING_2            = 8
    };

    // All zeros, then the timestamp of the default date-time, 0001-01-01
    // 24:00:00.000 (year 1, day 1, 86400000 ms, offset 0).
    UserIdentification();

    // The 4-byte fields; `setLuw` also writes its low 16 bits into the
    // 2-byte luw field.
    void setSource(std::uint32_t value) { put32(e_SOURCE, value); }
    void setUuid(std::uint32_t value) { put32(e_UUID, value); }
    void setSid(std::uint32_t value) { put32(e_SID, value); }
    void setTerminalSerialNumber(std::uint32_t value)
    {
        put32(e_TERMINAL_SERIAL_NUMBER, value);
    }
    void setMachineNumber(std::uint32_t value)
    {
        put32(e_MACHINE_NUMBER, value);
    }
    void setLuw(std::uint32_t value);
    void setFirmNumber(std::uint32_t value) { put32(e_FIRM_NUMBER, value); }
    void setPricingNumber(std::uint32_t value)
    {
        put32(e_PRICING_NUMBER, value);
    }
    void setPid(std::uint32_t value) { put32(e_PID, value); }

    // The low 16 bits.
    void setPindex(std::uint32_t value) { put16(e_PINDEX, value); }

    // The low 8 bits, and the field's flag set.
    void setWorkstationId(std::uint32_t value);
    void setReflectByte(std::uint32_t value);

    // Clears both routing bits, then sets routing 1 for 1 or routing 2 for
    // 2 (any other value leaves both clear).
    void setTsRouting(int value);

    // Writes `value`'s year, day of the year and milliseconds since
    // midnight (microseconds dropped), and offset 0.
    void setTimestamp(const kemt::Datetime &value);

    // Reads back: the unsigned value of the 1-, 2- or 4-byte field at
    // `offset` (one of `Offset`), big-endian.
    std::uint32_t field(Offset offset) const;

    std::uint8_t flags() const { return d_bytes[e_FLAGS]; }

    // The image, `k_SIZE` bytes.
    const std::uint8_t *data() const { return d_bytes.data(); }

    friend bool operator==(const UserIdentification &,
                           const UserIdentification &) = default;

  private:
    void put32(int offset, std::uint32_t value);
    void put16(int offset, std::uint32_t value);

    std::array<std::uint8_t, k_SIZE> d_bytes;
};

}  // namespace klanet

#endif
