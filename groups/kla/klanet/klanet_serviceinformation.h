#ifndef INCLUDED_KLANET_SERVICEINFORMATION
#define INCLUDED_KLANET_SERVICEINFORMATION

// The calling service's identity that the HTTP client sends with its
// requests: a 7-byte image, the service id big-endian, then the major,
// minor and patch versions.  The bytes are written and read one by one, so
// the image is the same on every host.
//
// A value; thread safety as for any value.
//
//   klanet::ServiceInformation info;
//   info.setServiceId(5);          // 00 00 00 05 00 00 00

#include <array>
#include <cstdint>

namespace klanet {

class ServiceInformation {
  public:
    static constexpr int k_SIZE = 7;

    // All zeros.
    ServiceInformation() : d_bytes() {}

    void setServiceId(std::uint32_t value);
    void setMajorVersion(std::uint8_t value) { d_bytes[4] = value; }
    void setMinorVersion(std::uint8_t value) { d_bytes[5] = value; }
    void setPatchVersion(std::uint8_t value) { d_bytes[6] = value; }

    std::uint32_t serviceId() const;
    std::uint8_t  majorVersion() const { return d_bytes[4]; }
    std::uint8_t  minorVersion() const { return d_bytes[5]; }
    std::uint8_t  patchVersion() const { return d_bytes[6]; }

    // The image, `k_SIZE` bytes.
    const std::uint8_t *data() const { return d_bytes.data(); }

    friend bool operator==(const ServiceInformation &,
                           const ServiceInformation &) = default;

  private:
    std::array<std::uint8_t, k_SIZE> d_bytes;
};

}  // namespace klanet

#endif
