#ifndef INCLUDED_KEMD_DATUMMAPBUILDER
#define INCLUDED_KEMD_DATUMMAPBUILDER

// Builds a MAP datum whose keys stay the caller's: the entries refer to key
// bytes that must outlive the committed map (literals, or text owned next
// to it).  Each appended value's ownership moves into the builder; the
// committed datum (extended kind 0) owns the entries' values and the block,
// and is destroyed later with the builder's allocator.  A builder destroyed
// before it commits destroys every value it holds, never the keys.
//
// Entries keep the order they were appended in, unless `sortAndCommit`
// sorts them by key (unsigned bytes, then length: see `DatumMapRef`) and
// marks the map sorted, which makes lookups binary searches.  Duplicate
// keys are not detected.  Capacity doubles as needed.
//
// Requires: appended values were made with the builder's allocator.
// Thread safety: one builder, one thread; the committed map is immutable
// and may be read by any number of threads.
//
//   kemd::DatumMapBuilder builder(2, allocator);
//   builder.pushBack("port", kemd::Datum::createInteger(8080));
//   kemd::Datum map = builder.sortAndCommit();   // destroy with `allocator`

#include <kemd_datum.h>

#include <string_view>

namespace kyrma {
class Allocator;
}

namespace kemd {

class DatumMapBuilder {
  public:
    // An empty builder; a positive `initialCapacity` allocates room for
    // that many entries at once.  `basicAllocator` null: the default
    // allocator.
    explicit DatumMapBuilder(int               initialCapacity = 0,
                             kyrma::Allocator *basicAllocator  = nullptr);
    DatumMapBuilder(const DatumMapBuilder &) = delete;
    DatumMapBuilder &operator=(const DatumMapBuilder &) = delete;

    // Destroys every value appended since the last commit, and the block.
    ~DatumMapBuilder();

    // Appends `entry`; its value now belongs to the builder, its key bytes
    // stay the caller's.  On allocation failure the exception propagates,
    // the builder is unchanged and the value stays the caller's.
    void append(const DatumMapEntry &entry);

    // Appends the entry (`key`, `value`), as `append` does.
    void pushBack(std::string_view key, const Datum &value)
    {
        append(DatumMapEntry(key, value));
    }

    // Returns the MAP datum (extended kind 0) owning the block, entries in
    // the order appended (a null block when nothing was ever allocated),
    // and makes the builder empty again.
    Datum commit();

    // Sorts the entries by key (unstable: equal keys end in unspecified
    // order), marks the block sorted, then commits.
    Datum sortAndCommit();

    // The number of entries appended since the last commit, and the number
    // the current block has room for.
    int size() const;
    int capacity() const { return d_capacity; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    DatumMapEntry    *d_entries_p;   // first entry of the block
    void             *d_block_p;     // null until the first allocation
    int               d_capacity;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace kemd

#endif
