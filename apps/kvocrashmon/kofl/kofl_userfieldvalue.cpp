/*
 * Holds one value of several kinds as a tag beside separate members rather than a union. Each
 * setter writes its own member and the tag and leaves the other members as they were, so only the
 * member that matches the tag is meaningful. Text and bytes share one string, and the tag alone
 * decides how `print` renders it.
 */
#include <kvocrashmon/kofl/kofl_userfieldvalue.h>

#include <ostream>

namespace kvocrashmon {
namespace kofl {

UserFieldValue::UserFieldValue(const allocator_type &allocator)
: d_kind(e_NONE)
, d_int64(0)
, d_double(0)
, d_datetimeTz()
, d_text(allocator)
{
}

UserFieldValue::UserFieldValue(const UserFieldValue &original, const allocator_type &allocator)
: d_kind(original.d_kind)
, d_int64(original.d_int64)
, d_double(original.d_double)
, d_datetimeTz(original.d_datetimeTz)
, d_text(original.d_text, allocator)
{
}

// The text's buffer is taken over only when both allocators compare equal; otherwise the
// characters are copied into memory from `allocator`.
UserFieldValue::UserFieldValue(UserFieldValue &&original, const allocator_type &allocator)
: d_kind(original.d_kind)
, d_int64(original.d_int64)
, d_double(original.d_double)
, d_datetimeTz(original.d_datetimeTz)
, d_text(std::move(original.d_text), allocator)
{
}

void UserFieldValue::reset()
{
    d_kind = e_NONE;
    d_text.clear();
}

void UserFieldValue::setInt64(std::int64_t value)
{
    d_kind  = e_INT64;
    d_int64 = value;
}

void UserFieldValue::setDouble(double value)
{
    d_kind   = e_DOUBLE;
    d_double = value;
}

void UserFieldValue::setString(std::string_view value)
{
    // The tag changes last, so an allocation that throws leaves the earlier kind and text in
    // place.
    d_text.assign(value);
    d_kind = e_STRING;
}

void UserFieldValue::setDatetimeTz(const kemt::DatetimeTz &value)
{
    d_kind       = e_DATETIMETZ;
    d_datetimeTz = value;
}

void UserFieldValue::setCharArray(std::string_view bytes)
{
    d_text.assign(bytes);
    d_kind = e_CHAR_ARRAY;
}

std::ostream &UserFieldValue::print(std::ostream &stream, bool lineMode) const
{
    static const char k_HEX[] = "0123456789ABCDEF";
    switch (d_kind) {
      case e_NONE: break;
      case e_INT64: stream << d_int64; break;
      case e_DOUBLE: stream << d_double; break;
      case e_STRING: stream << d_text; break;
      case e_DATETIMETZ: stream << d_datetimeTz; break;
      case e_CHAR_ARRAY: {
        stream << '"';
        for (char c : d_text) {
            // Where `char` is signed, bytes from 128 up are negative; the cast keeps the shift and
            // mask within the digit table. Byte 10 gives digits 0 and A.
            const unsigned char byte = static_cast<unsigned char>(c);
            if (byte < 32 || byte > 126) {
                stream << "\\x" << k_HEX[byte >> 4] << k_HEX[byte & 15];
            }
            else {
                stream << c;
            }
        }
        stream << '"';
      } break;
    }
    if (lineMode) {
        stream << '\n';
    }
    return stream;
}

}  // namespace kofl
}  // namespace kvocrashmon
