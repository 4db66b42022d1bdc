// mejrtd_rtdreplayservice.h                                          -*-C++-*-
#ifndef INCLUDED_MEJRTD_RTDREPLAYSERVICE
#define INCLUDED_MEJRTD_RTDREPLAYSERVICE

// Replays recorded real-time subscription traffic into a new run: installed
// as the subscription-manager override of the context's real-time data
// service, it hands every environment a replay subscription manager (one per
// node id) and pushes the recorded "monStart", "monSubscribe",
// "monResubscribe" and "monEvents" calls into the manager of their node.
//
// The recorded arguments arrive as datum trees (a script object as a MAP, a
// script array as an ARRAY); they are validated before anything reaches the
// manager, and a call for a node without a live manager does nothing at all.
//
// The installation is owned here and taken out on `dispose` or destruction,
// so the service never calls an override that no longer exists.
//
// Script class "RtdReplay" (a garbage-collected adapted object that keeps
// its context's script object reachable): "monStart"(nodeId),
// "monSubscribe"(nodeId, subscriptions), "monResubscribe"(nodeId,
// subscriptions), "monEvents"(nodeId, events).  The node id converts as an
// int and the second argument as a script object (a failure is the binding
// layer's, before anything runs); the object is read as a datum tree
// (mejrtd_scripttreeutil.h) only when the node has a live manager, and a
// validation failure is the call's error with the reader's message.
//
//   kyrma::ManagedPtr<mejrtd::RtdReplayService> replay =
//       kyrma::ManagedPtrUtil::make<mejrtd::RtdReplayService>(
//           allocator, engine, context, rtd, synchronous, allocator);

#include <mejp_rtdserviceoverride.h>

#include <zuki_adaptedobject.h>
#include <zukp_garbagecollectable.h>

#include <mefp_subscriptionmanager.h>

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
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

namespace mejrtd {

class RtdOverrideInstallation;
class RtdReplaySubscriptionManager;
class RtdServiceManager;

class RtdReplayService
: public zuki::AdaptedObject<RtdReplayService, RtdReplayService,
                             zukp::GarbageCollectable>,
  public mejp::RtdServiceOverride {
  public:
    typedef mefp::SubscriptionManager::Identities Identities;
    typedef mefp::SubscriptionManager::Events     Events;

    static constexpr char k_CLASS_NAME[] = "RtdReplay";

    // The script object of `context` (not owned; null: none) in `engine`,
    // installed with `dispatcher` as the override of `manager` (null:
    // installed nowhere); memory from `basicAllocator` (null: the default).
    RtdReplayService(zukp::Engine          *engine,
                     mejgc::Context        *context,
                     RtdServiceManager     *manager,
                     mefp::EventDispatcher *dispatcher,
                     kyrma::Allocator      *basicAllocator = nullptr);

    // The same without an engine or context (native use).
    RtdReplayService(RtdServiceManager     *manager,
                     mefp::EventDispatcher *dispatcher,
                     kyrma::Allocator      *basicAllocator = nullptr);
    RtdReplayService(const RtdReplayService &)            = delete;
    RtdReplayService &operator=(const RtdReplayService &) = delete;
    ~RtdReplayService() override;

    // A new replay manager for `nodeId`, registered weakly under it (an
    // earlier one of the node replaced); the result keeps it alive.
    kyrma::ManagedPtr<mefp::SubscriptionManager>
    createSubscriptionManager(int nodeId) override;

    // Takes the override out of the service, then the adapted object's
    // dispose; idempotent.
    void dispose() override;

    // ---- zukp::GarbageCollectable: the context's script object.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
                                                                      override;

    // The class name "RtdReplay" and the four methods.
    static void registerScriptMethods(zukt::Blueprint *blueprint);

    // ---- the script methods (errors in `*result`)
    void scriptMonStart(kemd::ManagedDatum *result, int nodeId);
    void scriptMonSubscribe(kemd::ManagedDatum *result,
                            int                 nodeId,
                            zukp::ScriptObject *subscriptions);
    void scriptMonResubscribe(kemd::ManagedDatum *result,
                              int                 nodeId,
                              zukp::ScriptObject *subscriptions);
    void scriptMonEvents(kemd::ManagedDatum *result,
                         int                 nodeId,
                         zukp::ScriptObject *events);

    mejgc::Context *context() const { return d_context_p; }

    // The live manager of `nodeId`, or null.
    std::shared_ptr<RtdReplaySubscriptionManager> managerFor(int nodeId) const;

    // The script methods: 0, or non-zero with the message in `*error`.
    // Without a live manager for `nodeId` each returns 0 and reads nothing.
    int monStart(std::string *error, int nodeId);
    int monSubscribe(std::string       *error,
                     int                nodeId,
                     const kemd::Datum &subscriptions);
    int monResubscribe(std::string       *error,
                       int                nodeId,
                       const kemd::Datum &subscriptions);
    int monEvents(std::string *error, int nodeId, const kemd::Datum &events);

    // A subscription id: a 32-bit integer number, or a decimal string with
    // an optional leading '-' ("" and "-" give 0) that fits 64 bits.  On
    // failure "string must be numeric!" or "must be an integer (number or
    // string)!" in `*message`.
    static int parseId(std::int64_t      *result,
                       std::string       *message,
                       const kemd::Datum &value);

    // An array of subscription objects; stops at the first failure.
    static int parseSubscriptions(Identities        *result,
                                  std::string       *message,
                                  const kemd::Datum &value);

    // An array of event objects; stops at the first failure.
    static int parseEvents(Events            *result,
                           std::string       *message,
                           const kemd::Datum &value);

    // The event type named exactly `text`; non-zero for none.
    static int parseEventType(int *result, std::string_view text);

  private:
    int mapSubscriptions(std::string       *error,
                         int                nodeId,
                         const kemd::Datum &subscriptions);

    // Runs `method` on the tree of `argument` when `nodeId` has a live
    // manager; its message becomes the error in `*result`.
    template <class METHOD>
    void runOnTree(kemd::ManagedDatum *result,
                   int                 nodeId,
                   zukp::ScriptObject *argument,
                   const char         *name,
                   METHOD              method);

    typedef std::pmr::polymorphic_allocator<char> Alloc;

    kyrma::Allocator                                                *d_allocator_p;
    mejgc::Context                                                  *d_context_p;
    std::pmr::map<int, std::weak_ptr<RtdReplaySubscriptionManager>> d_managers;
    std::unique_ptr<RtdOverrideInstallation>                        d_installation;
};

}  // namespace mejrtd

#endif
