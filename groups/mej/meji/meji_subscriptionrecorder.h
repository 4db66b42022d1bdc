#ifndef INCLUDED_MEJI_SUBSCRIPTIONRECORDER
#define INCLUDED_MEJI_SUBSCRIPTIONRECORDER

// Writes the subscription traffic of one computation environment into the
// context's debug session, so that a later run can replay it: the
// observer of the environment's real-time subscription manager, which owns
// it.  Each call enters the data-layer scope hook and, at recording level
// 2 (kind FUNCTION, with the argument of
// meji_subscriptioncallrecords.h) or 3 (kind PROFILER, no argument),
// writes one call record under the environment's node id: "monStart",
// "monSubscribe", "monResubscribe" or "monEvents".  At other levels only
// the hook is entered and left.  Nothing is reported to the caller.
//
// The level and session are fixed at construction: a context that stops
// recording does not stop recorders that exist.
//
// Thread safety: the script thread, called by the subscription manager.
//
//   environment.setRtdObserver(kyrma::ManagedPtrUtil::make<
//       meji::SubscriptionRecorder>(allocator, session, level, nodeId));

#include <tuzz_rtdsubscriptionmanagerobserver.h>

#include <memory>

namespace kyrma {
class Allocator;
}
namespace tucp {
class Session;
}

namespace meji {

class SubscriptionRecorder : public tuzz::RtdSubscriptionManagerObserver {
  public:
    SubscriptionRecorder(std::shared_ptr<tucp::Session> session,
                         int                            level,
                         int                            nodeId,
                         kyrma::Allocator              *basicAllocator = nullptr);
    SubscriptionRecorder(const SubscriptionRecorder &)            = delete;
    SubscriptionRecorder &operator=(const SubscriptionRecorder &) = delete;
    ~SubscriptionRecorder() override;

    void onStart() override;
    void onSubscribe(const Identities &identities) override;
    void onResubscribe(const Identities &identities) override;
    void onEvents(const Events &events) override;

    int level() const { return d_level; }
    int nodeId() const { return d_nodeId; }

  private:
    kyrma::Allocator              *d_allocator_p;
    std::shared_ptr<tucp::Session> d_session;
    int                            d_level;
    int                            d_nodeId;
};

}  // namespace meji

#endif
