/*
 * Prepares the shifted places that let `place` find its answer with one binary search.
 */
#include <tukxi_restindex.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstddef>

namespace tukxi {

RestIndex::RestIndex(const std::pmr::vector<int> &places,
                     kyrma::Allocator            *basicAllocator)
: d_shifted(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    d_shifted.reserve(places.size());
    for (std::size_t t = 0; t < places.size(); ++t) {
        // Distinct ascending places keep these values ascending, as the search requires: {1, 3}
        // gives {1, 2}, and rest index 1 has one value not above it, hence place 2.
        d_shifted.push_back(places[t] - int(t));
    }
}

}  // namespace tukxi
