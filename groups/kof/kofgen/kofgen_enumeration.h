#ifndef INCLUDED_KOFGEN_ENUMERATION
#define INCLUDED_KOFGEN_ENUMERATION

// The base of every generated enumeration: `Enumeration<DERIVED>` gives
// `toString`, `fromInt` and `fromString` over DERIVED's
// `k_ENUMERATOR_INFO` (one row per enumerator, id = value) and
// `k_NUM_ENUMERATORS`; `EnumerationTraits` makes its `Value` a codec
// ENUMERATION (kofber::CodecEnumTraits).
//
// Thread safety: constant data and pure functions.
//
//   struct Colour : kofgen::Enumeration<Colour> {
//       enum Value { e_RED = 0, e_BLUE = 1 };
//       static constexpr int            k_NUM_ENUMERATORS = 2;
//       static const kofber::MemberInfo k_ENUMERATOR_INFO[2];
//   };

#include <kofgen_messageutil.h>

#include <kofber_memberinfo.h>

namespace kofgen {

template <class DERIVED>
struct Enumeration {
    // The enumerator's name; null for a value outside the table.
    template <class VALUE>
    static const char *toString(VALUE value)
    {
        return MessageUtil::enumeratorName(DERIVED::k_ENUMERATOR_INFO,
                                           DERIVED::k_NUM_ENUMERATORS,
                                           int(value));
    }

    // 0 with `*result` set, or -1 (untouched) for a number or a name that
    // is not in the table.
    template <class VALUE>
    static int fromInt(VALUE *result, int number)
    {
        if (!MessageUtil::enumeratorName(DERIVED::k_ENUMERATOR_INFO,
                                         DERIVED::k_NUM_ENUMERATORS, number)) {
            return -1;
        }
        *result = VALUE(number);
        return 0;
    }
    template <class VALUE>
    static int fromString(VALUE *result, const char *name, int nameLength)
    {
        const kofber::MemberInfo *info =
            MessageUtil::lookup(DERIVED::k_ENUMERATOR_INFO,
                                DERIVED::k_NUM_ENUMERATORS, name, nameLength);
        if (!info) {
            return -1;
        }
        *result = VALUE(info->id);
        return 0;
    }
};

// The codec face of `ENUMERATION::Value` (kofber::CodecEnumTraits).
template <class ENUMERATION>
struct EnumerationTraits {
    typedef typename ENUMERATION::Value Value;

    static int toInt(Value value) { return int(value); }
    static int fromInt(Value *result, int number)
    {
        return ENUMERATION::fromInt(result, number);
    }
    static const char *toString(Value value)
    {
        return ENUMERATION::toString(value);
    }
    static int fromString(Value *result, const char *name, int length)
    {
        return ENUMERATION::fromString(result, name, length);
    }
};

}  // namespace kofgen

#endif
