/*
 * Builds the script map for a request in one pass: `toDatum` runs a chain of `append` calls, each
 * of which takes a finished value and moves it into the map builder. The caller's `result` doubles
 * as the holding slot for the value in flight, so an error met on the way is already where the
 * caller looks for it. The nested header map and the body Blob come from helpers that run only
 * when the chain reaches them.
 */
#include <vusa_urlrequestutil.h>

#include <vust_urlrequest.h>

#include <gaxa_blob.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kivl_log.h>

#include <climits>
#include <cstddef>
#include <string_view>

namespace vusa {

namespace {

KIVL_LOG_SET_CATEGORY("VUSA.URLREQUESTUTIL");

// Capacity handed to the map builder; it equals the number of `append` calls in `toDatum`, so
// change both together.
enum { k_NUM_PROPERTIES = 18 };

// A copy of `text` in `allocator`, or an error value when a datum cannot
// hold that many bytes.
kemd::Datum stringValue(std::string_view text, kyrma::Allocator *allocator)
{
    // Exactly INT_MAX bytes still pass; with a 32-bit int that is 2147483647, and one byte more
    // gives the error.
    if (text.size() > std::size_t(INT_MAX)) {
        return kemd::Datum::createError(1, "String too long for a script value", allocator);
    }
    return kemd::Datum::copyString(text, allocator);
}

// Appends `value` (made with the builder's allocator) under `name`, unless
// it is an error: then the error goes to `*result` and false is returned.
bool append(kemd::DatumMapBuilder *builder,
            kemd::ManagedDatum    *result,
            std::string_view       name,
            const kemd::Datum     &value)
{
    // `result` takes ownership before the type is tested, so on the false path the error simply
    // stays there.
    result->adopt(value);
    if (result->datum().type() == kemd::Datum::e_ERROR) {
        return false;
    }
    // Releasing hands ownership to the builder and leaves the slot free for the next property;
    // otherwise two owners would hold one value.
    builder->pushBack(name, result->release());
    return true;
}

kemd::Datum headersValue(const vust::URLRequest::Headers &headers,
                         kyrma::Allocator                *allocator)
{
    kemd::DatumMapBuilder builder(int(headers.size()), allocator);
    // Keys go in as views of the request's own header names; only the header values are copied.
    for (const auto &header : headers) {
        builder.pushBack(header.first, stringValue(header.second, allocator));
    }
    return builder.commit();
}

// The new script Blob holding a copy of `body`, buffer by buffer.
zukp::ScriptObject *bodyObject(zuki::ObjectFactory *objectFactory,
                               kyrma::Allocator    *allocator,
                               const kuwb::Blob    &body)
{
    const std::string_view                typeName = zuku::TypeNameUtil::name<gaxa::Blob>();
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    // A null factory or a type without a creator skips creation and leaves `object` empty.
    if (objectFactory && objectFactory->hasFactory(typeName)) {
        zukt::CallContext context(allocator);
        objectFactory->create(&object, &context, typeName);
    }
    gaxa::Blob *blob = gaxa::Blob::fromObject(object.get());
    // This check has to precede the use of `blob->data()` below.
    if (!blob) {
        zuki::FactoryUtil::abortConstructionFailure(typeName);
    }
    // The bytes are copied, so a script that changes its Blob leaves the request's body as it was.
    kuwb::BlobUtil::appendCopy(blob->data(), body);
    // The engine keeps the object (under the caller's guard) once this
    // reference goes.
    return object.get();
}

}  // namespace

const kemd::Datum *UrlRequestUtil::toDatum(zuki::ObjectFactory    *objectFactory,
                                           kemd::ManagedDatum     *result,
                                           kyrma::Allocator       *allocator,
                                           const vust::URLRequest &request)
{
    // Two allocators are in play: `a` backs the builder and the values made here, while
    // `allocator` serves only the call context that creates the Blob.
    kyrma::Allocator     *a = result->allocator();
    kemd::DatumMapBuilder builder(k_NUM_PROPERTIES, a);
    // Drops whatever the caller left in `result` before it starts serving as the slot.
    result->clear();

    // The order of the operands is the order of the properties. `&&` evaluates an operand only if
    // the ones before it succeeded: if "url" is too long, no header map is built and no Blob is
    // created.
    const bool ok =
        append(&builder, result, "url", stringValue(request.url, a))
        && append(&builder, result, "firstPartyForCookies",
                  stringValue(request.firstPartyForCookies, a))
        && append(&builder, result, "allowCookies",
                  kemd::Datum::createBoolean(request.allowCookies))
        && append(&builder, result, "allowStoredCredentials",
                  kemd::Datum::createBoolean(request.allowStoredCredentials))
        && append(&builder, result, "cachePolicy",
                  kemd::Datum::createInteger(request.cachePolicy))
        && append(&builder, result, "httpMethod", stringValue(request.httpMethod, a))
        && append(&builder, result, "headers", headersValue(request.headers, a))
        && append(&builder, result, "body",
                  zuku::DatumUtil::createScriptObject(
                      bodyObject(objectFactory, allocator, request.body)))
        && append(&builder, result, "reportUploadProgress",
                  kemd::Datum::createBoolean(request.reportUploadProgress))
        && append(&builder, result, "reportLoadTiming",
                  kemd::Datum::createBoolean(request.reportLoadTiming))
        && append(&builder, result, "reportRawHeaders",
                  kemd::Datum::createBoolean(request.reportRawHeaders))
        && append(&builder, result, "targetType",
                  kemd::Datum::createInteger(request.targetType))
        && append(&builder, result, "hasUserGesture",
                  kemd::Datum::createBoolean(request.hasUserGesture))
        && append(&builder, result, "requestorID",
                  kemd::Datum::createInteger(request.requestorID))
        && append(&builder, result, "requestorProcessID",
                  kemd::Datum::createInteger(request.requestorProcessID))
        && append(&builder, result, "appCacheHostID",
                  kemd::Datum::createInteger(request.appCacheHostID))
        && append(&builder, result, "downloadToFile",
                  kemd::Datum::createBoolean(request.downloadToFile))
        && append(&builder, result, "priority",
                  kemd::Datum::createInteger(request.priority));
    // After the last successful `append` the slot is empty and takes the finished map; after a
    // failure it holds the error, which must not be overwritten.
    if (ok) {
        result->adopt(builder.commit());
    }
    // Points into `result`, so it is good only until `result` is changed or destroyed.
    return &result->datum();
}

}  // namespace vusa
