/*
 * Connects script calls to asynchronous host caches. A call picks the cache from its options,
 * records the callback as pending and starts the request; the cache's completion, which may come
 * on another thread, only posts a closure to the managed dispatcher. The closure runs on the
 * script thread, drops the pending entry, builds the result and calls the script. The pending set
 * is touched on the script thread alone, so it has no lock. Detaching the dispatcher is what stops
 * closures from reaching an adapter that is disposed or destroyed.
 */
#include <gawa_cachemanip.h>

#include <lazca_asynccache.h>
#include <lazca_cacheids.h>
#include <lazca_cacheitemmetadata.h>
#include <lazca_cachemanager.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kivl_logstream.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace gawa {
namespace {

KIVL_LOG_SET_CATEGORY("GAWA.CACHEMANIP");

const std::string_view k_PREFIX = "hv2.";

// Milliseconds from 1970-01-01 00:00 to `time`.
std::int64_t sinceEpoch(const kemt::Datetime &time)
{
    return (time - kemt::Datetime(1970, 1, 1)).totalMilliseconds();
}

bool isMapReader(const zuku::Reader &value)
{
    return value.type() == zuku::Reader::e_MAP;
}

// The option `name` when `options` is an object holding a string there.
bool stringOption(std::string *result, const zuku::Reader &options, std::string_view name)
{
    // Both false returns leave `*result` as it was, so a caller can put its default there first,
    // as resolveCacheName does.
    if (!isMapReader(options)) {
        return false;
    }
    const zuku::Reader value = options.property(name);
    if (value.type() != zuku::Reader::e_STRING) {
        return false;
    }
    result->assign(value.asString());
    return true;
}

std::string keyOption(const zuku::Reader &options)
{
    // Stays empty when there is no such string option.
    std::string key;
    stringOption(&key, options, "key");
    return key;
}

// The callback a value gives: a script object, else none.
zukp::ScriptObject *callbackOf(const zuku::Reader &value)
{
    return zuku::DatumUtil::isScriptObject(value.value()) ? zuku::DatumUtil::scriptObject(value.value())
                                                          : nullptr;
}

// Builds the map entirely from `allocator`, so it is valid only as long as that allocator's
// memory; deliverItems passes its local arena.
kemd::Datum itemMap(const lazca::CacheItemMetadata &item, kyrma::Allocator *allocator)
{
    kemd::DatumMapBuilder builder(3, allocator);
    builder.pushBack("key", kemd::Datum::copyString(std::string_view(item.key), allocator));
    builder.pushBack("expiration",
                     kemd::Datum::createDatetime(CacheManip::expirationTime(item.expiration), allocator));
    // A size that fits an int is passed as a plain integer and a larger one in the 64-bit form:
    // 2147483647 is the last of the first kind, 2147483648 the first of the second.
    builder.pushBack("filesize",
                     item.fileSize >= INT32_MIN && item.fileSize <= INT32_MAX
                         ? kemd::Datum::createInteger(int(item.fileSize))
                         : kemd::Datum::createInteger64(item.fileSize, allocator));
    return builder.commit();
}

}  // close unnamed namespace

CacheManip::CacheManip(zukp::Engine            *engine,
                       lazca::CacheManager     *cacheManager,
                       mefp::EventDispatcher   *eventDispatcher,
                       kuwb::BlobBufferFactory *,
                       kyrma::Allocator        *allocator)
: AdaptedObject(engine, nullptr, mefma::TaggedAllocatorUtil::allocatorFor(allocator, "gawa::CacheManip"))
, d_cacheManager_p(cacheManager)
, d_loadRequests(mefma::TaggedAllocatorUtil::allocatorFor(allocator, "d_loadRequests"))
{
    kyrma::Allocator *dispatcherAllocator =
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, "d_dispatcher");
    // Shared, because each completion holds a copy and may release the last one after the adapter
    // is gone; the allocator has to live that long too. orDefault is needed since a
    // polymorphic_allocator must not be given a null resource.
    d_dispatcher = std::allocate_shared<mefm::ManagedEventDispatcher>(
        std::pmr::polymorphic_allocator<mefm::ManagedEventDispatcher>(
            kyrma::DefaultAllocator::orDefault(dispatcherAllocator)),
        eventDispatcher, dispatcherAllocator);
}

// Also runs after dispose(), in which case the same dispatcher is detached a second time.
CacheManip::~CacheManip()
{
    // Completions still held by the caches keep the dispatcher; what they
    // dispatch from now on is dropped.
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    d_loadRequests.clear();
}

kyrma::ManagedPtr<zukp::ScriptObject> CacheManip::create(zukp::Engine            *engine,
                                                         kyrma::Allocator        *allocator,
                                                         lazca::CacheManager     *cacheManager,
                                                         mefp::EventDispatcher   *eventDispatcher,
                                                         kuwb::BlobBufferFactory *blobBufferFactory)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<CacheManip>(
                    mefma::TaggedAllocatorUtil::allocatorFor(allocator, "cacheManip"), engine,
                    cacheManager, eventDispatcher, blobBufferFactory, allocator));
}

std::string CacheManip::resolveCacheName(const zuku::Reader &options)
{
    // The default goes in first and stays unless the option is a string; it then passes through
    // the same prefix check as a given name.
    std::string name = lazca::CacheIds::terminalCacheId();
    stringOption(&name, options, "cache");
    // compare() looks at no more than the characters present, so a name shorter than the prefix
    // simply differs: "hv" becomes "hv2.hv", while "hv2.map" stays as it is.
    if (name.compare(0, k_PREFIX.size(), k_PREFIX) != 0) {
        name.insert(0, k_PREFIX);
    }
    return name;
}

kemt::Datetime CacheManip::expirationTime(std::int64_t milliseconds)
{
    // Both bounds are worked out once, on the first call, in the same unit as the argument.
    static const std::int64_t first = sinceEpoch(kemt::Datetime(1, 1, 1));
    static const std::int64_t last  = sinceEpoch(kemt::Datetime(9999, 12, 31, 23, 59, 59, 999));
    if (milliseconds < first || milliseconds > last) {
        // Logged before the clamp, so that the record shows the host's own value.
        KIVL_LOG_WARN << "cache item expiration out of range: " << milliseconds;
        // Clamped before the addition, so the sum cannot leave the two bounds: 253402300800000,
        // one past the last, gives 9999-12-31 23:59:59.999.
        milliseconds = std::clamp(milliseconds, first, last);
    }
    kemt::Datetime time(1970, 1, 1);
    time.addMilliseconds(milliseconds);
    return time;
}

int CacheManip::listItems(kemd::ManagedDatum *, zukp::ScriptObject *callback, const zuku::Reader &options)
{
    const std::string name = resolveCacheName(options);
    const std::string key  = keyOption(options);
    const std::shared_ptr<lazca::AsyncCache> cache = d_cacheManager_p->getCache(name);
    if (!cache) {
        // Returns before the callback is recorded, so there is nothing to undo.
        return -1;
    }
    // Recorded before the request starts, so the entry is already there however soon the
    // completion comes.
    d_loadRequests.insert(callback);
    CacheManip *self       = this;
    auto        dispatcher = d_dispatcher;
    // The outer function holds the dispatcher by shared pointer and the adapter only by raw
    // pointer, which it passes on without using. The items are copied into the inner closure,
    // because the reference belongs to the cache's call and the closure runs later.
    const int   rc         = cache->getInfo(key, [self, dispatcher, callback](const Items &items) {
        // A host-link thread: only the dispatcher is touched here.
        dispatcher->dispatch([self, items, callback] { self->deliverItems(items, callback); });
    });
    if (rc != 0) {
        release(callback);   // never completes: nothing to keep alive
    }
    return rc;
}

int CacheManip::removeItem(kemd::ManagedDatum *,
                           std::string_view    key,
                           const zuku::Reader &callback,
                           const zuku::Reader &options)
{
    return remove(false, key, callback, options);
}

int CacheManip::removeAllItems(kemd::ManagedDatum *, const zuku::Reader &callback, const zuku::Reader &options)
{
    // The key is a temporary that lives until remove() returns, so whatever outlasts that call
    // needs its own copy.
    return remove(true, keyOption(options), callback, options);
}

// Common path of both removals. Without a usable callback the request is still sent, but nothing
// is recorded and deliverRemoval returns at once.
int CacheManip::remove(bool                all,
                       std::string_view    key,
                       const zuku::Reader &callbackValue,
                       const zuku::Reader &options)
{
    const std::shared_ptr<lazca::AsyncCache> cache = d_cacheManager_p->getCache(resolveCacheName(options));
    if (!cache) {
        return -1;
    }
    zukp::ScriptObject *callback = callbackOf(callbackValue);
    if (callback) {
        d_loadRequests.insert(callback);
    }
    CacheManip *self       = this;
    auto        dispatcher = d_dispatcher;
    // The message is captured by value for the same reason as the items of a listing: the posted
    // closure outlives the reference.
    const lazca::AsyncCache::StatusCallback done = [self, dispatcher, callback](bool               success,
                                                                                const std::string &message) {
        dispatcher->dispatch(
            [self, success, message, callback] { self->deliverRemoval(success, message, callback); });
    };
    const int rc = all ? cache->removeAllItems(key, done) : cache->removeItem(key, done);
    if (rc != 0) {
        // A refused request will not complete, so its entry is taken back here. With no callback
        // this does nothing, since remove() does not record a null.
        release(callback);
    }
    return rc;
}

// Erases through an iterator to remove a single entry; erasing by value would remove all equal
// ones. If one callback serves two requests, the first delivery leaves the entry that the second
// still needs.
void CacheManip::release(zukp::ScriptObject *callback)
{
    const auto it = d_loadRequests.find(callback);
    if (it != d_loadRequests.end()) {
        d_loadRequests.erase(it);
    }
}

void CacheManip::deliverItems(const Items &items, zukp::ScriptObject *callback)
{
    // Dropped before the script is called, so a callback that starts another listing with itself
    // adds a fresh entry that stays.
    release(callback);
    // Declared ahead of the datums, so the arena is destroyed after everything built in it.
    kemma::LocalSequentialAllocator<256> arena;
    std::vector<kemd::Datum>             maps;
    maps.reserve(items.size());
    for (const lazca::CacheItemMetadata &item : items) {
        maps.push_back(itemMap(item, &arena));
    }
    kemd::DatumArrayBuilder builder(int(maps.size()), &arena);
    builder.append(maps.data(), int(maps.size()));
    const kemd::Datum array = builder.commit();
    // Called even when the listing is empty. No member is used after this line, so the callback
    // may dispose of the adapter.
    zuku::CallUtil::callFunction(callback, 1, nullptr, &array, &arena);
    kemd::Datum::destroy(array, &arena);
}

void CacheManip::deliverRemoval(bool success, const std::string &message, zukp::ScriptObject *callback)
{
    if (!callback) {
        return;
    }
    release(callback);
    kemma::LocalSequentialAllocator<256> arena;
    kemd::DatumMapBuilder                builder(2, &arena);
    builder.pushBack("error", kemd::Datum::createBoolean(!success));
    // The host's text is passed on only for a failure; on success the map holds "error" alone and
    // `message` is ignored.
    if (!success) {
        builder.pushBack("msg", kemd::Datum::copyString(std::string_view(message), &arena));
    }
    const kemd::Datum map = builder.commit();
    zuku::CallUtil::callFunction(callback, 1, nullptr, &map, &arena);
    kemd::Datum::destroy(map, &arena);
}

// Reports one reference for each pending request, so a callback used by two of them appears twice.
// `refs` is appended to, not cleared.
void CacheManip::getReferences(std::pmr::vector<zukp::ScriptObject *> *refs)
{
    // One by one: GCC 12 at -O1 with value-range propagation misreads the
    // distance a range insert of a multiset computes as a loop of 2^61 steps.
    for (zukp::ScriptObject *object : d_loadRequests) {
        refs->push_back(object);
    }
}

// The order matters: deliveries are cut off first, and only then are the callbacks withdrawn from
// the collector. The other way round, a delivery could still call an object no longer reported. A
// second call does nothing.
void CacheManip::dispose()
{
    if (isDisposed()) {
        return;
    }
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    d_loadRequests.clear();
    AdaptedObject::dispose();
}

// The strings are the names scripts call, so renaming a C++ method leaves scripts working as long
// as its string stays.
void CacheManip::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("CacheManip");
    blueprint->addMethod("listItems", bindAdapterMethod(&CacheManip::listItems));
    blueprint->addMethod("removeItem", bindAdapterMethod(&CacheManip::removeItem));
    blueprint->addMethod("removeAllItems", bindAdapterMethod(&CacheManip::removeAllItems));
}

}  // namespace gawa
