/*
 * Gives script objects their default behaviour and hooks them into two lower layers. The
 * call-context forms pass through the forwarding utility to the plain form of the same operation,
 * while the default visits are built from the plain reads. Before main, two static objects
 * register a kind function and a table of accessors, through which those layers reach script
 * objects as untyped pointers.
 */
#include <zukp_scriptobject.h>

#include <zukp_forwardingutil.h>

#include <zukt_callargs.h>
#include <zukt_scriptvalue.h>

#include <meft_datumconversionutil.h>
#include <meft_fieldvisitor.h>

#include <kemd_manageddatum.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace zukp {
namespace {

// Lets the binding layer's lowest level name a script object by its kind
// in type errors (zukt_scriptvalue.h).  Registered by this file's static
// initialisation, which every program holding a script object runs.
int kindOf(const void *scriptObject)
{
    // The cast from void does no adjustment, so the pointer must have been made from a
    // ScriptObject pointer, not from a derived class whose base lies at another offset.
    return static_cast<const ScriptObject *>(scriptObject)->kind();
}

const struct KindFunctionRegistration {
    KindFunctionRegistration()
    {
        zukt::ScriptValue::setScriptObjectKindFunction(&kindOf);
    }
} s_kindFunctionRegistration;

// Lets the generated-value converter read script objects
// (meft_datumconversionutil.h) through their plain forms.
ScriptObject *objectOf(void *object)
{
    return static_cast<ScriptObject *>(object);
}

// The entries are matched by position, so their order must follow the members of
// ScriptObjectAccess. Those that take a holder drop the returned reference, since the result or
// error is already in the holder.
const meft::DatumConversionUtil::ScriptObjectAccess s_access = {
    [](void *object, std::pmr::vector<std::pmr::string> *names,
       kemd::ManagedDatum *holder) { objectOf(object)->fieldNames(names, holder); },
    [](void *object, std::string_view name, kemd::ManagedDatum *holder) {
        objectOf(object)->getField(name, holder);
    },
    [](void *object, kemd::ManagedDatum *holder) {
        objectOf(object)->numberOfElements(holder);
    },
    [](void *object, int index, kemd::ManagedDatum *holder) {
        objectOf(object)->getElement(index, holder);
    },
    [](void *object) { return objectOf(object)->kind(); },
    [](void *object, meft::FieldVisitor *visitor, kemd::ManagedDatum *holder) {
        objectOf(object)->visitFields(visitor, holder);
    },
    [](void *object, meft::ElementVisitor *visitor, kemd::ManagedDatum *holder) {
        objectOf(object)->visitElements(visitor, holder);
    }};

const struct ScriptObjectAccessRegistration {
    ScriptObjectAccessRegistration()
    {
        // Passes the table's address; the table has static storage and is defined above this
        // object, so it is ready when the constructor runs.
        meft::DatumConversionUtil::setScriptObjectAccess(&s_access);
    }
} s_scriptObjectAccessRegistration;

}  // namespace

ScriptObject::~ScriptObject() = default;

kemd::Datum ScriptObject::call(ScriptObject         *thisObject,
                               zukt::CallContext    *context,
                               const zukt::CallArgs &arguments)
{
    // The holder parameter makes the inner call pick the plain overload. The other forwarding
    // forms below follow the same pattern, each with its own operation text.
    return ForwardingUtil::callPlain(
        this, "zukp::ScriptObject::call", context,
        [&](kemd::ManagedDatum *holder) -> const kemd::Datum & {
            return call(thisObject, arguments.data(), arguments.count(),
                        holder);
        });
}

kemd::Datum ScriptObject::setElement(zukt::CallContext *context,
                                     int                index,
                                     const kemd::Datum &value)
{
    return ForwardingUtil::callPlain(
        this, "zukp::ScriptObject::setElement", context,
        [&](kemd::ManagedDatum *holder) -> const kemd::Datum & {
            return setElement(index, value, holder);
        });
}

kemd::Datum ScriptObject::setField(zukt::CallContext *context,
                                   std::string_view   name,
                                   const kemd::Datum &value)
{
    return ForwardingUtil::callPlain(
        this, "zukp::ScriptObject::setField", context,
        [&](kemd::ManagedDatum *holder) -> const kemd::Datum & {
            return setField(name, value, holder);
        });
}

kemd::Datum ScriptObject::getField(zukt::CallContext *context,
                                   std::string_view   name)
{
    return ForwardingUtil::callPlain(
        this, "zukp::ScriptObject::getField", context,
        [&](kemd::ManagedDatum *holder) -> const kemd::Datum & {
            return getField(name, holder);
        });
}

kemd::Datum ScriptObject::getElement(zukt::CallContext *context, int index)
{
    return ForwardingUtil::callPlain(
        this, "zukp::ScriptObject::getElement", context,
        [&](kemd::ManagedDatum *holder) -> const kemd::Datum & {
            return getElement(index, holder);
        });
}

kemd::Datum ScriptObject::hasField(zukt::CallContext *context,
                                   std::string_view   name)
{
    return ForwardingUtil::callPlain(
        this, "zukp::ScriptObject::hasField", context,
        [&](kemd::ManagedDatum *holder) -> const kemd::Datum & {
            return hasField(name, holder);
        });
}

bool ScriptObject::fieldNames(zukt::CallContext                  *context,
                              std::pmr::vector<std::pmr::string> *names)
{
    // False exactly when the plain form left an error (or neither form
    // exists).
    bool failed = true;
    // The returned datum is dropped because this form reports only success or failure; the lambda
    // notes the outcome while the holder's value is at hand. If the lambda never runs, the initial
    // true stands and the result is false.
    ForwardingUtil::callPlain(
        this, "zukp::ScriptObject::fieldNames", context,
        [&](kemd::ManagedDatum *holder) -> const kemd::Datum & {
            const kemd::Datum &value = fieldNames(names, holder);
            failed = value.type() == kemd::Datum::e_ERROR;
            return value;
        });
    return !failed;
}

kemd::Datum ScriptObject::numberOfElements(zukt::CallContext *context)
{
    return ForwardingUtil::callPlain(
        this, "zukp::ScriptObject::numberOfElements", context,
        [&](kemd::ManagedDatum *holder) -> const kemd::Datum & {
            return numberOfElements(holder);
        });
}

}  // namespace zukp

namespace zukp {

// Lists the names first, then reads the fields one at a time, so a field's getter may run between
// two visits.
const kemd::Datum &ScriptObject::visitFields(meft::FieldVisitor *visitor,
                                             kemd::ManagedDatum *result)
{
    std::pmr::vector<std::pmr::string> names(result->allocator());
    if (fieldNames(&names, result).type() == kemd::Datum::e_ERROR) {
        return result->datum();
    }
    // Announced before the first visit, and also when there are no fields.
    visitor->expect(int(names.size()));
    // Field values get a holder of their own, apart from the caller's, which receives just the
    // final outcome.
    kemd::ManagedDatum value(result->allocator());
    for (const std::pmr::string &name : names) {
        if (getField(name, &value).type() == kemd::Datum::e_ERROR) {
            // The error is copied into the caller's holder because the local one is destroyed on
            // return.
            result->assign(value.datum());
            return result->datum();
        }
        // A visitor that stops early is not a failure: the walk ends and the result is still nil.
        if (!visitor->visit(name, value.datum())) {
            break;
        }
        value.clear();
    }
    result->clear();
    return result->datum();
}

int ScriptObject::readNumbers(kemd::Datum *, int, int *)
{
    // Tells the caller that nothing was read and that length was not written, so it must fall back
    // to the ordinary reads.
    return -1;
}

// Reads the length once and then the elements by index. With length 3 and a failing element 1, the
// visitor is told 3 and gets element 0, the error is returned, and element 2 is never read.
const kemd::Datum &ScriptObject::visitElements(meft::ElementVisitor *visitor,
                                               kemd::ManagedDatum   *result)
{
    if (numberOfElements(result).type() == kemd::Datum::e_ERROR) {
        return result->datum();
    }
    const kemd::Datum &count  = result->datum();
    // Copied out as an int because the reference points into the holder that is cleared next. A
    // count that is not an integer is taken as an empty array.
    const int          length = count.type() == kemd::Datum::e_INTEGER
                                    ? count.theInteger()
                                    : 0;
    result->clear();
    // A negative length is announced as 0, and the loop below then makes no pass.
    visitor->expect(length < 0 ? 0 : length);
    kemd::ManagedDatum value(result->allocator());
    for (int i = 0; i < length; ++i) {
        if (getElement(i, &value).type() == kemd::Datum::e_ERROR) {
            result->assign(value.datum());
            return result->datum();
        }
        if (!visitor->visit(i, value.datum())) {
            break;
        }
        value.clear();
    }
    // Still the nil left by the clear above, since the loop writes to this holder only on an
    // error.
    return result->datum();
}

}  // namespace zukp
