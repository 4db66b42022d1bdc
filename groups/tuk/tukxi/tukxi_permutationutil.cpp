#include <tukxi_permutationutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace tukxi {
namespace {

// The old vector's segments in their current order, as an implicit treap:
// a node is one segment (first old index, length), its place in the order
// is given by the lengths of the nodes before it.  A move cuts the order at
// three places and joins the four pieces in their new order, so m moves
// cost O(m log m) whatever their lengths.
struct Segment {
    int           source;
    int           length;
    int           total;  // lengths of the subtree
    std::uint32_t priority;
    int           left;   // node indexes, 0 for none
    int           right;
};

class SegmentOrder {
  public:
    SegmentOrder(int first, int count, std::size_t moves,
                 std::pmr::memory_resource *resource)
    : d_nodes(resource)
    {
        // Each move cuts at most three segments: no reallocation while
        // references into the nodes are held.
        d_nodes.reserve(2 + 3 * moves);
        d_nodes.push_back(Segment{0, 0, 0, 0, 0, 0});
        d_root = make(first, count, next());
    }

    void move(const tukt::IndexMove &move)
    {
        int head, block, middle, tail;
        split(d_root, move.destination, &head, &middle);
        split(middle, move.position - move.destination, &middle, &block);
        split(block, move.count, &block, &tail);
        d_root = join(join(head, block), join(middle, tail));
    }

    void collect(std::pmr::vector<tukt::IndexRange> *out) const
    {
        appendInOrder(d_root, out);
    }

  private:
    int total(int node) const { return node ? d_nodes[node].total : 0; }

    void update(int node)
    {
        Segment &s = d_nodes[node];
        s.total    = total(s.left) + s.length + total(s.right);
    }

    std::uint32_t next()
    {
        d_seed ^= d_seed << 13;
        d_seed ^= d_seed >> 17;
        d_seed ^= d_seed << 5;
        return d_seed;
    }

    int make(int source, int length, std::uint32_t priority)
    {
        d_nodes.push_back(Segment{source, length, length, priority, 0, 0});
        return int(d_nodes.size() - 1);
    }

    // The first `count` elements of `node` to `*left`, the rest to
    // `*right`; a segment that straddles the cut is cut in two.
    void split(int node, int count, int *left, int *right)
    {
        if (!node) {
            *left = *right = 0;
            return;
        }
        const int before = total(d_nodes[node].left);
        if (count <= before) {
            split(d_nodes[node].left, count, left, &d_nodes[node].left);
            update(node);
            *right = node;
        }
        else if (count >= before + d_nodes[node].length) {
            split(d_nodes[node].right, count - before - d_nodes[node].length,
                  &d_nodes[node].right, right);
            update(node);
            *left = node;
        }
        else {
            // The rest of the segment becomes a node of its own, with a
            // priority of its own (pieces of one segment sharing one would
            // make the tree a list), joined to the old right subtree.
            const int cut      = count - before;
            const int oldRight = d_nodes[node].right;
            const int rest     = make(d_nodes[node].source + cut,
                                      d_nodes[node].length - cut, next());
            d_nodes[node].right  = 0;
            d_nodes[node].length = cut;
            update(node);
            *left  = node;
            *right = join(rest, oldRight);
        }
    }

    int join(int left, int right)
    {
        if (!left || !right) {
            return left ? left : right;
        }
        if (d_nodes[left].priority >= d_nodes[right].priority) {
            d_nodes[left].right = join(d_nodes[left].right, right);
            update(left);
            return left;
        }
        d_nodes[right].left = join(left, d_nodes[right].left);
        update(right);
        return right;
    }

    void appendInOrder(int node, std::pmr::vector<tukt::IndexRange> *out) const
    {
        while (node) {
            appendInOrder(d_nodes[node].left, out);
            const Segment &s = d_nodes[node];
            if (!out->empty()
                && out->back().position + out->back().count == s.source) {
                out->back().count += s.length;
            }
            else {
                out->push_back(tukt::IndexRange{s.source, s.length});
            }
            node = s.right;
        }
    }

    std::pmr::vector<Segment> d_nodes;
    std::uint32_t             d_seed = 2463534242U;
    int                       d_root = 0;
};

// The segments that `moves` (inside [first, first + count) of the vector)
// make of that range, the range's elements numbered from `source` on.
void composeChunk(std::pmr::vector<tukt::IndexRange> *out,
                  tukt::Span<tukt::IndexMove> moves, int first, int count,
                  int source, std::pmr::memory_resource *resource)
{
    SegmentOrder order(source, count, moves.size(), resource);
    for (tukt::IndexMove move : moves) {
        tukt::IndexMove::normalize(&move);
        if (move.position != move.destination && move.count != 0) {
            order.move(tukt::IndexMove::shifted(move, -first));
        }
    }
    order.collect(out);
}

// Moves per chunk: one chunk up to a thousand moves (their order stays in
// the core's first cache); beyond, at most 64 chunks, so that reading
// through the earlier chunks' segments stays a small part of each move.
std::size_t chunkFor(std::size_t moves)
{
    const std::size_t k_ONE_CHUNK = 1024;
    return moves <= k_ONE_CHUNK ? moves : std::max(k_ONE_CHUNK, moves / 64);
}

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

// Reused by every chunk's read.
struct ReadScratch {
    explicit ReadScratch(std::pmr::memory_resource *resource)
    : keys(resource)
    , offsets(resource)
    , segments(resource)
    {}

    std::pmr::vector<std::uint64_t> keys;
    std::pmr::vector<int>           offsets;
    std::pmr::vector<int>           segments;
};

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
    std::sort(keys.begin(), keys.end());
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
    std::pmr::memory_resource *resource = sources->get_allocator().resource();
    chunk = std::max<std::size_t>(chunk, 1);
    if (moves.size() <= chunk) {
        composeChunk(sources, moves, first, last - first, first, resource);
        return;
    }
    std::pmr::vector<tukt::IndexRange> order(resource), pieces(resource),
                                       next(resource);
    ReadScratch                        scratch(resource);
    for (std::size_t begin = 0; begin < moves.size(); begin += chunk) {
        const std::size_t end = std::min<std::size_t>(moves.size(), begin + chunk);
        const tukt::Span<tukt::IndexMove> part(moves.data() + begin,
                                               std::uint32_t(end - begin));
        if (begin == 0) {
            composeChunk(&order, part, first, last - first, first, resource);
            continue;
        }
        pieces.clear();
        composeChunk(&pieces, part, first, last - first, 0, resource);
        std::pmr::vector<tukt::IndexRange> *out =
            end == moves.size() ? sources : &next;
        next.clear();
        readThrough(out, order, pieces, &scratch);
        if (out == &next) {
            order.swap(next);
        }
    }
}

std::pmr::memory_resource *
PermutationUtil::memoryResource(kyrma::Allocator *basicAllocator)
{
    return kyrma::DefaultAllocator::orDefault(basicAllocator);
}

}  // namespace tukxi
