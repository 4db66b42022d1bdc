#ifndef INCLUDED_A_MOQME_BROKERDEFAULTS
#define INCLUDED_A_MOQME_BROKERDEFAULTS

// The two process-wide defaults that the in-process data-model broker
// reads when it sets up its sessions: the network interface its sessions
// talk over and the event dispatcher that carries their results to the
// script thread.  The terminal application publishes both once, at the end
// of its construction; until then (and in programs without one) both are
// null.  Neither is owned: whoever publishes them keeps them alive while a
// broker may read them, and publishes null before they go.
//
// Thread safety: every function from any thread; a reader sees either the
// previous or the new pointer (acquire/release ordering, so what was built
// before publishing is visible to whoever reads the pointer).
//
//   a_moqme::BrokerDefaults::setDefaultNetworkInterface(host->networkInterface());
//   a_moqme::BrokerDefaults::setDefaultEventDispatcher(dispatcher);
//   hudp::Interface *network = a_moqme::BrokerDefaults::defaultNetworkInterface();

namespace hudp {
class Interface;
}
namespace mefp {
class EventDispatcher;
}

namespace a_moqme {

struct BrokerDefaults {
    // The default network interface of broker sessions; null when none
    // was published.
    static hudp::Interface *defaultNetworkInterface();

    // Publishes `networkInterface` (null: none) and returns the previous
    // one.
    static hudp::Interface *setDefaultNetworkInterface(
                                            hudp::Interface *networkInterface);

    // The default event dispatcher of broker sessions; null when none was
    // published.
    static mefp::EventDispatcher *defaultEventDispatcher();

    // Publishes `eventDispatcher` (null: none) and returns the previous
    // one.
    static mefp::EventDispatcher *setDefaultEventDispatcher(
                                        mefp::EventDispatcher *eventDispatcher);
};

}  // namespace a_moqme

#endif
