#ifndef INCLUDED_LARSM_SUBSCRIPTIONENVIRONMENT
#define INCLUDED_LARSM_SUBSCRIPTIONENVIRONMENT

// The per-manager subscription environment: every subscription manager it
// makes has a link of its own (from the link factory, with the manager's
// name as session tag) behind a `larsm::SubscriptionManagerProxy`, and the
// subscriber holds a ghost of the proxy.  Proxies get ids from 1, never
// reused.  Links stay unstarted until the owner runs `startLinks` (the host
// reported ready); from then on each new proxy's link is started when the
// proxy is set up; no link is started twice.  Dropping a ghost stops its
// link and forgets the proxy.
//
// Requires: made under a shared pointer; the factory and the dispatcher
// outlive it.  Thread safety: `createSubscriptionManager` and `getStats`
// from any thread; `startLinks`, `startProxy` and `stopProxy` only on the
// dispatcher's thread (they touch the proxy map without a lock).
//
//   auto env = std::make_shared<larsm::SubscriptionEnvironment>(
//       &factory, &dispatcher, modifiers);
//   auto manager = env->createSubscriptionManager("quotes");
//   dispatcher.dispatch([env] { env->startLinks(); });

#include <larsm_subscriptionmodifier.h>

#include <lazp_subscriptionenv.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

namespace kyrma {
class Allocator;
}
namespace mefp {
class EventDispatcher;
}

namespace larsm {

class SubscriptionLinkFactory;
class SubscriptionManagerProxy;

class SubscriptionEnvironment : public lazp::SubscriptionEnv,
                                public std::enable_shared_from_this<SubscriptionEnvironment> {
  public:
    struct ProxyStruct {
        std::shared_ptr<SubscriptionManagerProxy> proxy;
        bool                                      linkStarted = false;
        mefp::SubscriptionManager                *link        = nullptr;  // kept by the proxy
    };

    SubscriptionEnvironment(SubscriptionLinkFactory     *factory,
                            mefp::EventDispatcher       *dispatcher,
                            const SubscriptionModifiers &modifiers,
                            kyrma::Allocator            *basicAllocator = nullptr);

    // Releases the proxies left without stopping their links.
    ~SubscriptionEnvironment() override;

    // `managerCount`: the live proxies; `totalTicks` is not touched.  0.
    int getStats(lazp::SubscriptionStats *stats) override;

    // A ghost of a new proxy whose link has the session tag `name`.
    std::shared_ptr<mefp::SubscriptionManager>
    createSubscriptionManager(std::string_view name) override;

    // Starts every link not started yet, and every later one.
    void startLinks();

    // Keeps `entry` under `id`, starting its link when links run.
    void startProxy(std::int64_t id, std::string_view tag, const ProxyStruct &entry);

    // Stops the link of proxy `id` and forgets the proxy (WARN "Dying proxy
    // not found" for an unknown id).
    void stopProxy(std::int64_t id);

  private:
    // Starts `entry`'s link unless it was.
    void startLink(ProxyStruct *entry);

    kyrma::Allocator                     *d_allocator_p;
    SubscriptionLinkFactory              *d_factory_p;
    mefp::EventDispatcher                *d_dispatcher_p;
    SubscriptionModifiers                 d_modifiers;
    bool                                  d_linksStarted = false;
    std::atomic<std::int64_t>             d_proxyCounter{0};
    std::map<std::int64_t, ProxyStruct>   d_proxies;
    std::atomic<int>                      d_proxyCount{0};
};

}  // namespace larsm

#endif
