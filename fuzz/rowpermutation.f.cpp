// The row permutation of the view-mapping machinery (tukxi::RowPermutation
// with its tukxi::MoveRecorder) on mappings made from the fuzz bytes: old
// rows kept in blocks, rearranged, deleted, and new rows put in between.
// Checked: replaying the deletes, the moves and the inserts on 0 .. n-1
// reproduces the mapping, with the moves as triples and as a range order;
// deletes and inserts descend, triples go backward, and an unchanged
// dimension gives no part at all; the mapping read from an index map's
// runs gives the same parts.
// Nothing is a reader of outside input: this is an oracle harness.

#include <fuzz_input.h>

#include <tukxi_indexmap.h>
#include <tukxi_rowpermutation.h>

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace fuzz_rowpermutation {

namespace {

using tukt::IndexMove;
using tukt::IndexRange;

struct Derived {
    std::pmr::vector<IndexRange> deletes;
    std::pmr::vector<IndexMove>  moves;
    std::pmr::vector<IndexRange> moveRanges;
    std::pmr::vector<IndexRange> inserts;
};

void derive(tukxi::RowPermutation *permutation, Derived *out, bool ranges)
{
    permutation->addDeletes(&out->deletes);
    if (ranges) {
        permutation->addMoveRanges(&out->moveRanges);
    }
    else {
        permutation->addMoves(&out->moves);
    }
    permutation->addInserts(&out->inserts);
}

std::vector<int> replay(int oldSize, const Derived &parts, bool ranges)
{
    std::vector<int> list(oldSize);
    std::iota(list.begin(), list.end(), 0);
    int previous = oldSize + 1;
    for (const IndexRange &d : parts.deletes) {
        FUZZ_CHECK(d.position < previous && d.count > 0);
        FUZZ_CHECK(d.position + d.count <= int(list.size()));
        list.erase(list.begin() + d.position, list.begin() + d.position + d.count);
        previous = d.position;
    }
    if (ranges) {
        FUZZ_CHECK(parts.moveRanges.size() != 1);
        if (!parts.moveRanges.empty()) {
            std::vector<int> reordered;
            for (const IndexRange &r : parts.moveRanges) {
                FUZZ_CHECK(r.position >= 0 && r.count > 0
                           && r.position + r.count <= int(list.size()));
                reordered.insert(reordered.end(), list.begin() + r.position,
                                 list.begin() + r.position + r.count);
            }
            FUZZ_CHECK(reordered.size() == list.size());
            list = reordered;
        }
    }
    else {
        for (const IndexMove &m : parts.moves) {
            FUZZ_CHECK(m.destination < m.position && m.count > 0);
            FUZZ_CHECK(m.position + m.count <= int(list.size()));
            std::rotate(list.begin() + m.destination, list.begin() + m.position,
                        list.begin() + m.position + m.count);
        }
    }
    previous = int(list.size()) + 1;
    for (const IndexRange &i : parts.inserts) {
        FUZZ_CHECK(i.position < previous && i.count > 0);
        list.insert(list.begin() + i.position, i.count, -1);
        previous = i.position;
    }
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput        in(data, size);
    const int        oldSize = in.takeInRange(0, 300);
    std::vector<int> mapping;
    for (int i = 0; i < oldSize;) {
        const int length = std::min(oldSize - i, in.takeInRange(1, 16));
        if (in.takeInRange(0, 3) != 0) {  // kept, at a place of the input's
            std::vector<int> block(length);
            std::iota(block.begin(), block.end(), i);
            const int at = in.takeInRange(0, int(mapping.size()));
            mapping.insert(mapping.begin() + at, block.begin(), block.end());
        }
        i += length;
    }
    for (int k = in.takeInRange(0, 6); k > 0; --k) {
        const int at = in.takeInRange(0, int(mapping.size()));
        mapping.insert(mapping.begin() + at, in.takeInRange(1, 4), -1);
    }

    tukxi::IndexMap map(nullptr);
    int             last = -1;
    for (int value : mapping) {
        map.appendOrExtend(tukxi::IndexMap::Run{map.totalSize(), 1, value},
                           &last);
    }
    map.setBaseSize(oldSize);

    for (int form = 0; form < 2; ++form) {
        tukxi::RowPermutation fromVector, fromRuns;
        Derived               a, b;
        fromVector.setMapping(oldSize, mapping);
        derive(&fromVector, &a, form == 1);
        FUZZ_CHECK(replay(oldSize, a, form == 1) == mapping);
        fromRuns.setMappingFromRanges(map);
        derive(&fromRuns, &b, form == 1);
        FUZZ_CHECK(a.deletes == b.deletes && a.moves == b.moves
                   && a.moveRanges == b.moveRanges && a.inserts == b.inserts);
        std::vector<int> identity(oldSize);
        std::iota(identity.begin(), identity.end(), 0);
        if (mapping == identity) {
            FUZZ_CHECK(a.deletes.empty() && a.moves.empty()
                       && a.moveRanges.empty() && a.inserts.empty());
        }
    }
    return 0;
}

}  // namespace fuzz_rowpermutation
