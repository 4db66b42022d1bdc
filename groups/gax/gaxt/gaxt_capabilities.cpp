#include <gaxt_capabilities.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_log.h>
#include <kyrma_defaultallocator.h>

#include <string>

KIVL_LOG_SET_CATEGORY("GAXT.CAPABILITIES");

namespace gaxt {

CapabilityRecord::CapabilityRecord(std::string_view  name,
                                   std::string_view  owner,
                                   const kemt::Date &deprecationDate,
                                   kyrma::Allocator *allocator)
: d_name(name, mefma::TaggedAllocatorUtil::allocatorFor(
                   kyrma::DefaultAllocator::orDefault(allocator), "d_name"))
, d_owner(owner, mefma::TaggedAllocatorUtil::allocatorFor(
                     kyrma::DefaultAllocator::orDefault(allocator), "d_owner"))
, d_deprecationDate(deprecationDate)
{}

Capabilities::Capabilities(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_records(d_allocator_p)
{}

void Capabilities::addCapability(std::string_view  name,
                                 std::string_view  owner,
                                 const kemt::Date &deprecationDate)
{
    if (d_records.find(name) != d_records.end()) {
        return;
    }
    const std::string text(name);
    KIVL_LOGF_DEBUG("Adding capability: %s", text.c_str());
    d_records.emplace(std::piecewise_construct,
                      std::forward_as_tuple(name),
                      std::forward_as_tuple(name, owner, deprecationDate,
                                            d_allocator_p));
}

bool Capabilities::hasCapability(std::string_view name) const
{
    return d_records.find(name) != d_records.end();
}

const CapabilityRecord *Capabilities::findCapability(
                                                 std::string_view name) const
{
    Records::const_iterator found = d_records.find(name);
    return found == d_records.end() ? nullptr : &found->second;
}

}  // namespace gaxt
