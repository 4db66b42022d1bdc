/*
 * Implements the plain form of each operation by running the call-context form and leaving its
 * outcome in the caller's holder. Each body gives ForwardingUtil::callWithContext the object, the
 * operation's name, the holder and a lambda; the CallContext argument inside the lambda is what
 * makes overload resolution pick the other form. An override in a derived class is reached by
 * virtual dispatch from there. The lambdas capture by reference, so they must not be kept beyond
 * the call.
 */
#include <zukp_scriptobjectnew.h>

#include <zukp_forwardingutil.h>

#include <zukt_callargs.h>

namespace zukp {

ScriptObjectNew::~ScriptObjectNew() = default;

const kemd::Datum &ScriptObjectNew::call(ScriptObject       *thisObject,
                                         const kemd::Datum  *arguments,
                                         int                 numArguments,
                                         kemd::ManagedDatum *result)
{
    return ForwardingUtil::callWithContext(
        static_cast<ScriptObject *>(this), "zukp::ScriptObject::call", result,
        [&](zukt::CallContext *context) {
            // `thisObject` is the receiver given by the caller and need not be this object. The
            // pointer and count are joined into one CallArgs view over the caller's array.
            return call(thisObject, context,
                        zukt::CallArgs(arguments, numArguments));
        });
}

const kemd::Datum &ScriptObjectNew::setElement(int                 index,
                                               const kemd::Datum  &value,
                                               kemd::ManagedDatum *result)
{
    return ForwardingUtil::callWithContext(
        static_cast<ScriptObject *>(this), "zukp::ScriptObject::setElement",
        result, [&](zukt::CallContext *context) {
            // The index goes on unchecked; what a negative or too large one means is up to the
            // override.
            return setElement(context, index, value);
        });
}

const kemd::Datum &ScriptObjectNew::setField(std::string_view    name,
                                             const kemd::Datum  &value,
                                             kemd::ManagedDatum *result)
{
    return ForwardingUtil::callWithContext(
        static_cast<ScriptObject *>(this), "zukp::ScriptObject::setField",
        result, [&](zukt::CallContext *context) {
            return setField(context, name, value);
        });
}

const kemd::Datum &ScriptObjectNew::getField(std::string_view    name,
                                             kemd::ManagedDatum *result)
{
    // The name string shows up in the error text when neither form is overridden, as in
    // "zukp::ScriptObject::getField is implemented in neither form", so it has to match the
    // operation.
    return ForwardingUtil::callWithContext(
        static_cast<ScriptObject *>(this), "zukp::ScriptObject::getField",
        result,
        [&](zukt::CallContext *context) { return getField(context, name); });
}

const kemd::Datum &ScriptObjectNew::getElement(int                 index,
                                               kemd::ManagedDatum *result)
{
    return ForwardingUtil::callWithContext(
        static_cast<ScriptObject *>(this), "zukp::ScriptObject::getElement",
        result,
        [&](zukt::CallContext *context) { return getElement(context, index); });
}

const kemd::Datum &ScriptObjectNew::hasField(std::string_view    name,
                                             kemd::ManagedDatum *result)
{
    return ForwardingUtil::callWithContext(
        static_cast<ScriptObject *>(this), "zukp::ScriptObject::hasField",
        result,
        [&](zukt::CallContext *context) { return hasField(context, name); });
}

const kemd::Datum &ScriptObjectNew::fieldNames(
                                 std::pmr::vector<std::pmr::string> *names,
                                 kemd::ManagedDatum                 *result)
{
    return ForwardingUtil::callWithContext(
        static_cast<ScriptObject *>(this), "zukp::ScriptObject::fieldNames",
        result,
        [&](zukt::CallContext *context) { fieldNames(context, names); });
}

const kemd::Datum &ScriptObjectNew::numberOfElements(
                                                   kemd::ManagedDatum *result)
{
    return ForwardingUtil::callWithContext(
        static_cast<ScriptObject *>(this),
        "zukp::ScriptObject::numberOfElements", result,
        [&](zukt::CallContext *context) { return numberOfElements(context); });
}

}  // namespace zukp
