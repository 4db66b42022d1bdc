/*
 * Holds the process-wide broker provider and observer factory that the publisher looks up at run
 * time. Setters and getters share one mutex, so installation and lookup may happen on different
 * threads.
 */
#include <mejx_publisherseams.h>

#include <mutex>
#include <utility>

namespace mejx {

PublisherBroker::~PublisherBroker() = default;
PublisherTableObserver::~PublisherTableObserver() = default;
PublisherObserverFactory::~PublisherObserverFactory() = default;

namespace {

std::mutex                      g_lock;
PublisherSeams::BrokerProvider  g_provider;
// Not owned: whoever installs the factory must keep it alive while callers can still obtain it.
PublisherObserverFactory       *g_factory = nullptr;

}  // namespace

PublisherBroker *PublisherSeams::broker(const a_moqme::BrokerOptions &options)
{
    BrokerProvider provider;
    {
        // The provider is copied under the lock but called after its release, so one that calls
        // back into these functions does not deadlock.
        std::lock_guard<std::mutex> guard(g_lock);
        provider = g_provider;
    }
    return provider ? provider(options) : nullptr;
}

PublisherObserverFactory *PublisherSeams::observerFactory()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_factory;
}

void PublisherSeams::setBrokerProvider(BrokerProvider provider)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_provider = std::move(provider);
}

void PublisherSeams::setObserverFactory(PublisherObserverFactory *factory)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_factory = factory;
}

}  // namespace mejx
