#ifndef INCLUDED_GAWA_SUBSCRIPTIONENV
#define INCLUDED_GAWA_SUBSCRIPTIONENV

// The script class "SubscriptionEnv": the statistics of the host link's
// subscription environment (lent, never owned).  One method, `stats()`
// (arguments ignored): a map {"totalTicks": 64-bit integer, "managerCount":
// integer}, in that order, from a record that starts at zero, so a field the
// environment does not fill reads 0; the environment's own result is not
// looked at.
//
// Thread safety: the script thread; the numbers are a snapshot of counters
// the host link's threads update.
//
//   auto env = gawa::SubscriptionEnv::create(engine, allocator, kvoEnv->subscriptionEnv());

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace lazp {
class SubscriptionEnv;
}
namespace zukt {
class Blueprint;
}

namespace gawa {

class SubscriptionEnv : public zuki::AdaptedObject<SubscriptionEnv, lazp::SubscriptionEnv> {
  public:
    SubscriptionEnv(zukp::Engine          *engine,
                    lazp::SubscriptionEnv *environment,
                    kyrma::Allocator      *allocator = nullptr);

    static kyrma::ManagedPtr<zukp::ScriptObject> create(zukp::Engine          *engine,
                                                        kyrma::Allocator      *allocator,
                                                        lazp::SubscriptionEnv *environment);

    // ---- script members
    const kemd::Datum &stats(kemd::ManagedDatum *result);

    static void blueprint(zukt::Blueprint *blueprint);
};

}  // namespace gawa

#endif
