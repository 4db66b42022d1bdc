#ifndef INCLUDED_KEMD_DATUMARRAYBUILDER
#define INCLUDED_KEMD_DATUMARRAYBUILDER

// Builds an ARRAY datum element by element in one block from an allocator,
// then hands the block to the datum it commits.  Appending moves ownership
// of the appended datums into the builder (their blocks are not copied);
// committing moves everything to the returned datum, which the caller
// destroys later with the same allocator.  A builder that is destroyed
// before it commits destroys what it holds.
//
// Capacity doubles (1, 2, 4, ...) as needed, so n appends cost O(n) copies.
//
// Requires: appended datums were made with the builder's allocator.
// Thread safety: one builder, one thread; the committed array is immutable
// and may be read by any number of threads.
//
//   kemd::DatumArrayBuilder builder(2, allocator);
//   builder.append(values, 2);
//   kemd::Datum array = builder.commit();   // destroy with `allocator`

#include <kemd_datum.h>

namespace kyrma {
class Allocator;
}

namespace kemd {

class DatumArrayBuilder {
  public:
    // An empty builder; a positive `initialCapacity` allocates a block of
    // that many slots at once.  `basicAllocator` null: the default
    // allocator.
    explicit DatumArrayBuilder(int               initialCapacity = 0,
                               kyrma::Allocator *basicAllocator  = nullptr);
    DatumArrayBuilder(const DatumArrayBuilder &) = delete;
    DatumArrayBuilder &operator=(const DatumArrayBuilder &) = delete;

    // Destroys every element appended since the last commit, and the block.
    ~DatumArrayBuilder();

    // Appends the `count` (>= 0) datums at `values`, growing the block as
    // needed; the builder now owns them.  On allocation failure the
    // exception propagates, the builder is unchanged and the datums stay
    // the caller's.
    void append(const Datum *values, int count);

    // Returns the ARRAY datum owning the block (a null block when nothing
    // was ever allocated) and makes the builder empty again.
    Datum commit();

    // The number of elements appended since the last commit, and the
    // number of slots of the current block.
    int length() const;
    int capacity() const { return d_capacity; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    // Makes room for `required` elements in all.
    void reserve(std::int64_t required);

    Datum            *d_elements_p;   // first element slot of the block
    void             *d_block_p;      // null until the first allocation
    int               d_capacity;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace kemd

#endif
