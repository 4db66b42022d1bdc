#ifndef INCLUDED_KOFGEN_SEQUENCE
#define INCLUDED_KOFGEN_SEQUENCE

// The base of every generated sequence type of the message-bus protocol
// and of the protocols printed the same way (the data-model session's
// control messages): `Sequence<DERIVED>`, a record (kofgen_recordbase.h)
// whose decoder makes optional fields with the record's allocator, whose
// constructors `KOFGEN_SEQUENCE` writes, and whose `print` is defined in
// kofgen_printform.h and instantiated once per type in its .cpp.  DERIVED
// lists its fields once, in id order, in `static auto tie(SELF &)`, and
// keeps `k_NUM_ATTRIBUTES` and `k_ATTRIBUTE_INFO`.
//
// Allocators: a value keeps the allocator given at construction (null:
// the process default) for every member, also for a nullable member that a
// decoder or an assignment makes non-null and for every array element.
// Moving keeps the source's allocator, as the standard containers do.
//
// Thread safety: values belong to one thread at a time; the tables are
// constant data.
//
//   class Point : public kofgen::Sequence<Point> {
//     public:
//       KOFGEN_SEQUENCE(Point)
//       template <class SELF> static auto tie(SELF &s)
//       { return std::tie(s.d_x, s.d_y); }
//       ...
//   };

#include <kofgen_messageutil.h>
#include <kofgen_recordbase.h>

#include <iosfwd>

namespace kyrma {
class Allocator;
}

namespace kofgen {

template <class DERIVED>
class Sequence : public RecordBase<DERIVED> {
    typedef RecordBase<DERIVED> Base;

  public:
    typedef MessageUtil::allocator_type allocator_type;

    // The rule of this family (kofgen_recordbase.h).
    static constexpr bool k_DECODES_OPTIONALS_IN_OWN_ALLOCATOR = true;

    // The field that `print` shows as a quoted "**skipped**" instead of its
    // value; -1: none.
    static constexpr int k_SKIPPED_ATTRIBUTE_ID = -1;

    // The bracketed form (kofgen_printform.h); an empty sequence prints
    // nothing.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  protected:
    explicit Sequence(kyrma::Allocator *basicAllocator)
    : Base(MessageUtil::allocator(basicAllocator))
    {
    }
    explicit Sequence(const allocator_type &allocator)
    : Base(allocator)
    {
    }
    Sequence(const Sequence &) = default;
    ~Sequence()                = default;

    // The allocator stays; the fields are assigned by DERIVED's.
    Sequence &operator=(const Sequence &) { return *this; }
};

}  // namespace kofgen

// The constructors and assignments of a sequence type TYPE: with an
// optional allocator (null: the default), copies into an optional
// allocator, moves, and assignments that keep the allocator.  Written for
// class templates too (their base is dependent).
#define KOFGEN_SEQUENCE(TYPE)                                                 \
    explicit TYPE(kyrma::Allocator *basicAllocator = nullptr)                 \
    : kofgen::Sequence<TYPE>(basicAllocator)                                  \
    {                                                                         \
    }                                                                         \
    explicit TYPE(const kofgen::MessageUtil::allocator_type &allocator)       \
    : kofgen::Sequence<TYPE>(allocator)                                       \
    {                                                                         \
    }                                                                         \
    TYPE(const TYPE &original, kyrma::Allocator *basicAllocator = nullptr)    \
    : kofgen::Sequence<TYPE>(basicAllocator)                                  \
    {                                                                         \
        this->assign(original);                                               \
    }                                                                         \
    TYPE(const TYPE                               &original,                  \
         const kofgen::MessageUtil::allocator_type &allocator)                \
    : kofgen::Sequence<TYPE>(allocator)                                       \
    {                                                                         \
        this->assign(original);                                               \
    }                                                                         \
    TYPE(TYPE &&original) noexcept = default;                                 \
    TYPE(TYPE &&original, const kofgen::MessageUtil::allocator_type &allocator) \
    : kofgen::Sequence<TYPE>(allocator)                                       \
    {                                                                         \
        this->assign(std::move(original));                                    \
    }                                                                         \
    ~TYPE() = default;                                                        \
    TYPE &operator=(const TYPE &rhs)                                          \
    {                                                                         \
        if (this != &rhs) {                                                   \
            this->assign(rhs);                                                \
        }                                                                     \
        return *this;                                                         \
    }                                                                         \
    TYPE &operator=(TYPE &&rhs)                                               \
    {                                                                         \
        if (this != &rhs) {                                                   \
            this->assign(std::move(rhs));                                     \
        }                                                                     \
        return *this;                                                         \
    }

#endif
