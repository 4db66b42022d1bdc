/*
 * Sends script requests to asynchronous caches and brings the results back to the script thread. A
 * call resolves the cache, records the callback for the collector and hands the cache a
 * completion. The completion passes the validator, does its share on the thread it runs on and
 * queues a step through the managed dispatcher; the step calls the script function and drops the
 * record. Completions and steps hold a plain pointer to the adapter, so shutting down must cut off
 * the dispatcher and wait for completions in progress before the adapter goes.
 */
#include <gawa_cacheservice.h>

#include <gaxa_blob.h>

#include <lazca_asynccache.h>
#include <lazca_cacheids.h>
#include <lazca_cacheitemoptions.h>
#include <lazca_cachemanager.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <moxu_atomicvalidator.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_outblobstreambuf.h>

#include <cmath>
#include <cstdint>
#include <utility>

namespace gawa {
namespace {

KIVL_LOG_SET_CATEGORY("GAWA.CACHESERVICE");

// Goes to the callback of a failed store; a failed load yields undefined instead. The array lives
// as long as the program, so a datum may refer to its characters without a copy.
const char k_FAILED[] = "Failed to load from cache";

bool isObject(const zuku::Reader &value)
{
    return value.type() == zuku::Reader::e_MAP;
}

// An integral 64-bit value of an INTEGER, INTEGER64 or DOUBLE reader.
bool integralValue(std::int64_t *result, const zuku::Reader &value)
{
    switch (value.type()) {
      case zuku::Reader::e_INT:
        *result = value.asInt();
        return true;
      case zuku::Reader::e_INT64:
        *result = value.asInt64();
        return true;
      // 2 ** 40 as a double gives 1099511627776, while 1.5 differs from its truncation and is
      // refused, as are NaN and the infinities. The upper bound is exclusive because 2^63 is one
      // more than the largest 64-bit value. On false `*result` is left as it was.
      case zuku::Reader::e_DOUBLE: {
        const double number = value.asDouble();
        // [-2^63, 2^63): the doubles that convert without overflow.
        if (std::isfinite(number) && number == std::trunc(number) && number >= -9223372036854775808.0
            && number < 9223372036854775808.0) {
            *result = std::int64_t(number);
            return true;
        }
        return false;
      }
      default:
        return false;
    }
}

// Writes `blob` into `stream`; whether the stream took every byte.
bool writeBlob(std::ostream *stream, const kuwb::Blob &blob)
{
    if (blob.length() > 0) {   // inserting an empty buffer would mark a failure
        kuwb::InBlobStreamBuf buffer(&blob);
        *stream << &buffer;
    }
    // Flushed before the state is read, so that an error which shows only when buffered bytes are
    // passed on still counts as a failed write.
    stream->flush();
    return stream->good();
}

}  // close unnamed namespace

CacheService::CacheService(zukp::Engine              *engine,
                           lazca::CacheManager       *cacheManager,
                           mefp::EventDispatcher     *eventDispatcher,
                           const zuki::ObjectFactory *objectFactory,
                           kyrma::Allocator          *allocator)
: AdaptedObject(engine, nullptr, allocator)
, d_cacheManager_p(cacheManager)
, d_callbacks(mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "d_callbacks"))
, d_objectFactory_p(objectFactory)
, d_blobAllocator_p(mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "d_blobAllocator_p"))
, d_detached(false)
{
    kyrma::Allocator *dispatcherAllocator =
        mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "d_dispatcher");
    // Shared rather than owned alone: each completion copies the pointer, and a cache may run the
    // completion after the adapter is gone.
    d_dispatcher = std::allocate_shared<mefm::ManagedEventDispatcher>(
        std::pmr::polymorphic_allocator<mefm::ManagedEventDispatcher>(dispatcherAllocator), eventDispatcher,
        dispatcherAllocator);
    // Shared for the same reason: a late completion asks the validator first and must be able to
    // do so without reading the adapter.
    d_validator = std::allocate_shared<moxu::AtomicValidator>(std::pmr::polymorphic_allocator<moxu::AtomicValidator>(
        mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "d_validator")));
}

CacheService::~CacheService()
{
    // Also without a prior disposal: no completion may run on the freed
    // adapter, and no queued step either.
    detach();
}

kyrma::ManagedPtr<zukp::ScriptObject> CacheService::create(zukp::Engine              *engine,
                                                           kyrma::Allocator          *allocator,
                                                           lazca::CacheManager       *cacheManager,
                                                           mefp::EventDispatcher     *eventDispatcher,
                                                           const zuki::ObjectFactory *objectFactory)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<CacheService>(allocator, engine, cacheManager, eventDispatcher,
                                                          objectFactory, allocator));
}

// A string `cacheId` wins over the flag, and the flag counts only as a real boolean: {cacheId: 5,
// isUserCache: true} gives the user cache, {isUserCache: 1} the terminal cache. The two defaults
// differ: undefined gives "", but {} gives the terminal cache.
std::string CacheService::resolveCacheId(const zuku::Reader &options)
{
    if (!isObject(options)) {
        return std::string();
    }
    const zuku::Reader cacheId = options.property("cacheId");
    if (cacheId.type() == zuku::Reader::e_STRING) {
        return std::string(cacheId.asString());
    }
    const zuku::Reader user = options.property("isUserCache");
    if (user.type() == zuku::Reader::e_BOOL && user.asBool()) {
        return lazca::CacheIds::userCacheId();
    }
    return lazca::CacheIds::terminalCacheId();
}

// Both fields are set before the options are looked at, so nothing of an earlier use of `*result`
// remains. Values of the wrong kind are passed over, not refused: {overwrite: 'no', expiration:
// 1.5} leaves overwrite true and no expiration.
void CacheService::readItemOptions(lazca::CacheItemOptions *result, const zuku::Reader &options)
{
    result->overwrite = true;
    result->expiration.reset();
    if (!isObject(options)) {
        return;
    }
    const zuku::Reader overwrite = options.property("overwrite");
    if (overwrite.type() == zuku::Reader::e_BOOL) {
        result->overwrite = overwrite.asBool();
    }
    std::int64_t expiration = 0;
    if (integralValue(&expiration, options.property("expiration"))) {
        result->expiration = expiration;
    }
}

int CacheService::load(kemd::ManagedDatum *,
                       std::string_view    key,
                       zukp::ScriptObject *callback,
                       const zuku::Reader &options)
{
    const std::shared_ptr<lazca::AsyncCache> cache = d_cacheManager_p->getCache(resolveCacheId(options));
    if (!cache) {
        return -1;
    }
    // Recorded before the request goes out, so the collector knows the function as soon as a
    // completion can exist. Each load adds an entry of its own, even for a function that is
    // already waiting.
    d_callbacks.insert(callback);
    // Local copies for the lambda to capture: it must reach the dispatcher and the validator
    // without going through `self`, which may no longer exist.
    CacheService *self       = this;
    auto          dispatcher = d_dispatcher;
    auto          validator  = d_validator;
    const int     rc         = cache->getItem(
        key, [self, callback, dispatcher, validator](const std::shared_ptr<std::istream> &stream) {
            // A host-link thread: the validator keeps this off a disposed
            // adapter; the stream is read on the script thread.
            moxu::AtomicValidatorGuard guard(validator.get());
            if (!guard.isValid()) {
                return;
            }
            // The step's copy of the shared pointer keeps the stream alive until it is read. The
            // guard ends with this completion and does not cover the step; after a disposal it is
            // the detached dispatcher that drops it.
            dispatcher->dispatch([self, callback, stream] { self->deliverLoad(callback, stream); });
        });
    if (rc != 0) {
        release(callback);   // never completes: nothing to keep alive
    }
    return rc;
}

int CacheService::store(kemd::ManagedDatum *,
                        std::string_view    key,
                        gaxa::Blob         *blob,
                        const zuku::Reader &third,
                        const zuku::Reader &fourth)
{
    // The third argument decides how the fourth is read. With a function the fourth holds the
    // options; otherwise the third does and the fourth is ignored, so store(key, blob, {cacheId:
    // 'c1'}, cb) stores in "c1" and never calls `cb`.
    const bool          withCallback = third.type() == zuku::Reader::e_FUNCTION;
    zukp::ScriptObject *callback     = withCallback ? zuku::DatumUtil::scriptObject(third.value()) : nullptr;
    const zuku::Reader &options      = withCallback ? fourth : third;
    lazca::CacheItemOptions itemOptions;
    readItemOptions(&itemOptions, options);
    const std::shared_ptr<lazca::AsyncCache> cache = d_cacheManager_p->getCache(resolveCacheId(options));
    if (!cache) {
        return -1;
    }
    if (callback) {
        d_callbacks.insert(callback);
    }
    CacheService    *self       = this;
    auto             dispatcher = d_dispatcher;
    auto             validator  = d_validator;
    const kuwb::Blob bytes      = *blob->data();   // shares the buffers
    const int        rc         = cache->createItem(
        key, itemOptions,
        [self, callback, bytes, dispatcher, validator](const std::shared_ptr<std::ostream> &stream) {
            moxu::AtomicValidatorGuard guard(validator.get());
            if (!guard.isValid()) {
                return;
            }
            // A null stream means that no item could be created: a failure with nothing to write.
            // The write happens under the guard, so a disposal waits until it is done.
            const bool success = stream && writeBlob(stream.get(), bytes);
            if (stream && !success) {
                KIVL_LOG_ERROR << "writing a cache item failed";
            }
            // Without a callback there is nothing to do on the script thread, and a failed write
            // shows only in the log.
            if (callback) {
                dispatcher->dispatch([self, callback, success] { self->deliverStore(callback, success); });
            }
        });
    if (rc != 0) {
        release(callback);
    }
    return rc;
}

// Erases through an iterator because erasing by value would drop every entry of the same function:
// with two loads pending on `cb`, the first step must leave one. A missing entry is accepted,
// since a callback that disposes the adapter empties the set before its own step gets here.
void CacheService::release(zukp::ScriptObject *callback)
{
    const auto it = d_callbacks.find(callback);
    if (it != d_callbacks.end()) {
        d_callbacks.erase(it);
    }
}

// Runs on the script thread. `object` stays empty when there is no stream or no blob factory, and
// is reset when what was created is not a blob; each of these ends in undefined for the callback.
void CacheService::deliverLoad(zukp::ScriptObject *callback, const std::shared_ptr<std::istream> &stream)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    if (stream) {
        const std::string_view type = zuku::TypeNameUtil::name<gaxa::Blob>();
        if (d_objectFactory_p && d_objectFactory_p->hasFactory(type)) {
            zukt::CallContext creation(d_blobAllocator_p);
            d_objectFactory_p->create(&object, &creation, type);
        }
        gaxa::Blob *blob = object ? gaxa::Blob::fromObject(object.get()) : nullptr;
        if (blob) {
            // A stream without bytes leaves the new blob empty, and that blob is still delivered:
            // undefined is kept for items that could not be read.
            kuwb::OutBlobStreamBuf buffer(blob->data());
            *stream >> &buffer;
            // Passes on what the buffer still holds, so that the blob is complete before the
            // callback sees it.
            buffer.pubsync();
        }
        else {
            KIVL_LOG_ERROR << "no blob could be made for a loaded cache item";
            object.reset();
        }
    }
    if (object) {
        zuku::CallUtil::callWithArgument(callback, object.get());
    }
    else {
        zuku::CallUtil::callWithArgument(callback, zuku::DatumUtil::undefined());
    }
    // Released after the call, so that the function stays reported to the collector while it runs.
    release(callback);
}

// The sense of undefined is the reverse of a load's: here it reports success, and a failure
// arrives as text.
void CacheService::deliverStore(zukp::ScriptObject *callback, bool success)
{
    if (success) {
        zuku::CallUtil::callWithArgument(callback, zuku::DatumUtil::undefined());
    }
    else {
        zuku::CallUtil::callWithArgument(callback, kemd::Datum::createStringRef(std::string_view(k_FAILED), nullptr));
    }
    release(callback);
}

// An entry may be null, since load() records its callback as given; the collector must not be
// handed one. A function with several pending requests is listed once for each.
void CacheService::getReferences(std::pmr::vector<zukp::ScriptObject *> *refs)
{
    for (zukp::ScriptObject *callback : d_callbacks) {
        if (callback) {
            refs->push_back(callback);
        }
    }
}

// A completion that is past its guard may still dispatch while this runs; the dispatcher is
// already detached then, and the step is dropped. The last call waits for such completions, so a
// thread that is inside one must not come here: it would wait for itself. The flag lets the
// destructor follow a disposal.
void CacheService::detach()
{
    if (d_detached) {
        return;
    }
    d_detached = true;
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    d_callbacks.clear();
    d_validator->invalidate();   // returns once no completion is inside
}

void CacheService::dispose()
{
    if (isDisposed()) {
        return;
    }
    // Comes before the base class is disposed, so that no completion is still at work on the
    // adapter by then.
    detach();
    AdaptedObject::dispose();
}

void CacheService::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("CacheService");
    // The binding turns script arguments into the parameter types; an argument of the wrong kind
    // throws in script before the method runs.
    blueprint->addMethod("load", bindAdapterMethod(&CacheService::load));
    blueprint->addMethod("store", bindAdapterMethod(&CacheService::store));
}

}  // namespace gawa
