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
#include <string_view>

namespace kemd {
class ManagedDatum;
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
};

}  // namespace meft

#endif
