#ifndef INCLUDED_BENCHSUPPORT_IDLEENGINE
#define INCLUDED_BENCHSUPPORT_IDLEENGINE

// An engine for the session benchmarks that takes nothing: every request,
// event and update is dropped, every publisher call succeeds.  A benchmark
// that counts updates overrides `onUpdate`.
//
// Requires: the program links moqip; `name` outlives the engine.

#include <moqip_engine.h>

#include <cstdint>

namespace benchsupport {

class IdleEngine : public moqip::Engine {
  public:
    explicit IdleEngine(const char *name = "idle")
    : d_name(name)
    {
    }

    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest>) override {}
    const char *name() const override { return d_name; }
    bool        isBroker() const override { return true; }
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    std::int32_t registerPublisher(moqip::Publisher2 *, const moxu::Symbol &,
                                   const moqip::PublisherProperties &) override
    {
        return 0;
    }
    std::int32_t updatePublisher(moqip::Publisher2 *, const moxu::Symbol &,
                                 const moqip::PublisherProperties &) override
    {
        return 0;
    }
    std::int32_t unregisterPublisher(moqip::Publisher2 *, const moxu::Symbol &) override { return 0; }
    void         unregisterPublisherFromAll(moqip::Publisher2 *) override {}
    void         logonPublisher(moqip::Publisher2 *) override {}
    void         logonSubscriber(moqip::Subscriber2 *) override {}
    void         logoffPublisher(moqip::Publisher2 *, bool) override {}
    using moqip::Engine::logoffPublisher;
    void logoffSubscriber(moqip::Subscriber2 *) override {}
    void unblacklistPublisher(moqip::Publisher2 *) override {}

  private:
    const char *d_name;
};

}  // namespace benchsupport

#endif
