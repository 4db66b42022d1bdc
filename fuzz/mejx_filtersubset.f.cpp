// The subset change of a filter view over an index-provider base: from an
// old and a new ascending row list (two bit sets taken from the input) to
// delete and insert spans.  Applied in the listed order, deletes first,
// the spans must turn the old list into the new one, and they must touch
// only the rows that leave or enter: the deleted count is the size of
// old minus new, the inserted count that of new minus old.

#include <fuzz_input.h>

#include <mejx_filterview.h>

#include <kyrma_testallocator.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace fuzz_mejx_filtersubset {

namespace {

// The rows whose bit is set, `count` bytes of the input read as bits.
std::vector<int> takeRows(FuzzInput *in, int count)
{
    std::vector<int> rows;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t bits = in->takeByte();
        for (int b = 0; b < 8; ++b) {
            if (bits & (1u << b)) {
                rows.push_back(8 * i + b);
            }
        }
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput  in(data, size);
    const int  bytes = in.takeInRange(0, 64);
    const std::vector<int> from = takeRows(&in, bytes);
    const std::vector<int> to   = takeRows(&in, bytes);

    kyrma::TestAllocator allocator;
    {
        mejx::FilterView::SubsetChange change(&allocator);
        mejx::FilterView::computeSubsetChange(
            &change, tukt::Span<int>(from.data(), std::uint32_t(from.size())),
            tukt::Span<int>(to.data(), std::uint32_t(to.size())));

        std::vector<int> rows = from;
        int              deleted = 0, inserted = 0;
        for (const tukt::IndexRange &d : change.d_deletes) {
            FUZZ_CHECK(d.count > 0 && d.position >= 0
                       && d.position + d.count <= int(rows.size()));
            rows.erase(rows.begin() + d.position, rows.begin() + d.position + d.count);
            deleted += d.count;
        }
        for (const mejx::FilterView::InsertSpan &i : change.d_inserts) {
            FUZZ_CHECK(i.d_count > 0 && i.d_position >= 0
                       && i.d_position <= int(rows.size()) && i.d_newIndex >= 0
                       && i.d_newIndex + i.d_count <= int(to.size()));
            rows.insert(rows.begin() + i.d_position, to.begin() + i.d_newIndex,
                        to.begin() + i.d_newIndex + i.d_count);
            inserted += i.d_count;
        }
        FUZZ_CHECK(rows == to);
        std::vector<int> leaving, entering;
        std::set_difference(from.begin(), from.end(), to.begin(), to.end(),
                            std::back_inserter(leaving));
        std::set_difference(to.begin(), to.end(), from.begin(), from.end(),
                            std::back_inserter(entering));
        FUZZ_CHECK(deleted == int(leaving.size()));
        FUZZ_CHECK(inserted == int(entering.size()));
    }
    FUZZ_CHECK(0 == allocator.numBlocksInUse());
    return 0;
}

}  // namespace fuzz_mejx_filtersubset
