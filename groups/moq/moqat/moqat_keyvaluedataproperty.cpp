/*
 * Stores one value together with a tag naming its kind, and checks that tag on each read. Numbers
 * and booleans share a union, while dates, times and strings have members of their own that stay
 * default-constructed when another kind is held. The constructor chosen by overload sets the tag,
 * and the accessors, equality and printing all go by it.
 */
#include <moqat_keyvaluedataproperty.h>

#include <kyrs_assert.h>

#include <cstring>
#include <ostream>

namespace moqat {

KeyValueDataProperty::KeyValueDataProperty(std::int32_t value) : d_propertyType(e_INT)
{
    d_scalar.i = value;
}

KeyValueDataProperty::KeyValueDataProperty(std::int64_t value) : d_propertyType(e_INT64)
{
    d_scalar.l = value;
}

KeyValueDataProperty::KeyValueDataProperty(double value) : d_propertyType(e_DOUBLE)
{
    d_scalar.d = value;
}

KeyValueDataProperty::KeyValueDataProperty(const kemt::DateTz &value)
: d_propertyType(e_DATETZ)
, d_date(value)
{
}

KeyValueDataProperty::KeyValueDataProperty(const kemt::TimeTz &value)
: d_propertyType(e_TIMETZ)
, d_time(value)
{
}

KeyValueDataProperty::KeyValueDataProperty(const kemt::DatetimeTz &value)
: d_propertyType(e_DATETIMETZ)
, d_datetime(value)
{
}

KeyValueDataProperty::KeyValueDataProperty(std::string_view value)
: d_propertyType(e_STRING)
, d_string(value)
{
}

// Without this overload a string literal would select the `bool` constructor, since pointer to
// `bool` is a built-in conversion and beats the one to `string_view`. The pointer must be non-null
// and NUL-terminated.
KeyValueDataProperty::KeyValueDataProperty(const char *value)
: KeyValueDataProperty(std::string_view(value))
{
}

KeyValueDataProperty::KeyValueDataProperty(bool value) : d_propertyType(e_BOOLEAN)
{
    d_scalar.b = value;
}

// The scalar accessors read the union's bytes as the asked-for kind, so
// that a mismatch that the handler tolerates still gives defined bits.
std::int32_t KeyValueDataProperty::intValue() const
{
    KYRS_ASSERT_OPT(d_propertyType == e_INT);
    std::int32_t value;
    // Copies only the first four bytes of the eight-byte union; `memcpy` avoids reading a union
    // member that isn't the active one.
    std::memcpy(&value, &d_scalar, sizeof value);
    return value;
}

std::int64_t KeyValueDataProperty::int64Value() const
{
    KYRS_ASSERT_OPT(d_propertyType == e_INT64);
    std::int64_t value;
    std::memcpy(&value, &d_scalar, sizeof value);
    return value;
}

double KeyValueDataProperty::doubleValue() const
{
    KYRS_ASSERT_OPT(d_propertyType == e_DOUBLE);
    double value;
    std::memcpy(&value, &d_scalar, sizeof value);
    return value;
}

// Returns a reference into this object, valid only as long as the object is. After a tolerated
// mismatch it refers to the default-constructed date, not to bytes of the stored value; the time,
// datetime and string accessors work the same way.
const kemt::DateTz &KeyValueDataProperty::dateTzValue() const
{
    KYRS_ASSERT_OPT(d_propertyType == e_DATETZ);
    return d_date;
}

const kemt::TimeTz &KeyValueDataProperty::timeTzValue() const
{
    KYRS_ASSERT_OPT(d_propertyType == e_TIMETZ);
    return d_time;
}

const kemt::DatetimeTz &KeyValueDataProperty::datetimeTzValue() const
{
    KYRS_ASSERT_OPT(d_propertyType == e_DATETIMETZ);
    return d_datetime;
}

const std::string &KeyValueDataProperty::stringValue() const
{
    KYRS_ASSERT_OPT(d_propertyType == e_STRING);
    return d_string;
}

bool KeyValueDataProperty::booleanValue() const
{
    KYRS_ASSERT_OPT(d_propertyType == e_BOOLEAN);
    // Read as a byte and compared with zero, because a `bool` holding bits other than 0 or 1 is
    // undefined. After a tolerated mismatch on a little-endian machine, a stored integer 2 gives
    // true and 256 gives false, as its first byte is 0.
    unsigned char byte;
    std::memcpy(&byte, &d_scalar, 1);
    return byte != 0;
}

// Kinds are compared first, so a 32-bit 1 and a 64-bit 1 are different. Once the tags match, the
// union member read is the one that was written.
bool operator==(const KeyValueDataProperty &a, const KeyValueDataProperty &b)
{
    if (a.d_propertyType != b.d_propertyType) {
        return false;
    }
    switch (a.d_propertyType) {
      case KeyValueDataProperty::e_INT:        return a.d_scalar.i == b.d_scalar.i;
      case KeyValueDataProperty::e_INT64:      return a.d_scalar.l == b.d_scalar.l;
      // Plain floating-point comparison: a NaN property isn't equal even to itself, while 0.0
      // equals -0.0.
      case KeyValueDataProperty::e_DOUBLE:     return a.d_scalar.d == b.d_scalar.d;
      case KeyValueDataProperty::e_DATETZ:     return a.d_date == b.d_date;
      case KeyValueDataProperty::e_TIMETZ:     return a.d_time == b.d_time;
      case KeyValueDataProperty::e_DATETIMETZ: return a.d_datetime == b.d_datetime;
      case KeyValueDataProperty::e_STRING:     return a.d_string == b.d_string;
      case KeyValueDataProperty::e_BOOLEAN:    return a.d_scalar.b == b.d_scalar.b;
    }
    // Reached only when the tag is none of the enumerators.
    return false;
}

// Writes the value without its kind, so the integer 1 prints the same in both widths, and the
// string "true" looks like the boolean. Each case calls the accessor that matches the tag, so the
// accessors' checks hold here.
std::ostream &operator<<(std::ostream &stream, const KeyValueDataProperty &value)
{
    switch (value.propertyType()) {
      case KeyValueDataProperty::e_INT:        return stream << value.intValue();
      case KeyValueDataProperty::e_INT64:      return stream << value.int64Value();
      case KeyValueDataProperty::e_DOUBLE:     return stream << value.doubleValue();
      case KeyValueDataProperty::e_DATETZ:     return stream << value.dateTzValue();
      case KeyValueDataProperty::e_TIMETZ:     return stream << value.timeTzValue();
      case KeyValueDataProperty::e_DATETIMETZ: return stream << value.datetimeTzValue();
      case KeyValueDataProperty::e_STRING:     return stream << value.stringValue();
      case KeyValueDataProperty::e_BOOLEAN:
        return stream << (value.booleanValue() ? "true" : "false");
    }
    // A tag outside the enumerators writes nothing.
    return stream;
}

}  // namespace moqat
