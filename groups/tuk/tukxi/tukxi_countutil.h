#ifndef INCLUDED_TUKXI_COUNTUTIL
#define INCLUDED_TUKXI_COUNTUTIL

// Counting of kept starts, for the structures that find a position's block
// among blocks whose ascending starts they keep: the number of starts at or
// below a position is the index of its block plus one, found without the
// coin-toss branches of a search.
//
// Thread safety: functions of their arguments.
//
//   const int starts[4] = {0, 5, 5, 9};
//   tukxi::CountUtil::countAtMost(starts, 4, 5);   // 3

namespace tukxi {

struct CountUtil {
    // How many of the `count` values at `values` are at most `limit`: in
    // one pass without branches, which the compiler turns into vector
    // compares.
    template <class VALUE>
    static int countAtMost(const VALUE *values, int count, int limit)
    {
        int at = 0;
        for (int i = 0; i < count; ++i) {
            at += int(values[i]) <= limit;
        }
        return at;
    }

    // How many of the `count` values at `values` are below `limit`, the
    // same way.
    template <class VALUE>
    static int countBelow(const VALUE *values, int count, int limit)
    {
        int below = 0;
        for (int i = 0; i < count; ++i) {
            below += int(values[i]) < limit;
        }
        return below;
    }
};

}  // namespace tukxi

#endif
