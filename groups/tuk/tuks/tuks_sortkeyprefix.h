#ifndef INCLUDED_TUKS_SORTKEYPREFIX
#define INCLUDED_TUKS_SORTKEYPREFIX

// The key prefix of one row as a sort keeps it beside the row's record
// (`tuks::SortCriterion::keyPrefix`): up to two words and whether they are
// the whole of the criterion's order.  Two rows' prefixes decide most
// questions of a sort without reading either cache; `decide` says when
// they do not, and the sort asks the criterion's `compare` then.
//
// Thread safety: a plain value.
//
//   record.prefix.assign(criterion, record.cache);
//   const int order = tuks::SortKeyPrefix::decide(a.prefix, b.prefix);
//   if (order == tuks::SortKeyPrefix::k_UNDECIDED) { /* compare */ }

#include <cstdint>

namespace tuks {

class SortCriterion;
class SortCriterionCache;

struct SortKeyPrefix {
    static const int k_UNDECIDED = 2;

    std::uint64_t words[2] = {0, 0};
    std::uint8_t  count    = 0;
    bool          complete = false;

    // The prefix of `cache` under `criterion` (none for a null criterion
    // or cache).
    void assign(const SortCriterion *criterion, const SortCriterionCache *cache);

    // -1 when `a`'s row goes first, +1 when `b`'s does, 0 when the
    // criterion ties them, `k_UNDECIDED` when the prefixes cannot tell.
    static int decide(const SortKeyPrefix &a, const SortKeyPrefix &b)
    {
        const int count = a.count < b.count ? a.count : b.count;
        for (int j = 0; j < count; ++j) {
            if (a.words[j] != b.words[j]) {
                return a.words[j] < b.words[j] ? -1 : 1;
            }
        }
        if (a.complete && b.complete && a.count == b.count) {
            return 0;
        }
        return k_UNDECIDED;
    }
};

}  // namespace tuks

#endif
