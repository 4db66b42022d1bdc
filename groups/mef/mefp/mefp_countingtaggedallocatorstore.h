#ifndef INCLUDED_MEFP_COUNTINGTAGGEDALLOCATORSTORE
#define INCLUDED_MEFP_COUNTINGTAGGEDALLOCATORSTORE

// A tagged-allocator store for tests: an allocator (its own blocks come
// from the default allocator) that hands out one `kemma::CountingAllocator`
// per tag and remembers how often each tag was asked for, so a test can
// check which members of a component took which tagged allocator and that
// each tag gave back all it allocated.
//
// Requires: the store outlives every allocator it handed out and every
// block allocated from it.  Guarantees: every operation is thread-safe;
// a tag's allocator, once given, stays the same for the store's life.
//
//   mefp::CountingTaggedAllocatorStore store;
//   { Widget w(&store); }
//   EXPECT_EQ(0, store.countingAllocator("d_members")->numBytesInUse());

#include <mefp_taggedallocatorstore.h>

#include <kyrma_allocator.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kemma {
class CountingAllocator;
}

namespace mefp {

class CountingTaggedAllocatorStore : public kyrma::Allocator,
                                     public TaggedAllocatorStore {
  public:
    CountingTaggedAllocatorStore();
    CountingTaggedAllocatorStore(const CountingTaggedAllocatorStore &) =
        delete;
    CountingTaggedAllocatorStore &
    operator=(const CountingTaggedAllocatorStore &) = delete;
    ~CountingTaggedAllocatorStore() override;

    // From the default allocator.
    void *allocate(size_type size) override;
    void deallocate(void *address) override;

    // Counts one request for `tag` and gives the tag's counting allocator,
    // made on the first request.
    kyrma::Allocator *allocator(const char *tag) override;

    // The counting allocator of `tag`; null if `tag` was never asked for.
    kemma::CountingAllocator *countingAllocator(const char *tag) const;

    // The bytes ever allocated under `tag` (0 if never asked for).
    std::int64_t numBytesTotal(const char *tag) const;

    // How often `tag` was asked for (0 if never).
    int numRequests(const char *tag) const;

    // How often any tag was asked for.
    int numRequests() const;

    // Every tag asked for so far, in text order.
    std::vector<std::string> tags() const;

  private:
    mutable std::mutex d_mutex;
    std::map<std::string, int> d_requests;
    std::map<std::string, std::unique_ptr<kemma::CountingAllocator>> d_tags;
};

}  // namespace mefp

#endif
