#include <a_moqme_brokerdefaults.h>

#include <atomic>

namespace a_moqme {
namespace {

std::atomic<hudp::Interface *>       s_networkInterface{nullptr};
std::atomic<mefp::EventDispatcher *> s_eventDispatcher{nullptr};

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
    return s_eventDispatcher.exchange(eventDispatcher,
                                      std::memory_order_acq_rel);
}

}  // namespace a_moqme
