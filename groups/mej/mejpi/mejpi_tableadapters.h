#ifndef INCLUDED_MEJPI_TABLEADAPTERS
#define INCLUDED_MEJPI_TABLEADAPTERS

// The script side of the common table members: one call adapter per native
// member signature, and the bound functions that join an adapter, a member
// and the this-resolver of the member's class.  A call:
// 1. resolves the script 'this' to the native object (a table, or its
//    object base for "statistics", "objectType", "nodeId", "name"); none
//    fails with the bad-'this' error naming the class
//    ("Type Error: expected 'mejpi::TablePartialImp', but received 'bad
//    'this' argument' from thisArgument"), and a disposed object with
//    DISPOSED_OBJECT "The object has already been garbage collected.";
// 2. converts the script arguments in order from argument 0 (missing ones
//    read as undefined, extra ones are ignored) with the binding layer's
//    converters (int, string, bool, script object, raw datum, reader at
//    arguments[i]) on a stack list; the first failure is the call's error
//    and the member is not called;
// 3. calls the member with its leading result holder or call context, and
//    wraps its result (int, bool, a copy of a string or of a returned
//    datum, nil for none);
// 4. an error the member stored in the call context stands; else an error
//    value, or an error left in the holder, becomes the call's error.
// Only `zukt::ConversionException` is caught.
//
// Members in registration order: "statistics" (method), "objectType",
// "nodeId", "name" (read-only), "setValue", "setValueCoerced", "getValue",
// "subsetColumns", "columnName", "columnIndex", "columnExists",
// "appendObserver", "removeObserver", "appendObserverRaw",
// "removeObserverRaw", "hasContentMatch", "setErrorTransformerFunction",
// "finalizeInit" (methods), "rows", "columns", "guid", "typeName", "model"
// (read-only), "transactionActive" (read-write), "beginTransaction",
// "endTransaction", "isTransactionActive" (methods).
//
// Thread safety: the script thread.
//
//   void FilterView::blueprint(zukt::Blueprint *b)
//   {
//       mejpi::TablePartialImp::registerScriptMethods(b);
//       b->addMethod("setFilter", ...);
//       b->setName("FilterView");
//   }

#include <mejpi_tablepartialimp.h>

#include <zuku_adaptedvaluelist.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_castcache.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_nativefunction.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <string_view>
#include <type_traits>

namespace mejpi {

struct TableAdapters {
    typedef TablePartialImp::Base ObjectBase;

    // The native CLASS behind `object` (see `resolveTable`).
    template <class CLASS>
    static CLASS *resolve(zukt::CallContext  *context,
                          zukp::ScriptObject *object)
    {
        if (!object) {
            return nullptr;
        }
        CLASS *native = zuku::CastCache::cast<CLASS>(object->hostedObject());
        if (!native) {
            return nullptr;
        }
        if (native->isObjectDisposed()) {
            context->setDisposedError();
            return nullptr;
        }
        return native;
    }

    // The native table behind `object`: null for none or another class;
    // null with DISPOSED_OBJECT stored in `context` once disposed.
    static TablePartialImp *resolveTable(zukt::CallContext  *context,
                                         zukp::ScriptObject *object);

    // The same for the object base of the table.
    static ObjectBase *resolveObject(zukt::CallContext  *context,
                                     zukp::ScriptObject *object);

    // The native CLASS behind the script 'this' `self`; null for none, with
    // the bad-'this' error naming CLASS unless resolving stored an error.
    template <class CLASS>
    static CLASS *resolveThis(zukt::CallContext  *context,
                              zukp::ScriptObject *self);

    // Bound functions of a member of `TablePartialImp`, of its object base
    // or of a class on it (the class is taken from the member's type).
    template <class MEMBER>
    static zukt::NativeFunction bindMethod(MEMBER member);
    template <class MEMBER>
    static zukt::Blueprint::Getter bindGetter(MEMBER member);
    template <class CLASS>
    static zukt::Blueprint::Setter bindBoolSetter(void (CLASS::*member)(bool));

    // The setter of a property whose value is read from a "<root>" path
    // and given to `member`; a refusal or a reader error becomes the
    // assignment's error.
    template <class CLASS>
    static zukt::Blueprint::Setter bindReaderSetter(
            void (CLASS::*member)(kemd::ManagedDatum *, const zuku::Reader &));

    // Adds the 27 common members, in the order above.
    static void registerCommonMembers(zukt::Blueprint *blueprint);

    // Adds the members every script object has, "statistics" (method),
    // "objectType", "nodeId" and "name" (read-only), of BASE (the class's
    // `ObjectPartialImp`).
    template <class BASE>
    static void registerObjectMembers(zukt::Blueprint *blueprint);

  private:
    // A setter that hands the native CLASS behind the script 'this' (see
    // `resolveThis`), the call context and the value to `set`.
    template <class CLASS, class SET>
    static zukt::Blueprint::Setter bindSetter(SET set);
};

// ============================================================================
//                           template definitions
// ============================================================================

template <class MEMBER>
zukt::NativeFunction TableAdapters::bindMethod(MEMBER member)
{
    typedef zuku::CallUtil_Signature<MEMBER>        Signature;
    typedef std::remove_const_t<typename Signature::Class> Class;
    typedef typename Signature::Result              Result;
    if constexpr (std::is_same_v<Result, std::string_view>) {
        // A string result is copied into the call's allocator.
        return [member](zukp::ScriptObject   *self,
                        zukt::CallContext    *context,
                        const zukt::CallArgs &arguments) {
            return zuku::CallUtil::invokeMethod(
                &TableAdapters::resolve<Class>,
                zuku::TypeNameUtil::name<Class>(), self, context, arguments,
                [member](Class *native, zukt::CallContext *callContext,
                         const zukt::CallArgs &) {
                    const std::string_view value = (native->*member)();
                    return callContext->hasError()
                               ? kemd::Datum::createNull()
                               : kemd::Datum::copyString(
                                     value, callContext->allocator());
                });
        };
    }
    else {
        return [member](zukp::ScriptObject   *self,
                        zukt::CallContext    *context,
                        const zukt::CallArgs &arguments) {
            return zuku::CallUtil::invokeMethodMember(
                &TableAdapters::resolve<Class>,
                zuku::TypeNameUtil::name<Class>(), member, self, context,
                arguments);
        };
    }
}

template <class CLASS>
CLASS *TableAdapters::resolveThis(zukt::CallContext  *context,
                                  zukp::ScriptObject *self)
{
    CLASS *native = resolve<CLASS>(context, self);
    if (!native && !context->hasError()) {
        zuku::CallUtil::setBadThisError(context,
                                        zuku::TypeNameUtil::name<CLASS>());
    }
    return native;
}

template <class CLASS, class SET>
zukt::Blueprint::Setter TableAdapters::bindSetter(SET set)
{
    return [set](zukp::ScriptObject *self,
                 zukt::CallContext  *context,
                 const kemd::Datum  &value) {
        if (CLASS *native = resolveThis<CLASS>(context, self)) {
            set(native, context, value);
        }
    };
}

template <class CLASS>
zukt::Blueprint::Setter TableAdapters::bindBoolSetter(
                                               void (CLASS::*member)(bool))
{
    return bindSetter<CLASS>([member](CLASS              *native,
                                      zukt::CallContext  *context,
                                      const kemd::Datum  &value) {
        bool flag = false;
        try {
            alignas(bool) unsigned char storage[sizeof(bool)];
            flag = *zuku::ArgumentConverter<bool>::convert(
                                      storage, 0, &value, context->allocator());
        }
        catch (const zukt::ConversionException &exception) {
            zuku::CallUtil::setConversionError(context, exception);
            return;
        }
        (native->*member)(flag);
    });
}

template <class CLASS>
zukt::Blueprint::Setter TableAdapters::bindReaderSetter(
             void (CLASS::*member)(kemd::ManagedDatum *, const zuku::Reader &))
{
    return bindSetter<CLASS>([member](CLASS              *native,
                                      zukt::CallContext  *context,
                                      const kemd::Datum  &value) {
        kemd::ManagedDatum result(context->allocator());
        try {
            const zuku::Reader reader(context->allocator(), value);
            (native->*member)(&result, reader);
        }
        catch (const zukt::ConversionException &exception) {
            zuku::CallUtil::setConversionError(context, exception);
            return;
        }
        if (result.datum().type() == kemd::Datum::e_ERROR) {
            context->copyError(result.datum().theError());
        }
    });
}

template <class BASE>
void TableAdapters::registerObjectMembers(zukt::Blueprint *blueprint)
{
    blueprint->addMethod("statistics", bindMethod(&BASE::statistics));
    blueprint->addAccessorProperty("objectType",
                                   bindGetter(&BASE::getObjectType));
    blueprint->addAccessorProperty("nodeId", bindGetter(&BASE::getNodeId));
    blueprint->addAccessorProperty("name", bindGetter(&BASE::getName));
}

template <class MEMBER>
zukt::Blueprint::Getter TableAdapters::bindGetter(MEMBER member)
{
    zukt::NativeFunction method = bindMethod(member);
    return [method](zukp::ScriptObject *self, zukt::CallContext *context) {
        return method(self, context, zukt::CallArgs());
    };
}

}  // namespace mejpi

#endif
