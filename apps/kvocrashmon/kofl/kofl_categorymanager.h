#ifndef INCLUDED_KVOCRASHMON_KOFL_CATEGORYMANAGER
#define INCLUDED_KVOCRASHMON_KOFL_CATEGORYMANAGER

// The registry of log categories: names (case-sensitive) to categories,
// which live as long as the registry.  It attaches holders to categories
// and keeps them in step when levels change.
//
// Thread safety: every operation takes the registry's reader-writer lock
// (look-ups shared, changes exclusive).
//
//   kvocrashmon::kofl::CategoryManager categories(allocator);
//   categories.addCategory(&holder, "CRASHMON", ThresholdLevels(0, 128, 0, 0));

#include <kvocrashmon/kofl/kofl_category.h>

#include <kyrmt_readerwriterlock.h>

#include <functional>
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma { class Allocator; }

namespace kvocrashmon {
namespace kofl {

class CategorySlot;

class CategoryManager {
  public:
    explicit CategoryManager(kyrma::Allocator *basicAllocator = nullptr);
    CategoryManager(const CategoryManager &) = delete;
    CategoryManager &operator=(const CategoryManager &) = delete;

    // Resets every holder and destroys the categories.
    ~CategoryManager();

    // Makes the category `name` with `levels` and attaches `holder` (when
    // not null) to it.  Null when a level is outside 0..255 or the name
    // exists (the holder then stays as it is).
    Category *addCategory(CategorySlot *holder, std::string_view name, const ThresholdLevels &levels);

    // The category `name`, or null.
    Category *lookupCategory(std::string_view name);

    // Attaches `holder` to `category` unless it is attached already.
    void attachHolder(CategorySlot *holder, const Category *category);

    // Gives `category` the valid `levels` and its holders the threshold.
    void setThresholdLevels(Category *category, const ThresholdLevels &levels);

    // Calls `visitor` with every category, in the order they were made,
    // under the write lock (the visitor may change levels through the
    // category itself, nothing else of the registry).
    void visitCategories(const std::function<void(Category *)> &visitor);

    // Resets every attached holder to unattached.
    void resetCategoryHolders();

    int numCategories();

  private:
    kyrma::Allocator                           *d_allocator_p;
    std::pmr::map<std::pmr::string, int, std::less<>> d_index;
    std::pmr::vector<Category *>                d_categories;
    kyrmt::ReaderWriterLock                     d_lock;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
