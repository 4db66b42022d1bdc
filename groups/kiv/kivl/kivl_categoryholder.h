#ifndef INCLUDED_KIVL_CATEGORYHOLDER
#define INCLUDED_KIVL_CATEGORYHOLDER

// The per-call-site cache of a log category: its threshold (the highest of
// its four levels) and a pointer to it, so that a disabled statement costs
// one comparison.  A holder that was never linked has threshold 256, above
// every level, and no category; the category registry links it on the
// statement's first use while a logger manager exists, and resets it when
// the manager goes away.  Holders are static objects, constant-initialised,
// one per call site or per file (see KIVL_LOG_SET_CATEGORY in kivl_log.h).
//
// Thread safety: any thread reads the threshold and the category without a
// lock (the threshold relaxed, the category with acquire); only the
// registry and the category write them.
//
//   static kivl_CategoryHolder holder;            // threshold 256, unlinked
//   if (holder.threshold() >= kivl_Severity::e_INFO) { ... }
//   const kivl_Category *category = holder.category();

#include <atomic>

class kivl_Category;

class kivl_CategoryHolder {
  public:
    // The threshold of a holder that is not linked.
    static constexpr int k_UNINITIALIZED_CATEGORY = 256;

    // An unlinked holder; constant initialisation for statics.
    constexpr kivl_CategoryHolder() noexcept
    : d_threshold(k_UNINITIALIZED_CATEGORY)
    , d_category_p(nullptr)
    , d_next_p(nullptr)
    {
    }
    kivl_CategoryHolder(const kivl_CategoryHolder &) = delete;
    kivl_CategoryHolder &operator=(const kivl_CategoryHolder &) = delete;

    int threshold() const { return d_threshold.load(std::memory_order_relaxed); }

    // The linked category, null when unlinked.
    kivl_Category *category() const
    {
        return d_category_p.load(std::memory_order_acquire);
    }

    // The next holder of the same category.
    kivl_CategoryHolder *next() const { return d_next_p; }

    // For the registry and the category only.
    void setThreshold(int value)
    {
        d_threshold.store(value, std::memory_order_relaxed);
    }
    void setCategory(kivl_Category *category)
    {
        d_category_p.store(category, std::memory_order_release);
    }
    void setNext(kivl_CategoryHolder *holder) { d_next_p = holder; }

    // Back to the unlinked state (threshold 256, no category, no next).
    void reset()
    {
        setThreshold(k_UNINITIALIZED_CATEGORY);
        setCategory(nullptr);
        d_next_p = nullptr;
    }

  private:
    std::atomic<int>            d_threshold;
    std::atomic<kivl_Category *> d_category_p;
    kivl_CategoryHolder        *d_next_p;
};

#endif
