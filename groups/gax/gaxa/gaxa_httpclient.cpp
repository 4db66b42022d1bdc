/*
 * Binds a native HTTP client to a script object and brings each completion back from the client's
 * threads to the script thread. `send` converts the arguments, records the callback in
 * `d_callbacks` and gives the client a response function that queues the completion on the
 * dispatcher; `callCallback` later takes the entry out, converts the results and calls the
 * function. The map is used on the script thread alone and so has no lock. The shared validator
 * decides whether a queued completion may still touch the adapter.
 */
#include <gaxa_httpclient.h>

#include <gaxa_httpconversionutil.h>

#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <moxu_atomicvalidator.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrs_timeinterval.h>

#include <string>
#include <utility>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.HTTPCLIENT");

const char k_NOT_CANCELLED[] = "The request could not be cancelled";

}  // namespace

// The base starts with a null native object; the client is made last, in the body, and `setNative`
// hands it over.
HttpClient::HttpClient(zukp::Engine                   *engine,
                       kuwb::BlobBufferFactory        *blobBufferFactory,
                       zuki::ObjectFactory            *objectFactory,
                       kemmt::FixedThreadPool         *threadPool,
                       kemmt::EventScheduler          *eventScheduler,
                       kuqmt_SessionPool              *sessionPool,
                       mefp::EventDispatcher          *dispatcher,
                       const klanet::HttpClientConfig &config,
                       kyrma::Allocator               *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_objectFactory_p(objectFactory)
, d_callbacks(mefma::TaggedAllocatorUtil::allocatorFor(allocator(),
                                                       "d_callbacks", 1))
, d_validator(std::make_shared<moxu::AtomicValidator>())
{
    kyrma::Allocator *dispatcherAllocator =
        mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "d_dispatcher",
                                                 1);
    d_dispatcher = mefm::ManagedEventDispatcher::makeShared(
                         dispatcher, dispatcherAllocator, dispatcherAllocator);
    kyrma::Allocator *clientAllocator =
        mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "HttpClient",
                                                 1);
    setNative(kyrma::ManagedPtrUtil::make<klanet::HttpClient>(
        clientAllocator, config, sessionPool, eventScheduler,
        blobBufferFactory, threadPool, clientAllocator));
}

HttpClient::~HttpClient()
{
    // First: a delivery queued before this point must not reach a
    // destroyed adapter (the managed dispatcher lives on in the client's
    // copies of the response function).
    d_validator->invalidate();
    d_callbacks.clear();
    d_dispatcher.reset();
}

void HttpClient::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("HttpClient");
    // `bindMethod` goes straight to the native client; `send` and `cancel` are bound to the
    // adapter because they report errors through the call context, and `send` also needs the
    // callback map.
    blueprint->addMethod("start", bindMethod(&klanet::HttpClient::start));
    blueprint->addMethod("send", bindAdapterMethod(&HttpClient::send));
    blueprint->addMethod("shutdown",
                         bindMethod(&klanet::HttpClient::shutdown));
    blueprint->addMethod("stop", bindMethod(&klanet::HttpClient::stop));
    blueprint->addMethod("cancel", bindAdapterMethod(&HttpClient::cancel));
}

void HttpClient::dispose()
{
    // The validator stays valid here, unlike in the destructor: a completion still queued reaches
    // `callCallback`, finds no entry and returns without calling anything.
    if (!isDisposed()) {
        d_callbacks.clear();
    }
    AdaptedObject::dispose();
}

void HttpClient::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    // A function with two requests in flight is appended twice, once per entry. The map's own
    // handles are weak, so this report is what keeps the functions alive.
    for (const auto &entry : d_callbacks) {
        references->push_back(entry.first);
    }
}

kemd::Datum HttpClient::send(zukt::CallContext  *context,
                             const zuku::Reader &request,
                             zukp::ScriptObject *callback,
                             const zuku::Reader &options)
{
    // Both read before the entry is added: a request that fails to convert
    // leaves nothing behind.
    std::optional<klanet::HttpClientOptions> requestOptions;
    HttpConversionUtil::readOptions(&requestOptions, options);
    klanet::HttpRequest nativeRequest;
    HttpConversionUtil::readRequest(&nativeRequest, request);

    // The iterator marks this very entry, which matters when the same function has others: a
    // refused request must remove its own and no more. Other insertions leave a multimap iterator
    // valid.
    CallbackMap::iterator entry = d_callbacks.emplace(
        callback, engine()->makeWeakReference(callback, nullptr));

    // Copies for the closure: it shares ownership of both objects and so needs no member of the
    // adapter, which may be gone by the time the client responds.
    std::shared_ptr<mefm::ManagedEventDispatcher> dispatcher = d_dispatcher;
    std::shared_ptr<moxu::AtomicValidator>        validator  = d_validator;
    HttpClient                                   *self       = this;
    const klanet::HttpClient::Callback onResponse =
        [dispatcher, validator, self, callback](
            int                                result,
            const klanet::ErrorInfo           &error,
            const klanet::HttpResponse        &response,
            const klanet::HttpResponseContext &responseContext) {
            KIVL_LOG_TRACE << "Dispatching the callback";
            // Everything is captured by value, since the queued work runs later and cannot rely on
            // the references passed in. `self` and `callback` are plain pointers that keep nothing
            // alive; `self` is used only after the validator check.
            dispatcher->dispatch([validator, self, callback, result, error,
                                  response, responseContext] {
                {
                    // The inner block releases the guard before the callback runs, so script code
                    // does not run under it.
                    moxu::AtomicValidatorGuard guard(validator.get());
                    if (!guard.isValid()) {
                        return;
                    }
                }
                // The script thread also destroys the adapter, so it cannot
                // go between the check and this call.
                self->callCallback(callback, result, error, response,
                                   responseContext);
            });
        };

    std::string   errorText;
    std::uint64_t token = 0;
    // Absent options select the overload that takes a time interval, with a default-constructed
    // one.
    const int     rc =
        requestOptions
            ? native()->sendRequest(&errorText, &token, onResponse,
                                    nativeRequest, *requestOptions)
            : native()->sendRequest(&errorText, &token, onResponse,
                                    nativeRequest, kyrs::TimeInterval());
    if (rc != 0) {
        d_callbacks.erase(entry);
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, errorText);
        return kemd::Datum::createNull();
    }
    kyrma::Allocator     *a = context->allocator();
    kemd::DatumMapBuilder builder(1, a);
    // The unsigned token travels as a signed 64-bit integer and `cancel` casts it back: 2^64 - 1
    // would become -1 here and turn into the same token again there.
    builder.pushBack("token",
                     kemd::Datum::createInteger64(std::int64_t(token), a));
    return builder.commit();
}

void HttpClient::cancel(zukt::CallContext *context,
                        std::int64_t       token,
                        std::string_view   reason)
{
    // A non-zero return means that the client did not cancel. The callback entry is not touched
    // here; it stays until the completion is delivered or the adapter is disposed.
    if (native()->cancelRequest(std::uint64_t(token), std::string(reason),
                                klanet::HttpRequestResult::e_CANCELLED)) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          k_NOT_CANCELLED);
    }
}

void HttpClient::callCallback(zukp::ScriptObject                *callback,
                              int                                result,
                              const klanet::ErrorInfo           &error,
                              const klanet::HttpResponse        &response,
                              const klanet::HttpResponseContext &context)
{
    // Entries of one function are interchangeable: if it was sent twice, the first completion
    // takes either entry and leaves one for the second.
    CallbackMap::iterator found = d_callbacks.find(callback);
    if (found == d_callbacks.end()) {
        // Disposed meanwhile: nothing keeps the function alive any more.
        KIVL_LOG_DEBUG << "No callback entry left for a completion with "
                          "result "
                       << result;
        return;
    }
    // The function runs as long as the script needs it; the adapter, which
    // a collection during the call could otherwise free, stays alive
    // through a strong reference to its own script object.
    kyrma::ManagedPtr<zukp::ScriptObject> function = std::move(found->second);
    d_callbacks.erase(found);
    kyrma::ManagedPtr<zukp::ScriptObject> keepAlive;
    if (scriptObject()) {
        keepAlive = engine()->makeStrongReference(scriptObject());
    }

    kyrma::Allocator *responseAllocator =
        mefma::TaggedAllocatorUtil::allocatorFor(
            allocator(), "callCallback-response", 1);
    // Declared ahead of the managed values that allocate from it, so it is destroyed after them.
    kemma::LocalSequentialAllocator<2048> values(responseAllocator);
    kemd::ManagedDatum                    responseValue(&values);
    kyrma::ManagedPtr<zukp::ScriptObject> body;
    kemd::ManagedDatum                    contextValue(&values);
    klanet::ErrorInfo                     conversionError;
    const klanet::ErrorInfo *errorInfo = &error;
    if (result == klanet::HttpRequestResult::e_SUCCESS) {
        std::string text;
        const int   rc = HttpConversionUtil::writeResponse(
            &text, &responseValue, &body, *d_objectFactory_p, response);
        // A response that fails to convert turns the success into a failure: with an `rc` of 7 the
        // script gets 7, the conversion text and an undefined response, but the context is still
        // written.
        if (rc != 0) {
            result                      = rc;
            conversionError.description = text;
            errorInfo                   = &conversionError;
            responseValue.clear();
        }
        contextValue.adopt(HttpConversionUtil::writeContext(&values, context));
    }
    kemd::Datum errorDatum;
    // Written on success too, so the second argument is filled whatever the result.
    HttpConversionUtil::writeError(&errorDatum, &values, *errorInfo);
    kemd::ManagedDatum errorValue(&values);
    errorValue.adopt(errorDatum);

    // These data refer to values held by the managed objects above, which must live until the call
    // returns. When the request failed, neither of the last two was filled, so both go out as
    // undefined.
    const kemd::Datum arguments[4] = {
        kemd::Datum::createInteger(result),
        errorValue.datum(),
        responseValue.datum().type() == kemd::Datum::e_MAP
            ? responseValue.datum()
            : zuku::DatumUtil::undefined(),
        contextValue.datum().type() == kemd::Datum::e_MAP
            ? contextValue.datum()
            : zuku::DatumUtil::undefined(),
    };
    kemma::LocalSequentialAllocator<256> arena(responseAllocator);
    zuku::CallUtil::callFunction(function.get(), 4, nullptr, arguments,
                                 &arena);
}

}  // namespace gaxa
