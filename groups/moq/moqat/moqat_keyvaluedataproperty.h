#ifndef INCLUDED_MOQAT_KEYVALUEDATAPROPERTY
#define INCLUDED_MOQAT_KEYVALUEDATAPROPERTY

// One tagged value of a marker or of model metadata: a 32-bit or 64-bit
// integer, a double, a date, time or datetime with time zone, a string or a
// boolean.  Reading it as another kind is a contract violation (reported
// with the failed expression, e.g. "d_propertyType == e_STRING"); when the
// handler returns, the accessor still answers from the stored bytes.
//
// Thread safety: a value type; one writer at a time.
//
//   moqat::KeyValueDataProperty price(123.5);
//   if (price.propertyType() == moqat::KeyValueDataProperty::e_DOUBLE) {
//       use(price.doubleValue());
//   }

#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_timetz.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace moqat {

class KeyValueDataProperty {
  public:
    enum PropertyType : std::int32_t {
        e_INT        = 0,
        e_INT64      = 1,
        e_DOUBLE     = 2,
        e_DATETZ     = 3,
        e_TIMETZ     = 4,
        e_DATETIMETZ = 5,
        e_STRING     = 6,
        e_BOOLEAN    = 7
    };

    // An integer 0.
    KeyValueDataProperty() = default;

    explicit KeyValueDataProperty(std::int32_t value);
    explicit KeyValueDataProperty(std::int64_t value);
    explicit KeyValueDataProperty(double value);
    explicit KeyValueDataProperty(const kemt::DateTz &value);
    explicit KeyValueDataProperty(const kemt::TimeTz &value);
    explicit KeyValueDataProperty(const kemt::DatetimeTz &value);
    explicit KeyValueDataProperty(std::string_view value);
    explicit KeyValueDataProperty(const char *value);
    explicit KeyValueDataProperty(bool value);

    PropertyType propertyType() const { return d_propertyType; }

    std::int32_t             intValue() const;
    std::int64_t             int64Value() const;
    double                   doubleValue() const;
    const kemt::DateTz      &dateTzValue() const;
    const kemt::TimeTz      &timeTzValue() const;
    const kemt::DatetimeTz  &datetimeTzValue() const;
    const std::string       &stringValue() const;
    bool                     booleanValue() const;

    friend bool operator==(const KeyValueDataProperty &a, const KeyValueDataProperty &b);

  private:
    PropertyType     d_propertyType = e_INT;
    union Scalar {
        std::int32_t i;
        std::int64_t l;
        double       d;
        bool         b;
    };
    Scalar           d_scalar{};
    kemt::DateTz     d_date;
    kemt::TimeTz     d_time;
    kemt::DatetimeTz d_datetime;
    std::string      d_string;
};

std::ostream &operator<<(std::ostream &stream, const KeyValueDataProperty &value);

}  // namespace moqat

#endif
