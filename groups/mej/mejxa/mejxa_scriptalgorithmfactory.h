#ifndef INCLUDED_MEJXA_SCRIPTALGORITHMFACTORY
#define INCLUDED_MEJXA_SCRIPTALGORITHMFACTORY

// The algorithm factory behind a factory object that a script registered:
// `mejxa::AlgorithmFactoryAdaptor` answers `createAlgorithm` by calling
// the object's "getAlgorithm" with the stage's parameters as a map (this:
// the factory object) and wrapping the object it returns in a
// `mejxa::AlgorithmAdaptor`.  A result that is not a script object (or a
// script exception, logged) gives no algorithm; the algorithm manager then
// reports "Failed to create algorithm instance!".  There are no composite
// stages.
//
// Every algorithm object stays reachable (reported by
// `collectExpressionHandles`, which the owner's collector facet calls)
// while an algorithm built on it lives; so does the "getAlgorithm" function
// read at construction.  An
// object that "getAlgorithm" returns more than once is counted, so it stays
// reachable until its last algorithm is released.  Releasing the last
// reference of an algorithm disposes its adaptor (recording "shutdown") and
// frees it.
//
// Requires: the context outlives the factory and its algorithms.  Thread
// safety: the script thread.
//
//   mejxa::AlgorithmFactoryAdaptor factory(a, engine, context, object);
//   std::shared_ptr<tuzxa::Algorithm> algorithm = factory.createAlgorithm(bag);

#include <tuzxa_algorithmfactory.h>

#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace mejgc {
class Context;
}
namespace zukp {
class Engine;
class ScriptObject;
}

namespace mejxa {

class AlgorithmFactoryAdaptor : public tuzxa::AlgorithmFactory {
  public:
    // The adaptor of `factoryObject`, whose "getAlgorithm" must be a script
    // object (else the conversion error, expected "object", is thrown).
    AlgorithmFactoryAdaptor(kyrma::Allocator   *basicAllocator,
                            zukp::Engine       *engine,
                            mejgc::Context     *context,
                            zukp::ScriptObject *factoryObject);
    AlgorithmFactoryAdaptor(const AlgorithmFactoryAdaptor &)            = delete;
    AlgorithmFactoryAdaptor &operator=(const AlgorithmFactoryAdaptor &) = delete;
    ~AlgorithmFactoryAdaptor() override;

    std::shared_ptr<Configs> compositeStages(const tuzxa::PropertyBag &) override;
    std::shared_ptr<tuzxa::Algorithm> createAlgorithm(
                                const tuzxa::PropertyBag &parameters) override;

    // Appends the context's script handle (when it has one), the
    // "getAlgorithm" function, then every live algorithm object.
    void collectExpressionHandles(
                          std::pmr::vector<zukp::ScriptObject *> *handles) const;

    // The number of live algorithms built on `object`.
    int liveCount(zukp::ScriptObject *object) const;
    int numLiveObjects() const;

    zukp::ScriptObject *factoryObject() const { return d_factoryObject_p; }

  private:
    // The number of live algorithms of each object.
    typedef std::map<zukp::ScriptObject *, int> LiveMap;

    // What releasing an algorithm leaves: the live entries, shared with the
    // deleters so a deleter that outlives the factory still finds them.
    struct State {
        LiveMap d_live;
    };

    // One algorithm less on `object`; the entry goes with the last.
    static void releaseAlgorithmObject(State *state, zukp::ScriptObject *object);

    kyrma::Allocator                     *d_allocator_p;
    zukp::Engine                         *d_engine_p;
    mejgc::Context                       *d_context_p;
    zukp::ScriptObject                   *d_factoryObject_p;
    zukp::ScriptObject                   *d_getAlgorithm_p;
    std::shared_ptr<State>                d_state;
};

}  // namespace mejxa

#endif
