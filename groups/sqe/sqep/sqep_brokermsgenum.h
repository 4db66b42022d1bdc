#ifndef INCLUDED_SQEP_BROKERMSGENUM
#define INCLUDED_SQEP_BROKERMSGENUM

// The enumerations of the message-bus protocol: the class of an error or
// result (`ErrorClass`), the type of a service tag (`TagType`), the action
// and the kind of messages of a dump command (`DumpActionType`,
// `DumpMessageType`) and the urgency of leaving a voting group
// (`Urgency`).  Each value travels as its number, which decoding accepts
// only from its table, and prints as its name; `k_ENUMERATOR_INFO` is the
// table (a row's id is the value).
//
// Thread safety: constant data and pure functions.
//
//   sqep_brokermsg::ErrorClass::Value v;
//   if (0 == sqep_brokermsg::ErrorClass::fromInt(&v, 9)) {
//       std::cout << v;                            // CONNECTION_REFUSED
//   }

#include <sqep_brokermsgtype.h>

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <iosfwd>

namespace sqep_brokermsg {

struct ErrorClass : Enumeration<ErrorClass> {
    enum Value {
        e_SUCCESS                     = 0,
        e_NOT_SUPPORTED               = 1,
        e_UNDEFINED                   = 2,
        e_UNKNOWN                     = 3,
        e_DUPLICATE_SUBSCRIPTION      = 4,
        e_UNKNOWN_SUBSCRIPTION        = 5,
        e_SOFT_PUBLISH_RATE_VIOLATION = 6,
        e_HARD_PUBLISH_RATE_VIOLATION = 7,
        e_SLOW_READER                 = 8,
        e_CONNECTION_REFUSED          = 9
    };

    static constexpr int            k_NUM_ENUMERATORS = 10;
    static const kofber::MemberInfo k_ENUMERATOR_INFO[k_NUM_ENUMERATORS];
};

struct TagType : Enumeration<TagType> {
    enum Value {
        e_BYTE     = 0,
        e_SHORT    = 1,
        e_INT      = 2,
        e_LONGLONG = 3,
        e_STRING   = 4,
        e_BLOB     = 5
    };

    static constexpr int            k_NUM_ENUMERATORS = 6;
    static const kofber::MemberInfo k_ENUMERATOR_INFO[k_NUM_ENUMERATORS];
};

struct DumpActionType : Enumeration<DumpActionType> {
    enum Value {
        e_ON              = 0,
        e_OFF             = 1,
        e_MESSAGE_COUNT   = 2,
        e_TIME_IN_SECONDS = 3
    };

    static constexpr int            k_NUM_ENUMERATORS = 4;
    static const kofber::MemberInfo k_ENUMERATOR_INFO[k_NUM_ENUMERATORS];
};

struct DumpMessageType : Enumeration<DumpMessageType> {
    enum Value { e_PUBLISHED_MESSAGES = 0, e_SUBSCRIBED_MESSAGES = 1 };

    static constexpr int            k_NUM_ENUMERATORS = 2;
    static const kofber::MemberInfo k_ENUMERATOR_INFO[k_NUM_ENUMERATORS];
};

struct Urgency : Enumeration<Urgency> {
    enum Value { e_WHEN_POSSIBLE = 0, e_IMMEDIATE = 1 };

    static constexpr int            k_NUM_ENUMERATORS = 2;
    static const kofber::MemberInfo k_ENUMERATOR_INFO[k_NUM_ENUMERATORS];
};

// The name of `value`, "(* UNKNOWN *)" for a value outside its table.
std::ostream &operator<<(std::ostream &stream, ErrorClass::Value value);
std::ostream &operator<<(std::ostream &stream, TagType::Value value);
std::ostream &operator<<(std::ostream &stream, DumpActionType::Value value);
std::ostream &operator<<(std::ostream &stream, DumpMessageType::Value value);
std::ostream &operator<<(std::ostream &stream, Urgency::Value value);

}  // namespace sqep_brokermsg

template <>
struct kofber::CodecEnumTraits<sqep_brokermsg::ErrorClass::Value>
: sqep_brokermsg::EnumerationTraits<sqep_brokermsg::ErrorClass> {};
template <>
struct kofber::CodecEnumTraits<sqep_brokermsg::TagType::Value>
: sqep_brokermsg::EnumerationTraits<sqep_brokermsg::TagType> {};
template <>
struct kofber::CodecEnumTraits<sqep_brokermsg::DumpActionType::Value>
: sqep_brokermsg::EnumerationTraits<sqep_brokermsg::DumpActionType> {};
template <>
struct kofber::CodecEnumTraits<sqep_brokermsg::DumpMessageType::Value>
: sqep_brokermsg::EnumerationTraits<sqep_brokermsg::DumpMessageType> {};
template <>
struct kofber::CodecEnumTraits<sqep_brokermsg::Urgency::Value>
: sqep_brokermsg::EnumerationTraits<sqep_brokermsg::Urgency> {};

#endif
