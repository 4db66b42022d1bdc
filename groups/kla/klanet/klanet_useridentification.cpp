#include <klanet_useridentification.h>

#include <kemt_datetime.h>

namespace klanet {
namespace {

// The width of each field, by offset.
int widthAt(int offset)
{
    switch (offset) {
      case UserIdentification::e_PINDEX:
      case UserIdentification::e_LUW_LOW:
      case UserIdentification::e_YEAR:
      case UserIdentification::e_DAY_OF_YEAR:
      case UserIdentification::e_OFFSET:
        return 2;
      case UserIdentification::e_FLAGS:
      case UserIdentification::e_WORKSTATION_ID:
      case UserIdentification::e_REFLECT_BYTE:
        return 1;
      default:
        return 4;
    }
}

}  // namespace

UserIdentification::UserIdentification()
: d_bytes()
{
    setTimestamp(kemt::Datetime());
}

void UserIdentification::put32(int offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        d_bytes[offset + i] = std::uint8_t(value >> (24 - 8 * i));
    }
}

void UserIdentification::put16(int offset, std::uint32_t value)
{
    d_bytes[offset]     = std::uint8_t(value >> 8);
    d_bytes[offset + 1] = std::uint8_t(value);
}

void UserIdentification::setLuw(std::uint32_t value)
{
    put32(e_LUW, value);
    put16(e_LUW_LOW, value);
}

void UserIdentification::setWorkstationId(std::uint32_t value)
{
    d_bytes[e_WORKSTATION_ID] = std::uint8_t(value);
    d_bytes[e_FLAGS] |= e_WORKSTATION_ID_GIVEN;
}

void UserIdentification::setReflectByte(std::uint32_t value)
{
    d_bytes[e_REFLECT_BYTE] = std::uint8_t(value);
    d_bytes[e_FLAGS] |= e_REFLECT_BYTE_GIVEN;
}

void UserIdentification::setTsRouting(int value)
{
    d_bytes[e_FLAGS] &= std::uint8_t(~(e_ROUTING_1 | e_ROUTING_2));
    if (value == 1) {
        d_bytes[e_FLAGS] |= e_ROUTING_1;
    }
    else if (value == 2) {
        d_bytes[e_FLAGS] |= e_ROUTING_2;
    }
}

void UserIdentification::setTimestamp(const kemt::Datetime &value)
{
    int hour, minute, second, millisecond;
    value.getTime(&hour, &minute, &second, &millisecond);
    put16(e_YEAR, std::uint32_t(value.year()));
    put16(e_DAY_OF_YEAR, std::uint32_t(value.date().dayOfYear()));
    put32(e_MILLISECONDS, std::uint32_t(hour * 3600000 + minute * 60000
                                        + second * 1000 + millisecond));
    put16(e_OFFSET, 0);
}

std::uint32_t UserIdentification::field(Offset offset) const
{
    std::uint32_t value = 0;
    for (int i = 0; i < widthAt(offset); ++i) {
        value = value << 8 | d_bytes[offset + i];
    }
    return value;
}

}  // namespace klanet
