/*
 * Reads one argument of a primitive's call as a given kind, or leaves an error in the result slot.
 * Each public getter passes a kind and an accessor to the template `get`, which checks the index,
 * then the kind, and only then writes `*out`. Failures go through `raiseArgumentError`. False
 * means that the error is already in `*result` and `*out` is untouched, so a caller can simply
 * return its failure code.
 */
#include <ryhzx_argumentutil.h>

#include <ryhzx_error.h>
#include <ryhzx_handlerutil.h>
#include <ryhzx_range.h>
#include <ryhzx_string.h>

#include <ryhzx_runtime.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>

#include <cstdio>

namespace ryhzx {
namespace {

// Calls without a runtime are accepted; the null is then handed on to `ErrorUtil::raise` as the
// allocator.
kyrma::Allocator *errorAllocator(ryhzx::Runtime *runtime)
{
    return runtime ? runtime->errorAllocator() : nullptr;
}

// Raises `message` for the call, only when it has details (the message is
// formatted by `format` into a buffer only then).
template <class Format>
void raiseArgumentError(RYHZX_CALL_PARAMETERS, Format &&format)
{
    // A stack buffer, so formatting needs no allocation. The longest type mismatch, with two
    // different names of 41 and 39 characters and a ten-digit index, takes 146 characters and
    // fits; a longer type name added later could be cut short. Without details the length stays 0
    // and the buffer is never read.
    char buffer[160];
    int  length = 0;
    if (details) {
        length = format(buffer, sizeof buffer);
        // `snprintf` returns the length the whole text would have had, not what it stored. A
        // message of 200 characters is therefore cut to 159, the last byte being the terminator.
        if (length < 0 || std::size_t(length) >= sizeof buffer) {
            length = int(sizeof buffer) - 1;
        }
    }
    // The error is raised with or without details; without them the message is empty. A null name
    // becomes an empty one, as a text cannot be built from a null pointer.
    ErrorUtil::raise(result, errorAllocator(runtime), details, arguments,
                     count, name ? name : "",
                     std::string_view(buffer, std::size_t(length)));
}

// Reads argument `index` as `KIND` through `read`.
template <Value::Kind KIND, class T, class Read>
bool get(T               *out,
         Value           *result,
         unsigned         index,
         const char      *name,
         bool             details,
         const Value     *arguments,
         unsigned         count,
         ryhzx::Runtime *runtime,
         Read           &&read)
{
    // Has to come before `arguments[index]` is touched. Indexes start at 0, so index 2 of 2
    // arguments is already out of range, and a call with no arguments reads nothing from the
    // array.
    if (index >= count) {
        raiseArgumentError(
            result, name, details, arguments, count, runtime,
            [&](char *buffer, std::size_t size) {
                return std::snprintf(buffer, size,
                                     "Attempting to access argument with "
                                     "index %u when only %u arguments were "
                                     "provided",
                                     index, count);
            });
        return false;
    }
    const Value &argument = arguments[index];
    // The kind must match exactly and nothing is converted: a text "1" is no number, and nil does
    // not stand for 0 or an empty text.
    if (argument.kind() != KIND) {
        raiseArgumentError(
            result, name, details, arguments, count, runtime,
            [&](char *buffer, std::size_t size) {
                // The message numbers arguments from 0, so a wrong first argument is reported as
                // "Argument 0".
                return std::snprintf(buffer, size,
                                     "Argument %u is not the expected "
                                     "type. Expected %s, but got: %s",
                                     index, ArgumentUtil::typeName(KIND),
                                     ArgumentUtil::typeName(argument.kind()));
            });
        return false;
    }
    *out = read(argument);
    return true;
}

}  // namespace

// The names are indexed by the numeric kind, so their order must follow `Value::Kind`. A kind
// added in the middle needs its name at the same place, or the later kinds are misnamed. A name
// left out at the end leaves a null entry, which would reach the `%s` of the mismatch message.
const char *ArgumentUtil::typeName(unsigned kind)
{
    // Fixed names, never the platform's run-time type information.
    static const char *const k_NAMES[Value::k_NUM_KINDS] = {
        "ryhzx::nil_t",
        "double",
        "kemt::DatetimeInterval",
        "kemt::Datetime",
        "kemt::Date",
        "ryhzx::string",
        "bool",
        "void *",
        "std::shared_ptr<const ryhzx::ValueVector>",
        "ryhzx::Prim",
        "std::shared_ptr<ryhzx::ForeignFunction>",
        "std::shared_ptr<ryhzx::Range>",
        "ryhzx::Error"};
    // `kind` is unsigned, so one comparison covers every value outside the table; such a kind is
    // given the name of nil.
    return kind < Value::k_NUM_KINDS ? k_NAMES[kind] : k_NAMES[0];
}

// The accessor runs after the kind check, so it never meets a value of another kind. The same
// holds for all the getters below.
bool ArgumentUtil::getNumber(double          *out,
                             Value           *result,
                             unsigned         index,
                             const char      *name,
                             bool             details,
                             const Value     *arguments,
                             unsigned         count,
                             ryhzx::Runtime *runtime)
{
    return get<Value::e_NUMBER>(out, result, index, name, details, arguments,
                                count, runtime,
                                [](const Value &v) { return v.number(); });
}

// Only the kind is checked: an empty text is a valid argument, and a caller that needs some
// content must test for it.
bool ArgumentUtil::getText(string          *out,
                           Value           *result,
                           unsigned         index,
                           const char      *name,
                           bool             details,
                           const Value     *arguments,
                           unsigned         count,
                           ryhzx::Runtime *runtime)
{
    return get<Value::e_TEXT>(out, result, index, name, details, arguments,
                              count, runtime,
                              [](const Value &v) { return v.text(); });
}

// The return value tells whether the argument could be read, not what it holds: a false argument
// returns true with `*out` set to false. The numbers 0 and 1 are refused.
bool ArgumentUtil::getLogical(bool            *out,
                              Value           *result,
                              unsigned         index,
                              const char      *name,
                              bool             details,
                              const Value     *arguments,
                              unsigned         count,
                              ryhzx::Runtime *runtime)
{
    return get<Value::e_LOGICAL>(out, result, index, name, details, arguments,
                                 count, runtime,
                                 [](const Value &v) { return v.logical(); });
}

// A plain number is refused, not taken as a count of some unit of time.
bool ArgumentUtil::getInterval(kemt::DatetimeInterval *out,
                               Value                  *result,
                               unsigned                index,
                               const char             *name,
                               bool                    details,
                               const Value            *arguments,
                               unsigned                count,
                               ryhzx::Runtime         *runtime)
{
    return get<Value::e_INTERVAL>(out, result, index, name, details,
                                  arguments, count, runtime,
                                  [](const Value &v) { return v.interval(); });
}

// Neither the length nor the kinds of the elements are looked at, and the pointer is passed on as
// the value holds it, so those checks are left to the caller.
bool ArgumentUtil::getSequence(std::shared_ptr<const ValueVector> *out,
                               Value                              *result,
                               unsigned                            index,
                               const char                         *name,
                               bool                                details,
                               const Value                        *arguments,
                               unsigned                            count,
                               ryhzx::Runtime                     *runtime)
{
    return get<Value::e_SEQUENCE>(out, result, index, name, details,
                                  arguments, count, runtime,
                                  [](const Value &v) { return v.sequence(); });
}

// The pointer is to a non-const `Range`, so a change made through `*out` reaches the other holders
// of that range.
bool ArgumentUtil::getRange(std::shared_ptr<Range> *out,
                            Value                  *result,
                            unsigned                index,
                            const char             *name,
                            bool                    details,
                            const Value            *arguments,
                            unsigned                count,
                            ryhzx::Runtime         *runtime)
{
    return get<Value::e_RANGE>(out, result, index, name, details, arguments,
                               count, runtime,
                               [](const Value &v) { return v.range(); });
}

// A foreign function is a kind of its own and is refused here, although it too is a function.
bool ArgumentUtil::getPrimitive(Prim            *out,
                                Value           *result,
                                unsigned         index,
                                const char      *name,
                                bool             details,
                                const Value     *arguments,
                                unsigned         count,
                                ryhzx::Runtime *runtime)
{
    return get<Value::e_PRIMITIVE>(out, result, index, name, details,
                                   arguments, count, runtime,
                                   [](const Value &v) { return v.primitive(); });
}

// A date is not widened to a datetime. A caller that takes both should look at the kind first,
// because a failed getter has already written an error to `*result`.
bool ArgumentUtil::getDatetime(kemt::Datetime  *out,
                               Value           *result,
                               unsigned         index,
                               const char      *name,
                               bool             details,
                               const Value     *arguments,
                               unsigned         count,
                               ryhzx::Runtime *runtime)
{
    return get<Value::e_DATETIME>(out, result, index, name, details,
                                  arguments, count, runtime,
                                  [](const Value &v) { return v.datetime(); });
}

// The reverse holds as well: a datetime is refused and not cut down to its date part.
bool ArgumentUtil::getDate(kemt::Date      *out,
                           Value           *result,
                           unsigned         index,
                           const char      *name,
                           bool             details,
                           const Value     *arguments,
                           unsigned         count,
                           ryhzx::Runtime *runtime)
{
    return get<Value::e_DATE>(out, result, index, name, details, arguments,
                              count, runtime,
                              [](const Value &v) { return v.date(); });
}

}  // namespace ryhzx
