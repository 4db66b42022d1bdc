#ifndef INCLUDED_MEFBSN_BSONSPECIALTYPE
#define INCLUDED_MEFBSN_BSONSPECIALTYPE

// A BSON binary value whose subtype has no datum equivalent (every subtype
// outside the private ones that carry errors, dates, times, raw bytes and
// decimals).  The decoder does not copy such a payload: it records where the
// payload lies in the decoded blob and hands out a USERDEFINED datum of type
// `k_USER_TYPE` that points at the record.  The records live in a list that
// the decoder's caller owns (`BsonSpecialTypeList`); list elements never
// move, so the datums stay valid while the list lives.
//
// Requires: the list outlives every datum pointing into it, and the blob
// outlives any use of `offset` and `length`.  Thread safety: a plain value.
//
//   mefbsn::BsonSpecialTypeList specials;
//   mefbsn::BsonToDatum::convert(&result, &specials, blob);
//   const auto *s = static_cast<const mefbsn::BsonSpecialType *>(udt.data());

#include <iosfwd>
#include <list>
#include <memory_resource>

namespace mefbsn {

struct BsonSpecialType {
    // The user type of the datums that point at a `BsonSpecialType`.
    static constexpr unsigned short k_USER_TYPE = 50;

    unsigned char subtype = 0;  // the BSON binary subtype byte
    int           offset  = 0;  // first payload byte, from the blob's start
    int           length  = 0;  // payload bytes
};

// "[ subtype = 148 offset = 25 length = 3 ]" on one line.
std::ostream &operator<<(std::ostream &stream, const BsonSpecialType &value);

inline bool operator==(const BsonSpecialType &lhs, const BsonSpecialType &rhs)
{
    return lhs.subtype == rhs.subtype && lhs.offset == rhs.offset
        && lhs.length == rhs.length;
}

// The caller-owned home of the special values of decodings.
typedef std::pmr::list<BsonSpecialType> BsonSpecialTypeList;

}  // namespace mefbsn

#endif
