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
// A broker outlives the terminal application whose dispatcher it found, so
// it does not keep that pointer: it hands its results to
// `publishedEventDispatcher`, which passes each event to whatever
// dispatcher is published at that moment and drops it while none is.
// Publishing waits for the hand-overs under way, so once
// `setDefaultEventDispatcher` returns, no event reaches the previous
// dispatcher any more and its owner may destroy it.
//
// Thread safety: every function from any thread; a reader sees either the
// previous or the new pointer (acquire/release ordering, so what was built
// before publishing is visible to whoever reads the pointer).  Requires:
// `setDefaultEventDispatcher` is not called from inside a dispatcher's
// `dispatch` of an event handed over here (it would wait for itself).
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
    // one, once no event is being handed to that one any more.
    static mefp::EventDispatcher *setDefaultEventDispatcher(
                                        mefp::EventDispatcher *eventDispatcher);

    // The process's dispatcher that follows the published default: each
    // event goes to the default event dispatcher published when it is
    // dispatched, or is dropped (DEBUG record) while none is.  Never null;
    // lives as long as the process.
    static mefp::EventDispatcher *publishedEventDispatcher();
};

}  // namespace a_moqme

#endif
