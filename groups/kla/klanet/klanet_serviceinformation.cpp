/*
 * Stores the service id highest byte first, whatever the host's byte order: 0x01020304 becomes 01
 * 02 03 04, and `serviceId` reverses it.
 */
#include <klanet_serviceinformation.h>

namespace klanet {

void ServiceInformation::setServiceId(std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        d_bytes[i] = std::uint8_t(value >> (24 - 8 * i));
    }
}

std::uint32_t ServiceInformation::serviceId() const
{
    return std::uint32_t(d_bytes[0]) << 24 | std::uint32_t(d_bytes[1]) << 16
           | std::uint32_t(d_bytes[2]) << 8 | d_bytes[3];
}

}  // namespace klanet
