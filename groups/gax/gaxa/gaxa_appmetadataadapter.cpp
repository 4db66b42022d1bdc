/*
 * Gives scripts keyed access to an application's metadata, which the adapter borrows. Writes from
 * set() and bulkSet() meet in store(), which turns script objects into detached data before they
 * reach the metadata; get() hands out a copy in the call's allocator. Failures are recorded in the
 * call context rather than thrown, so each step that can fail is followed by a check before the
 * next one. Making some metadata current is left to the installed manager, if there is one.
 */
#include <gaxa_appmetadataadapter.h>

#include <gaxi_appmetadatamanager.h>
#include <gaxt_appmetadata.h>

#include <meft_objectpath.h>
#include <meft_scriptvalueutil.h>
#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zukt_scriptvalue.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <string>

namespace gaxa {
namespace {

// The script array behind `value`, or null.
zukp::ScriptObject *scriptArray(const kemd::Datum &value)
{
    if (!zukt::ScriptValue::isScriptObject(value)) {
        return nullptr;
    }
    // The cast relies on the check above: the user-defined datum's data pointer is a ScriptObject
    // only for script object values.
    auto *object = static_cast<zukp::ScriptObject *>(value.theUdt().data());
    return object->kind() == zukp::ScriptObject::e_ARRAY ? object : nullptr;
}

}  // close unnamed namespace

// The metadata has to stay alive for as long as the adapter is used, since native() is this same
// pointer.
AppMetadataAdapter::AppMetadataAdapter(zukp::Engine      *engine,
                                       gaxt::AppMetadata *metadata,
                                       kyrma::Allocator  *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
    // Lent: the metadata belongs to the script application.
    setNative(kyrma::ManagedPtr<gaxt::AppMetadata>(metadata,
                                                   kyrma::ManagedPtrDeleter()));
}

kyrma::ManagedPtr<zukp::ScriptObject> AppMetadataAdapter::create(
                                              zukp::Engine      *engine,
                                              kyrma::Allocator  *allocator,
                                              gaxt::AppMetadata *metadata)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<AppMetadataAdapter>(
                    allocator, engine, metadata, allocator));
}

// Returns false with the error set in `context` and the key's stored value untouched; bulkSet()
// uses the result to stop.
bool AppMetadataAdapter::store(zukt::CallContext *context,
                               std::string_view   key,
                               const kemd::Datum &value)
{
    if (!zukt::ScriptValue::isScriptObject(value)) {
        native()->set(key, value);  // undefined removes, the rest is copied
        return true;
    }
    // Small clones fit in the local buffer. `detached` is declared after `scratch` and so is
    // destroyed before the memory it uses; both end with this call, which is why set() must copy.
    kemma::LocalSequentialAllocator<512> scratch;
    kemd::ManagedDatum                   detached(&scratch);
    const meft::ObjectPath               root("<root>");
    meft::ScriptValueUtil::clone(&detached, &root, value);
    if (detached.datum().type() == kemd::Datum::e_ERROR) {
        // Storing the error in place of the value would hide the failure.
        context->setError(detached.datum().theError().code(),
                          detached.datum().theError().message());
        return false;
    }
    native()->set(key, detached.datum());
    return true;
}

void AppMetadataAdapter::bulkSet(
                            zukt::CallContext                         *context,
                            const std::pmr::vector<std::pmr::string> &keys,
                            const kemd::Datum                         &values)
{
    zukp::ScriptObject *array = scriptArray(values);
    if (!array) {
        const kemd::DatumError error = zuku::CallUtil::typeErrorValue(
                                       context->allocator(), "array", values);
        context->setError(error.code(), error.message());
        return;
    }
    // Asking a script array for its length can fail, so the context is checked before `count` is
    // trusted.
    const kemd::Datum count = array->numberOfElements(context);
    if (context->hasError()) {
        return;
    }
    // The type test comes first because theInteger() is valid for integers only. Two keys with
    // three values stop here, before anything is stored.
    if (count.type() != kemd::Datum::e_INTEGER || std::size_t(count.theInteger()) != keys.size()) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "'keys' and 'values' must have the same length");
        return;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const kemd::Datum value = array->getElement(context, int(i));
        // Stops at the first failure and undoes nothing: if the second of three values cannot be
        // copied, the first key keeps its new value and the third is not tried.
        if (context->hasError() || !store(context, keys[i], value)) {
            return;
        }
    }
}

kemd::Datum AppMetadataAdapter::get(zukt::CallContext *context,
                                    std::string_view   key) const
{
    // Asking has() first makes a missing key an error that names it, instead of a value the script
    // might take for a stored one.
    if (!native()->has(key)) {
        kemma::LocalSequentialAllocator<512> arena;
        std::pmr::string                     text("Key '", &arena);
        text.append(key);
        text.append("' not found");
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, text);
        return kemd::Datum::createNull();
    }
    // The clone lives in the call's allocator, so a later set() of the same key cannot change what
    // the script received.
    return kemd::Datum::clone(native()->get(key), context->allocator());
}

bool AppMetadataAdapter::has(std::string_view key) const
{
    return native()->has(key);
}

void AppMetadataAdapter::set(zukt::CallContext *context,
                             std::string_view   key,
                             const kemd::Datum &value)
{
    // The result can be dropped, because store() has already put any error in `context`.
    store(context, key, value);
}

void AppMetadataAdapter::clearCurrent()
{
    // Without an installed manager this does nothing and reports no error. It does not compare the
    // current metadata with this adapter's own.
    if (gaxi::AppMetadataManager *manager =
                                gaxi::AppMetadataManager::installedManager()) {
        manager->clearCurrent();
    }
}

void AppMetadataAdapter::installAsCurrent()
{
    if (gaxi::AppMetadataManager *manager =
                                gaxi::AppMetadataManager::installedManager()) {
        // Passes the borrowed metadata itself, not this adapter, so what becomes current does not
        // refer to the script object.
        manager->setCurrent(native());
    }
}

void AppMetadataAdapter::blueprint(zukt::Blueprint *blueprint)
{
    // No class name: scripts know the object as "applicationMetadata".
    blueprint->addMethod("bulkSet",
                         bindAdapterMethod(&AppMetadataAdapter::bulkSet));
    blueprint->addMethod("get", bindAdapterMethod(&AppMetadataAdapter::get));
    blueprint->addMethod("has", bindAdapterMethod(&AppMetadataAdapter::has));
    blueprint->addMethod("set", bindAdapterMethod(&AppMetadataAdapter::set));
    blueprint->addMethod("clearCurrent",
                         bindAdapterMethod(&AppMetadataAdapter::clearCurrent));
    blueprint->addMethod(
        "installAsCurrent",
        bindAdapterMethod(&AppMetadataAdapter::installAsCurrent));
}

}  // namespace gaxa
