/*
 * Passes a script's answer to a URL load on to the native handler that waits for it. Two of the
 * script methods go through the adapter, because their arguments need work first: headers are
 * converted into a native map and a blob is unwrapped. The other two are bound straight to the
 * handler. Header conversion either fills the whole map or throws before the handler is called,
 * and its scratch memory comes from an arena that lives only for that conversion.
 */
#include <vusa_asyncurlloadhandleradapter.h>

#include <gaxa_blob.h>

#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>

#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

namespace vusa {

namespace {

// Script values are named as the binding layer names them ("undefined",
// "function", ...), as in every other argument conversion.
const meft::UserTypeNamer &scriptNamer()
{
    // Built on the first call and kept for the life of the process, so returning a reference is
    // valid.
    static const meft::UserTypeNamer k_NAMER = &zuku::CallUtil::scriptTypeName;
    return k_NAMER;
}

// Stores `value` under `name` as a string, or throws the conversion error
// naming `name` as the value's path.
void putHeader(vusp::UrlLoadHandler::Headers *result,
               std::string_view               name,
               const kemd::Datum             &value,
               kyrma::Allocator              *allocator)
{
    // The path is what makes the message end in the header's name, as in "expected 'string', but
    // received 'integer' from X-Count".
    const meft::ObjectPath path(name);
    kemd::DatumError       error;
    std::string            text;
    if (meft::DatumConversionUtil::toString(&error, allocator, &text, value, &path,
                                             scriptNamer()) != 0) {
        zukt::ConversionException::raise(nullptr, error.code(), error.message());
    }
    (*result)[std::string(name)] = std::move(text);
}

// Throws the error stored in `context` as a conversion failure.  The
// exception's copies live in the default allocator: the arenas of the
// conversion are gone when it is caught.
[[noreturn]] void raiseStored(const zukt::CallContext &context)
{
    // The error is copied out of the context first, and `raise` gets a null allocator, so the
    // exception does not depend on the caller's arena.
    const kemd::DatumError error = context.pendingError();
    zukt::ConversionException::raise(nullptr, error.code(), error.message());
}

}  // namespace

// The null disposables registry means the adapter is not enrolled anywhere; its end comes from the
// collector, engine shutdown or a direct `dispose`.
AsyncUrlLoadHandlerAdapter::AsyncUrlLoadHandlerAdapter(
                                zukp::Engine                           *engine,
                                kyrma::ManagedPtr<vusp::UrlLoadHandler> handler,
                                kyrma::Allocator                       *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
    setNative(std::move(handler));
}

// `complete` and `failed` take no arguments to convert, so they are bound to the handler's own
// methods and need no counterpart in the adapter.
void AsyncUrlLoadHandlerAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("AsyncUrlLoadHandlerAdapter");
    blueprint->addMethod("start", bindAdapterMethod(&AsyncUrlLoadHandlerAdapter::start));
    blueprint->addMethod("addData", bindAdapterMethod(&AsyncUrlLoadHandlerAdapter::addData));
    blueprint->addMethod("complete", bindMethod(&vusp::UrlLoadHandler::complete));
    blueprint->addMethod("failed", bindMethod(&vusp::UrlLoadHandler::failed));
}

void AsyncUrlLoadHandlerAdapter::convertHeaders(vusp::UrlLoadHandler::Headers *result,
                                                const kemd::Datum             &headers,
                                                kyrma::Allocator              *allocator)
{
    // Declared before the context and the name list because both draw on it and must be destroyed
    // first. Requests beyond the local buffer go to `allocator`.
    kemma::LocalSequentialAllocator<1024> arena(allocator);
    // Entries left from an earlier use must not mix with the new headers.
    result->clear();
    if (zuku::DatumUtil::isScriptObject(headers)) {
        zukp::ScriptObject                *object = zuku::DatumUtil::scriptObject(headers);
        zukt::CallContext                  context(&arena);
        std::pmr::vector<std::pmr::string> names(&arena);
        // Either sign of failure counts: a false result or an error left in the context.
        if (!object->fieldNames(&context, &names) || context.hasError()) {
            raiseStored(context);
        }
        for (const std::pmr::string &name : names) {
            const kemd::Datum value = object->getField(&context, name);
            // Reading a property can run a getter that throws, so the error is checked before
            // `value` is used. Headers stored up to then remain in `result`.
            if (context.hasError()) {
                raiseStored(context);
            }
            putHeader(result, name, value, &arena);
        }
        return;
    }
    if (headers.type() == kemd::Datum::e_MAP) {
        for (const kemd::DatumMapEntry &entry : headers.theMap()) {
            putHeader(result, entry.key(), entry.value(), &arena);
        }
        return;
    }
    // Neither an object nor a map, which includes an omitted argument: that one is reported as
    // 'undefined'. The path is null because the value itself is wrong and not one of its entries.
    kemd::DatumError error;
    meft::DatumConversionUtil::typeError(&error, &arena, "map", headers, nullptr, scriptNamer());
    zukt::ConversionException::raise(nullptr, error.code(), error.message());
}

void AsyncUrlLoadHandlerAdapter::start(std::string_view   mimeType,
                                       int                statusCode,
                                       std::string_view   statusText,
                                       const kemd::Datum &headers)
{
    vusp::UrlLoadHandler::Headers converted;
    // Conversion comes before any contact with the handler, so a bad header throws while the load
    // is still untouched. It may also run script, which is why the handler is fetched only
    // afterwards.
    convertHeaders(&converted, headers, allocator());
    // After disposal there is no handler, and the call then does nothing.
    if (vusp::UrlLoadHandler *handler = native()) {
        handler->start(std::string(mimeType), statusCode, std::string(statusText), converted);
    }
}

void AsyncUrlLoadHandlerAdapter::addData(gaxa::Blob *data)
{
    if (vusp::UrlLoadHandler *handler = native()) {
        // The handler gets a reference to the blob's own content, not a copy made here. `data`
        // must not be null.
        handler->addData(*data->data());
    }
}

}  // namespace vusa
