#ifndef INCLUDED_LARIPC_APIPROXYENVIRONMENT
#define INCLUDED_LARIPC_APIPROXYENVIRONMENT

// The subscription environment the host environment uses unless the
// configuration flags select the single-session engine: it owns the thread
// all subscription work runs on (a `lazm::TimerEventScheduler`, started by
// the constructor) and a per-manager `larsm::SubscriptionEnvironment` with
// one VWAP modifier, to which it forwards the subscription-environment
// protocol; it is that environment's link factory, making one
// `larsm::HudSubscriptionLink` per manager on the same thread.  Links stay
// unstarted until `startLinks` (the host reported "term.kvoapiready").
//
// The same component holds `requestConfigFlags`, the request for the
// configuration-server flags ("local://envinfo/miscflags") that the host
// environment sends while it starts.
//
// Requires: the interface and the factory outlive the environment.
// Thread safety: `getStats`, `createSubscriptionManager`, `createLink` and
// `startLinks` from any thread; `startLink` and `stopLink` are called on
// the scheduler's thread.
//
//   laripc::ApiproxyEnvironment env(interface, &factory);
//   auto manager = env.createSubscriptionManager("quotes");
//   env.startLinks();

#include <larsm_subscriptionlinkfactory.h>

#include <lazm_timereventscheduler.h>
#include <lazp_subscriptionenv.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ephb {
class SimpleRequester;
}
namespace hudp {
class Interface;
}
namespace hudt {
class Message;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace larsm {
class SubscriptionEnvironment;
}

namespace laripc {

class ApiproxyEnvironment : public lazp::SubscriptionEnv, public larsm::SubscriptionLinkFactory {
  public:
    ApiproxyEnvironment(hudp::Interface         *interface,
                        kuwb::BlobBufferFactory *factory,
                        kyrma::Allocator        *basicAllocator = nullptr);

    // Stops the scheduler (pending work is dropped), then releases the
    // subscription environment.
    ~ApiproxyEnvironment() override;

    // Forwarded to the subscription environment.
    int getStats(lazp::SubscriptionStats *stats) override;
    std::shared_ptr<mefp::SubscriptionManager>
    createSubscriptionManager(std::string_view name) override;

    // A new, unstarted link with session tag `tag` on the scheduler.
    std::shared_ptr<mefp::SubscriptionManager> createLink(std::string_view tag) override;

    // Starts / stops a link `createLink` made; any other manager is refused
    // with an ERROR record.
    void startLink(mefp::SubscriptionManager *link) override;
    void stopLink(mefp::SubscriptionManager *link) override;

    // Has the scheduler's thread start the links.
    void startLinks();

    lazm::TimerEventScheduler &scheduler() { return d_scheduler; }

  private:
    kyrma::Allocator                                *d_allocator_p;
    kuwb::BlobBufferFactory                         *d_factory_p;
    hudp::Interface                                 *d_interface_p;
    lazm::TimerEventScheduler                        d_scheduler;
    std::shared_ptr<larsm::SubscriptionEnvironment>  d_environment;
};

// (status, flags): 0 success, -1 no response, -2 not decodable, -3 not a
// map of strings (the entries converted before the first other value are
// kept).
typedef std::function<void(int, const std::map<std::string, std::string> &)> ConfigFlagsCallback;

// Reads one flags response into `*flags` (left empty or partly filled on
// failure): 0, -1 when `success` is false (no response), -2 when its first
// payload does not decode, -3 when it is not a map of strings.
int readConfigFlags(std::map<std::string, std::string> *flags,
                    bool                                success,
                    const hudt::Message                &response);

// Asks "local://envinfo/miscflags" (a null JSON payload) through
// `requester` and returns at once; each response calls `callback` once, on
// the interface's delivery thread.
void requestConfigFlags(ephb::SimpleRequester *requester, const ConfigFlagsCallback &callback);

}  // namespace laripc

#endif
