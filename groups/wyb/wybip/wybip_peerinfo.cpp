/*
 * Construction and renaming for a value record whose machine name is its one allocating field.
 */
#include <wybip_peerinfo.h>

#include <kyrma_defaultallocator.h>

namespace wybip {

PeerInfo::PeerInfo(kyrma::Allocator *basicAllocator)
: d_kind(e_UNKNOWN)
, d_machineName(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_number(0)
{
}

PeerInfo::PeerInfo(int               kind,
                   std::string_view  machineName,
                   int               number,
                   kyrma::Allocator *basicAllocator)
: d_kind(kind)
, d_machineName(machineName,
                kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_number(number)
{
}

// The allocator comes from the argument, through `orDefault`; `original` is not asked for its own.
PeerInfo::PeerInfo(const PeerInfo &original, kyrma::Allocator *basicAllocator)
: d_kind(original.d_kind)
, d_machineName(original.d_machineName,
                kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_number(original.d_number)
{
}

void PeerInfo::setMachineName(std::string_view name)
{
    // Assigned by pointer and length, so `name` needs no terminating null.
    d_machineName.assign(name.data(), name.size());
}

}  // namespace wybip
