#ifndef INCLUDED_CORVANE_CONTENTTYPE
#define INCLUDED_CORVANE_CONTENTTYPE

// The kind of a content the resolution service resolves: a script bundle
// (the default) or a component of the host program.  Encoded as its
// integer value, printed by its name; `k_ENUMERATOR_INFO` is the table of
// values and names the codecs walk (a row's id is the value).
//
// Thread safety: constant data and pure functions.
//
//   corvane::ContentType::Value type = corvane::ContentType::e_BUNDLE;
//   std::cout << type;                                   // BUNDLE

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <iosfwd>

namespace corvane {

struct ContentType {
    enum Value { e_BUNDLE = 0, e_OSTL_COMPONENT = 1 };

    static constexpr int            k_NUM_ENUMERATORS = 2;
    static const kofber::MemberInfo k_ENUMERATOR_INFO[k_NUM_ENUMERATORS];

    // "BUNDLE" or "OSTL_COMPONENT"; null for another value.
    static const char *toString(Value value);

    // 0 with `*result` set, or -1 (untouched) for an unknown number or name.
    static int fromInt(Value *result, int number);
    static int fromString(Value *result, const char *name, int nameLength);
};

// The name of `value`, "(* UNKNOWN *)" for another value.
std::ostream &operator<<(std::ostream &stream, ContentType::Value value);

}  // namespace corvane

template <>
struct kofber::CodecEnumTraits<corvane::ContentType::Value> {
    typedef corvane::ContentType::Value Value;

    static int toInt(Value value) { return int(value); }
    static int fromInt(Value *result, int number)
    {
        return corvane::ContentType::fromInt(result, number);
    }
    static const char *toString(Value value)
    {
        return corvane::ContentType::toString(value);
    }
    static int fromString(Value *result, const char *name, int length)
    {
        return corvane::ContentType::fromString(result, name, length);
    }
};

#endif
