#ifndef INCLUDED_KVOCRASHMON_KOFL_USERFIELDVALUE
#define INCLUDED_KVOCRASHMON_KOFL_USERFIELDVALUE

// One extra value attached to a log record: none, a 64-bit integer, a
// double, a text, a datetime with its offset from UTC, or a byte sequence.
// Printed forms: nothing; decimal; the stream's default floating-point
// form; the text; the datetime's text form; and the bytes between double
// quotes, each byte outside " " to "~" written as "\x" and two upper-case
// hexadecimal digits.  `UserFields` is a record's sequence of them.
//
// Thread safety: a plain value.
//
//   kvocrashmon::kofl::UserFieldValue value(allocator);
//   value.setCharArray("a\nb");
//   value.print(stream);                   // "a\x0Ab" in double quotes

#include <kemt_datetimetz.h>

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kvocrashmon {
namespace kofl {

class UserFieldValue {
  public:
    enum Kind { e_NONE = 0, e_INT64 = 1, e_DOUBLE = 2, e_STRING = 3, e_DATETIMETZ = 4, e_CHAR_ARRAY = 5 };

    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    UserFieldValue() : UserFieldValue(allocator_type()) {}
    explicit UserFieldValue(const allocator_type &allocator);
    UserFieldValue(const UserFieldValue &original, const allocator_type &allocator = {});
    UserFieldValue(UserFieldValue &&original, const allocator_type &allocator);
    UserFieldValue(UserFieldValue &&original) noexcept = default;
    UserFieldValue &operator=(const UserFieldValue &) = default;
    UserFieldValue &operator=(UserFieldValue &&) = default;

    void reset();
    void setInt64(std::int64_t value);
    void setDouble(double value);
    void setString(std::string_view value);
    void setDatetimeTz(const kemt::DatetimeTz &value);
    void setCharArray(std::string_view bytes);

    Kind kind() const { return d_kind; }
    std::int64_t theInt64() const { return d_int64; }
    double theDouble() const { return d_double; }
    std::string_view theString() const { return d_text; }
    const kemt::DatetimeTz &theDatetimeTz() const { return d_datetimeTz; }
    std::string_view theCharArray() const { return d_text; }

    // Writes the printed form, followed by a newline when `lineMode`.
    std::ostream &print(std::ostream &stream, bool lineMode = false) const;

  private:
    Kind             d_kind;
    std::int64_t     d_int64;
    double           d_double;
    kemt::DatetimeTz d_datetimeTz;
    std::pmr::string d_text;  // a text or the bytes
};

typedef std::pmr::vector<UserFieldValue> UserFields;

}  // namespace kofl
}  // namespace kvocrashmon

#endif
