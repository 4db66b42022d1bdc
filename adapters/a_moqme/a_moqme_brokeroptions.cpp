/*
 * Builds, orders and prints the pair of texts that tells a broker where to connect.
 */
#include <a_moqme_brokeroptions.h>

#include <kyrma_defaultallocator.h>

#include <ostream>

namespace a_moqme {

BrokerOptions::BrokerOptions(kyrma::Allocator *basicAllocator)
: d_machineOverride(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_zoneId(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

// Used as a plain copy constructor, this takes the default allocator and not that of the original,
// so a copy never depends on the original's allocator by accident.
BrokerOptions::BrokerOptions(const BrokerOptions &original,
                             kyrma::Allocator    *basicAllocator)
: d_machineOverride(original.d_machineOverride,
                    kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_zoneId(original.d_zoneId, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

bool BrokerOptions::operator<(const BrokerOptions &other) const
{
    // std::char_traits<char>::compare orders bytes as unsigned char.
    const int byMachine = d_machineOverride.compare(other.d_machineOverride);
    // The zone counts only between equal machines: ("a", "z") comes before ("ab", ""), and ("a",
    // "x") before ("a", "y").
    if (byMachine != 0) {
        return byMachine < 0;
    }
    return d_zoneId.compare(other.d_zoneId) < 0;
}

std::ostream &BrokerOptions::print(std::ostream &stream) const
{
    return stream << "[ machineOverride = \"" << d_machineOverride << "\" zoneId = \""
                  << d_zoneId << "\" ]";
}

std::ostream &operator<<(std::ostream &stream, const BrokerOptions &options)
{
    return options.print(stream);
}

}  // namespace a_moqme
