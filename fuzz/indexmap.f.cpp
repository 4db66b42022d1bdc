// The index map of the view-mapping machinery (tukxi::IndexMap) and the
// permutation utilities (tukxi::PermutationUtil) against a plain vector of
// base indexes: random inserts, removals, moves of either direction, range
// orders and move lists taken from the fuzz bytes.  Checked after every
// edit: the runs tile the positions without an empty run and map them as
// the vector does; the one-pass delete and insert lists equal the same
// lists edit by edit; the one-pass moves equal the rotations.
// Nothing is a reader of outside input: this is an oracle harness.

#include <fuzz_input.h>

#include <tukxi_indexmap.h>
#include <tukxi_permutationutil.h>

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace fuzz_indexmap {

namespace {

using tukt::IndexMove;
using tukt::IndexRange;
using tukxi::IndexMap;

const int k_MAX_SIZE  = 200;
const int k_MAX_STEPS = 64;

std::vector<int> indexesOf(const IndexMap &map)
{
    std::pmr::vector<int> out;
    map.toIndexes(&out);
    return std::vector<int>(out.begin(), out.end());
}

void checkTiled(const IndexMap &map)
{
    int start = 0;
    for (int i = 0; i < map.numRuns(); ++i) {
        FUZZ_CHECK(map.run(i).start == start);
        FUZZ_CHECK(map.run(i).count > 0);
        start += map.run(i).count;
    }
    FUZZ_CHECK(start == map.totalSize());
}

void rotate(std::vector<int> *values, IndexMove move)
{
    IndexMove::normalize(&move);
    if (move.count > 0 && move.destination != move.position) {
        std::rotate(values->begin() + move.destination,
                    values->begin() + move.position,
                    values->begin() + move.position + move.count);
    }
}

IndexMove takeMove(FuzzInput &in, int size)
{
    const int count    = in.takeInRange(0, size);
    const int position = in.takeInRange(0, size - count);
    return IndexMove{in.takeInRange(0, size), position, count};
}

// A delete list (disjoint, descending) or an insert list (descending,
// positions up to `size`).
std::vector<IndexRange> takeList(FuzzInput &in, int size, bool inserts)
{
    std::vector<IndexRange> ranges;
    int                     limit = size;
    for (int position = size + (inserts ? 1 : 0); in.takeBool();) {
        position -= in.takeInRange(1, 8);
        if (position < 0) {
            break;
        }
        const int room = inserts ? 4 : std::min(4, limit - position);
        ranges.push_back(IndexRange{position, in.takeInRange(0, room)});
        limit = position;
    }
    return ranges;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput        in(data, size);
    const int        initial = in.takeInRange(0, 40);
    IndexMap         map(initial, nullptr);
    std::vector<int> model(initial);
    std::iota(model.begin(), model.end(), 0);
    for (int step = 0; step < k_MAX_STEPS && in.remaining() > 0; ++step) {
        const int n = int(model.size());
        switch (in.takeInRange(0, 6)) {
          case 0: {
            if (n >= k_MAX_SIZE) {
                break;
            }
            const int position = in.takeInRange(0, n);
            const int count    = in.takeInRange(0, 5);
            map.insertNew(position, count);
            model.insert(model.begin() + position, count, -1);
          } break;
          case 1: {
            const int position = in.takeInRange(0, n);
            const int count    = in.takeInRange(0, n - position);
            map.remove(IndexRange{position, count});
            model.erase(model.begin() + position,
                        model.begin() + position + count);
          } break;
          case 2: {
            const IndexMove move = takeMove(in, n);
            map.move(move);
            rotate(&model, move);
          } break;
          case 3: {
            const std::vector<IndexRange> ranges = takeList(in, n, false);
            IndexMap                      oneByOne(map, nullptr);
            for (const IndexRange &range : ranges) {
                oneByOne.remove(range);
                model.erase(model.begin() + range.position,
                            model.begin() + range.position + range.count);
            }
            map.removeRanges(ranges);
            FUZZ_CHECK(indexesOf(oneByOne) == indexesOf(map));
          } break;
          case 4: {
            if (n >= k_MAX_SIZE) {
                break;
            }
            const std::vector<IndexRange> ranges = takeList(in, n, true);
            IndexMap                      oneByOne(map, nullptr);
            for (const IndexRange &range : ranges) {
                oneByOne.insertNew(range.position, range.count);
                model.insert(model.begin() + range.position, range.count, -1);
            }
            map.insertRanges(ranges);
            FUZZ_CHECK(indexesOf(oneByOne) == indexesOf(map));
          } break;
          case 5: {
            // An order: the positions cut into pieces, the pieces
            // rearranged by the input.
            std::vector<IndexRange> pieces;
            for (int p = 0; p < n;) {
                const int count = std::min(in.takeInRange(1, 6), n - p);
                pieces.push_back(IndexRange{p, count});
                p += count;
            }
            for (std::size_t i = pieces.size(); i > 1; --i) {
                std::swap(pieces[i - 1], pieces[in.takeInRange(0, int(i) - 1)]);
            }
            map.applyRangeOrder(pieces);
            std::vector<int> reordered;
            for (const IndexRange &piece : pieces) {
                reordered.insert(reordered.end(), model.begin() + piece.position,
                                 model.begin() + piece.position + piece.count);
            }
            model = reordered;
          } break;
          case 6: {
            std::vector<IndexMove> moves;
            for (int k = in.takeInRange(0, 40); k > 0; --k) {
                moves.push_back(takeMove(in, n));
            }
            std::vector<int> rotated = model, onePass = model;
            tukxi::PermutationUtil::applyMoves(&rotated, moves);
            tukxi::PermutationUtil::applyMovesInOnePass(&onePass, moves);
            for (const IndexMove &move : moves) {
                rotate(&model, move);
            }
            FUZZ_CHECK(rotated == model);
            FUZZ_CHECK(onePass == model);
            map.applyMoves(moves);
          } break;
        }
        checkTiled(map);
        FUZZ_CHECK(indexesOf(map) == model);
    }
    return 0;
}

}  // namespace fuzz_indexmap
