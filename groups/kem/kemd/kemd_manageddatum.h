#ifndef INCLUDED_KEMD_MANAGEDDATUM
#define INCLUDED_KEMD_MANAGEDDATUM

// The owning holder of a datum: a `kemd::Datum` together with the allocator
// its blocks came from, destroyed together.  It is the result slot of bound
// native methods, the target of the JSON reader and the value type of
// configuration maps.  It starts as NIL; `adopt` takes over a datum made
// with the holder's allocator, `assign` stores a deep copy of any datum.
//
// Value semantics: copying clones the value (into the default allocator, or
// the one given); moving takes the value and the allocator and leaves NIL
// behind.  The allocator of a holder never changes.
//
// Requires: a datum passed to `adopt` was made with `allocator()` and is
// owned by nobody else.  Thread safety: a single-owner object; the held
// datum may be read by many threads while the holder does not change.
//
//   kemd::ManagedDatum result(allocator);
//   result.adopt(kemd::Datum::copyString("a long enough text", allocator));
//   use(result.datum());   // destroyed with the holder

#include <kemd_datum.h>

#include <kyrma_defaultallocator.h>

#include <iosfwd>

namespace kemd {

class ManagedDatum {
  public:
    // NIL, with `basicAllocator` (null: the default allocator).  Inline:
    // readers make a scratch holder per value read.
    explicit ManagedDatum(kyrma::Allocator *basicAllocator = nullptr)
    : d_datum(Datum::createNull())
    , d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
    {}

    // A deep copy of `original`'s value in `basicAllocator` (null: the
    // default allocator).  Allocation failure propagates.
    ManagedDatum(const ManagedDatum &original,
                 kyrma::Allocator   *basicAllocator = nullptr);

    // Takes `original`'s value and allocator; `original` is left NIL.
    ManagedDatum(ManagedDatum &&original) noexcept;

    // Destroys the datum with the allocator.
    ~ManagedDatum() { Datum::destroy(d_datum, d_allocator_p); }

    // `assign(rhs.datum())`.
    ManagedDatum &operator=(const ManagedDatum &rhs);

    // With the same allocator, takes `rhs`'s value and leaves `rhs` NIL;
    // otherwise `assign(rhs.datum())`, leaving `rhs` as it is.
    ManagedDatum &operator=(ManagedDatum &&rhs);

    // Takes ownership of `datum`, whose blocks come from `allocator()`,
    // then destroys the previous value.  Adopting the held datum itself
    // (the same object) does nothing.  Inline while the previous value
    // owns nothing, the common case of holders of numbers.
    [[gnu::always_inline]] void adopt(const Datum &datum)
    {
        if (!d_datum.pointer()) {
            store(datum);
            return;
        }
        adoptOwner(datum);
    }

    // `adopt` of the datum of `word` and a null pointer, an own copy, by a
    // holder whose value owns nothing either (`datum().pointer()` null):
    // only the word changes, so only the word is written.
    [[gnu::always_inline]] void replaceWord(std::uint64_t word)
    {
        d_datum = Datum::fromRepresentation(word, d_datum.pointer());
    }

    // Replaces the value by a deep copy of `datum` made in `allocator()`.
    // `datum` may be a part of the current value: the copy is made first.
    // On allocation failure the exception propagates and the holder keeps
    // its value.
    [[gnu::always_inline]] void assign(const Datum &datum)
    {
        if (!d_datum.pointer() && datum.isOwnCopy()) {
            store(datum);
            return;
        }
        adopt(Datum::clone(datum, d_allocator_p));
    }

    // Makes the value NIL, destroying the previous one.
    void clear() { adopt(Datum::createNull()); }

    // Hands the value to the caller, who destroys it with `allocator()`,
    // and leaves NIL.
    Datum release()
    {
        const Datum datum = d_datum;
        d_datum           = Datum::createNull();
        return datum;
    }

    const Datum      &datum() const { return d_datum; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // Prints the datum (see `Datum::print`).
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const
    {
        return d_datum.print(stream, level, spacesPerLevel);
    }

  private:
    // `adopt` of a holder whose value owns blocks.
    void adoptOwner(const Datum &datum);

    // Takes the two words of `datum` one by one: a datum written word by
    // word just before (a function's result) is read back without the
    // stall of one wide load over two narrow stores.
    void store(const Datum &datum)
    {
        d_datum = Datum::fromRepresentation(datum.word(), datum.pointer());
    }

    Datum             d_datum;
    kyrma::Allocator *d_allocator_p;
};

// Whether the held datums are equal (`Datum`'s equality).
inline bool operator==(const ManagedDatum &lhs, const ManagedDatum &rhs)
{
    return lhs.datum() == rhs.datum();
}

// One-line output of the held datum.
std::ostream &operator<<(std::ostream &stream, const ManagedDatum &datum);

}  // namespace kemd

#endif
