#ifndef INCLUDED_KIVL_CATEGORYMANAGER
#define INCLUDED_KIVL_CATEGORYMANAGER

// The registry of log categories, held by the logger manager: it creates
// categories, finds them by exact name (byte-wise, case-sensitive) and
// links call-site holders to them.  Categories are kept in creation order
// and never removed or moved before the registry is destroyed.
//
// Thread safety: every operation from any thread; a reader-writer lock
// orders creation, lookup and holder linking.  The level tests read holders
// and categories without it.
//
//   kivl_CategoryManager registry(allocator);
//   kivl_Category *c = registry.addCategory(&holder, "ZU3I.ENGINE",
//                                           0, 64, 0, 0);
//   assert(registry.lookupCategory("ZU3I.ENGINE") == c);

#include <kyrmt_readerwriterlock.h>

#include <map>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kyrma { class Allocator; }

class kivl_Category;
class kivl_CategoryHolder;

class kivl_CategoryManager {
  public:
    // An empty registry; categories from `basicAllocator` (null: the
    // default allocator).
    explicit kivl_CategoryManager(kyrma::Allocator *basicAllocator = nullptr);
    kivl_CategoryManager(const kivl_CategoryManager &) = delete;
    kivl_CategoryManager &operator=(const kivl_CategoryManager &) = delete;

    // Frees every category; holders are not touched (see
    // `resetCategoryHolders`).
    ~kivl_CategoryManager();

    // Creates the category `name` with the given levels and, when `holder`
    // is not null, links the holder to it.  Returns the new category, or
    // null when a level lies outside 0..255 or `name` exists already.
    kivl_Category *addCategory(kivl_CategoryHolder *holder,
                               std::string_view     name,
                               int                  recordLevel,
                               int                  passLevel,
                               int                  triggerLevel,
                               int                  triggerAllLevel);

    // The category named exactly `name`, or null.
    kivl_Category *lookupCategory(std::string_view name) const;

    // As above; when the category exists and `holder` is given and not yet
    // linked, links it (the lookup's reservation is upgraded to the write
    // lock for that).
    kivl_Category *lookupCategory(kivl_CategoryHolder *holder,
                                  std::string_view     name);

    // When `holder` is not linked: links it to `category` (its threshold,
    // its address, and the head of the category's holder list).
    static void linkHolder(kivl_Category *category, kivl_CategoryHolder *holder);

    // Returns every holder of every category to the unlinked state
    // (threshold 256, no category) and empties the holder lists.
    void resetCategoryHolders();

    // Number of categories, and category `index` in creation order (0 ..
    // length() - 1); each call reads under the lock on its own.
    int length() const;
    kivl_Category *categoryAt(int index) const;

  private:
    typedef std::pmr::map<std::string_view, int> NameMap;  // name -> index

    NameMap                           d_names;       // keys in the categories
    std::pmr::vector<kivl_Category *> d_categories;
    mutable kyrmt::ReaderWriterLock   d_lock;
    kyrma::Allocator                 *d_allocator_p;
};

#endif
