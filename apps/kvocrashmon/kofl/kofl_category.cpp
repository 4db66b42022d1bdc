/*
 * Holds the levels of a category in one atomic word, so that a reader gets all four from the same
 * update, and keeps their threshold in a second atomic. Attached holders form a linked list
 * through their own next pointers, and each carries a copy of the threshold that is refreshed when
 * the levels change.
 */
#include <kvocrashmon/kofl/kofl_category.h>

#include <kvocrashmon/kofl/kofl_categoryslot.h>

#include <kyrma_defaultallocator.h>

namespace kvocrashmon {
namespace kofl {

Category::Category(std::string_view name, const ThresholdLevels &levels, kyrma::Allocator *basicAllocator)
: d_name(name, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_levels(pack(levels))
, d_threshold(levels.threshold())
, d_holders_p(nullptr)
{
}

// Record, pass, trigger and trigger-all go from the lowest byte up. Levels 0, 128, 0, 0 pack to
// 128 << 8 = 32768. A level above 255 would spill into its neighbour, hence the need for valid
// levels.
std::uint32_t Category::pack(const ThresholdLevels &levels)
{
    return std::uint32_t(levels.recordLevel()) | std::uint32_t(levels.passLevel()) << 8
           | std::uint32_t(levels.triggerLevel()) << 16 | std::uint32_t(levels.triggerAllLevel()) << 24;
}

ThresholdLevels Category::thresholdLevels() const
{
    const std::uint32_t packed = d_levels.load(std::memory_order_acquire);
    return ThresholdLevels(int(packed & 255), int(packed >> 8 & 255), int(packed >> 16 & 255),
                           int(packed >> 24));
}

void Category::setThresholdLevels(const ThresholdLevels &levels)
{
    // These are two separate stores, so a concurrent reader may briefly see new levels with the
    // old threshold.
    d_levels.store(pack(levels), std::memory_order_release);
    d_threshold.store(levels.threshold(), std::memory_order_release);
    for (CategorySlot *holder = d_holders_p; holder; holder = holder->next()) {
        holder->setThreshold(levels.threshold());
    }
}

void Category::attachHolder(CategorySlot *holder) const
{
    holder->setNext(d_holders_p);
    holder->setThreshold(threshold());
    // Set after the link and threshold, so the holder names its category once these are filled in.
    holder->setCategory(this);
    d_holders_p = holder;
}

void Category::resetHolders() const
{
    CategorySlot *holder = d_holders_p;
    d_holders_p          = nullptr;
    while (holder) {
        // Read before the reset, which may clear the link.
        CategorySlot *next = holder->next();
        holder->reset();
        holder = next;
    }
}

}  // namespace kofl
}  // namespace kvocrashmon
