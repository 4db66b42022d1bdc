#include <a_moqme_brokeroptions.h>

#include <kyrma_defaultallocator.h>

namespace a_moqme {

BrokerOptions::BrokerOptions(kyrma::Allocator *basicAllocator)
: d_machineOverride(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_zoneId(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

BrokerOptions::BrokerOptions(const BrokerOptions &original,
                             kyrma::Allocator    *basicAllocator)
: d_machineOverride(original.d_machineOverride,
                    kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_zoneId(original.d_zoneId, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

}  // namespace a_moqme
