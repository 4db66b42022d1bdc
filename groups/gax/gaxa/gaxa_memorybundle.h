#ifndef INCLUDED_GAXA_MEMORYBUNDLE
#define INCLUDED_GAXA_MEMORYBUNDLE

// The script class "MemoryBundle": lets scripts fill and read the process's
// in-memory bundle (`hlzi::MemoryBundle`), which bundle loaders can serve
// applications from.  The kernel publishes one instance as "memoryBundle".
//
// Script members, in blueprint order:
// - set(name, blob): stores the Blob's data under `name`, replacing an item
//   of that name.  The item shares the Blob's buffers (no bytes copied);
//   bytes appended to the script Blob later do not lengthen the item.
// - remove(name): removes the item `name`; nothing when there is none.
// - bundle (read-only): a "BundleAdapter" object over the in-memory bundle
//   itself, made on first read and the same object on every later read; it
//   sees every later set and remove.
// Arguments of the wrong kind fail with the binding layer's conversion
// errors and change nothing.
//
// The adapter shares ownership of the in-memory bundle, as does its bundle
// object; collecting the adapter leaves the bundle to its other owners.
// It enters no disposables registry.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = gaxa::MemoryBundle::create(
//       engine, allocator, kyrma::ManagedPtrUtil::share(bundle), &factory);
//   module->addObjectValue("memoryBundle", object.get());

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <string_view>

namespace hlzi {
class MemoryBundle;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class Blob;

class MemoryBundle : public zuki::AdaptedObject<MemoryBundle, MemoryBundle> {
  public:
    // An adapter over `*bundle` (moved from; its ownership becomes shared
    // with the adapter and its bundle object), making Blobs through
    // `objectFactory` (outlives the adapter); memory from `basicAllocator`
    // (null: the default).
    MemoryBundle(zukp::Engine                          *engine,
                 kyrma::ManagedPtr<hlzi::MemoryBundle> *bundle,
                 zuki::ObjectFactory                   *objectFactory,
                 kyrma::Allocator                      *basicAllocator = nullptr);

    ~MemoryBundle() override;

    // A new "MemoryBundle" script object over `bundle`, its storage from
    // `allocator` (null: the default).  An engine that cannot wrap it ends
    // the process (`zuki::FactoryUtil::create`).
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                               zukp::Engine                         *engine,
                               kyrma::Allocator                     *allocator,
                               kyrma::ManagedPtr<hlzi::MemoryBundle> bundle,
                               zuki::ObjectFactory                  *objectFactory);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script members
    void                set(std::string_view name, Blob *blob);
    void                remove(std::string_view name);
    zukp::ScriptObject *bundle();

    // ---- native access

    // The in-memory bundle (shared with its other owners).
    const std::shared_ptr<hlzi::MemoryBundle> &memoryBundle() const
    {
        return d_memoryBundle;
    }

  private:
    kyrma::ManagedPtr<zukp::ScriptObject> d_bundleObject;  // made once
    zuki::ObjectFactory                  *d_objectFactory_p;
    std::shared_ptr<hlzi::MemoryBundle>   d_memoryBundle;
};

}  // namespace gaxa

#endif
