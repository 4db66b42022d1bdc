#include <tukxi_permutationutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace tukxi {
namespace {

// Appends a segment, joined to the last one where the sources follow on.
void appendSegment(std::pmr::vector<tukt::IndexRange> *out, int source,
                   int count)
{
    if (!out->empty() && out->back().position + out->back().count == source) {
        out->back().count += count;
    }
    else {
        out->push_back(tukt::IndexRange{source, count});
    }
}

// The index of the segment of `list` that starts at `place`, the segment
// that straddles it cut in two.  The scan goes on from segment `*at`,
// which starts at `*start` (not after `place`), and leaves both at the
// segment found: a move's three cuts come in increasing places, so the
// list is scanned once per move, not once per cut.
std::size_t cutAt(std::pmr::vector<tukt::IndexRange> *list, int place,
                  std::size_t *at, int *start)
{
    const std::size_t size = list->size();
    std::size_t       i    = *at;
    int               from = *start;
    while (i < size && from + (*list)[i].count <= place) {
        from += (*list)[i].count;
        ++i;
    }
    if (i < size && from != place) {
        const tukt::IndexRange straddling = (*list)[i];
        const int              cut        = place - from;
        (*list)[i].count                  = cut;
        list->insert(list->begin() + std::ptrdiff_t(i + 1),
                     tukt::IndexRange{straddling.position + cut,
                                      straddling.count - cut});
        from = place;
        ++i;
    }
    *at    = i;
    *start = from;
    return i;
}

// The segments that `moves` (inside [first, first + count) of the vector)
// make of that range, the range's elements numbered from `source` on.  The
// segments (first old index, length) are kept as a flat list in their
// present order: a move cuts it at three places and rotates the block's
// segments before the middle's.  A move costs the list's length, short for
// a chunk of moves, and scans and shifts that stay in the first cache do
// better than a balanced tree's branches.
void composeChunk(std::pmr::vector<tukt::IndexRange> *out,
                  tukt::Span<tukt::IndexMove> moves, int first, int count,
                  int source, std::pmr::memory_resource *resource)
{
    std::pmr::vector<tukt::IndexRange> list(resource);
    list.reserve(1 + 3 * std::size_t(moves.size()));
    list.push_back(tukt::IndexRange{source, count});
    for (tukt::IndexMove move : moves) {
        tukt::IndexMove::normalize(&move);
        if (move.position == move.destination || move.count == 0) {
            continue;
        }
        std::size_t       at     = 0;
        int               start  = 0;
        const std::size_t head   = cutAt(&list, move.destination - first,
                                         &at, &start);
        const std::size_t middle = cutAt(&list, move.position - first, &at,
                                         &start);
        const std::size_t tail   = cutAt(
            &list, move.position + move.count - first, &at, &start);
        std::rotate(list.begin() + std::ptrdiff_t(head),
                    list.begin() + std::ptrdiff_t(middle),
                    list.begin() + std::ptrdiff_t(tail));
    }
    for (const tukt::IndexRange &segment : list) {
        appendSegment(out, segment.position, segment.count);
    }
}

// Moves per chunk: few enough that a chunk's list of segments is short.
// Halving reads every segment once per level, so more chunks cost little.
std::size_t chunkFor(std::size_t moves)
{
    const std::size_t k_CHUNK = 64;
    return std::min(moves, k_CHUNK);
}

// Reused by every read.
struct ReadScratch {
    explicit ReadScratch(std::pmr::memory_resource *resource)
    : keys(resource)
    , sorted(resource)
    , counts(resource)
    , offsets(resource)
    , segments(resource)
    {}

    std::pmr::vector<std::uint64_t> keys;
    std::pmr::vector<std::uint64_t> sorted;
    std::pmr::vector<std::uint32_t> counts;
    std::pmr::vector<int>           offsets;
    std::pmr::vector<int>           segments;
};

// Sorts `keys` (place in the high word, piece number in the low word) by
// place, equal places by piece number: counting passes of 11 bits of the
// place, as many as the largest place needs.  Linear, where a comparison
// sort of the larger reads would dominate them.
void sortByPlace(std::pmr::vector<std::uint64_t> *keys, ReadScratch *scratch)
{
    const int      k_BITS = 11;
    const unsigned k_BUCKETS = 1U << k_BITS;
    std::uint32_t  largest = 0;
    for (const std::uint64_t key : *keys) {
        largest = std::max(largest, std::uint32_t(key >> 32));
    }
    std::pmr::vector<std::uint64_t> &sorted = scratch->sorted;
    std::pmr::vector<std::uint32_t> &counts = scratch->counts;
    sorted.resize(keys->size());
    for (int shift = 32; shift < 64 && (largest >> (shift - 32)) != 0;
         shift += k_BITS) {
        counts.assign(k_BUCKETS, 0);
        for (const std::uint64_t key : *keys) {
            ++counts[(key >> shift) & (k_BUCKETS - 1)];
        }
        std::uint32_t start = 0;
        for (std::uint32_t &count : counts) {
            const std::uint32_t n = count;
            count = start;
            start += n;
        }
        for (const std::uint64_t key : *keys) {
            sorted[counts[(key >> shift) & (k_BUCKETS - 1)]++] = key;
        }
        keys->swap(sorted);
    }
}

// `pieces` name places of the order `order` describes (old indexes in
// their present order); `out` gets the old indexes those places hold.  The
// segment holding each piece's first place is found in one walk over the
// order, the pieces taken by place (sorted keys of place and piece number),
// not by a search per piece.
void readThrough(std::pmr::vector<tukt::IndexRange>       *out,
                 const std::pmr::vector<tukt::IndexRange> &order,
                 const std::pmr::vector<tukt::IndexRange> &pieces,
                 ReadScratch                              *scratch)
{
    std::pmr::vector<std::uint64_t> &keys = scratch->keys;
    std::pmr::vector<int>           &offsets  = scratch->offsets;
    std::pmr::vector<int>           &segments = scratch->segments;
    keys.resize(pieces.size());
    for (std::size_t j = 0; j < pieces.size(); ++j) {
        keys[j] = std::uint64_t(std::uint32_t(pieces[j].position)) << 32 | j;
    }
    sortByPlace(&keys, scratch);
    offsets.resize(pieces.size());
    segments.resize(pieces.size());
    std::size_t segment = 0;
    int         start   = 0;  // the first place of `order[segment]`
    for (const std::uint64_t key : keys) {
        const int place = int(key >> 32);
        while (place >= start + order[segment].count) {
            start += order[segment].count;
            ++segment;
        }
        offsets[key & 0xffffffffU]  = place - start;
        segments[key & 0xffffffffU] = int(segment);
    }
    // The pieces and the order both cover the range: their common
    // refinement has fewer segments than the two together.
    out->reserve(out->size() + order.size() + pieces.size());
    for (std::size_t j = 0; j < pieces.size(); ++j) {
        std::size_t i      = std::size_t(segments[j]);
        int         offset = offsets[j];
        int         left   = pieces[j].count;
        while (left > 0) {
            const int take = std::min(left, order[i].count - offset);
            appendSegment(out, order[i].position + offset, take);
            left -= take;
            ++i;
            offset = 0;
        }
    }
}

// The moves of one composition taken `chunk` at a time over
// [first, first + count) of the vector.
struct Chunks {
    tukt::Span<tukt::IndexMove> moves;
    std::size_t                 chunk;
    int                         first;
    int                         count;
};

// The segments of chunks [begin, end) composed, the range's elements
// numbered from `source` on: each half composed alone, the later half then
// read through the earlier.  Halving, rather than reading each chunk
// through all the chunks before it, reads every segment once per level.
void composeHalves(std::pmr::vector<tukt::IndexRange> *out,
                   const Chunks &chunks, std::size_t begin, std::size_t end,
                   int source, ReadScratch *scratch)
{
    std::pmr::memory_resource *resource = out->get_allocator().resource();
    if (end - begin == 1) {
        const std::size_t from = begin * chunks.chunk;
        const std::size_t to =
            std::min<std::size_t>(chunks.moves.size(), from + chunks.chunk);
        const tukt::Span<tukt::IndexMove> part(chunks.moves.data() + from,
                                               std::uint32_t(to - from));
        composeChunk(out, part, chunks.first, chunks.count, source, resource);
        return;
    }
    const std::size_t                  middle = begin + (end - begin) / 2;
    std::pmr::vector<tukt::IndexRange> earlier(resource), later(resource);
    composeHalves(&earlier, chunks, begin, middle, source, scratch);
    composeHalves(&later, chunks, middle, end, 0, scratch);
    readThrough(out, earlier, later, scratch);
}

// The chunks [begin, end) left as up to `count` consecutive compositions,
// split where `composeHalves` halves them.
void composeSteps(
              std::pmr::vector<std::pmr::vector<tukt::IndexRange>> *steps,
              const Chunks &chunks, std::size_t begin, std::size_t end,
              std::size_t count, int source, ReadScratch *scratch)
{
    if (count <= 1 || end - begin == 1) {
        steps->emplace_back();
        composeHalves(&steps->back(), chunks, begin, end, source, scratch);
        return;
    }
    const std::size_t middle = begin + (end - begin) / 2;
    composeSteps(steps, chunks, begin, middle, count / 2, source, scratch);
    composeSteps(steps, chunks, middle, end, count - count / 2, 0, scratch);
}

}  // namespace

tukt::Span<tukt::IndexMove>
PermutationUtil::backwardMoves(tukt::Span<tukt::IndexMove>         moves,
                               std::pmr::vector<tukt::IndexMove> *storage)
{
    const bool anyForward =
        std::any_of(moves.begin(), moves.end(), [](const tukt::IndexMove &m) {
            return m.destination > m.position;
        });
    if (!anyForward) {
        return moves;
    }
    storage->assign(moves.begin(), moves.end());
    for (tukt::IndexMove &move : *storage) {
        tukt::IndexMove::normalize(&move);
    }
    return tukt::Span<tukt::IndexMove>(*storage);
}

void PermutationUtil::composeMoves(std::pmr::vector<tukt::IndexRange> *sources,
                                   tukt::Span<tukt::IndexMove>         moves,
                                   int                                 first,
                                   int                                 last)
{
    composeMovesInChunks(sources, moves, first, last, chunkFor(moves.size()));
}

void PermutationUtil::composeMovesInChunks(
                                   std::pmr::vector<tukt::IndexRange> *sources,
                                   tukt::Span<tukt::IndexMove>         moves,
                                   int                                 first,
                                   int                                 last,
                                   std::size_t                         chunk)
{
    chunk = std::max<std::size_t>(chunk, 1);
    const std::size_t chunkCount =
        std::max<std::size_t>(1, (moves.size() + chunk - 1) / chunk);
    ReadScratch scratch(sources->get_allocator().resource());
    composeHalves(sources, Chunks{moves, chunk, first, last - first}, 0,
                  chunkCount, first, &scratch);
}

void PermutationUtil::composeMovesInSteps(
                  std::pmr::vector<std::pmr::vector<tukt::IndexRange>> *steps,
                  tukt::Span<tukt::IndexMove>                         moves,
                  int                                                 first,
                  int                                                 last,
                  std::size_t                                         count)
{
    const std::size_t chunk = std::max<std::size_t>(chunkFor(moves.size()), 1);
    const std::size_t chunkCount =
        std::max<std::size_t>(1, (moves.size() + chunk - 1) / chunk);
    ReadScratch scratch(steps->get_allocator().resource());
    composeSteps(steps, Chunks{moves, chunk, first, last - first}, 0,
                 chunkCount, count, first, &scratch);
}

std::size_t PermutationUtil::stepsFor(std::size_t moves, int length,
                                     std::size_t elementCost)
{
    // Doubling the steps from k to 2k spares the top level of composition
    // (about three segments read per move) and costs k more passes over
    // the elements.  Two steps cost what one does: its elements are moved
    // back anyway.
    const double k_MOVE_TO_ELEMENT = 250;
    std::size_t  count             = 2;
    while (count < k_MOST_STEPS
           && double(count) * length * double(elementCost)
                  < k_MOVE_TO_ELEMENT * double(moves)) {
        count *= 2;
    }
    return count;
}

std::pmr::memory_resource *
PermutationUtil::memoryResource(kyrma::Allocator *basicAllocator)
{
    return kyrma::DefaultAllocator::orDefault(basicAllocator);
}

}  // namespace tukxi
