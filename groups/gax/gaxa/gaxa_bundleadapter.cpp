/*
 * Gives scripts read access to one bundle through an adapter that shares in its ownership. Each
 * load asks the object factory for a fresh Blob and lets the bundle fill it, so loaded Blobs are
 * independent of each other. Failures travel back through the result datum together with an empty
 * object pointer.
 */
#include <gaxa_bundleadapter.h>

#include <gaxa_blob.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <hlzp_bundle.h>

#include <mefma_taggedallocatorutil.h>
#include <mefs_memoutstream.h>

#include <kemd_manageddatum.h>

#include <memory_resource>
#include <utility>

namespace gaxa {

BundleAdapter::BundleAdapter(zukp::Engine                    *engine,
                             zuki::ObjectFactory             *factory,
                             kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                             kyrma::Allocator                *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_factory_p(factory)
{
    // `release` yields the object together with its deleter. Passing both to the shared pointer
    // keeps the bundle's own way of being destroyed, while the allocator given here serves only
    // the shared count.
    std::pair<hlzp::Bundle *, kyrma::ManagedPtrDeleter> owned =
        bundle->release();
    // With an empty source `d_bundle` stays null. The adapter still works: `hasResource` answers
    // false and `loadResource` reports its error.
    if (owned.first) {
        d_bundle = std::shared_ptr<hlzp::Bundle>(
            owned.first, owned.second,
            std::pmr::polymorphic_allocator<char>(
                mefma::TaggedAllocatorUtil::allocatorFor(allocator(),
                                                         "d_bundle", 1)));
    }
}

BundleAdapter::~BundleAdapter() = default;

kyrma::ManagedPtr<zukp::ScriptObject> BundleAdapter::create(
                                     zukp::Engine                   *engine,
                                     kyrma::Allocator               *allocator,
                                     zuki::ObjectFactory            *factory,
                                     kyrma::ManagedPtr<hlzp::Bundle> bundle)
{
    // `bundle` is this function's own parameter; the constructor empties it through the pointer.
    return zuki::FactoryUtil::create(
        engine,
        kyrma::ManagedPtrUtil::make<BundleAdapter>(allocator, engine, factory,
                                                   &bundle, allocator),
        &BundleAdapter::blueprint);
}

void BundleAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("BundleAdapter");
    blueprint->addMethod("loadResource",
                         bindMethod(&BundleAdapter::loadResource));
    blueprint->addMethod("hasResource",
                         bindMethod(&BundleAdapter::hasResource));
}

kyrma::ManagedPtr<zukp::ScriptObject> BundleAdapter::loadResource(
                                                  kemd::ManagedDatum *result,
                                                  std::string_view    path)
{
    // The factory's Blob creator takes its allocator from the context.
    zukt::CallContext creation(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "blobObject",
                                                 1));
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    d_factory_p->create(&object, &creation,
                        zuku::TypeNameUtil::name<Blob>());
    Blob *blob = Blob::fromObject(object.get());
    // The order matters: `blob` and `d_bundle` are tested before they are used. A failed load may
    // have left bytes in the Blob, so its object is dropped here and never reaches the script.
    if (!blob || !d_bundle || d_bundle->loadItem(blob->data(), path) != 0) {
        mefs::MemOutStream message;
        message << "Could not load resource at '" << path << "'";
        // For the path "no/such" the script gets "Could not load resource at 'no/such'". The path
        // is quoted as given, which makes empty names and spaces visible.
        zuku::CallUtil::setUnspecifiedError(result, message.str());
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    return object;
}

bool BundleAdapter::hasResource(std::string_view path) const
{
    return d_bundle && d_bundle->hasItem(path);
}

}  // namespace gaxa
