#ifndef INCLUDED_A_MOQME_BROKEROPTIONS
#define INCLUDED_A_MOQME_BROKEROPTIONS

// Where the in-process data-model broker of a table or a test broker
// connects: an optional machine override and an optional zone id.  An
// empty text means the option is not given.
//
// Thread safety: a value; one thread at a time.
//
//   a_moqme::BrokerOptions options(allocator);
//   options.setMachineOverride("pxhost");

#include <iosfwd>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace a_moqme {

class BrokerOptions {
  public:
    // No option given; texts from `basicAllocator` (null: the default).
    explicit BrokerOptions(kyrma::Allocator *basicAllocator = nullptr);
    BrokerOptions(const BrokerOptions &original,
                  kyrma::Allocator    *basicAllocator = nullptr);
    BrokerOptions &operator=(const BrokerOptions &) = default;

    void setMachineOverride(std::string_view machine) { d_machineOverride = machine; }
    void setZoneId(std::string_view zone) { d_zoneId = zone; }

    // Empty when not given.
    const std::pmr::string &machineOverride() const { return d_machineOverride; }
    const std::pmr::string &zoneId() const { return d_zoneId; }

    bool operator==(const BrokerOptions &other) const
    {
        return d_machineOverride == other.d_machineOverride
            && d_zoneId == other.d_zoneId;
    }

    // By `machineOverride`, then by `zoneId`; texts compare by their
    // unsigned bytes, a prefix before the longer text.  The registry's key
    // order.
    bool operator<(const BrokerOptions &other) const;

    // One line for logs: [ machineOverride = "..." zoneId = "..." ].
    std::ostream &print(std::ostream &stream) const;

  private:
    std::pmr::string d_machineOverride;
    std::pmr::string d_zoneId;
};

std::ostream &operator<<(std::ostream &stream, const BrokerOptions &options);

}  // namespace a_moqme

#endif
