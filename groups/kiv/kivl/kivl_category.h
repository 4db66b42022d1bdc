#ifndef INCLUDED_KIVL_CATEGORY
#define INCLUDED_KIVL_CATEGORY

// A named log category with four 8-bit levels: a record of severity s is
// kept in the record buffer when recordLevel >= s, published at once when
// passLevel >= s, dumps its logger's buffer when triggerLevel >= s and every
// logger's buffer when triggerAllLevel >= s.  Its threshold is the highest
// of the four, so one comparison tells whether a statement does anything.
// The category keeps a list of the call-site holders linked to it and
// writes its new threshold into them whenever it changes.
//
// Categories are created by the registry (kivl_CategoryManager), live until
// it is destroyed and never move.
//
// Thread safety: the levels and the threshold are read without a lock from
// any thread; `setLevels` may run on any thread (holder updates are
// serialised process-wide with holder linking).
//
//   kivl_Category *c = manager.lookupCategory("ZU3I.ENGINE");
//   c->setLevels(0, kivl_Severity::e_INFO, 0, 0);
//   bool passes = c->passLevel() >= kivl_Severity::e_WARN;

#include <atomic>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma { class Allocator; }

class kivl_CategoryHolder;

class kivl_Category {
  public:
    // A category named `name` with the given levels (each 0..255; callers
    // check), memory from `basicAllocator` (null: the default allocator).
    kivl_Category(std::string_view  name,
                  int               recordLevel,
                  int               passLevel,
                  int               triggerLevel,
                  int               triggerAllLevel,
                  kyrma::Allocator *basicAllocator = nullptr);
    kivl_Category(const kivl_Category &) = delete;
    kivl_Category &operator=(const kivl_Category &) = delete;
    ~kivl_Category();

    // Whether every level lies in 0..255.
    static bool areValidLevels(int recordLevel,
                               int passLevel,
                               int triggerLevel,
                               int triggerAllLevel);

    // Stores the levels and recomputes the threshold; when the category has
    // holders and the first one's threshold differs from the new threshold,
    // writes it into every holder.  Returns 0, or -1 with nothing changed
    // when a level lies outside 0..255.
    int setLevels(int recordLevel,
                  int passLevel,
                  int triggerLevel,
                  int triggerAllLevel);

    int recordLevel() const { return d_recordLevel.load(std::memory_order_relaxed); }
    int passLevel() const { return d_passLevel.load(std::memory_order_relaxed); }
    int triggerLevel() const
    {
        return d_triggerLevel.load(std::memory_order_relaxed);
    }
    int triggerAllLevel() const
    {
        return d_triggerAllLevel.load(std::memory_order_relaxed);
    }

    // The highest of the four levels.
    int threshold() const { return d_threshold.load(std::memory_order_relaxed); }

    const std::pmr::string &categoryName() const { return d_name; }

    // The first holder linked to this category (null when none).
    kivl_CategoryHolder *firstHolder() const;

    // When `holder` is not linked: gives it this category's threshold and
    // this category, and puts it at the head of the holder list.
    void linkHolder(kivl_CategoryHolder *holder);

    // Resets every holder on the list to the unlinked state and empties the
    // list.
    void resetCategoryHolders();

  private:
    std::atomic<unsigned char>          d_recordLevel;
    std::atomic<unsigned char>          d_passLevel;
    std::atomic<unsigned char>          d_triggerLevel;
    std::atomic<unsigned char>          d_triggerAllLevel;
    std::atomic<int>                    d_threshold;
    std::pmr::string                    d_name;
    std::atomic<kivl_CategoryHolder *>  d_holders_p;
};

#endif
