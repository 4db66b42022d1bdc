/*
 * Keeps four levels, the highest of them as the threshold, and a singly linked list of holders
 * that cache this threshold. Changing the levels pushes a changed threshold down the list, linking
 * puts a holder at the head with the current threshold, and resetting takes the list apart. These
 * three operations share one process-wide mutex, so the holders on a list agree with their
 * category between calls.
 */
#include <kivl_category.h>

#include <kivl_categoryholder.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <mutex>

namespace {

// Serialises the writers of holder thresholds (level changes, linking and
// resetting), so that a holder linked while the levels change cannot keep
// a stale threshold.  Readers take no lock.
constinit std::mutex s_holderMutex;

bool isValidLevel(int level)
{
    return 0 <= level && level <= 255;
}

}  // close unnamed namespace

// The casts narrow without a check, so callers must pass 0..255: a level of 256 would be stored as
// 0 while the threshold became 256.
kivl_Category::kivl_Category(std::string_view  name,
                             int               recordLevel,
                             int               passLevel,
                             int               triggerLevel,
                             int               triggerAllLevel,
                             kyrma::Allocator *basicAllocator)
: d_recordLevel(static_cast<unsigned char>(recordLevel))
, d_passLevel(static_cast<unsigned char>(passLevel))
, d_triggerLevel(static_cast<unsigned char>(triggerLevel))
, d_triggerAllLevel(static_cast<unsigned char>(triggerAllLevel))
, d_threshold(std::max({recordLevel, passLevel, triggerLevel,
                        triggerAllLevel}))
, d_name(name, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_holders_p(nullptr)
{
}

kivl_Category::~kivl_Category() = default;

bool kivl_Category::areValidLevels(int recordLevel,
                                   int passLevel,
                                   int triggerLevel,
                                   int triggerAllLevel)
{
    return isValidLevel(recordLevel) && isValidLevel(passLevel)
        && isValidLevel(triggerLevel) && isValidLevel(triggerAllLevel);
}

int kivl_Category::setLevels(int recordLevel,
                             int passLevel,
                             int triggerLevel,
                             int triggerAllLevel)
{
    if (!areValidLevels(recordLevel, passLevel, triggerLevel,
                        triggerAllLevel)) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(s_holderMutex);
    d_recordLevel.store(static_cast<unsigned char>(recordLevel),
                        std::memory_order_relaxed);
    d_passLevel.store(static_cast<unsigned char>(passLevel),
                      std::memory_order_relaxed);
    d_triggerLevel.store(static_cast<unsigned char>(triggerLevel),
                         std::memory_order_relaxed);
    d_triggerAllLevel.store(static_cast<unsigned char>(triggerAllLevel),
                            std::memory_order_relaxed);
    const int threshold =
        std::max({recordLevel, passLevel, triggerLevel, triggerAllLevel});
    d_threshold.store(threshold, std::memory_order_relaxed);

    kivl_CategoryHolder *holder = d_holders_p.load(std::memory_order_acquire);
    // Holders on one list share one threshold, so testing the head is enough. Going from (0, 64,
    // 0, 0) to (10, 64, 0, 0) leaves the maximum at 64 and skips the walk.
    if (holder && holder->threshold() != threshold) {
        for (; holder; holder = holder->next()) {
            holder->setThreshold(threshold);
        }
    }
    return 0;
}

kivl_CategoryHolder *kivl_Category::firstHolder() const
{
    return d_holders_p.load(std::memory_order_acquire);
}

void kivl_Category::linkHolder(kivl_CategoryHolder *holder)
{
    std::lock_guard<std::mutex> guard(s_holderMutex);
    // Tested under the mutex that all categories share, so two threads cannot both link one
    // holder, even to different categories. Its single next pointer allows it on one list only.
    if (holder->category()) {
        return;
    }
    holder->setThreshold(threshold());
    holder->setNext(d_holders_p.load(std::memory_order_relaxed));
    // Stored after the threshold and the next pointer, with release order, so a thread that
    // acquires this category also sees both.
    holder->setCategory(this);
    d_holders_p.store(holder, std::memory_order_release);
}

void kivl_Category::resetCategoryHolders()
{
    std::lock_guard<std::mutex> guard(s_holderMutex);
    kivl_CategoryHolder *holder = d_holders_p.load(std::memory_order_relaxed);
    while (holder) {
        // Read before the reset, which clears the next pointer and would end the walk early.
        kivl_CategoryHolder *next = holder->next();
        holder->reset();
        holder = next;
    }
    d_holders_p.store(nullptr, std::memory_order_release);
}
