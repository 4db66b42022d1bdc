/*
 * Gives scripts access to one native blob cache through four methods bound in two ways: add and
 * lookup run on the adapter, because they convert between script Blob objects and native buffer
 * lists, while clear and remove go straight to the cache. The adapter borrows two pointers, the
 * cache and the object factory. Storing touches only the cache; a lookup that hits needs both, the
 * cache for the buffers and the factory for the new script object that takes them.
 */
#include <gaxa_blobcacheadapter.h>

#include <gaxa_blob.h>

#include <gaxi_blobcache.h>

#include <mefma_taggedallocatorutil.h>
#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <kuwb_blob.h>

#include <string>

namespace gaxa {
namespace {

// The cache's own members: a wrong 'this' names the cache's class.
template <class MEMBER>
zukt::NativeFunction bindCache(MEMBER member)
{
    // The member pointer is captured by value because the returned function runs after this call
    // has ended.
    return [member](zukp::ScriptObject *self, zukt::CallContext *context,
                    const zukt::CallArgs &arguments) {
        return zuku::CallUtil::invokeMethodMember(
            &BlobCacheAdapter::resolveThis,
            zuku::TypeNameUtil::name<gaxi::BlobCache>(), member, self,
            context, arguments);
    };
}

}  // close unnamed namespace

// The base starts with a null native and the body then sets the cache under a default deleter, so
// the adapter's end leaves the cache alive.
BlobCacheAdapter::BlobCacheAdapter(zukp::Engine        *engine,
                                   gaxi::BlobCache     *cache,
                                   const zuki::ObjectFactory *objectFactory,
                                   kyrma::Allocator    *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_objectFactory_p(objectFactory)
{
    // Lent: the terminal application owns the cache.
    setNative(kyrma::ManagedPtr<gaxi::BlobCache>(cache,
                                                 kyrma::ManagedPtrDeleter()));
}

kyrma::ManagedPtr<zukp::ScriptObject> BlobCacheAdapter::create(
                                          zukp::Engine        *engine,
                                          kyrma::Allocator    *allocator,
                                          gaxi::BlobCache     *cache,
                                          const zuki::ObjectFactory *objectFactory)
{
    // The allocator is passed twice: the first places the adapter in memory, the last becomes its
    // basicAllocator.
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<BlobCacheAdapter>(
                    allocator, engine, cache, objectFactory, allocator));
}

void BlobCacheAdapter::blueprint(zukt::Blueprint *blueprint)
{
    // Casting to this exact signature selects the remove that takes a key; the address of an
    // overloaded name could not be deduced by bindCache's template.
    typedef void (gaxi::BlobCache::*Remove)(std::string_view);

    blueprint->setName("BlobCacheAdapter");
    blueprint->addMethod("add", bindAdapterMethod(&BlobCacheAdapter::add));
    blueprint->addMethod("clear", bindCache(&gaxi::BlobCache::clear));
    blueprint->addMethod("remove", bindCache(static_cast<Remove>(
                                               &gaxi::BlobCache::remove)));
    blueprint->addMethod("lookup", bindAdapterMethod(&BlobCacheAdapter::lookup));
}

void BlobCacheAdapter::add(Blob *blob, std::string_view key)
{
    native()->add(*blob->data(), key);
}

kyrma::ManagedPtr<zukp::ScriptObject> BlobCacheAdapter::lookup(
                                                 zukt::CallContext *context,
                                                 std::string_view   key)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    // This pointer is read again after the factory has run, so a creator must leave the entry in
    // place.
    const kuwb::Blob *cached = native()->lookup(key);
    // A miss returns before the factory is looked at, so an absent key gives an empty result
    // without an error even when no Blob creator exists.
    if (!cached) {
        return object;
    }
    if (!d_objectFactory_p
        || !d_objectFactory_p->hasFactory(zuku::TypeNameUtil::name<Blob>())) {
        // The error alone, before the tagged allocator is asked for.
        return Blob::createThrough(d_objectFactory_p, context);
    }
    // The factory's Blob creator takes its allocator from the context.
    zukt::CallContext creation(mefma::TaggedAllocatorUtil::allocatorFor(
                                                 allocator(), "lookup-blobs"));
    // Errors belong in the caller's context, since `creation` is a local that ends with this call;
    // it is there to hand the creator the tagged allocator.
    object = Blob::createThrough(d_objectFactory_p, context, &creation);
    if (object) {
        *Blob::fromObject(object.get())->data() = *cached;  // shares buffers
    }
    return object;
}

}  // namespace gaxa
