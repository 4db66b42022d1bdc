#ifndef INCLUDED_MEJXA_ALGORITHMRESOLVERADAPTER
#define INCLUDED_MEJXA_ALGORITHMRESOLVERADAPTER

// The protocol of native objects behind script objects that stand for an
// algorithm resolver.  A data-layer object that adopts such a script
// object finds this protocol on its native object, hands it its own
// context and takes the resolver.
//
// Thread safety: the implementation's (the script thread in practice).
//
//   auto *adapter = dynamic_cast<mejxa::AlgorithmResolverAdapter *>(object->hostedObject());
//   if (!adapter) { ... }   // not a native resolver
//   adapter->setContext(context);
//   resolvers.push_back(adapter->resolver());

#include <memory>

namespace pvudp {
class Context;
}
namespace tuzxa {
class AlgorithmResolver;
}

namespace mejxa {

class AlgorithmResolverAdapter {
  public:
    virtual ~AlgorithmResolverAdapter();

    // The resolver this object stands for, sharing its ownership.
    virtual std::shared_ptr<tuzxa::AlgorithmResolver> resolver() = 0;

    // The context of the object that adopts the resolver (not owned);
    // implementations that need none ignore it.
    virtual void setContext(pvudp::Context *context) = 0;
};

}  // namespace mejxa

#endif
