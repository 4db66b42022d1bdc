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

#include <zuku_adaptedvaluelist.h>
#include <zuku_datumutil.h>

#include <zukp_scriptobject.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_resultutil.h>
#include <zukt_scriptvalue.h>

#include <meft_usertypenamer.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kyrma {
class Allocator;
}
namespace meft {
class ObjectPath;
}

namespace zuku {

// The wrapping of a native result type that the typed invokers do not know
// themselves (see "Result wrapping" below): an adapter whose natives
// return such a type specializes it, declaring
//   static kemd::Datum wrap(zukt::CallContext *context, const TYPE &value);
// which returns the script value (nil when `context` holds an error), made
// with the context's allocator.  A type without one does not compile.
template <class TYPE>
struct ResultConverter {
    static_assert(sizeof(TYPE) == 0, "no result wrapping for this native result type");
};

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

    // ---- Typed invokers (zuku_adaptedvaluelist.h has the list rules)
    //
    // Result wrapping, by the native result type R ("pending" meaning
    // that the call context holds an error after the call):
    // - void: nil;  bool, int: the BOOLEAN or INTEGER, nil when pending;
    // - double: the DOUBLE (every NaN as the one NaN form), nil when
    //   pending;
    // - `const kemd::Datum &`: nil when pending, else a deep clone in the
    //   context's allocator;
    // - `kemd::Datum`: the datum itself;
    // - `zukp::ScriptObject *`: a script object datum, nil for a null
    //   pointer or when pending;
    // - `kyrma::ManagedPtr<zukp::ScriptObject>`: the same for the held
    //   object; the pointer goes when the invoker returns (the engine keeps
    //   the object while it converts the result).
    // With a result slot (first parameter `kemd::ManagedDatum *`, a local
    // nil datum over the context's allocator) the invoker then checks: an
    // ERROR value moves into the context (nil returned); else an ERROR in
    // the slot does; a `kemd::Datum` returned by value that is the slot's
    // own value is released from the slot (it stays valid with any
    // allocator).  The slot goes when the invoker returns, so an error
    // left there reaches the script only through the call context.  A
    // `kemd::Datum` returned with an ERROR also moves into the context
    // without a slot.

    // The script-callable body of `callable` (a function pointer or a
    // function object with one call operator): converts the arguments,
    // calls it, wraps its result.  A conversion failure becomes the call's
    // error (`setConversionError`) and nil, and the callable is not
    // called.  Other exceptions (a function object without a target, say)
    // propagate.
    template <class CALLABLE>
    static kemd::Datum invokeFunction(CALLABLE            &&callable,
                                      zukt::CallContext    *context,
                                      const zukt::CallArgs &arguments);

    // The same for the member function `member` bound to `object`.
    template <class MEMBER, class OBJECT>
    static kemd::Datum invokeFunction(MEMBER                member,
                                      OBJECT               *object,
                                      zukt::CallContext    *context,
                                      const zukt::CallArgs &arguments);

    // Calls `callable` with the elements of `list` and wraps the result
    // (no result-slot checks).
    template <class CALLABLE, class LIST>
    static kemd::Datum invokeAndWrap(CALLABLE         &&callable,
                                     zukt::CallContext *context,
                                     LIST              &list);

    // Calls `member` on `object` with the elements of `list` and wraps the
    // result (no result-slot checks: the method invoker makes them).
    template <class MEMBER, class OBJECT, class LIST>
    static kemd::Datum invokeMember(MEMBER             member,
                                    OBJECT            *object,
                                    zukt::CallContext *context,
                                    LIST              &list);

    // The whole path of a bound method call: `resolveThis(context,
    // thisObject)` gives the native object (as `invokeMethod`), the list of
    // `member`'s parameters is built (the result slot injected when it
    // takes one), `invokeMember` runs, and the result-slot checks follow.
    template <class RESOLVER, class MEMBER>
    static kemd::Datum invokeMethodMember(
                                    RESOLVER            &&resolveThis,
                                    std::string_view      expectedTypeName,
                                    MEMBER                member,
                                    zukp::ScriptObject   *thisObject,
                                    zukt::CallContext    *context,
                                    const zukt::CallArgs &arguments);

    // The wrapping of a result of type RESULT that `call()` returns.
    template <class RESULT, class CALL>
    static kemd::Datum callAndWrap(zukt::CallContext *context, CALL &&call);

    // The result-slot checks of a value wrapped from a RESULT (`slot` null
    // when the callable takes none).
    template <class RESULT>
    static kemd::Datum checkResult(zukt::CallContext  *context,
                                   kemd::ManagedDatum *slot,
                                   const kemd::Datum  &value);

    // The failing end of `checkResult`: the error of `value` when it is
    // one, else that of `slot`, stored in `context`; nil.
    static kemd::Datum failedResult(zukt::CallContext        *context,
                                    const kemd::ManagedDatum *slot,
                                    const kemd::Datum        &value);

    // ---- Calling script functions

    // Calls `function` with `numArguments` datums at `arguments` and no
    // explicit 'this'.  With a `context`: returns the call's result (nil,
    // with the script's error stored in `context`, when it threw).  Without
    // one: the call runs with a context over `allocator` that is not looked
    // at afterwards; an ERROR datum the function returns is logged; nil is
    // returned in every case.  Never throws for a script exception.
    // Inline: a notification per change (a trigger's callback) comes
    // here; the log record is made out of line.
    static kemd::Datum callFunction(zukp::ScriptObject *function,
                                    int                 numArguments,
                                    zukt::CallContext  *context,
                                    const kemd::Datum  *arguments,
                                    kyrma::Allocator   *allocator)
    {
        const zukt::CallArgs callArguments(arguments, numArguments);
        if (context) {
            return function->call(nullptr, context, callArguments);
        }
        zukt::CallContext local(allocator);
        const kemd::Datum result = function->call(nullptr, &local, callArguments);
        // Notifications mostly return nil: one compare passes it by before
        // the full type decode.
        if (result.word() != kemd::Datum::createNull().word()) {
            logErrorResult(result);
        }
        return kemd::Datum::createNull();
    }

    // Logs the message of `result` when it is an ERROR datum (the result
    // of a call without a context).  By value: the datum's two words come
    // in registers, so that a caller keeps the result in memory for none
    // of its calls.
    static void logErrorResult(kemd::Datum result);

    // Calls `function` with exactly one argument (`argument` as a script
    // object datum, null for a null pointer; a datum passed on unchanged,
    // not cloned) and no call context, for notifications: an ERROR datum
    // the function returns is logged, and nil is returned whatever the
    // function returned.
    static kemd::Datum callWithArgument(zukp::ScriptObject *function,
                                        zukp::ScriptObject *argument);
    static kemd::Datum callWithArgument(zukp::ScriptObject *function,
                                        const kemd::Datum  &argument);

    // The same with a call context of its own: `*result` receives the
    // script's error (an ERROR datum) when the call failed, else a copy of
    // the returned value made with the result's allocator, and that datum
    // is returned (it points into nothing of the call).
    static kemd::Datum callWithArgument(zukp::ScriptObject *function,
                                        const kemd::Datum  &argument,
                                        kemd::ManagedDatum *result);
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

// ---- typed invokers

template <class RESULT, class CALL>
kemd::Datum CallUtil::callAndWrap(zukt::CallContext *context, CALL &&call)
{
    typedef kyrma::ManagedPtr<zukp::ScriptObject> OwnedObject;
    if constexpr (std::is_void_v<RESULT>) {
        call();
        return kemd::Datum::createNull();
    }
    else if constexpr (std::is_same_v<RESULT, bool>) {
        const bool value = call();
        return context->hasError() ? kemd::Datum::createNull()
                                   : kemd::Datum::createBoolean(value);
    }
    else if constexpr (std::is_same_v<RESULT, int>) {
        const int value = call();
        return context->hasError() ? kemd::Datum::createNull()
                                   : kemd::Datum::createInteger(value);
    }
    else if constexpr (std::is_same_v<RESULT, double>) {
        const double value = call();
        return context->hasError() ? kemd::Datum::createNull()
                                   : kemd::Datum::createDouble(value);
    }
    else if constexpr (std::is_same_v<RESULT, const kemd::Datum &>) {
        const kemd::Datum &value = call();
        return context->hasError()
                   ? kemd::Datum::createNull()
                   : kemd::Datum::clone(value, context->allocator());
    }
    else if constexpr (std::is_same_v<RESULT, kemd::Datum>) {
        return call();
    }
    else if constexpr (std::is_same_v<RESULT, zukp::ScriptObject *>) {
        zukp::ScriptObject *object = call();
        return !object || context->hasError()
                   ? kemd::Datum::createNull()
                   : DatumUtil::createScriptObject(object);
    }
    else if constexpr (std::is_same_v<RESULT, OwnedObject>) {
        OwnedObject object = call();
        return !object || context->hasError()
                   ? kemd::Datum::createNull()
                   : DatumUtil::createScriptObject(object.get());
    }
    else {
        return ResultConverter<std::remove_cvref_t<RESULT>>::wrap(context, call());
    }
}

template <class RESULT>
kemd::Datum CallUtil::checkResult(zukt::CallContext  *context,
                                  kemd::ManagedDatum *slot,
                                  const kemd::Datum  &value)
{
    // The errors out of line: every bound call's result passes here.
    if (value.type() == kemd::Datum::e_ERROR
        || (slot && slot->datum().type() == kemd::Datum::e_ERROR)) {
        return failedResult(context, slot, value);
    }
    if constexpr (std::is_same_v<RESULT, kemd::Datum>) {
        if (slot && slot->datum().word() == value.word()
            && slot->datum().pointer() == value.pointer()) {
            slot->release();  // the caller's now
        }
    }
    return value;
}

template <class CALLABLE, class LIST>
kemd::Datum CallUtil::invokeAndWrap(CALLABLE         &&callable,
                                    zukt::CallContext *context,
                                    LIST              &list)
{
    typedef typename CallUtil_Signature<std::decay_t<CALLABLE>>::Result
        Result;
    return callAndWrap<Result>(context, [&]() -> Result {
        return list.apply(std::forward<CALLABLE>(callable));
    });
}

template <class MEMBER, class OBJECT, class LIST>
kemd::Datum CallUtil::invokeMember(MEMBER             member,
                                   OBJECT            *object,
                                   zukt::CallContext *context,
                                   LIST              &list)
{
    typedef typename CallUtil_Signature<MEMBER>::Result Result;
    return callAndWrap<Result>(context, [&]() -> Result {
        return list.apply([&](auto &&...elements) -> Result {
            return (object->*member)(
                std::forward<decltype(elements)>(elements)...);
        });
    });
}

template <class CALLABLE>
kemd::Datum CallUtil::invokeFunction(CALLABLE            &&callable,
                                     zukt::CallContext    *context,
                                     const zukt::CallArgs &arguments)
{
    typedef CallUtil_Signature<std::decay_t<CALLABLE>> Signature;
    typedef AdaptedValueList<typename Signature::Parameters> List;
    kemd::ManagedDatum result(context->allocator());
    kemd::ManagedDatum *slot = nullptr;
    if constexpr (std::is_same_v<typename List::Injected,
                                 kemd::ManagedDatum *>) {
        slot = &result;
    }
    try {
        typename List::Injected injected{};
        if constexpr (std::is_same_v<typename List::Injected,
                                     kemd::ManagedDatum *>) {
            injected = slot;
        }
        else if constexpr (std::is_same_v<typename List::Injected,
                                          zukt::CallContext *>) {
            injected = context;
        }
        List        list(injected, arguments.data(), arguments.count(),
                         context->allocator());
        kemd::Datum value =
            invokeAndWrap(std::forward<CALLABLE>(callable), context, list);
        return checkResult<typename Signature::Result>(context, slot, value);
    }
    catch (const zukt::ConversionException &exception) {
        setConversionError(context, exception);
        return kemd::Datum::createNull();
    }
}

template <class MEMBER, class OBJECT>
kemd::Datum CallUtil::invokeFunction(MEMBER                member,
                                     OBJECT               *object,
                                     zukt::CallContext    *context,
                                     const zukt::CallArgs &arguments)
{
    return invokeMethodMember(
        [object](zukt::CallContext *, zukp::ScriptObject *) {
            return object;
        },
        std::string_view(), member, nullptr, context, arguments);
}

template <class RESOLVER, class MEMBER>
kemd::Datum CallUtil::invokeMethodMember(
                                    RESOLVER            &&resolveThis,
                                    std::string_view      expectedTypeName,
                                    MEMBER                member,
                                    zukp::ScriptObject   *thisObject,
                                    zukt::CallContext    *context,
                                    const zukt::CallArgs &arguments)
{
    typedef CallUtil_Signature<MEMBER>                       Signature;
    typedef AdaptedValueList<typename Signature::Parameters> List;
    return invokeMethod(
        std::forward<RESOLVER>(resolveThis), expectedTypeName, thisObject,
        context, arguments,
        [member](auto *native, zukt::CallContext *callContext,
                 const zukt::CallArgs &callArguments) {
            kemd::ManagedDatum  result(callContext->allocator());
            kemd::ManagedDatum *slot = nullptr;
            typename List::Injected injected{};
            if constexpr (std::is_same_v<typename List::Injected,
                                         kemd::ManagedDatum *>) {
                slot     = &result;
                injected = slot;
            }
            else if constexpr (std::is_same_v<typename List::Injected,
                                              zukt::CallContext *>) {
                injected = callContext;
            }
            List list(injected, callArguments.data(), callArguments.count(),
                      callContext->allocator());
            kemd::Datum value =
                invokeMember(member, native, callContext, list);
            return checkResult<typename Signature::Result>(callContext, slot,
                                                           value);
        });
}

}  // namespace zuku

#endif
