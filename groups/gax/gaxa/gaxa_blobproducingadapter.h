#ifndef INCLUDED_GAXA_BLOBPRODUCINGADAPTER
#define INCLUDED_GAXA_BLOBPRODUCINGADAPTER

// The base of the self-form script classes whose methods hand out new
// Blobs made by an object factory: it keeps the factory (lent: it must
// outlive the adapter) and gives the class its constructor from (engine,
// factory, allocator) and its `create` function, so that each such class
// writes only its blueprint and its methods.
//
// Thread safety: the script thread only.
//
//   class ZlibAdapter : public gaxa::BlobProducingAdapter<ZlibAdapter> {
//     public:
//       using BlobProducingAdapter::BlobProducingAdapter;
//       static void blueprint(zukt::Blueprint *blueprint);
//   };
//   module->addObjectValue("Zlib", gaxa::ZlibAdapter::create(
//       engine, &objectFactory, allocator).get());

#include <zuki_adaptedobject.h>
#include <zuki_factoryutil.h>

#include <kyrma_managedptr.h>

namespace zuki {
class ObjectFactory;
}

namespace gaxa {

template <class ADAPTER>
class BlobProducingAdapter : public zuki::AdaptedObject<ADAPTER, ADAPTER> {
  public:
    // An adapter of `engine` making Blobs through `objectFactory` (which
    // must outlive it); memory from `basicAllocator` (null: the default).
    BlobProducingAdapter(zukp::Engine              *engine,
                         const zuki::ObjectFactory *objectFactory,
                         kyrma::Allocator          *basicAllocator = nullptr)
    : zuki::AdaptedObject<ADAPTER, ADAPTER>(engine, nullptr, basicAllocator)
    , d_objectFactory_p(objectFactory)
    {
    }

    // A new ADAPTER script object; the process ends when the engine
    // cannot wrap it.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                     zukp::Engine              *engine,
                                     const zuki::ObjectFactory *objectFactory,
                                     kyrma::Allocator          *allocator)
    {
        return zuki::FactoryUtil::create(
            engine, kyrma::ManagedPtrUtil::make<ADAPTER>(
                        allocator, engine, objectFactory, allocator));
    }

  protected:
    // The factory the Blobs come from.
    const zuki::ObjectFactory *objectFactory() const
    {
        return d_objectFactory_p;
    }

  private:
    const zuki::ObjectFactory *d_objectFactory_p;
};

}  // namespace gaxa

#endif
