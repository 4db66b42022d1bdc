/*
 * Chooses between an allocator and its tagged counterpart. The process-wide flag and the cached
 * verbosity are tested first, and only a request that passes both has its allocator's dynamic type
 * examined.
 */
#include <mefma_taggedallocatorutil.h>

#include <mefp_taggedallocatorstore.h>

#include <kyrma_allocator.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace mefma {
namespace {

std::atomic<bool> s_taggingEnabled(false);

}  // namespace

int TaggedAllocatorUtil::verbosityFromText(const char *text)
{
    if (text && std::strcmp(text, "detail") == 0) {
        return 2;
    }
    if (text && std::strcmp(text, "debug") == 0) {
        return 3;
    }
    return 1;
}

int TaggedAllocatorUtil::verbosity()
{
    // A function-local static is initialised once, the other first
    // callers waiting for it.
    static const int s_verbosity =
        verbosityFromText(std::getenv("MEF_TAGGED_ALLOCATOR_VERBOSITY"));
    return s_verbosity;
}

void TaggedAllocatorUtil::enableTagging()
{
    s_taggingEnabled.store(true, std::memory_order_release);
}

bool TaggedAllocatorUtil::isTaggingEnabled()
{
    return s_taggingEnabled.load(std::memory_order_acquire);
}

kyrma::Allocator *TaggedAllocatorUtil::allocatorFor(
                                                  kyrma::Allocator *allocator,
                                                  const char       *tag,
                                                  int               level)
{
    // The flag comes first, so a call made while tagging is off does not read the environment.
    if (!isTaggingEnabled() || level > verbosity()) {
        return allocator;
    }
    // The cast of a null pointer gives null, so a null allocator comes back as null. A null from
    // the store is likewise passed on, not replaced by the argument.
    if (mefp::TaggedAllocatorStore *store =
            dynamic_cast<mefp::TaggedAllocatorStore *>(allocator)) {
        return store->allocator(tag);
    }
    return allocator;
}

}  // namespace mefma
