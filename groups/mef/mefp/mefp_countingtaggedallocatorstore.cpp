#include <mefp_countingtaggedallocatorstore.h>

#include <kemma_countingallocator.h>
#include <kyrma_defaultallocator.h>

namespace mefp {

CountingTaggedAllocatorStore::CountingTaggedAllocatorStore() = default;

CountingTaggedAllocatorStore::~CountingTaggedAllocatorStore() = default;

void *CountingTaggedAllocatorStore::allocate(size_type size)
{
    return kyrma::DefaultAllocator::orDefault(nullptr)->allocate(size);
}

void CountingTaggedAllocatorStore::deallocate(void *address)
{
    kyrma::DefaultAllocator::orDefault(nullptr)->deallocate(address);
}

kyrma::Allocator *CountingTaggedAllocatorStore::allocator(const char *tag)
{
    std::lock_guard<std::mutex> lock(d_mutex);
    ++d_requests[tag];
    std::unique_ptr<kemma::CountingAllocator> &slot = d_tags[tag];
    if (!slot) {
        slot = std::make_unique<kemma::CountingAllocator>();
    }
    return slot.get();
}

kemma::CountingAllocator *
CountingTaggedAllocatorStore::countingAllocator(const char *tag) const
{
    std::lock_guard<std::mutex> lock(d_mutex);
    auto found = d_tags.find(tag);
    return found == d_tags.end() ? nullptr : found->second.get();
}

std::int64_t CountingTaggedAllocatorStore::numBytesTotal(const char *tag) const
{
    kemma::CountingAllocator *counting = countingAllocator(tag);
    return counting ? counting->numBytesTotal() : 0;
}

int CountingTaggedAllocatorStore::numRequests(const char *tag) const
{
    std::lock_guard<std::mutex> lock(d_mutex);
    auto found = d_requests.find(tag);
    return found == d_requests.end() ? 0 : found->second;
}

int CountingTaggedAllocatorStore::numRequests() const
{
    std::lock_guard<std::mutex> lock(d_mutex);
    int total = 0;
    for (const auto &request : d_requests) {
        total += request.second;
    }
    return total;
}

std::vector<std::string> CountingTaggedAllocatorStore::tags() const
{
    std::lock_guard<std::mutex> lock(d_mutex);
    std::vector<std::string> names;
    for (const auto &tag : d_tags) {
        names.push_back(tag.first);
    }
    return names;
}

}  // namespace mefp
