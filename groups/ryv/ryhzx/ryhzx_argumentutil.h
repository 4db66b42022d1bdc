#ifndef INCLUDED_RYHZX_ARGUMENTUTIL
#define INCLUDED_RYHZX_ARGUMENTUTIL

// Typed access to the arguments of a worksheet function.  Each accessor
// reads argument `index` as one kind: when the argument exists and has that
// kind its payload goes to the out-variable and the result is true;
// otherwise `*result` becomes an error value (raised with the runtime's
// error allocator, naming the function and holding copies of all the
// arguments) and the result is false, the out-variable unchanged.  There is
// no conversion between kinds: a number is never read as a logical.
//
// The two errors, with details on (off: no text is built):
//   "Attempting to access argument with index 2 when only 2 arguments were
//    provided"
//   "Argument 0 is not the expected type. Expected double, but got: bool"
//
// Requires: `arguments` holds `count` values; `runtime` may be null (the
// default allocator then).  Thread safety: as the values.
//
//   double x;
//   if (!ryhzx::ArgumentUtil::getNumber(&x, result, 0, name, details,
//                                       args, count, runtime)) {
//       return -1;
//   }

#include <ryhzx_value.h>

#include <memory>

namespace kemt {
class Date;
class Datetime;
class DatetimeInterval;
}
namespace ryhzx {
class Runtime;
}

namespace ryhzx {

class Range;
class string;

struct ArgumentUtil {
    static bool getNumber(double          *out,
                          Value           *result,
                          unsigned         index,
                          const char      *name,
                          bool             details,
                          const Value     *arguments,
                          unsigned         count,
                          ryhzx::Runtime *runtime);

    // Shares the argument's text.
    static bool getText(string          *out,
                        Value           *result,
                        unsigned         index,
                        const char      *name,
                        bool             details,
                        const Value     *arguments,
                        unsigned         count,
                        ryhzx::Runtime *runtime);

    static bool getLogical(bool            *out,
                           Value           *result,
                           unsigned         index,
                           const char      *name,
                           bool             details,
                           const Value     *arguments,
                           unsigned         count,
                           ryhzx::Runtime *runtime);

    static bool getInterval(kemt::DatetimeInterval *out,
                            Value                  *result,
                            unsigned                index,
                            const char             *name,
                            bool                    details,
                            const Value            *arguments,
                            unsigned                count,
                            ryhzx::Runtime         *runtime);

    // Shares the argument's vector.
    static bool getSequence(std::shared_ptr<const ValueVector> *out,
                            Value                              *result,
                            unsigned                            index,
                            const char                         *name,
                            bool                                details,
                            const Value                        *arguments,
                            unsigned                            count,
                            ryhzx::Runtime                     *runtime);

    // Shares the argument's range.
    static bool getRange(std::shared_ptr<Range> *out,
                         Value                  *result,
                         unsigned                index,
                         const char             *name,
                         bool                    details,
                         const Value            *arguments,
                         unsigned                count,
                         ryhzx::Runtime         *runtime);

    static bool getDatetime(kemt::Datetime  *out,
                            Value           *result,
                            unsigned         index,
                            const char      *name,
                            bool             details,
                            const Value     *arguments,
                            unsigned         count,
                            ryhzx::Runtime *runtime);

    static bool getDate(kemt::Date      *out,
                        Value           *result,
                        unsigned         index,
                        const char      *name,
                        bool             details,
                        const Value     *arguments,
                        unsigned         count,
                        ryhzx::Runtime *runtime);

    static bool getPrimitive(Prim            *out,
                             Value           *result,
                             unsigned         index,
                             const char      *name,
                             bool             details,
                             const Value     *arguments,
                             unsigned         count,
                             ryhzx::Runtime *runtime);

    // The name that the type error gives kind `kind`: "double", "bool",
    // "ryhzx::nil_t", "kemt::DatetimeInterval" ... (one fixed name per
    // kind); "ryhzx::nil_t" for any other number.
    static const char *typeName(unsigned kind);
};

}  // namespace ryhzx

#endif
