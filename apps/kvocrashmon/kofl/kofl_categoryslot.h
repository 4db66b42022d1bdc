#ifndef INCLUDED_KVOCRASHMON_KOFL_CATEGORYSLOT
#define INCLUDED_KVOCRASHMON_KOFL_CATEGORYSLOT

// The per-component holder of a log category: one static object for every
// logging component.  It caches its category's threshold, so that a
// statement below every level of the category costs one comparison; the
// threshold `k_UNATTACHED` (256, above every severity) means "not attached
// yet", and makes the next statement attach the holder when a logger
// manager exists.  The manager attaches holders, keeps their thresholds in
// step with their categories' levels and resets them all when it is
// destroyed.
//
// Thread safety: the fields are atomic; any thread may read them, the
// manager writes them under its registry's lock.
//
//   static kvocrashmon::kofl::CategorySlot holder;   // {256, null, null}
//   if (severity <= holder.threshold()) { ... }

#include <atomic>

namespace kvocrashmon {
namespace kofl {

class Category;

class CategorySlot {
  public:
    static constexpr int k_UNATTACHED = 256;

    constexpr CategorySlot() noexcept
    : d_threshold(k_UNATTACHED)
    , d_category_p(nullptr)
    , d_next_p(nullptr)
    {
    }
    CategorySlot(const CategorySlot &) = delete;
    CategorySlot &operator=(const CategorySlot &) = delete;

    int threshold() const { return d_threshold.load(std::memory_order_acquire); }
    const Category *category() const { return d_category_p.load(std::memory_order_acquire); }

    // For the manager.
    void setThreshold(int threshold) { d_threshold.store(threshold, std::memory_order_release); }
    void setCategory(const Category *category)
    {
        d_category_p.store(category, std::memory_order_release);
    }
    void setNext(CategorySlot *next) { d_next_p = next; }
    CategorySlot *next() const { return d_next_p; }

    // Back to {256, null, null}.
    void reset();

  private:
    std::atomic<int>              d_threshold;
    std::atomic<const Category *> d_category_p;
    CategorySlot                 *d_next_p;  // the next holder of the same category
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
