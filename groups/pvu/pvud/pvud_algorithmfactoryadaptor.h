#ifndef INCLUDED_PVUD_ALGORITHMFACTORYADAPTOR
#define INCLUDED_PVUD_ALGORITHMFACTORYADAPTOR

// A data-layer algorithm factory over the factory interface of a native
// algorithm library.  The adaptor holds one COM reference to the library's
// factory for its whole life and keeps the recording context and the
// allocator for the algorithms it makes.  A native algorithm is never
// composite.
//
// `createAlgorithm` shows the stage's parameters to the library's factory
// through a `pvud::AlgorithmPropertyBagComAdaptor` for the call and wraps
// the algorithm it makes in a `pvud::AlgorithmAdaptor` (shared, made in
// and freed through the allocator held).
//
// Thread safety: the script thread, as the library's objects.
//
//   auto adaptor = std::make_shared<pvud::AlgorithmFactoryAdaptor>(
//                                          factory, context, allocatorHolder);
//   factory->Release();   // the adaptor keeps its own reference

#include <tuzxa_algorithmfactory.h>

#include <memory>

struct IAlgorithmFactory;

namespace kyrma {
class Allocator;
}
namespace pvudp {
class Context;
}

namespace pvud {

class AlgorithmFactoryAdaptor : public tuzxa::AlgorithmFactory {
  public:
    // Takes one reference on `factory` (may be null: the adaptor then makes
    // nothing).  `allocator` holds the allocator of the algorithms (the
    // holder need not own it).
    AlgorithmFactoryAdaptor(IAlgorithmFactory                 *factory,
                            std::shared_ptr<pvudp::Context>    context,
                            std::shared_ptr<kyrma::Allocator>  allocator);

    AlgorithmFactoryAdaptor(const AlgorithmFactoryAdaptor &)            = delete;
    AlgorithmFactoryAdaptor &operator=(const AlgorithmFactoryAdaptor &) = delete;

    // Releases the factory reference, then the context and the allocator
    // holder.
    ~AlgorithmFactoryAdaptor() override;

    // Always empty: native algorithms are not composite.
    std::shared_ptr<Configs> compositeStages(const tuzxa::PropertyBag &parameters) override;

    // A new algorithm adaptor over the algorithm the library's factory
    // makes for `parameters`; empty without a factory or when the factory
    // gives no algorithm (its result code is not looked at).
    std::shared_ptr<tuzxa::Algorithm> createAlgorithm(const tuzxa::PropertyBag &parameters) override;

    // The library's factory (no reference added), the recording context and
    // the allocator holder.
    IAlgorithmFactory                       *factory() const { return d_factory_p; }
    const std::shared_ptr<pvudp::Context>   &context() const { return d_context; }
    const std::shared_ptr<kyrma::Allocator> &allocator() const { return d_allocator; }

  private:
    std::shared_ptr<kyrma::Allocator> d_allocator;
    IAlgorithmFactory                *d_factory_p;  // one reference held
    std::shared_ptr<pvudp::Context>   d_context;
};

}  // namespace pvud

#endif
