/*
 * Takes a row's key words from its criterion and cache.
 */
#include <tuks_sortkeyprefix.h>

#include <tuks_sortcriterion.h>

namespace tuks {

void SortKeyPrefix::assign(const SortCriterion *criterion, const SortCriterionCache *cache)
{
    // Resets a reused record; old words may remain, as `decide` stops at `count`.
    count    = 0;
    complete = false;
    if (criterion && cache) {
        count = std::uint8_t(criterion->keyPrefix(cache, words, 2, &complete));
    }
}

}  // namespace tuks
