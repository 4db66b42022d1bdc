#include <gaxa_cacheadapter.h>

#include <gaxa_blob.h>

#include <gaxp_cache.h>
#include <gaxt_conversionutil.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_eventdispatcher.h>
#include <moxu_atomicvalidator.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kuwb_blob.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_outblobstreambuf.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <istream>
#include <ostream>
#include <utility>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.CACHEADAPTER");

typedef mefma::TaggedAllocatorUtil Tags;

}  // close unnamed namespace

CacheAdapter::CacheAdapter(zukp::Engine            *engine,
                           gaxp::Cache             *cache,
                           mefp::EventDispatcher   *dispatcher,
                           kuwb::BlobBufferFactory *blobBufferFactory,
                           kyrma::Allocator        *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_callbacks(Tags::allocatorFor(allocator(), "d_callbacks"))
, d_dispatcher(mefm::ManagedEventDispatcher::makeShared(
      dispatcher,
      Tags::allocatorFor(allocator(), "d_dispatcher"),
      Tags::allocatorFor(allocator(), "d_dispatcher")))
, d_disposed(false)
, d_blobBufferFactory_p(blobBufferFactory)
, d_validator(std::allocate_shared<moxu::AtomicValidator>(
      std::pmr::polymorphic_allocator<moxu::AtomicValidator>(
          Tags::allocatorFor(allocator(), "d_validator"))))
{
    // Lent: the application owns its cache.
    setNative(kyrma::ManagedPtr<gaxp::Cache>(cache, kyrma::ManagedPtrDeleter()));
}

CacheAdapter::~CacheAdapter()
{
    // Answers running now finish first; later ones find it invalid.
    d_validator->invalidate();
    d_validator.reset();
    dispose();
    d_dispatcher.reset();
}

kyrma::ManagedPtr<zukp::ScriptObject> CacheAdapter::create(
                                  zukp::Engine            *engine,
                                  kyrma::Allocator        *allocator,
                                  gaxp::Cache             *cache,
                                  mefp::EventDispatcher   *dispatcher,
                                  kuwb::BlobBufferFactory *blobBufferFactory)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<CacheAdapter>(
                    allocator, engine, cache, dispatcher, blobBufferFactory,
                    allocator));
}

void CacheAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("CacheAdapter");
    blueprint->addMethod("createItem",
                         bindAdapterMethod(&CacheAdapter::createItem));
    blueprint->addMethod("getItem", bindAdapterMethod(&CacheAdapter::getItem));
    blueprint->addMethod("queryItems",
                         bindAdapterMethod(&CacheAdapter::queryItems));
    blueprint->addMethod("destroyItem",
                         bindAdapterMethod(&CacheAdapter::destroyItem));
    blueprint->addMethod("dispose", bindAdapterMethod(&CacheAdapter::dispose));
    blueprint->addAccessorProperty("disposed",
                                   bindAdapterGetter(&CacheAdapter::disposed),
                                   zukt::Blueprint::Setter());
}

// ---- requests (script thread)

zukp::ScriptObject *CacheAdapter::startRequest(
                                            zukt::CallContext  *context,
                                            gaxt::CacheOptions *options,
                                            const zuku::Reader &optionsValue,
                                            const zuku::Reader &callback)
{
    // The options are an argument: their conversion comes first.
    options->useUserCache = true;
    {
        kemd::ManagedDatum error(context->allocator());
        gaxt::ConversionUtil::cacheOptionsFromScript(&error, options,
                                                     optionsValue.value(),
                                                     optionsValue.path());
        if (error.datum().type() == kemd::Datum::e_ERROR) {
            context->setError(error.datum().theError().code(),
                              error.datum().theError().message());
            return nullptr;
        }
    }
    if (d_disposed) {
        context->setDisposedError();
        return nullptr;
    }
    if (callback.type() != zuku::Reader::e_FUNCTION) {
        context->setTypeError("function", callback.value(), callback.path());
        return nullptr;
    }
    return zuku::DatumUtil::scriptObject(callback.value());
}

void CacheAdapter::finishRequest(zukt::CallContext  *context,
                                 int                 rc,
                                 zukp::ScriptObject *callback,
                                 const char         *refusal)
{
    if (rc != 0) {
        KIVL_LOG_DEBUG << refusal << " (" << rc << ")";
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, refusal);
        return;
    }
    d_callbacks.insert(callback);
}

template <class WORK>
void CacheAdapter::answer(
               const std::shared_ptr<moxu::AtomicValidator>        &validator,
               const std::shared_ptr<mefm::ManagedEventDispatcher> &dispatcher,
               WORK                                                &&work)
{
    // Held while the answer is worked out and posted: destruction waits.
    moxu::AtomicValidatorGuard guard(validator.get());
    if (!guard.isValid()) {
        return;  // the adapter is gone
    }
    dispatcher->dispatch(work());
}

template <class ISSUE>
void CacheAdapter::request(zukt::CallContext  *context,
                           const zuku::Reader &optionsValue,
                           const zuku::Reader &callback,
                           const char         *refusal,
                           ISSUE             &&issue)
{
    gaxt::CacheOptions  options;
    zukp::ScriptObject *function = startRequest(context, &options,
                                                optionsValue, callback);
    if (!function) {
        return;
    }
    std::shared_ptr<moxu::AtomicValidator>        validator  = d_validator;
    std::shared_ptr<mefm::ManagedEventDispatcher> dispatcher = d_dispatcher;
    auto reply = [validator, dispatcher](auto &&work) {
        answer(validator, dispatcher, work);
    };
    finishRequest(context, issue(options, function, reply), function,
                  refusal);
}

void CacheAdapter::createItem(zukt::CallContext  *context,
                              std::string_view    key,
                              Blob               *contents,
                              const zuku::Reader &optionsValue,
                              const zuku::Reader &callback)
{
    CacheAdapter *adapter = this;
    request(context, optionsValue, callback, "Failed to create item.",
            [&](const gaxt::CacheOptions &options,
                zukp::ScriptObject       *function,
                const auto               &reply) {
        // The blob as it is now: later changes of the script Blob's length
        // or buffer list are not written (the bytes themselves are shared).
        std::shared_ptr<const kuwb::Blob> data =
                                std::make_shared<kuwb::Blob>(*contents->data());
        return native()->createItem(
            key, options,
            [adapter, function, reply,
             data](const std::shared_ptr<std::ostream> &stream) {
                reply([&]() -> mefp::EventDispatcher::Event {
                    const bool written = writeItemContents(stream, *data);
                    return [adapter, function, written] {
                        adapter->deliver(function,
                                         kemd::Datum::createBoolean(written));
                    };
                });
            });
    });
}

void CacheAdapter::getItem(zukt::CallContext  *context,
                           std::string_view    key,
                           const zuku::Reader &optionsValue,
                           const zuku::Reader &callback)
{
    CacheAdapter            *adapter = this;
    kuwb::BlobBufferFactory *factory = d_blobBufferFactory_p;
    request(context, optionsValue, callback, "Failed to get item.",
            [&](const gaxt::CacheOptions &options,
                zukp::ScriptObject       *function,
                const auto               &reply) {
        return native()->getItem(
            key, options,
            [adapter, function, reply,
             factory](const std::shared_ptr<std::istream> &stream) {
                reply([&]() -> mefp::EventDispatcher::Event {
                    std::shared_ptr<kuwb::Blob> contents =
                                         std::make_shared<kuwb::Blob>(factory);
                    if (!readItemContents(contents.get(), stream)) {
                        contents.reset();
                    }
                    return [adapter, function, contents] {
                        adapter->deliverItem(function, contents);
                    };
                });
            });
    });
}

void CacheAdapter::queryItems(zukt::CallContext  *context,
                              std::string_view    query,
                              const zuku::Reader &optionsValue,
                              const zuku::Reader &callback)
{
    CacheAdapter *adapter = this;
    request(context, optionsValue, callback, "Failed to query items.",
            [&](const gaxt::CacheOptions &options,
                zukp::ScriptObject       *function,
                const auto               &reply) {
        return native()->queryItems(
            query, options,
            [adapter, function, reply](const std::vector<std::string> &keys) {
                reply([&]() -> mefp::EventDispatcher::Event {
                    return [adapter, function, keys] {
                        adapter->deliverKeys(function, keys);
                    };
                });
            });
    });
}

void CacheAdapter::destroyItem(zukt::CallContext  *context,
                               std::string_view    key,
                               const zuku::Reader &optionsValue,
                               const zuku::Reader &callback)
{
    CacheAdapter *adapter = this;
    request(context, optionsValue, callback, "Failed to destroy item.",
            [&](const gaxt::CacheOptions &options,
                zukp::ScriptObject       *function,
                const auto               &reply) {
        return native()->destroyItem(
            key, options,
            [adapter, function,
             reply](bool success, const std::string &message) {
                reply([&]() -> mefp::EventDispatcher::Event {
                    return [adapter, function, success, message] {
                        adapter->deliverDestroyed(function, success, message);
                    };
                });
            });
    });
}

// ---- answers (cache threads)

bool CacheAdapter::writeItemContents(
                                const std::shared_ptr<std::ostream> &stream,
                                const kuwb::Blob                    &contents)
{
    if (!stream) {
        return false;
    }
    if (contents.length() > 0) {
        kuwb::InBlobStreamBuf buffer(&contents);
        *stream << &buffer;
    }
    // A write or flush the stream refused is a failed item, not a stored one.
    stream->flush();
    return !stream->fail();
}

bool CacheAdapter::readItemContents(kuwb::Blob                          *contents,
                                    const std::shared_ptr<std::istream> &stream)
{
    if (!stream) {
        return false;
    }
    kuwb::OutBlobStreamBuf buffer(contents);
    if (stream->peek() != std::istream::traits_type::eof()) {
        *stream >> &buffer;
    }
    buffer.pubsync();
    return true;
}

// ---- deliveries (script thread)

void CacheAdapter::deliver(zukp::ScriptObject *callback,
                           const kemd::Datum  &argument)
{
    // The callback may drop the last script reference to this adapter.
    kyrma::ManagedPtr<zukp::ScriptObject> self =
                               engine()->makeStrongReference(scriptObject());
    kemma::LocalSequentialAllocator<256> arena(allocator());
    zuku::CallUtil::callFunction(callback, 1, nullptr, &argument, &arena);
    auto it = d_callbacks.find(callback);
    if (it != d_callbacks.end()) {
        d_callbacks.erase(it);
    }
}

void CacheAdapter::deliverItem(zukp::ScriptObject                *callback,
                               const std::shared_ptr<kuwb::Blob> &contents)
{
    if (!contents) {
        deliver(callback, zuku::DatumUtil::undefined());
        return;
    }
    kyrma::ManagedPtr<zukp::ScriptObject> object = Blob::create(
        engine(), d_blobBufferFactory_p, Tags::allocatorFor(allocator(), "blob"));
    *Blob::fromObject(object.get())->data() = *contents;
    deliver(callback, zuku::DatumUtil::createScriptObject(object.get()));
}

void CacheAdapter::deliverKeys(zukp::ScriptObject             *callback,
                               const std::vector<std::string> &keys)
{
    kemma::LocalSequentialAllocator<1024> arena(allocator());
    kemd::DatumArrayBuilder               builder(int(keys.size()), &arena);
    for (const std::string &key : keys) {
        const kemd::Datum value = kemd::Datum::copyString(key, &arena);
        builder.append(&value, 1);
    }
    kemd::ManagedDatum array(&arena);
    array.adopt(builder.commit());
    deliver(callback, array.datum());
}

void CacheAdapter::deliverDestroyed(zukp::ScriptObject *callback,
                                    bool                success,
                                    const std::string  &message)
{
    if (success) {
        deliver(callback, zuku::DatumUtil::undefined());
        return;
    }
    kemma::LocalSequentialAllocator<256> arena(allocator());
    kemd::ManagedDatum text(&arena);
    text.adopt(kemd::Datum::copyString(message, &arena));
    deliver(callback, text.datum());
}

// ---- life

void CacheAdapter::dispose()
{
    if (d_disposed) {
        return;
    }
    if (d_dispatcher) {
        // Sequentially consistent: answers on other threads see it.
        mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    }
    setNative(kyrma::ManagedPtr<gaxp::Cache>());
    d_callbacks.clear();
    d_disposed = true;
}

void CacheAdapter::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    for (zukp::ScriptObject *callback : d_callbacks) {
        references->push_back(callback);
    }
}

}  // namespace gaxa
