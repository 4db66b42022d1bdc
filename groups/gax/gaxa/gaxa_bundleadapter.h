#ifndef INCLUDED_GAXA_BUNDLEADAPTER
#define INCLUDED_GAXA_BUNDLEADAPTER

// The script class "BundleAdapter": read access for scripts to the items of
// one bundle.  `hasResource` tells whether the bundle has an item;
// `loadResource` loads an item whole into a new "Blob" script object made
// by the engine's object factory.  Scripts cannot construct the class:
// native code that holds a bundle hands it to scripts through `create`.
//
// The adapter shares ownership of the bundle, which therefore lives at
// least as long as the adapter.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> o = gaxa::BundleAdapter::create(
//                      engine, allocator, &objectFactory, std::move(bundle));

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <string_view>

namespace hlzp {
class Bundle;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class BundleAdapter : public zuki::AdaptedObject<BundleAdapter, BundleAdapter> {
  public:
    // An adapter of `engine` over `*bundle`, whose ownership moves in (the
    // source is left empty); Blobs come from `factory`; memory from
    // `basicAllocator` (null: the default), the bundle's shared state from
    // its "d_bundle" tagged allocator when tagged allocation is on.
    BundleAdapter(zukp::Engine                   *engine,
                  zuki::ObjectFactory            *factory,
                  kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                  kyrma::Allocator               *basicAllocator = nullptr);

    ~BundleAdapter() override;

    // A new adapter from `allocator` wrapped as a script object of
    // `engine`, which owns it from then on.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                     zukp::Engine                   *engine,
                                     kyrma::Allocator               *allocator,
                                     zuki::ObjectFactory            *factory,
                                     kyrma::ManagedPtr<hlzp::Bundle> bundle);

    // The class description: "BundleAdapter" with its two methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // A new Blob holding the item at `path`, or empty with
    // "Could not load resource at '<path>'" in `*result`.
    kyrma::ManagedPtr<zukp::ScriptObject> loadResource(
                                                  kemd::ManagedDatum *result,
                                                  std::string_view    path);

    // Whether the bundle has an item at `path`.
    bool hasResource(std::string_view path) const;

    const std::shared_ptr<hlzp::Bundle> &bundle() const { return d_bundle; }

  private:
    std::shared_ptr<hlzp::Bundle> d_bundle;
    zuki::ObjectFactory          *d_factory_p;
};

}  // namespace gaxa

#endif
