#ifndef INCLUDED_GAXA_BLOBCACHEADAPTER
#define INCLUDED_GAXA_BLOBCACHEADAPTER

// The script class "BlobCacheAdapter", the kernel's "blobCache": scripts
// keep Blobs under string keys in the process's one `gaxi::BlobCache`, so
// that any application of the process can take them up again until they
// are removed.  Keys are exact byte strings ("" included).  Storing and
// looking up copy the blob's buffer list, never its bytes: a cached blob
// keeps its buffers (a mapped file stays mapped) until its entry goes.
//
// Methods, in order: add(blob, key) and lookup(key) on the adapter,
// clear() and remove(key) on the cache itself (a wrong 'this' names
// `gaxi::BlobCache` for those two).  `lookup` makes a new Blob object each
// time, through the object factory, over the cached buffers; an absent key
// gives null.  The adapter never destroys the cache, enters no disposables
// registry, and reports nothing of its own.
//
// Thread safety: the script thread only (the cache takes no lock).
//
//   kyrma::ManagedPtr<zukp::ScriptObject> o = gaxa::BlobCacheAdapter::create(
//                             engine, allocator, &blobCache, &objectFactory);
//   // script: blobCache.add(blob, "k"); blobCache.lookup("k").numBytes()

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace gaxi {
class BlobCache;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class Blob;

class BlobCacheAdapter : public zuki::AdaptedObject<BlobCacheAdapter,
                                                    gaxi::BlobCache> {
  public:
    // An adapter of `engine` over `cache` (lent: it must outlive the
    // adapter) whose lookups make Blobs through `objectFactory` (lent);
    // memory from `basicAllocator` (null: the default).
    BlobCacheAdapter(zukp::Engine        *engine,
                     gaxi::BlobCache     *cache,
                     const zuki::ObjectFactory *objectFactory,
                     kyrma::Allocator    *basicAllocator = nullptr);

    // A new adapter wrapped as a script object of `engine`; the process
    // ends when the engine cannot wrap it.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                         zukp::Engine        *engine,
                                         kyrma::Allocator    *allocator,
                                         gaxi::BlobCache     *cache,
                                         const zuki::ObjectFactory *objectFactory);

    // The class description: "BlobCacheAdapter" with add, clear, remove
    // and lookup.
    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script members

    // Stores a copy of `blob`'s buffer list under `key`, replacing what
    // was there.
    void add(Blob *blob, std::string_view key);

    // A new Blob over the buffers cached under `key`, or empty when there
    // is none.  Empty with code 1 in `context` when the object factory
    // makes no Blob.
    kyrma::ManagedPtr<zukp::ScriptObject> lookup(zukt::CallContext *context,
                                                 std::string_view   key);

    const zuki::ObjectFactory *objectFactory() const { return d_objectFactory_p; }

  private:
    const zuki::ObjectFactory *d_objectFactory_p;
};

}  // namespace gaxa

#endif
