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

#include <mejp_rtdserviceoverride.h>

#include <mefp_subscriptionmanager.h>

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace mefp {
class EventDispatcher;
}

namespace mejrtd {

class RtdOverrideInstallation;
class RtdReplaySubscriptionManager;
class RtdServiceManager;

class RtdReplayService : public mejp::RtdServiceOverride {
  public:
    typedef mefp::SubscriptionManager::Identities Identities;
    typedef mefp::SubscriptionManager::Events     Events;

    // Installs itself with `dispatcher` as the override of `manager` (null:
    // installed nowhere); memory from `basicAllocator` (null: the default).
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

    // Takes the override out of the service; idempotent.
    void dispose();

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

    typedef std::pmr::polymorphic_allocator<char> Alloc;

    kyrma::Allocator                                                *d_allocator_p;
    std::pmr::map<int, std::weak_ptr<RtdReplaySubscriptionManager>> d_managers;
    std::unique_ptr<RtdOverrideInstallation>                        d_installation;
};

}  // namespace mejrtd

#endif
