#include <a_moqme_brokerdefaults.h>

#include <mefp_eventdispatcher.h>

#include <kivl_logstream.h>

#include <sched.h>

#include <atomic>

namespace a_moqme {
namespace {

KIVL_LOG_SET_CATEGORY("A.MOQME.BROKERDEFAULTS");

std::atomic<hudp::Interface *>       s_networkInterface{nullptr};
std::atomic<mefp::EventDispatcher *> s_eventDispatcher{nullptr};

// The hand-overs to a published dispatcher under way.  A hand-over counts
// itself before it reads the pointer, so a publisher that swapped the
// pointer and then sees no hand-over knows none still uses the old one.
std::atomic<int> s_handOvers{0};

class FollowingDispatcher : public mefp::EventDispatcher {
  public:
    void dispatch(const Event &event) override
    {
        s_handOvers.fetch_add(1);
        struct Done {
            ~Done() { s_handOvers.fetch_sub(1); }
        } done;
        if (mefp::EventDispatcher *target = s_eventDispatcher.load()) {
            target->dispatch(event);
            return;
        }
        KIVL_LOG_DEBUG << "No event dispatcher published: an event is dropped.";
    }
};

}  // close unnamed namespace

hudp::Interface *BrokerDefaults::defaultNetworkInterface()
{
    return s_networkInterface.load(std::memory_order_acquire);
}

hudp::Interface *BrokerDefaults::setDefaultNetworkInterface(
                                             hudp::Interface *networkInterface)
{
    return s_networkInterface.exchange(networkInterface,
                                       std::memory_order_acq_rel);
}

mefp::EventDispatcher *BrokerDefaults::defaultEventDispatcher()
{
    return s_eventDispatcher.load(std::memory_order_acquire);
}

mefp::EventDispatcher *BrokerDefaults::setDefaultEventDispatcher(
                                         mefp::EventDispatcher *eventDispatcher)
{
    mefp::EventDispatcher *previous = s_eventDispatcher.exchange(eventDispatcher);
    while (s_handOvers.load() != 0) {
        sched_yield();
    }
    return previous;
}

mefp::EventDispatcher *BrokerDefaults::publishedEventDispatcher()
{
    // Never destroyed: broker threads may dispatch until the process ends.
    static FollowingDispatcher *const s_following = new FollowingDispatcher;
    return s_following;
}

}  // namespace a_moqme
