#ifndef INCLUDED_MEFT_DATUMCONVERSIONUTIL
#define INCLUDED_MEFT_DATUMCONVERSIONUTIL

// The typed conversions of script values (datums) into native values, with
// one set of acceptance rules and one error text, so that a script sees the
// same words whichever adapter it called:
//
//   Type Error: expected 'int', but received 'string' from <root>.count
//
// The received name is the lower-case name of the datum's kind, or, for a
// USERDEFINED datum when a `UserTypeNamer` is given, the namer's text; the
// " from " part is there only when the caller knows the path.
//
// Two error styles exist side by side:
// - error-value style: (error out, allocator, result out, value, path,
//   namer) -> int: 0 with the result stored, or -1 with `*error` filled
//   (code -1, the message allocated from the allocator and owned by the
//   caller) and the result untouched;
// - datum-error style: (call result, result out, value, path, namer): on a
//   mismatch the call result becomes an ERROR datum (code -1, the same
//   text) and the result is untouched; the caller tests the call result.
// No conversion throws on a mismatch.
//
// Requires: a path (when given) and its names outlive the call.  Thread
// safety: stateless; any thread (the namer runs on the calling thread).
//
//   kemd::ManagedDatum result(allocator);
//   meft::DatumConversionUtil::setTypeError(&result, "int", value, &path);
//   // result: error(-1,'Type Error: expected 'int', but received ...')

#include <meft_usertypenamer.h>

#include <kemd_datum.h>

#include <iosfwd>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace kemt {
class DatetimeTz;
}
namespace kyrma {
class Allocator;
}

namespace meft {

class ObjectPath;

struct DatumConversionUtil {
    // The code of every type error.
    static constexpr int k_TYPE_ERROR_CODE = -1;

    // Writes the type-error text for a value `received` where `expected`
    // was wanted, with " from " and the printed `path` when `path` is not
    // null; a USERDEFINED value is named by `namer` when it is not empty.
    // Returns `stream`.
    static std::ostream &printTypeError(std::ostream       &stream,
                                        std::string_view    expected,
                                        const kemd::Datum  &received,
                                        const ObjectPath   *path  = nullptr,
                                        const UserTypeNamer &namer = nullptr);

    // Error-value style: sets `*error` to code -1 and the type-error text,
    // whose characters are allocated from `allocator` (null: the default
    // allocator) and belong to the caller (free them with that allocator's
    // `deallocate(error->message().data())`).  Returns -1.  Allocation
    // failure propagates with `*error` untouched.
    static int typeError(kemd::DatumError    *error,
                         kyrma::Allocator    *allocator,
                         std::string_view     expected,
                         const kemd::Datum   &received,
                         const ObjectPath    *path  = nullptr,
                         const UserTypeNamer &namer = nullptr);

    // The same error as a value: {-1, text allocated from `allocator`}.
    static kemd::DatumError typeError(kyrma::Allocator    *allocator,
                                      std::string_view     expected,
                                      const kemd::Datum   &received,
                                      const ObjectPath    *path  = nullptr,
                                      const UserTypeNamer &namer = nullptr);

    // Datum-error style: stores in `*result` an ERROR datum with code -1 and
    // the type-error text, made with `result`'s own allocator (the previous
    // value is destroyed; `received` may be that value).  Returns -1.
    static int setTypeError(kemd::ManagedDatum  *result,
                            std::string_view     expected,
                            const kemd::Datum   &received,
                            const ObjectPath    *path  = nullptr,
                            const UserTypeNamer &namer = nullptr);

    // Conversions from a script value.  Each is listed with what it
    // accepts; anything else is a type error naming the expected type in
    // quotes.  No conversion accepts BOOLEAN, DECIMAL64 or a string of
    // digits as a number.  Range tests of INTEGER64 values compare the full
    // 64-bit value.  Whole-number tests of DOUBLE values truncate toward
    // zero and accept only when the truncation converted back equals the
    // value exactly (3.0 and -0.0 pass; 3.5, NaN and infinities fail).

    // INTEGER (converted, rounding when needed); DOUBLE when it lies within
    // the float range and equals its rounding to float within relative
    // tolerance 1e-5 or absolute tolerance 1e-24; INTEGER64 when converting
    // it to float and back gives the same integer.  Returns 0 with the
    // result stored, else 1 with no message.
    static int toFloat(float *result, const kemd::Datum &value);

    // INTEGER or INTEGER64 in [-32768, 32767]: "short".
    static void toShort(kemd::ManagedDatum  *callResult,
                        short               *result,
                        const kemd::Datum   &value,
                        const ObjectPath    *path  = nullptr,
                        const UserTypeNamer &namer = nullptr);

    // INTEGER or INTEGER64 in [0, 65535]: "unsigned short".
    static int  toUnsignedShort(kemd::DatumError    *error,
                                kyrma::Allocator    *allocator,
                                unsigned short      *result,
                                const kemd::Datum   &value,
                                const ObjectPath    *path  = nullptr,
                                const UserTypeNamer &namer = nullptr);
    static void toUnsignedShort(kemd::ManagedDatum  *callResult,
                                unsigned short      *result,
                                const kemd::Datum   &value,
                                const ObjectPath    *path  = nullptr,
                                const UserTypeNamer &namer = nullptr);

    // INTEGER; INTEGER64 in [-2147483648, 2147483647]; a whole DOUBLE in
    // that range: "int".
    static int  toInt(kemd::DatumError    *error,
                      kyrma::Allocator    *allocator,
                      int                 *result,
                      const kemd::Datum   &value,
                      const ObjectPath    *path  = nullptr,
                      const UserTypeNamer &namer = nullptr);
    static void toInt(kemd::ManagedDatum  *callResult,
                      int                 *result,
                      const kemd::Datum   &value,
                      const ObjectPath    *path  = nullptr,
                      const UserTypeNamer &namer = nullptr);

    // INTEGER >= 0; INTEGER64 in [0, 4294967295]; a whole DOUBLE >= 0.0 in
    // that range: "unsigned int".
    static int  toUnsignedInt(kemd::DatumError    *error,
                              kyrma::Allocator    *allocator,
                              unsigned int        *result,
                              const kemd::Datum   &value,
                              const ObjectPath    *path  = nullptr,
                              const UserTypeNamer &namer = nullptr);
    static void toUnsignedInt(kemd::ManagedDatum  *callResult,
                              unsigned int        *result,
                              const kemd::Datum   &value,
                              const ObjectPath    *path  = nullptr,
                              const UserTypeNamer &namer = nullptr);

    // INTEGER; INTEGER64 in [-2147483648, 2147483647]; no DOUBLE: "long".
    // (A script's long is 32 bits whatever the width of `long` here.)
    static int  toLong(kemd::DatumError    *error,
                       kyrma::Allocator    *allocator,
                       long                *result,
                       const kemd::Datum   &value,
                       const ObjectPath    *path  = nullptr,
                       const UserTypeNamer &namer = nullptr);
    static void toLong(kemd::ManagedDatum  *callResult,
                       long                *result,
                       const kemd::Datum   &value,
                       const ObjectPath    *path  = nullptr,
                       const UserTypeNamer &namer = nullptr);

    // INTEGER >= 0; INTEGER64 in [0, 4294967295]; no DOUBLE: "unsigned
    // long".
    static int  toUnsignedLong(kemd::DatumError    *error,
                               kyrma::Allocator    *allocator,
                               unsigned long       *result,
                               const kemd::Datum   &value,
                               const ObjectPath    *path  = nullptr,
                               const UserTypeNamer &namer = nullptr);
    static void toUnsignedLong(kemd::ManagedDatum  *callResult,
                               unsigned long       *result,
                               const kemd::Datum   &value,
                               const ObjectPath    *path  = nullptr,
                               const UserTypeNamer &namer = nullptr);

    // STRING only: the result's contents are replaced by its characters
    // (allocated with the result's own allocator): "string".  The
    // datum-error forms ignore `namer` and always print the kind name.
    static int  toString(kemd::DatumError    *error,
                         kyrma::Allocator    *allocator,
                         std::pmr::string    *result,
                         const kemd::Datum   &value,
                         const ObjectPath    *path  = nullptr,
                         const UserTypeNamer &namer = nullptr);
    static int  toString(kemd::DatumError    *error,
                         kyrma::Allocator    *allocator,
                         std::string         *result,
                         const kemd::Datum   &value,
                         const ObjectPath    *path  = nullptr,
                         const UserTypeNamer &namer = nullptr);
    static void toString(kemd::ManagedDatum  *callResult,
                         std::pmr::string    *result,
                         const kemd::Datum   &value,
                         const ObjectPath    *path  = nullptr,
                         const UserTypeNamer &namer = nullptr);
    static void toString(kemd::ManagedDatum  *callResult,
                         std::string         *result,
                         const kemd::Datum   &value,
                         const ObjectPath    *path  = nullptr,
                         const UserTypeNamer &namer = nullptr);

    // DATETIME only: the date-time: "datetime".
    static int toDatetime(kemd::DatumError    *error,
                          kyrma::Allocator    *allocator,
                          kemt::Datetime      *result,
                          const kemd::Datum   &value,
                          const ObjectPath    *path  = nullptr,
                          const UserTypeNamer &namer = nullptr);

    // DATETIME only: that date-time with offset 0: "datetime".
    static int toDatetimeTz(kemd::DatumError    *error,
                            kyrma::Allocator    *allocator,
                            kemt::DatetimeTz    *result,
                            const kemd::Datum   &value,
                            const ObjectPath    *path  = nullptr,
                            const UserTypeNamer &namer = nullptr);

    // STRING only: `*result` refers to the datum's own characters (valid
    // as long as the datum); else the "string" type error, -1.
    static int convertToStringRef(kemd::DatumError  *error,
                                  kyrma::Allocator  *allocator,
                                  std::string_view  *result,
                                  const kemd::Datum &value,
                                  const ObjectPath  *path = nullptr);

    // NIL: `*result` becomes null, 0.  Anything else: `*result` becomes an
    // engaged empty reference, then is converted as by
    // `convertToStringRef` (so a failure leaves it engaged and empty).
    static int convertToOptionalStringRef(
                                    kemd::DatumError                *error,
                                    kyrma::Allocator                *allocator,
                                    std::optional<std::string_view> *result,
                                    const kemd::Datum               &value,
                                    const ObjectPath *path = nullptr);

    // Stores into a call result.  Each destroys the previous value with
    // the result's allocator (after making the new one, so the input may
    // refer into the previous value).

    // INTEGER when `value` <= 2147483647, else INTEGER64.
    static void assignUnsigned(kemd::ManagedDatum *result, unsigned value);

    // INTEGER when `value` <= 2147483647, else DOUBLE of the same value.
    static void assignUnsignedAsDouble(kemd::ManagedDatum *result,
                                       unsigned            value);

    // DATETIME of the UTC time of `value` (its local date-time minus its
    // offset in minutes).
    static void assignUtcDatetime(kemd::ManagedDatum     *result,
                                  const kemt::DatetimeTz &value);

    // STRING holding a copy of `value`.
    static void assignString(kemd::ManagedDatum *result,
                             std::string_view    value);

    // When `*result` is an ERROR datum: the same code with the message
    // `prefix` followed by the old message (an error without a message
    // gets `prefix` alone; an empty text gives a code-only error).  Any
    // other value is left as it is.
    static void prefixErrorMessage(kemd::ManagedDatum *result,
                                   std::string_view    prefix);
};

}  // namespace meft

#endif
