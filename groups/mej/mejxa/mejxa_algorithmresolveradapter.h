#ifndef INCLUDED_MEJXA_ALGORITHMRESOLVERADAPTER
#define INCLUDED_MEJXA_ALGORITHMRESOLVERADAPTER

// Script objects that stand for an algorithm resolver.
// - `mejxa::AlgorithmResolverAdapter`: the protocol of their native
//   objects.  A data-layer object that adopts such a script object finds
//   the protocol on its native object, hands it its own context and takes
//   the resolver.
// - "ScriptAlgorithmResolverAdapter" (`mejxa::ScriptAlgorithmResolverAdapter`
//   over `mejxa::ScriptAlgorithmResolver`): "registerFactory"(name,
//   factory) registers a script object with a function "getAlgorithm";
//   resolving the name makes a new `mejxa::AlgorithmFactoryAdaptor` over it
//   every time (kept by the resolver until it goes).  Errors (code 1, the
//   registry unchanged): "'getAlgorithm' does not exist", "'getAlgorithm'
//   is not of type <Function>", "Name, '<name>', already has a registered
//   factory" (the first factory stays).
// - "SequentialAlgorithmResolverAdapter"
//   (`mejxa::SequentialAlgorithmResolverAdapter` over
//   `tuzxa::SequentialAlgorithmResolver`): "addResolver"(resolver) chains
//   the resolver of another adapter (after handing it this adapter's
//   context); resolving asks the chain in order of addition.  An object
//   that is no resolver adapter: "Resolver provided not of native type
//   tuzxa::AlgorithmResolver", the chain unchanged.
// Both keep the script objects they were given reachable (reported by
// `getReferences`, which the engine asks before each collection).
//
// Requires: the context outlives the adapters.  Thread safety: the script
// thread.
//
//   auto adapter = dynamic_cast<mejxa::AlgorithmResolverAdapter *>(object->hostedObject());
//   if (!adapter) { ... }   // not a native resolver
//   adapter->setContext(context);
//   resolvers.push_back(adapter->resolver());

#include <tuzxa_algorithmresolver.h>
#include <tuzxa_sequentialalgorithmresolver.h>

#include <pvudp_context.h>

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace mejgc {
class Context;
}
namespace zukp {
class Engine;
class ScriptObject;
}
namespace zukt {
class Blueprint;
}

namespace mejxa {

class AlgorithmFactoryAdaptor;

class AlgorithmResolverAdapter {
  public:
    virtual ~AlgorithmResolverAdapter();

    // The resolver this object stands for, sharing its ownership.
    virtual std::shared_ptr<tuzxa::AlgorithmResolver> resolver() = 0;

    // The context of the object that adopts the resolver (not owned);
    // implementations that need none ignore it.
    virtual void setContext(pvudp::Context *context) = 0;
};

// The recording side of a data-model context as the native resolvers see
// it: what `setContext` hands on.
class AlgorithmResolverContext : public pvudp::Context {
  public:
    explicit AlgorithmResolverContext(mejgc::Context *context);
    ~AlgorithmResolverContext() override;

    int                                   createNode() override;
    const std::shared_ptr<tucp::Session> &debugSession() override;
    int                                   recordingLevel() override;

  private:
    mejgc::Context                *d_context_p;
    std::shared_ptr<tucp::Session> d_none;
};

class ScriptAlgorithmResolver : public tuzxa::AlgorithmResolver {
  public:
    static constexpr const char k_NO_GET_ALGORITHM[] =
                                             "'getAlgorithm' does not exist";
    static constexpr const char k_NOT_A_FUNCTION[] =
                                  "'getAlgorithm' is not of type <Function>";

    ScriptAlgorithmResolver(kyrma::Allocator *basicAllocator,
                            zukp::Engine     *engine,
                            mejgc::Context   *context);
    ~ScriptAlgorithmResolver() override;

    // The script member "registerFactory".
    void registerFactory(kemd::ManagedDatum *result,
                         std::string_view    name,
                         zukp::ScriptObject *factory);

    // A new factory adaptor over the object registered under `name`, or
    // empty.
    std::shared_ptr<tuzxa::AlgorithmFactory> resolve(std::string_view name) override;

    // Every registered factory object in name order, then the handles of
    // every factory adaptor handed out.
    void collectExpressionHandles(
                          std::pmr::vector<zukp::ScriptObject *> *handles) const;

    int numFactories() const { return int(d_factories.size()); }
    int numCreatedFactories() const { return int(d_createdFactories.size()); }
    zukp::ScriptObject *factory(std::string_view name) const;

  private:
    typedef std::map<std::string, zukp::ScriptObject *, std::less<>> FactoryMap;

    kyrma::Allocator                                   *d_allocator_p;
    zukp::Engine                                       *d_engine_p;
    mejgc::Context                                     *d_context_p;
    FactoryMap                                          d_factories;
    std::set<std::shared_ptr<AlgorithmFactoryAdaptor>>  d_createdFactories;
};

class ScriptAlgorithmResolverAdapter
: public zuki::AdaptedObject<ScriptAlgorithmResolverAdapter,
                             ScriptAlgorithmResolver,
                             zukp::GarbageCollectable>,
  public AlgorithmResolverAdapter {
  public:
    static constexpr const char k_CLASS_NAME[] = "ScriptAlgorithmResolverAdapter";

    ScriptAlgorithmResolverAdapter(zukp::Engine     *engine,
                                   mejgc::Context   *context,
                                   kyrma::Allocator *basicAllocator = nullptr);
    ~ScriptAlgorithmResolverAdapter() override;

    // The class name and "registerFactory".
    static void blueprint(zukt::Blueprint *blueprint);

    std::shared_ptr<tuzxa::AlgorithmResolver> resolver() override;
    void setContext(pvudp::Context *) override {}

    // The resolver's handles, then the context's script handle.
    void getReferences(
             std::pmr::vector<zukp::ScriptObject *> *references) override;

    ScriptAlgorithmResolver *scriptResolver() const { return d_resolver.get(); }

  private:
    mejgc::Context                          *d_context_p;
    std::shared_ptr<ScriptAlgorithmResolver> d_resolver;
};

class SequentialAlgorithmResolverAdapter
: public zuki::AdaptedObject<SequentialAlgorithmResolverAdapter,
                             tuzxa::SequentialAlgorithmResolver,
                             zukp::GarbageCollectable>,
  public AlgorithmResolverAdapter {
  public:
    static constexpr const char k_CLASS_NAME[] =
                                          "SequentialAlgorithmResolverAdapter";
    static constexpr const char k_NOT_A_RESOLVER[] =
                   "Resolver provided not of native type tuzxa::AlgorithmResolver";

    SequentialAlgorithmResolverAdapter(zukp::Engine     *engine,
                                       mejgc::Context   *context,
                                       kyrma::Allocator *basicAllocator = nullptr);
    ~SequentialAlgorithmResolverAdapter() override;

    // The class name and "addResolver".
    static void blueprint(zukt::Blueprint *blueprint);

    // The script member "addResolver".
    void addResolver(kemd::ManagedDatum *result, zukp::ScriptObject *resolver);

    std::shared_ptr<tuzxa::AlgorithmResolver> resolver() override;
    void setContext(pvudp::Context *) override {}

    // The context's script handle, then every added resolver object.
    void getReferences(
             std::pmr::vector<zukp::ScriptObject *> *references) override;

    // Also drops the chain.
    void dispose() override;

  private:
    typedef std::pmr::unordered_set<zukp::ScriptObject *> ObjectSet;

    mejgc::Context                                      *d_context_p;
    AlgorithmResolverContext                             d_resolverContext;
    std::shared_ptr<tuzxa::SequentialAlgorithmResolver>  d_resolver;
    ObjectSet                                            d_addedResolvers;
};

}  // namespace mejxa

#endif
