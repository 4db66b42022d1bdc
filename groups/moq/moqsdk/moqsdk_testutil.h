#ifndef INCLUDED_MOQSDK_TESTUTIL
#define INCLUDED_MOQSDK_TESTUTIL

// Stand-ins for the parties around the publishing SDK, for tests and
// benchmarks: a subscriber that keeps (or only counts) what it receives, an
// application publisher that records the model requests and answers them as
// told, and a clock whose sleep only moves its time on.
//
// Thread safety: the subscriber and publisher lock internally; the clock is
// atomic.
//
//   moqsdk::TestSubscriber subscriber("S");
//   auto publisher = std::make_shared<moqsdk::TestPublisher>();
//   publisher->resolveWith = moqsdk::TestPublisher::resolveAsRequested();

#include <moqsdk_model.h>
#include <moqsdk_publisherwrapper.h>

#include <moqip_subscriber2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace moqsdk {

class TestSubscriber : public moqip::Subscriber2 {
  public:
    // With `keep` false the subscriber only counts updates and recaps.
    explicit TestSubscriber(const char *name = "S", bool keep = true);

    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> event) override;
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> r) override;
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> r) override;
    void onResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse> response) override;
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override;
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data) override;
    const char *name() const override { return d_name; }

    std::vector<moqit::SubscriberEvent>    events() const;
    std::vector<moqit::SubscriberResponse> responses() const;   // both kinds, in order
    std::vector<moqit::ResolveResponse>    resolveResponses() const;
    std::vector<moqit::SubscriberData>     updates() const;
    std::vector<moqit::SubscriberData>     recaps() const;
    std::int64_t                           numUpdates() const { return d_numUpdates.load(); }
    std::int64_t                           numRecaps() const { return d_numRecaps.load(); }

  private:
    const char                            *d_name;
    bool                                   d_keep;
    mutable std::mutex                     d_lock;
    std::vector<moqit::SubscriberEvent>    d_events;
    std::vector<moqit::SubscriberResponse> d_responses;
    std::vector<moqit::ResolveResponse>    d_resolveResponses;
    std::vector<moqit::SubscriberData>     d_updates;
    std::vector<moqit::SubscriberData>     d_recaps;
    std::atomic<std::int64_t>              d_numUpdates{0};
    std::atomic<std::int64_t>              d_numRecaps{0};
};

class TestPublisher : public AsyncPublisherWrapper {
  public:
    typedef std::function<void(const std::shared_ptr<moqat::ResolveModelContext> &)> Resolver;

    // Resolves every context at once to the requested name and tags.
    static Resolver resolveAsRequested();

    std::int32_t startModel(const std::shared_ptr<Model>                    &model,
                            const std::shared_ptr<moqat::StartModelRequest> &request) override;
    std::int32_t changeModel(const std::shared_ptr<Model>                     &model,
                             const std::shared_ptr<moqat::ChangeModelRequest> &request) override;
    void         stopModel(const std::shared_ptr<Model>                   &model,
                           const std::shared_ptr<moqat::StopModelRequest> &request) override;
    void         recapModel(const std::shared_ptr<Model>                    &model,
                            const std::shared_ptr<moqat::RecapModelRequest> &request) override;
    void         resolveModelAsync(const std::shared_ptr<moqat::ResolveModelContext> &context,
                                   const std::shared_ptr<moqat::ResolveModelRequest> &request)
                                                                                    override;
    void         customRequest(const std::shared_ptr<Model>      &model,
                               const std::shared_ptr<const void> &request,
                               const std::shared_ptr<void>       &reply) override;
    void                  setAttachment(const std::shared_ptr<void> &attachment) override;
    void                  execute(std::function<void()> function) override;
    std::shared_ptr<void> attachment() override;

    // Runs the functions that `execute` queued (when `queueExecutes`).
    int runQueued();

    // What the publisher does; set before use.
    Resolver     resolveWith   = resolveAsRequested();
    std::int32_t startResult   = 0;
    std::int32_t changeResult  = 0;
    bool         queueExecutes = false;

    // What it was asked.
    std::vector<std::shared_ptr<moqat::StartModelRequest>>   starts;
    std::vector<std::shared_ptr<moqat::ChangeModelRequest>>  changes;
    std::vector<std::shared_ptr<moqat::StopModelRequest>>    stops;
    std::vector<std::shared_ptr<moqat::RecapModelRequest>>   recaps;
    std::vector<std::shared_ptr<moqat::ResolveModelRequest>> resolves;
    std::vector<std::shared_ptr<const void>>                 customRequests;
    std::vector<std::shared_ptr<Model>>                      models;   // from startModel
    std::vector<std::shared_ptr<moqat::ResolveModelContext>> keptContexts;

  private:
    std::mutex                        d_lock;
    std::deque<std::function<void()>> d_queue;
    std::shared_ptr<void>             d_attachment;
};

// Time that moves only when told or when slept through.
class TestClock {
  public:
    explicit TestClock(std::int64_t startNanos = 1000000000000LL) : d_nanos(startNanos) {}

    void         advanceMilliseconds(std::int64_t ms) { d_nanos += ms * 1000000; }
    std::int64_t nanos() const { return d_nanos.load(); }
    std::int64_t sleptMilliseconds() const { return d_slept.load(); }
    int          numSleeps() const { return d_sleeps.load(); }

    // The clock for models: both clocks read this time; a sleep adds to it.
    ModelClock modelClock();

  private:
    std::atomic<std::int64_t> d_nanos;
    std::atomic<std::int64_t> d_slept{0};
    std::atomic<int>          d_sleeps{0};
};

}  // namespace moqsdk

#endif
