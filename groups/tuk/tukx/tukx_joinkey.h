#ifndef INCLUDED_TUKX_JOINKEY
#define INCLUDED_TUKX_JOINKEY

// A datum held by value as the key of a join index: owned (a deep clone,
// destroyed with the key on its allocator) or referring to a datum someone
// else keeps (a lookup key).  Keys order empty first, then by the data
// layer's key order (`tukt::DatumOrderingVisitor::keyLess`, a strict weak
// order, NaN included).  `JoinKey::Less` also compares a key with a bare
// datum, so that lookups need no key at all.
//
// Thread safety: a plain value.
//
//   tukx::JoinKey stored(cell, allocator);        // owns a clone
//   tukx::JoinKey probe = tukx::JoinKey::referring(cell);

#include <tukt_datumorderingvisitor.h>

#include <kemd_datum.h>

#include <cstdint>

namespace kyrma {
class Allocator;
}

namespace tukx {

class JoinKey {
  public:
    // Empty.
    JoinKey();
    // Owns a clone of `value` on `basicAllocator` (null: the default).
    JoinKey(const kemd::Datum &value, kyrma::Allocator *basicAllocator);
    JoinKey(JoinKey &&original) noexcept;
    JoinKey(const JoinKey &) = delete;
    JoinKey &operator=(const JoinKey &) = delete;
    JoinKey &operator=(JoinKey &&) = delete;
    ~JoinKey();

    // A key that refers to `value`, which must outlive it.
    static JoinKey referring(const kemd::Datum &value);

    bool               isEmpty() const { return d_empty; }
    bool               isOwned() const { return d_owned; }
    const kemd::Datum &value() const { return d_value; }

    // The data layer's key order.  INTEGERs, the usual join keys, are
    // ordered by value here, without the general order's call.
    static bool valueLess(const kemd::Datum &lhs, const kemd::Datum &rhs)
    {
        constexpr std::uint64_t integerHigh =
            kemd::Datum::tagWord(kemd::Datum::e_KIND_INTEGER) >> 32;
        // Both INTEGER, tested in one branch.
        if ((((lhs.word() >> 32) ^ integerHigh) | ((rhs.word() >> 32) ^ integerHigh)) == 0) {
            return lhs.theInteger() < rhs.theInteger();
        }
        return tukt::DatumOrderingVisitor::keyLess(lhs, rhs);
    }

    // Empty before everything, then the key order of the values.
    static bool less(const JoinKey &lhs, const JoinKey &rhs)
    {
        if (lhs.d_empty || rhs.d_empty) {
            return lhs.d_empty && !rhs.d_empty;
        }
        return valueLess(lhs.d_value, rhs.d_value);
    }

    struct Less {
        using is_transparent = void;
        bool operator()(const JoinKey &lhs, const JoinKey &rhs) const
        {
            return less(lhs, rhs);
        }
        // Inline: a map's descent makes one call per level.
        bool operator()(const JoinKey &lhs, const kemd::Datum &rhs) const
        {
            return lhs.isEmpty() || valueLess(lhs.value(), rhs);
        }
        bool operator()(const kemd::Datum &lhs, const JoinKey &rhs) const
        {
            return !rhs.isEmpty() && valueLess(lhs, rhs.value());
        }
    };

  private:
    kyrma::Allocator *d_allocator_p;
    kemd::Datum       d_value;
    bool              d_empty;
    bool              d_owned;
};

}  // namespace tukx

#endif
