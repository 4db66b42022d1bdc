// mejrtd_rtdtestservice.h                                            -*-C++-*-
#ifndef INCLUDED_MEJRTD_RTDTESTSERVICE
#define INCLUDED_MEJRTD_RTDTESTSERVICE

// A script's stand-in for the real-time data source of a context, for
// tests: installed as the subscription-manager override, it gives every
// environment a test subscription manager (one per node id) and "publish"
// feeds values to all of them.  The last value of every field of every
// topic is kept, so a subscription made after a publication still gets it.
//
// The store of last values is shared with the managers, which may outlive
// this object; the installation is owned here and taken out on `dispose`
// or destruction.
//
// Script class "RtdTest" (a garbage-collected adapted object that keeps
// its context's script object reachable): "publish"(topic, data), the topic
// converted as a string and the data as a script object (failures are the
// binding layer's); the data's properties, in the engine's order, become
// the published map, their values read as datum trees
// (mejrtd_scripttreeutil.h) so that the store refers to nothing of the
// script.
//
//   kyrma::ManagedPtr<mejrtd::RtdTestService> test =
//       kyrma::ManagedPtrUtil::make<mejrtd::RtdTestService>(
//           allocator, engine, context, rtd, synchronous, timers, allocator);

#include <mejp_rtdserviceoverride.h>

#include <zuki_adaptedobject.h>
#include <zukp_garbagecollectable.h>

#include <meji_testsubscriptionmanager.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace kemd {
class ManagedDatum;
}
namespace mefp {
class EventDispatcher;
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
namespace mejp {
class TimerService;
}

namespace mejrtd {

class RtdOverrideInstallation;
class RtdServiceManager;

class RtdTestService
: public zuki::AdaptedObject<RtdTestService, RtdTestService,
                             zukp::GarbageCollectable>,
  public mejp::RtdServiceOverride {
  public:
    static constexpr char k_CLASS_NAME[] = "RtdTest";

    // The script object of `context` (not owned; null: none) in `engine`;
    // otherwise as below.
    RtdTestService(zukp::Engine          *engine,
                   mejgc::Context        *context,
                   RtdServiceManager     *manager,
                   mefp::EventDispatcher *dispatcher,
                   mejp::TimerService    *timers,
                   kyrma::Allocator      *basicAllocator = nullptr);

    // Installs itself with `dispatcher` as the override of `manager` (null:
    // installed nowhere); its managers set their timers on `timers` (not
    // owned); memory from `basicAllocator` (null: the default).
    RtdTestService(RtdServiceManager     *manager,
                   mefp::EventDispatcher *dispatcher,
                   mejp::TimerService    *timers,
                   kyrma::Allocator      *basicAllocator = nullptr);
    RtdTestService(const RtdTestService &)            = delete;
    RtdTestService &operator=(const RtdTestService &) = delete;
    ~RtdTestService() override;

    // A new test manager for `nodeId`, registered weakly under it (an
    // earlier one of the node replaced); the result keeps it alive.
    kyrma::ManagedPtr<mefp::SubscriptionManager>
    createSubscriptionManager(int nodeId) override;

    // Takes the override out of the service, then the adapted object's
    // dispose; idempotent.
    void dispose() override;

    // ---- zukp::GarbageCollectable: the context's script object.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
                                                                      override;

    // The class name "RtdTest" and "publish".
    static void registerScriptMethods(zukt::Blueprint *blueprint);

    // "publish": the map of `data`'s properties to `publish`; an
    // unreadable object is the error in `*result`.
    void scriptPublish(kemd::ManagedDatum *result,
                       std::string_view    topic,
                       zukp::ScriptObject *data);

    mejgc::Context *context() const { return d_context_p; }

    // Merges the fields of the map `data` into the stored values of `topic`
    // and hands the whole map to every live manager in node-id order,
    // dropping the entries of dead ones: 0, or non-zero for a `data` that
    // is not a map (nothing stored or sent).
    int publish(std::string_view topic, const kemd::Datum &data);

    // The stored values.
    const meji::TestLastValues &lastValues() const { return *d_lastValues; }

    // The number of registered nodes, live or not.
    std::size_t numRegistered() const { return d_managers.size(); }

  private:
    typedef std::pmr::polymorphic_allocator<char> Alloc;

    kyrma::Allocator                                                 *d_allocator_p;
    mejgc::Context                                                   *d_context_p;
    mejp::TimerService                                               *d_timers_p;
    std::shared_ptr<meji::TestLastValues>                            d_lastValues;
    std::pmr::map<int, std::weak_ptr<meji::TestSubscriptionManager>> d_managers;
    std::unique_ptr<RtdOverrideInstallation>                         d_installation;
};

}  // namespace mejrtd

#endif
