#ifndef INCLUDED_GAWA_MARKETDATA
#define INCLUDED_GAWA_MARKETDATA

// The script class "MarketData": makes subscription managers for market
// data.  One method, `SubscriptionManager(receiver)`: asks the host
// environment for a new subscription manager under the client name
// "gawa-mktdata" and returns a new "SubscriptionManager" script object
// over it whose batches go to `receiver` (any script object; anything else
// fails with the type error for "object" before the host is asked; further
// arguments are ignored).  When the host environment has no subscription
// environment the call fails with code 1 "No subscription environment is
// available" and makes nothing.  The adapter keeps no record of the
// managers: each lives on as a collected script object.
//
// Thread safety: the script thread.
//
//   auto marketData = gawa::MarketData::create(engine, allocator, &dispatcher, kvoEnv);

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace lazp {
class KvoEnv;
}
namespace mefp {
class EventDispatcher;
}
namespace zukt {
class Blueprint;
}

namespace gawa {

class MarketData : public zuki::AdaptedObject<MarketData, MarketData> {
  public:
    // The client name the managers are asked for under.
    static const char k_CLIENT_NAME[];

    // Managers deliver through `eventDispatcher` (the script thread's);
    // neither it nor `hostEnvironment` is owned.  The allocator is the
    // tagged "gawa::MarketData" one when tagging is on.
    MarketData(zukp::Engine          *engine,
               mefp::EventDispatcher *eventDispatcher,
               lazp::KvoEnv          *hostEnvironment,
               kyrma::Allocator      *allocator = nullptr);

    static kyrma::ManagedPtr<zukp::ScriptObject> create(zukp::Engine          *engine,
                                                        kyrma::Allocator      *allocator,
                                                        mefp::EventDispatcher *eventDispatcher,
                                                        lazp::KvoEnv          *hostEnvironment);

    // ---- script members
    kyrma::ManagedPtr<zukp::ScriptObject> subscriptionManager(kemd::ManagedDatum *result,
                                                              zukp::ScriptObject *receiver);

    static void blueprint(zukt::Blueprint *blueprint);

  private:
    mefp::EventDispatcher *d_eventDispatcher_p;
    lazp::KvoEnv          *d_hostEnvironment_p;
};

}  // namespace gawa

#endif
