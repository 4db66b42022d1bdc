/*
 * Defines the tables that tie each enumerator's number to its name, and the stream operators that
 * print through them. An operator looks up the name with the enumeration's toString and hands the
 * result to printEnumerator, which also covers a value that has no name. Numbers and names are
 * thus kept in one place for printing and for decoding.
 */
#include <sqep_brokermsgenum.h>

namespace sqep_brokermsg {

// Rows stand in value order, so row 9 is CONNECTION_REFUSED with id 9. A new enumerator needs a
// row here and a higher k_NUM_ENUMERATORS in the header; a row beyond that count does not compile.
const kofber::MemberInfo ErrorClass::k_ENUMERATOR_INFO[k_NUM_ENUMERATORS] = {
    TypeUtil::row(e_SUCCESS, "SUCCESS", 0),
    TypeUtil::row(e_NOT_SUPPORTED, "NOT_SUPPORTED", 0),
    TypeUtil::row(e_UNDEFINED, "UNDEFINED", 0),
    TypeUtil::row(e_UNKNOWN, "UNKNOWN", 0),
    TypeUtil::row(e_DUPLICATE_SUBSCRIPTION, "DUPLICATE_SUBSCRIPTION", 0),
    TypeUtil::row(e_UNKNOWN_SUBSCRIPTION, "UNKNOWN_SUBSCRIPTION", 0),
    TypeUtil::row(e_SOFT_PUBLISH_RATE_VIOLATION,
                  "SOFT_PUBLISH_RATE_VIOLATION", 0),
    TypeUtil::row(e_HARD_PUBLISH_RATE_VIOLATION,
                  "HARD_PUBLISH_RATE_VIOLATION", 0),
    TypeUtil::row(e_SLOW_READER, "SLOW_READER", 0),
    TypeUtil::row(e_CONNECTION_REFUSED, "CONNECTION_REFUSED", 0),
};

// The last argument is where attribute tables give a formatting mode; enumerator rows pass 0.
const kofber::MemberInfo TagType::k_ENUMERATOR_INFO[k_NUM_ENUMERATORS] = {
    TypeUtil::row(e_BYTE, "BYTE", 0),
    TypeUtil::row(e_SHORT, "SHORT", 0),
    TypeUtil::row(e_INT, "INT", 0),
    TypeUtil::row(e_LONGLONG, "LONGLONG", 0),
    TypeUtil::row(e_STRING, "STRING", 0),
    TypeUtil::row(e_BLOB, "BLOB", 0),
};

const kofber::MemberInfo DumpActionType::k_ENUMERATOR_INFO[k_NUM_ENUMERATORS] =
    {
        TypeUtil::row(e_ON, "ON", 0),
        TypeUtil::row(e_OFF, "OFF", 0),
        TypeUtil::row(e_MESSAGE_COUNT, "MESSAGE_COUNT", 0),
        TypeUtil::row(e_TIME_IN_SECONDS, "TIME_IN_SECONDS", 0),
};

const kofber::MemberInfo
    DumpMessageType::k_ENUMERATOR_INFO[k_NUM_ENUMERATORS] = {
        TypeUtil::row(e_PUBLISHED_MESSAGES, "PUBLISHED_MESSAGES", 0),
        TypeUtil::row(e_SUBSCRIBED_MESSAGES, "SUBSCRIBED_MESSAGES", 0),
};

const kofber::MemberInfo Urgency::k_ENUMERATOR_INFO[k_NUM_ENUMERATORS] = {
    TypeUtil::row(e_WHEN_POSSIBLE, "WHEN_POSSIBLE", 0),
    TypeUtil::row(e_IMMEDIATE, "IMMEDIATE", 0),
};

// Each enumeration needs its own overload: Value is an unscoped enum, so without one the stream
// would print the plain number.
std::ostream &operator<<(std::ostream &stream, ErrorClass::Value value)
{
    return TypeUtil::printEnumerator(stream, ErrorClass::toString(value));
}

std::ostream &operator<<(std::ostream &stream, TagType::Value value)
{
    return TypeUtil::printEnumerator(stream, TagType::toString(value));
}

std::ostream &operator<<(std::ostream &stream, DumpActionType::Value value)
{
    return TypeUtil::printEnumerator(stream, DumpActionType::toString(value));
}

std::ostream &operator<<(std::ostream &stream, DumpMessageType::Value value)
{
    return TypeUtil::printEnumerator(stream, DumpMessageType::toString(value));
}

std::ostream &operator<<(std::ostream &stream, Urgency::Value value)
{
    return TypeUtil::printEnumerator(stream, Urgency::toString(value));
}

}  // namespace sqep_brokermsg
