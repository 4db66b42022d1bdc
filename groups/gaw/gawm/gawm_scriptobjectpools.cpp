#include <gawm_scriptobjectpools.h>

#include <gaxa_blob.h>
#include <gaxa_datetz.h>
#include <gaxa_stopwatch.h>

#include <lazp_envinfo.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukt_callcontext.h>
#include <zuku_typenameutil.h>

#include <kemt_datetimetz.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <utility>

namespace gawm {
namespace {

// A disposed adapter cannot be made usable again from outside; a pooled
// object that its script disposed before it came back is rebuilt in place
// instead (the same memory, engine, registry and allocator), which leaves
// it undisposed and registered again, as a new object would be.  Only the
// pool holds it at this point.  Should the constructor throw, the process
// ends (noexcept) rather than leave a destroyed object in the pool.
template <class TYPE, class... ARGS>
void rebuild(TYPE *object, ARGS &&...arguments) noexcept
{
    object->~TYPE();
    ::new (static_cast<void *>(object)) TYPE(std::forward<ARGS>(arguments)...);
}

// The memory of the call's objects.
kyrma::Allocator *callAllocator(zukt::CallContext         *context,
                                const zuki::ObjectFactory *factory)
{
    return context && context->allocator() ? context->allocator()
                                           : factory->allocator();
}

}  // close unnamed namespace

kyrma::ManagedPtr<ScriptObjectPools::BlobPool>
ScriptObjectPools::createBlobPool(zukp::Engine            *engine,
                                  kuwb::BlobBufferFactory *blobBufferFactory,
                                  kyrma::Allocator        *allocator)
{
    return kyrma::ManagedPtrUtil::make<BlobPool>(
        allocator,
        [engine, blobBufferFactory](void *address, kyrma::Allocator *a) {
            ::new (address) gaxa::Blob(engine, blobBufferFactory, a);
        },
        allocator);
}

kyrma::ManagedPtr<ScriptObjectPools::StopwatchPool>
ScriptObjectPools::createStopwatchPool(zukp::Engine     *engine,
                                       kyrma::Allocator *allocator)
{
    return kyrma::ManagedPtrUtil::make<StopwatchPool>(
        allocator,
        [engine](void *address, kyrma::Allocator *a) {
            ::new (address) gaxa::Stopwatch(engine, nullptr, a);
        },
        allocator);
}

kyrma::ManagedPtr<gaxa::Blob> ScriptObjectPools::createBlob(
                                                  BlobPool         *pool,
                                                  kyrma::Allocator *allocator)
{
    std::shared_ptr<gaxa::Blob> blob = pool->getObject();
    // Its script may have disposed it before it came back.
    if (blob->isDisposed()) {
        rebuild(blob.get(), blob->engine(), blob->factory(), blob->registry(),
                blob->allocator());
    }
    return kyrma::SharedPtrUtil::toManaged(blob, allocator);
}

kyrma::ManagedPtr<gaxa::Stopwatch> ScriptObjectPools::createStopwatch(
                                                  StopwatchPool    *pool,
                                                  kyrma::Allocator *allocator)
{
    std::shared_ptr<gaxa::Stopwatch> stopwatch = pool->getObject();
    if (stopwatch->isDisposed()) {
        rebuild(stopwatch.get(), stopwatch->engine(), stopwatch->registry(),
                stopwatch->allocator());
    }
    // Disposal let go of the measured stopwatch; the embedded one is a
    // member, so the pointer to it releases nothing.
    stopwatch->setNative(kyrma::ManagedPtr<kyrs::Stopwatch>(
        stopwatch->stopwatch(), nullptr, [](void *, void *) {}));
    // A new script stopwatch starts at zero, and so does a pooled one
    // whatever its previous owner left in it.
    stopwatch->stopwatch()->reset();
    return kyrma::SharedPtrUtil::toManaged(stopwatch, allocator);
}

kyrma::ManagedPtr<gaxa::DateTz> ScriptObjectPools::createDateTz(
                                                 zukp::Engine     *engine,
                                                 lazp::EnvInfo    *envInfo,
                                                 kyrma::Allocator *allocator)
{
    return kyrma::ManagedPtrUtil::make<gaxa::DateTz>(
        allocator, engine,
        [envInfo](std::pmr::string *name) {
            std::string zone;
            if (envInfo) {
                envInfo->timeZone(&zone);
            }
            name->assign(zone);
        },
        kemt::DatetimeTz(), kyrma::DefaultAllocator::orDefault(allocator));
}

void ScriptObjectPools::registerCreators(zuki::ObjectFactory *factory,
                                         BlobPool            *blobPool,
                                         StopwatchPool       *stopwatchPool,
                                         lazp::EnvInfo       *envInfo)
{
    zukp::Engine *engine = factory->engine();
    factory->registerFactory(
        zuku::TypeNameUtil::name<gaxa::Blob>(),
        [factory, engine, blobPool](zukt::CallContext *context) {
            return zuki::FactoryUtil::create(
                engine, createBlob(blobPool, callAllocator(context, factory)));
        });
    factory->registerFactory(
        zuku::TypeNameUtil::name<gaxa::DateTz>(),
        [factory, engine, envInfo](zukt::CallContext *context) {
            return zuki::FactoryUtil::create(
                engine,
                createDateTz(engine, envInfo, callAllocator(context, factory)));
        });
    factory->registerFactory(
        zuku::TypeNameUtil::name<gaxa::Stopwatch>(),
        [factory, engine, stopwatchPool](zukt::CallContext *context) {
            return zuki::FactoryUtil::create(
                engine, createStopwatch(stopwatchPool,
                                        callAllocator(context, factory)));
        });
}

}  // namespace gawm
