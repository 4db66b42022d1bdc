#include <gaxa_memorybundle.h>

#include <gaxa_blob.h>
#include <gaxa_bundleadapter.h>

#include <hlzi_memorybundle.h>
#include <hlzp_bundle.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>

#include <utility>

namespace gaxa {

MemoryBundle::MemoryBundle(zukp::Engine                          *engine,
                           kyrma::ManagedPtr<hlzi::MemoryBundle> *bundle,
                           zuki::ObjectFactory                   *objectFactory,
                           kyrma::Allocator                      *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_objectFactory_p(objectFactory)
{
    // The managed pointer's own deleter releases the bundle once the last
    // shared owner goes (for a pointer made by `ManagedPtrUtil::share`,
    // that drops one reference of the original shared pointer).
    std::pair<hlzi::MemoryBundle *, kyrma::ManagedPtrDeleter> released =
                                                           bundle->release();
    if (released.first) {
        kyrma::ManagedPtrDeleter deleter = released.second;
        d_memoryBundle = std::shared_ptr<hlzi::MemoryBundle>(
            released.first,
            [deleter](hlzi::MemoryBundle *object) { deleter(object); });
    }
}

MemoryBundle::~MemoryBundle()
{
    d_memoryBundle.reset();
}

kyrma::ManagedPtr<zukp::ScriptObject> MemoryBundle::create(
                               zukp::Engine                         *engine,
                               kyrma::Allocator                     *allocator,
                               kyrma::ManagedPtr<hlzi::MemoryBundle> bundle,
                               zuki::ObjectFactory                  *objectFactory)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<MemoryBundle>(
                    allocator, engine, &bundle, objectFactory, allocator));
}

void MemoryBundle::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("MemoryBundle");
    blueprint->addMethod("set", bindAdapterMethod(&MemoryBundle::set));
    blueprint->addMethod("remove", bindAdapterMethod(&MemoryBundle::remove));
    blueprint->addAccessorProperty("bundle",
                                   bindAdapterGetter(&MemoryBundle::bundle),
                                   zukt::Blueprint::Setter());
}

void MemoryBundle::set(std::string_view name, Blob *blob)
{
    // A copy of the blob value: it shares the buffers, not their later
    // growth in the script Blob.
    d_memoryBundle->addItem(name, *blob->data());
}

void MemoryBundle::remove(std::string_view name)
{
    d_memoryBundle->removeItem(name);
}

zukp::ScriptObject *MemoryBundle::bundle()
{
    if (!d_bundleObject) {
        std::shared_ptr<hlzp::Bundle> shared = d_memoryBundle;
        d_bundleObject = BundleAdapter::create(
            engine(), allocator(), d_objectFactory_p,
            kyrma::ManagedPtrUtil::share(std::move(shared), allocator()));
    }
    return d_bundleObject.get();
}

}  // namespace gaxa
