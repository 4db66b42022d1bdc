#ifndef INCLUDED_KEMD_DATUMMAPOWNINGKEYSBUILDER
#define INCLUDED_KEMD_DATUMMAPOWNINGKEYSBUILDER

// Builds a MAP datum that holds copies of its keys: the key bytes are
// copied into a key area at the end of the map's one block, so the caller's
// keys may go away at once.  Each appended value's ownership moves into the
// builder; the committed datum (extended kind 1) owns the values and the
// block (keys included), and is destroyed later with the builder's
// allocator.  A builder destroyed before it commits destroys every value it
// holds.
//
// Entries keep the order they were appended in unless `sortAndCommit`
// sorts them (see `DatumMapRef` for the key order).  Duplicate keys are not
// detected.  Both the entry capacity and the key capacity double as needed;
// a growth moves every key, so the keys of entries appended so far are
// valid only until the next `pushBack`.
//
// Requires: appended values were made with the builder's allocator.
// Thread safety: one builder, one thread; the committed map is immutable
// and may be read by any number of threads.
//
//   kemd::DatumMapOwningKeysBuilder builder(1, 4, allocator);
//   builder.pushBack(std::string(name), kemd::Datum::createBoolean(true));
//   kemd::Datum map = builder.commit();   // destroy with `allocator`

#include <kemd_datum.h>

#include <string_view>

namespace kyrma {
class Allocator;
}

namespace kemd {

class DatumMapOwningKeysBuilder {
  public:
    // An empty builder; when both capacities (entries, key bytes) are
    // positive a block with that room is allocated at once, otherwise
    // growth starts from them.
    // `basicAllocator` null: the default allocator.
    explicit DatumMapOwningKeysBuilder(
                                  int               mapCapacity    = 0,
                                  int               keyCapacity    = 0,
                                  kyrma::Allocator *basicAllocator = nullptr);
    DatumMapOwningKeysBuilder(const DatumMapOwningKeysBuilder &) = delete;
    DatumMapOwningKeysBuilder &operator=(
                                   const DatumMapOwningKeysBuilder &) = delete;

    // Destroys every value appended since the last commit, and the block.
    ~DatumMapOwningKeysBuilder();

    // Copies the bytes of `key` into the key area and appends the entry
    // (copy of `key`, `value`); `value` now belongs to the builder.  On
    // allocation failure the exception propagates, the builder is unchanged
    // and the value stays the caller's.
    void pushBack(std::string_view key, const Datum &value);

    // Returns the MAP datum (extended kind 1) owning the block, entries in
    // the order appended (a null block when nothing was ever allocated),
    // and makes the builder empty again.
    Datum commit();

    // Sorts the entries by key (unstable), marks the block sorted, then
    // commits.
    Datum sortAndCommit();

    // The number of entries appended since the last commit, the entries
    // and key bytes the block has (or will start growing from), and the
    // key bytes used.
    int size() const;
    int capacity() const { return d_mapCapacity; }
    int keyCapacity() const { return d_keyCapacity; }
    int keyBytesUsed() const;

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    // Moves the entries and keys to a new block of the given capacities.
    void regrow(int mapCapacity, int keyCapacity);

    DatumMapEntry    *d_entries_p;   // first entry of the block
    void             *d_block_p;     // null until the first allocation
    char             *d_keys_p;      // the block's key area
    int               d_mapCapacity;
    int               d_keyCapacity;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace kemd

#endif
