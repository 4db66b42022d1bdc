#ifndef INCLUDED_ZUKU_CALLUTIL
#define INCLUDED_ZUKU_CALLUTIL

// What native code does around a bound call: store its errors (in the call
// context, or in a `kemd::ManagedDatum` result for functions of the
// result-out-parameter shape) with the binding layer's texts, run the
// generic steps of an invocation (turning a `zukt::ConversionException`
// into the call's error, resolving 'this'), move outcomes between a context
// and a result, and call a script function from native code.
//
// The path of one bound method call (the typed invokers follow it):
// 1. the engine calls the method's native function with 'this', a fresh
//    call context over a stack arena and the arguments;
// 2. the class's 'this' resolver gives the native object, or null (having
//    stored DISPOSED_OBJECT for a disposed adapted object);
// 3. null without an error: the bad-'this' error; the call ends with nil;
// 4. the arguments convert (a failure throws `zukt::ConversionException`
//    naming the argument's path), the member runs, its result is wrapped
//    (an error left in a result holder moves into the context);
// 5. a `zukt::ConversionException` becomes the call's error
//    (`setConversionError`) and the result nil.
// `invokeMethod` runs steps 2, 3 and 5 around the caller's steps 4.
// Only `zukt::ConversionException` is caught; other exceptions propagate.
//
// Messages built from pieces are composed in streams over stack arenas
// (call-context forms) or the default allocator (result forms), then
// copied into the error's own allocator.  An empty message gives the
// code-only error form.  Log category "ZUKU.CALLUTIL".
//
// Thread safety: the script thread (as contexts and script objects).
//
//   kemd::Datum Window::move(zukp::ScriptObject *self, zukt::CallContext *c,
//                            const zukt::CallArgs &args)
//   {   return zuku::CallUtil::invokeMethod(&resolve, "vusa::Window", self, c, args, body);   }

#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_resultutil.h>
#include <zukt_scriptvalue.h>

#include <meft_usertypenamer.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>

namespace kyrma {
class Allocator;
}
namespace meft {
class ObjectPath;
}
namespace zukp {
class ScriptObject;
}

namespace zuku {

struct CallUtil {
    // ---- Naming script values

    // The default type-name function of type errors: replaces `*name` with
    // "undefined" for undefined; for a script object by its kind:
    // "aggregate", "array", "function", empty for another kind; "unknown"
    // for any other user-defined value.
    static void scriptTypeName(std::pmr::string *name, const kemd::Datum &value)
    {
        zukt::ScriptValue::typeName(name, value);
    }

    // ---- Errors stored in a call context

    // The conversion failure's code; its message, then " from " and the
    // printed path when it has one.
    static void setConversionError(zukt::CallContext                *context,
                                   const zukt::ConversionException &exception);

    // UNEXPECTED_TYPE: 'this' is not an object of the native class named
    // `expectedTypeName`: "Type Error: expected '<expectedTypeName>', but
    // received 'bad 'this' argument' from thisArgument".
    static void setBadThisError(zukt::CallContext *context,
                                std::string_view   expectedTypeName);

    // ---- Errors stored in a result (its previous value is destroyed; the
    // error is made with the result's allocator)

    // UNSPECIFIED_ERROR with `message`.
    static void setUnspecifiedError(kemd::ManagedDatum *result,
                                    std::string_view    message);

    // UNEXPECTED_TYPE with the datum conversions' type-error text (a
    // USERDEFINED value named by `typeName`, or by its datum type when that
    // is empty); `value` may be the result's own value.
    static void setTypeError(kemd::ManagedDatum        *result,
                             std::string_view           expected,
                             const kemd::Datum         &value,
                             const meft::ObjectPath    *path     = nullptr,
                             const meft::UserTypeNamer &typeName = nullptr);

    // WRONG_OBJECT_TYPE: Type "<typeName>" does not support this operation.
    static void setUnsupportedOperationError(kemd::ManagedDatum *result,
                                             std::string_view    typeName);

    // INVALID_ARG_COUNT: "Function expecting <expected> arguments called
    // with <given>." (numbers in decimal).
    static void setArgumentCountError(kemd::ManagedDatum *result,
                                      int                 given,
                                      int                 expected);

    // DISPOSED_OBJECT: "The object has already been garbage collected."
    static void setDisposedErrorDatum(kemd::ManagedDatum *result);

    // The conversion failure's code and text (as `setConversionError`).
    static void setConversionErrorDatum(
                                   kemd::ManagedDatum              *result,
                                   const zukt::ConversionException &exception);

    // ---- Errors as {code, message} values, the message allocated from
    // `allocator` (null: the default) and valid as long as its memory

    // UNEXPECTED_TYPE with the type-error text.
    static kemd::DatumError typeErrorValue(
                                   kyrma::Allocator          *allocator,
                                   std::string_view           expected,
                                   const kemd::Datum         &value,
                                   const meft::ObjectPath    *path     = nullptr,
                                   const meft::UserTypeNamer &typeName = nullptr);

    // The conversion failure's code and text (as `setConversionError`).
    static kemd::DatumError formatConversionMessage(
                                   kyrma::Allocator                *allocator,
                                   const zukt::ConversionException &exception);

    // ---- Moving outcomes (see zukt_resultutil.h)

    // Makes `*holder` nil without destroying its value and returns
    // `value`; an ERROR `value` becomes `*context`'s pending error (code
    // only when its message is empty) and nil is returned.
    static kemd::Datum releaseResult(zukt::CallContext  *context,
                                     kemd::ManagedDatum *holder,
                                     const kemd::Datum  &value)
    {
        return zukt::ResultUtil::releaseResult(context, holder, value);
    }

    // Stores in `*result` a new ERROR datum with `context`'s pending error
    // when it has one, else a deep copy of `value` (the result's
    // allocator).
    static void takeResult(const zukt::CallContext *context,
                           const kemd::Datum       &value,
                           kemd::ManagedDatum      *result)
    {
        zukt::ResultUtil::takeResult(context, value, result);
    }

    // ---- Generic invokers

    // Returns `callable(thisObject, context, arguments)`; when it throws
    // `zukt::ConversionException`, stores that as the call's error and
    // returns nil.
    template <class CALLABLE>
    static kemd::Datum invokeRawFunction(CALLABLE            &&callable,
                                         zukp::ScriptObject   *thisObject,
                                         zukt::CallContext    *context,
                                         const zukt::CallArgs &arguments);

    // Calls `callable(arguments, &result)` with a nil result on the
    // context's allocator and returns what it returns.  An ERROR left in
    // the result, or a `zukt::ConversionException` thrown (stored in the
    // result first), becomes the call's error.  The result is destroyed
    // afterwards, except a value the callable returned as its own result,
    // which is released to the caller (it lives in the context's
    // allocator).
    template <class CALLABLE>
    static kemd::Datum invokeRawWithResult(CALLABLE            &&callable,
                                           zukt::CallContext    *context,
                                           const zukt::CallArgs &arguments);

    // Steps 2, 3 and 5 of a bound method call: `resolveThis(context,
    // thisObject)` gives the native object; null means nil, with the
    // bad-'this' error for `expectedTypeName` unless an error is already
    // pending; otherwise returns `body(native, context, arguments)`, a
    // `zukt::ConversionException` it throws becoming the call's error.
    template <class RESOLVER, class BODY>
    static kemd::Datum invokeMethod(RESOLVER            &&resolveThis,
                                    std::string_view      expectedTypeName,
                                    zukp::ScriptObject   *thisObject,
                                    zukt::CallContext    *context,
                                    const zukt::CallArgs &arguments,
                                    BODY                &&body);

    // ---- Calling script functions

    // Calls `function` with `numArguments` datums at `arguments` and no
    // explicit 'this'.  With a `context`: returns the call's result (nil,
    // with the script's error stored in `context`, when it threw).  Without
    // one: the call runs with a context over `allocator` that is not looked
    // at afterwards; an ERROR datum the function returns is logged; nil is
    // returned in every case.  Never throws for a script exception.
    static kemd::Datum callFunction(zukp::ScriptObject *function,
                                    int                 numArguments,
                                    zukt::CallContext  *context,
                                    const kemd::Datum  *arguments,
                                    kyrma::Allocator   *allocator);
};

// ============================================================================
//                           template definitions
// ============================================================================

template <class CALLABLE>
kemd::Datum CallUtil::invokeRawFunction(CALLABLE            &&callable,
                                        zukp::ScriptObject   *thisObject,
                                        zukt::CallContext    *context,
                                        const zukt::CallArgs &arguments)
{
    try {
        return callable(thisObject, context, arguments);
    }
    catch (const zukt::ConversionException &exception) {
        setConversionError(context, exception);
        return kemd::Datum::createNull();
    }
}

template <class CALLABLE>
kemd::Datum CallUtil::invokeRawWithResult(CALLABLE            &&callable,
                                          zukt::CallContext    *context,
                                          const zukt::CallArgs &arguments)
{
    kemd::ManagedDatum result(context->allocator());
    kemd::Datum        value = kemd::Datum::createNull();
    try {
        value = callable(arguments, &result);
    }
    catch (const zukt::ConversionException &exception) {
        setConversionErrorDatum(&result, exception);
    }
    const kemd::Datum &held = result.datum();
    if (held.type() == kemd::Datum::e_ERROR) {
        context->copyError(held.theError());
    }
    else if (held.word() == value.word() && held.pointer() == value.pointer()) {
        result.release();  // the caller's now
    }
    return value;
}

template <class RESOLVER, class BODY>
kemd::Datum CallUtil::invokeMethod(RESOLVER            &&resolveThis,
                                   std::string_view      expectedTypeName,
                                   zukp::ScriptObject   *thisObject,
                                   zukt::CallContext    *context,
                                   const zukt::CallArgs &arguments,
                                   BODY                &&body)
{
    auto *native = resolveThis(context, thisObject);
    if (!native) {
        if (!context->hasError()) {
            setBadThisError(context, expectedTypeName);
        }
        return kemd::Datum::createNull();
    }
    try {
        return body(native, context, arguments);
    }
    catch (const zukt::ConversionException &exception) {
        setConversionError(context, exception);
        return kemd::Datum::createNull();
    }
}

}  // namespace zuku

#endif
