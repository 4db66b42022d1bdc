#ifndef INCLUDED_KVOCRASHMON_KOFL_CATEGORY
#define INCLUDED_KVOCRASHMON_KOFL_CATEGORY

// One log category: its name (case-sensitive), its four threshold levels,
// their threshold (the largest level) and the holders attached to it.
// Categories are made and changed by the category manager only.
//
// Thread safety: the levels are read without a lock by logging threads
// (atomics); the manager changes them, and the holder list, under its
// registry's write lock.
//
//   if (severity <= category->thresholdLevels().passLevel()) { ... }

#include <kvocrashmon/kofl/kofl_thresholdlevels.h>

#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma { class Allocator; }

namespace kvocrashmon {
namespace kofl {

class CategorySlot;

class Category {
  public:
    // A category `name` with `levels`, which must be valid.
    Category(std::string_view name, const ThresholdLevels &levels, kyrma::Allocator *basicAllocator);
    Category(const Category &) = delete;
    Category &operator=(const Category &) = delete;

    const char *categoryName() const { return d_name.c_str(); }
    ThresholdLevels thresholdLevels() const;
    int threshold() const { return d_threshold.load(std::memory_order_acquire); }

    // For the manager: replaces the levels and updates every attached
    // holder's threshold.
    void setThresholdLevels(const ThresholdLevels &levels);

    // For the manager: attaches `holder` (not yet attached) at the head of
    // the holder list.
    void attachHolder(CategorySlot *holder) const;

    // For the manager: resets every attached holder and empties the list.
    void resetHolders() const;

  private:
    static std::uint32_t pack(const ThresholdLevels &levels);

    std::pmr::string           d_name;
    std::atomic<std::uint32_t> d_levels;     // the four levels, a byte each
    std::atomic<int>           d_threshold;
    mutable CategorySlot      *d_holders_p;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
