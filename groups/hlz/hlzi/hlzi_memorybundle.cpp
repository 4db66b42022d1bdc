#include <hlzi_memorybundle.h>

#include <kyrma_defaultallocator.h>
#include <mefma_taggedallocatorutil.h>

#include <tuple>
#include <utility>

namespace hlzi {

MemoryBundle::MemoryBundle(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_resources(mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                       "d_resources"))
{
}

MemoryBundle::~MemoryBundle() = default;

void MemoryBundle::addItem(std::string_view name, const kuwb::Blob &blob)
{
    const Items::iterator it = d_resources.find(name);
    if (it != d_resources.end()) {
        it->second = blob;
        return;
    }
    kyrma::Allocator *allocator = static_cast<kyrma::Allocator *>(
        d_resources.get_allocator().resource());
    d_resources.emplace(std::piecewise_construct,
                        std::forward_as_tuple(name),
                        std::forward_as_tuple(blob, allocator));
}

void MemoryBundle::removeItem(std::string_view name)
{
    const Items::iterator it = d_resources.find(name);
    if (it != d_resources.end()) {
        d_resources.erase(it);
    }
}

int MemoryBundle::loadItem(kuwb::Blob *blob, std::string_view name)
{
    const Items::const_iterator it = d_resources.find(name);
    if (it == d_resources.end()) {
        return -1;
    }
    *blob = it->second;
    return 0;
}

bool MemoryBundle::hasItem(std::string_view name) const
{
    return d_resources.find(name) != d_resources.end();
}

}  // namespace hlzi
