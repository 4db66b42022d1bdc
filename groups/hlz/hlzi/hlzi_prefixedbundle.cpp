#include <hlzi_prefixedbundle.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <mefma_taggedallocatorutil.h>

#include <utility>

namespace hlzi {

PrefixedBundle::PrefixedBundle(kyrma::ManagedPtr<hlzp::Bundle> bundle,
                               std::string_view                prefix,
                               kyrma::Allocator *basicAllocator)
: d_bundle(std::move(bundle))
, d_prefix(prefix, mefma::TaggedAllocatorUtil::allocatorFor(
                       kyrma::DefaultAllocator::orDefault(basicAllocator),
                       "d_prefix"))
{
}

PrefixedBundle::~PrefixedBundle() = default;

int PrefixedBundle::loadItem(kuwb::Blob *blob, std::string_view name)
{
    kemma::LocalSequentialAllocator<256> scratch;
    std::pmr::string                     joined(d_prefix, &scratch);
    joined += name;
    return d_bundle->loadItem(blob, joined);
}

bool PrefixedBundle::hasItem(std::string_view name) const
{
    kemma::LocalSequentialAllocator<256> scratch;
    std::pmr::string                     joined(d_prefix, &scratch);
    joined += name;
    return d_bundle->hasItem(joined);
}

}  // namespace hlzi
