/*
 * Compares two ordered lists by key and writes the difference as deletes, moves and inserts. The
 * public functions choose a key and its hash and leave the work to the `diff` template, which
 * indexes both lists by key and occurrence, then walks the old list for deletes and the new one
 * for inserts. The walk over the old list has to come first: its running count of removals turns
 * old positions into ranks among the survivors, and those ranks are what `MoveRecorder` gets.
 */
#include <tukxi_listdiffutil.h>

#include <tukxi_moverecorder.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace tukxi {
namespace {

// An element's key and its occurrence among the elements of that key
// before it in its own list.
template <class BASE>
struct OccurrenceKey {
    BASE base;
    int  occurrence;

    bool operator==(const OccurrenceKey &) const = default;
};

// `name` is a view, not a copy, so a key is valid only as long as the name it was made from;
// `diff` keeps its keys no longer than the call.
struct ColumnKey {
    std::string_view name;
    int              tag;

    bool operator==(const ColumnKey &) const = default;
};

struct ColumnKeyHash {
    std::size_t operator()(const ColumnKey &key) const
    {
        // The tag is part of the hash, so columns of one name with different tags don't collide.
        return std::hash<std::string_view>()(key.name) * 31
               + std::size_t(unsigned(key.tag));
    }
};

struct TableKeyHash {
    std::size_t operator()(const tukp::Table *key) const
    {
        // Hashes the address alone; the table itself is not read.
        return std::hash<const tukp::Table *>()(key);
    }
};

template <class BASE, class HASH>
struct OccurrenceHash {
    std::size_t operator()(const OccurrenceKey<BASE> &key) const
    {
        // Repeats of one key differ just in the added occurrence, which gives them distinct
        // hashes.
        return HASH()(key.base) * 1000003 + std::size_t(key.occurrence);
    }
};

// Maps each element's occurrence key to its index (keys are unique).
template <class BASE, class HASH, class ELEMENT, class KEY_OF>
std::pmr::unordered_map<OccurrenceKey<BASE>, int, OccurrenceHash<BASE, HASH>>
indexByKey(tukt::Span<ELEMENT> list, KEY_OF keyOf, kyrma::Allocator *allocator)
{
    std::pmr::unordered_map<BASE, int, HASH> seen(allocator);
    std::pmr::unordered_map<OccurrenceKey<BASE>, int, OccurrenceHash<BASE, HASH>>
        indexes(allocator);
    seen.max_load_factor(1.0f);
    indexes.max_load_factor(1.0f);
    // Follows the load factor, by which `reserve` sizes the buckets, so the loop below adds its
    // keys without a rehash.
    indexes.reserve(list.size());
    for (std::uint32_t k = 0; k < list.size(); ++k) {
        const BASE base = keyOf(list[k]);
        // `seen[base]` starts at 0 for a new key: A B A is stored as (A, 0) at 0, (B, 0) at 1 and
        // (A, 1) at 2.
        indexes.emplace(OccurrenceKey<BASE>{base, seen[base]++}, int(k));
    }
    return indexes;
}

// `moves` may be null, `deletes` and `inserts` may not. From A B C D to A X D C it gives the
// delete (1, 1) for B, the survivor ranks 0 2 1 for A D C, and the insert {1, 1, 1} for X.
template <class BASE, class HASH, class ELEMENT, class KEY_OF>
void diff(std::pmr::vector<tukt::IndexRange>    *deletes,
          std::pmr::vector<tukt::IndexMove>     *moves,
          std::pmr::vector<ListDiffUtil_Insert> *inserts,
          tukt::Span<ELEMENT>                    oldList,
          tukt::Span<ELEMENT>                    newList,
          KEY_OF                                 keyOf,
          kyrma::Allocator                      *basicAllocator)
{
    kyrma::Allocator *allocator =
        kyrma::DefaultAllocator::orDefault(basicAllocator);
    const auto newIndex = indexByKey<BASE, HASH>(newList, keyOf, allocator);
    const auto oldIndex = indexByKey<BASE, HASH>(oldList, keyOf, allocator);

    // Old elements missing from the new list, and for each old position
    // the number of them up to it.
    const std::size_t firstDelete = deletes->size();
    // When B goes from A B C D, this becomes 0 1 1 1.
    std::pmr::vector<int> removedUpTo(oldList.size(), 0, allocator);
    std::pmr::unordered_map<BASE, int, HASH> seen(allocator);
    int removed = 0;
    for (std::uint32_t j = 0; j < oldList.size(); ++j) {
        const BASE base = keyOf(oldList[j]);
        if (!newIndex.count(OccurrenceKey<BASE>{base, seen[base]++})) {
            ++removed;
            // Joins only ranges added by this call; an entry the caller had before is left as it
            // is.
            if (deletes->size() > firstDelete
                && deletes->back().position + deletes->back().count == int(j)) {
                ++deletes->back().count;
            }
            else {
                deletes->push_back(tukt::IndexRange{int(j), 1});
            }
        }
        removedUpTo[j] = removed;
    }

    // New elements: survivors (their rank among the old survivors) or
    // inserts.
    const std::size_t     firstInsert = inserts->size();
    std::pmr::vector<int> survivors(allocator);
    // Occurrences count from 0 again for the new list; without this, a key also met in the old
    // list would be looked up with too high an occurrence and could be taken for an insert.
    seen.clear();
    int inserted = 0;
    for (std::uint32_t k = 0; k < newList.size(); ++k) {
        const BASE base  = keyOf(newList[k]);
        const auto match = oldIndex.find(OccurrenceKey<BASE>{base, seen[base]++});
        if (match != oldIndex.end()) {
            if (moves) {
                // A matched element was not removed itself, so the count up to it is the count
                // before it: D at old position 3, with B gone, has rank 3 - 1 = 2.
                survivors.push_back(match->second
                                    - removedUpTo[match->second]);
            }
            continue;
        }
        if (inserts->size() > firstInsert
            && inserts->back().firstIndex + inserts->back().count == int(k)) {
            ++inserts->back().count;
        }
        else {
            // `k - inserted` is the number of survivors before `k`. If A and B survive in A X Y B
            // Z, X and Y give {1, 1, 2}, and Z, at 4 with 2 inserted, gives {2, 4, 1}.
            inserts->push_back(
                ListDiffUtil_Insert{int(k) - inserted, int(k), 1});
        }
        ++inserted;
    }
    // Applied from the highest position down, a part leaves the positions of those still to come
    // unchanged.
    std::reverse(deletes->begin() + firstDelete, deletes->end());
    std::reverse(inserts->begin() + firstInsert, inserts->end());
    // Keys match one to one, so `survivors` holds each rank from 0 to its size - 1 once, in the
    // order of the new list.
    if (moves && !survivors.empty()) {
        MoveRecorder recorder(moves, allocator);
        recorder.recordMoves(survivors.data(), int(survivors.size()));
    }
}

}  // namespace

ListDiffUtil_TaggedColumn::ListDiffUtil_TaggedColumn(
    const tukp::ColumnInfo &column,
    int                     columnTag,
    kyrma::Allocator       *basicAllocator)
: info(column, basicAllocator)
, tag(columnTag)
{
}

void ListDiffUtil::diffColumns(std::pmr::vector<tukt::IndexRange>    *deletes,
                               std::pmr::vector<tukt::IndexMove>     *moves,
                               std::pmr::vector<ListDiffUtil_Insert> *inserts,
                               tukt::Span<ListDiffUtil_TaggedColumn>  oldList,
                               tukt::Span<ListDiffUtil_TaggedColumn>  newList,
                               kyrma::Allocator *allocator)
{
    diff<ColumnKey, ColumnKeyHash>(
        deletes, moves, inserts, oldList, newList,
        [](const ListDiffUtil_TaggedColumn &column) {
            return ColumnKey{std::string_view(column.info.name), column.tag};
        },
        allocator);
}

// `moves` comes before `deletes` here, unlike in `diffColumns` and `diff`.
void ListDiffUtil::diffTables(std::pmr::vector<tukt::IndexMove>     *moves,
                              std::pmr::vector<tukt::IndexRange>    *deletes,
                              std::pmr::vector<ListDiffUtil_Insert> *inserts,
                              tukt::Span<const tukp::Table *>        oldList,
                              tukt::Span<const tukp::Table *>        newList,
                              kyrma::Allocator                      *allocator)
{
    diff<const tukp::Table *, TableKeyHash>(
        deletes, moves, inserts, oldList, newList,
        [](const tukp::Table *table) { return table; }, allocator);
}

}  // namespace tukxi
