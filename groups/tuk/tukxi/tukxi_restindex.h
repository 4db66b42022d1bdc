#ifndef INCLUDED_TUKXI_RESTINDEX
#define INCLUDED_TUKXI_RESTINDEX

// The positions of an order that stay when the entries at some places are
// taken out: rest index i stands at place i plus the number of taken
// places before it.  The sort views read the rest of their order in place
// through it while they re-place a few rows, without copying the order.
// A look-up costs log k for k taken places.
//
// Thread safety: none; one thread at a time.
//
//   tukxi::RestIndex rest(places, allocator);   // places {1, 3} of 5
//   rest.place(0);   // 0
//   rest.place(1);   // 2
//   rest.place(2);   // 4

#include <algorithm>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukxi {

class RestIndex {
  public:
    // The rest once the entries at `places` (ascending, distinct) are
    // taken out, on `basicAllocator` (null: the default allocator).
    RestIndex(const std::pmr::vector<int> &places,
              kyrma::Allocator            *basicAllocator = nullptr);

    // The place before the taking out of rest index `restIndex`.
    int place(int restIndex) const;

  private:
    // Taken place t less t: ascending.
    std::pmr::vector<int> d_shifted;
};

// ============================================================================
//                           inline definitions
// ============================================================================

// Inline: the sort views call it at every probe of their binary searches.
inline int RestIndex::place(int restIndex) const
{
    return restIndex
           + int(std::upper_bound(d_shifted.begin(), d_shifted.end(), restIndex)
                 - d_shifted.begin());
}

}  // namespace tukxi

#endif
