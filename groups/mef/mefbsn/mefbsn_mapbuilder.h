#ifndef INCLUDED_MEFBSN_MAPBUILDER
#define INCLUDED_MEFBSN_MAPBUILDER

// Collects the elements of one decoded BSON document (or array) and turns
// them into a MAP (or ARRAY) datum of exactly the size needed, in one
// allocation.  Documents nest, so the builders of one decoding share a
// `MapBuilderScratch`: each builder owns the elements pushed since it was
// made (a stack frame of the scratch), and the innermost builder is always
// the one being filled.  Committing copies the frame into the datum's block
// and pops it; a builder destroyed without committing destroys its values.
//
// The map committed owns copies of its keys, keeps the elements in pushed
// order and is not marked sorted.  Duplicate keys are kept as they come.
//
// Requires: builders of one scratch are made and destroyed in stack order;
// values pushed were made with the scratch's value allocator and belong to
// the builder from then on.  After a commit or release the builder is
// spent: it pushes nothing more.  Thread safety: one decoding, one thread.
//
//   mefbsn::MapBuilderScratch scratch(allocator);
//   mefbsn::MapBuilder builder(&scratch);
//   builder.appendKeyBytes("a", 1);  builder.pushValue(value);
//   kemd::Datum map = builder.commitMap();   // destroy with `allocator`

#include <kemd_datum.h>

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace mefbsn {

class MapBuilder;

// The shared stacks of the builders of one decoding.
class MapBuilderScratch {
  public:
    // Values (and the committed datums) come from `valueAllocator`; the
    // stacks themselves from `scratchAllocator` (null: the default
    // allocator for either).
    explicit MapBuilderScratch(kyrma::Allocator *valueAllocator,
                               kyrma::Allocator *scratchAllocator = nullptr);
    MapBuilderScratch(const MapBuilderScratch &) = delete;
    MapBuilderScratch &operator=(const MapBuilderScratch &) = delete;

    kyrma::Allocator *valueAllocator() const { return d_valueAllocator_p; }

  private:
    friend class MapBuilder;

    std::pmr::vector<kemd::Datum>   d_values;    // every open frame's values
    std::pmr::vector<std::uint32_t> d_keyEnds;   // end of each key in d_keys
    std::pmr::vector<char>          d_keys;      // key bytes, back to back
    kyrma::Allocator               *d_valueAllocator_p;
};

class MapBuilder {
  public:
    // Opens a frame on top of `scratch`.
    explicit MapBuilder(MapBuilderScratch *scratch);
    MapBuilder(const MapBuilder &) = delete;
    MapBuilder &operator=(const MapBuilder &) = delete;

    // Destroys the values not committed and pops the frame, unless a
    // commit or release popped it already.
    ~MapBuilder();

    // Keys (maps only): the bytes of the next element's key are appended in
    // pieces, then `pushValue` closes the key and adds the value.
    void appendKeyBytes(const char *bytes, std::size_t length)
    {
        d_scratch_p->d_keys.insert(d_scratch_p->d_keys.end(), bytes,
                                   bytes + length);
    }

    // The key bytes appended since the last `pushValue`.
    std::string_view pendingKey() const;

    // Adds `value`, which now belongs to the builder; for a map, with the
    // key appended since the last call.
    void pushValue(const kemd::Datum &value);

    // The number of values pushed (while no inner builder is open).
    int size() const
    {
        return int(d_scratch_p->d_values.size() - d_valueBase);
    }

    // Whether the frame holds exactly one element whose key is empty.
    bool isSingleEmptyKey() const;

    // Hands the first value to the caller (who now owns it), forgetting
    // the others' ownership too; requires `size() >= 1` and is meant for
    // the one-element case.
    kemd::Datum releaseFirstValue();

    // The MAP datum of the pushed keys and values (one block, keys owned,
    // unsorted; no block when empty); the frame is emptied.  Allocation
    // failure propagates with the builder unchanged.
    kemd::Datum commitMap();

    // The ARRAY datum of the pushed values (keys ignored); the frame is
    // emptied.
    kemd::Datum commitArray();

  private:
    // Drops the frame's entries from the stacks without destroying values.
    void truncate();

    MapBuilderScratch *d_scratch_p;
    std::size_t        d_valueBase;
    std::size_t        d_keyEndBase;
    std::size_t        d_keyBase;
    bool               d_closed;  // committed or released: frame popped
};

}  // namespace mefbsn

#endif
