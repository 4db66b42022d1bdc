/*
 * Hands out subscription managers that each have a link of their own, and keeps the table of the
 * proxies behind them. A caller receives a ghost that refers to its proxy only weakly; the proxy
 * itself is owned by a table entry that is added by a task on the dispatcher and removed when the
 * proxy's stop callback runs. Links are started through the factory, either all together or, once
 * that has happened, as each new proxy is entered.
 */
#include <larsm_subscriptionenvironment.h>

#include <larsm_subscriptionlinkfactory.h>
#include <larsm_subscriptionmanagerghost.h>
#include <larsm_subscriptionmanagerproxy.h>

#include <lazp_subscriptionstats.h>

#include <mefp_eventdispatcher.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <string>

namespace larsm {
namespace {

KIVL_LOG_SET_CATEGORY("larsm.env");

}  // close unnamed namespace

SubscriptionEnvironment::SubscriptionEnvironment(SubscriptionLinkFactory     *factory,
                                                 mefp::EventDispatcher       *dispatcher,
                                                 const SubscriptionModifiers &modifiers,
                                                 kyrma::Allocator            *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_dispatcher_p(dispatcher)
, d_modifiers(modifiers)
{
}

SubscriptionEnvironment::~SubscriptionEnvironment() = default;

int SubscriptionEnvironment::getStats(lazp::SubscriptionStats *stats)
{
    // Counts proxies in the table, so a manager just created is missing until its queued start has
    // run.
    stats->managerCount = d_proxyCount.load();
    return 0;
}

std::shared_ptr<mefp::SubscriptionManager>
SubscriptionEnvironment::createSubscriptionManager(std::string_view name)
{
    const std::shared_ptr<mefp::SubscriptionManager> link = d_factory_p->createLink(name);
    // Without a link nothing is queued and no id is used up.
    if (!link) {
        return nullptr;
    }
    const std::int64_t                      id   = ++d_proxyCounter;
    // The callbacks hold the environment weakly, so they neither keep it alive nor touch it once
    // it is gone. This needs the environment to be owned by a shared_ptr.
    const std::weak_ptr<SubscriptionEnvironment> weak = weak_from_this();
    ProxyStruct entry;
    entry.link  = link.get();
    entry.proxy = SubscriptionManagerProxy::create(
        d_dispatcher_p, link,
        [weak, id] {
            if (const std::shared_ptr<SubscriptionEnvironment> self = weak.lock()) {
                self->stopProxy(id);
            }
        },
        d_modifiers, d_allocator_p);
    auto ghost = std::allocate_shared<SubscriptionManagerGhost>(
        std::pmr::polymorphic_allocator<SubscriptionManagerGhost>(d_allocator_p),
        std::weak_ptr<SubscriptionManagerGhostProxy>(entry.proxy));
    // The task's copy of `entry` keeps the proxy alive until the table owns it. `name` is copied
    // because the caller's characters may be gone when the task runs.
    d_dispatcher_p->dispatch([weak, id, tag = std::string(name), entry] {
        if (const std::shared_ptr<SubscriptionEnvironment> self = weak.lock()) {
            self->startProxy(id, tag, entry);
        }
    });
    return ghost;
}

void SubscriptionEnvironment::startLink(ProxyStruct *entry)
{
    // The flag lets startProxy and startLinks both call this while the factory starts a link once.
    if (!entry->linkStarted) {
        entry->linkStarted = true;
        d_factory_p->startLink(entry->link);
    }
}

void SubscriptionEnvironment::startProxy(std::int64_t       id,
                                         std::string_view   tag,
                                         const ProxyStruct &entry)
{
    KIVL_LOG_DEBUG << "starting proxy " << id << ", tag=" << tag;
    // Works on the stored copy, so that linkStarted is set in the table and not in the parameter.
    ProxyStruct &stored = d_proxies[id] = entry;
    d_proxyCount.store(static_cast<int>(d_proxies.size()));
    if (d_linksStarted) {
        startLink(&stored);
    }
}

void SubscriptionEnvironment::stopProxy(std::int64_t id)
{
    KIVL_LOG_DEBUG << "stopping proxy " << id;
    auto found = d_proxies.find(id);
    if (found == d_proxies.end()) {
        KIVL_LOG_WARN << "Dying proxy not found";
        return;
    }
    // The entry holds a plain pointer to the link, so the factory must be told before the proxy is
    // released.
    d_factory_p->stopLink(found->second.link);
    // Erasing the entry releases the proxy, and its link with it.
    const ProxyStruct entry = std::move(found->second);
    d_proxies.erase(found);
    d_proxyCount.store(static_cast<int>(d_proxies.size()));
}

void SubscriptionEnvironment::startLinks()
{
    KIVL_LOG_DEBUG << "starting links";
    // Proxies entered from now on start their links themselves in startProxy.
    d_linksStarted = true;
    for (auto &entry : d_proxies) {
        startLink(&entry.second);
    }
}

}  // namespace larsm
