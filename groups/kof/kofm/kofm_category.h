#ifndef INCLUDED_KOFM_CATEGORY
#define INCLUDED_KOFM_CATEGORY

// A metrics category: its interned name and an enabled flag that metric
// handles read directly (atomically) on every update.
//
// Thread safety: any thread; the flag is atomic.
//
//   kofm::Category *category = table.category("net");
//   category->setEnabled(false);   // its metrics stop recording

#include <atomic>

namespace kofm {

class Category {
  public:
    // `name` must outlive the category (the registry's interned text).
    Category(const char *name, bool enabled) : d_name(name), d_enabled(enabled) {}
    Category(const Category &) = delete;
    Category &operator=(const Category &) = delete;

    const char *name() const { return d_name; }
    bool        enabled() const { return d_enabled.load(std::memory_order_acquire); }
    void        setEnabled(bool enabled) { d_enabled.store(enabled, std::memory_order_release); }

    // The flag itself, for handles that test it on every update.
    const std::atomic<bool> *enabledFlag() const { return &d_enabled; }

  private:
    const char       *d_name;
    std::atomic<bool> d_enabled;
};

}  // namespace kofm

#endif
