#include <moqsdk_testutil.h>

namespace moqsdk {

TestSubscriber::TestSubscriber(const char *name, bool keep) : d_name(name), d_keep(keep)
{
}

void TestSubscriber::onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> event)
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_events.push_back(*event);
}

void TestSubscriber::onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> r)
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_responses.push_back(*r);
}

void TestSubscriber::onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> r)
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_responses.push_back(*r);
}

void TestSubscriber::onResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse> response)
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_resolveResponses.push_back(*response);
}

void TestSubscriber::onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data)
{
    ++d_numUpdates;
    if (d_keep) {
        std::lock_guard<std::mutex> guard(d_lock);
        d_updates.push_back(*data);
    }
}

void TestSubscriber::onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data)
{
    ++d_numRecaps;
    if (d_keep) {
        std::lock_guard<std::mutex> guard(d_lock);
        d_recaps.push_back(*data);
    }
}

std::vector<moqit::SubscriberEvent> TestSubscriber::events() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_events;
}

std::vector<moqit::SubscriberResponse> TestSubscriber::responses() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_responses;
}

std::vector<moqit::ResolveResponse> TestSubscriber::resolveResponses() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_resolveResponses;
}

std::vector<moqit::SubscriberData> TestSubscriber::updates() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_updates;
}

std::vector<moqit::SubscriberData> TestSubscriber::recaps() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_recaps;
}

TestPublisher::Resolver TestPublisher::resolveAsRequested()
{
    return [](const std::shared_ptr<moqat::ResolveModelContext> &context) {
        context->resolve(true);
    };
}

std::int32_t TestPublisher::startModel(const std::shared_ptr<Model>                    &model,
                                       const std::shared_ptr<moqat::StartModelRequest> &request)
{
    std::lock_guard<std::mutex> guard(d_lock);
    starts.push_back(request);
    models.push_back(model);
    return startResult;
}

std::int32_t TestPublisher::changeModel(const std::shared_ptr<Model> &,
                                        const std::shared_ptr<moqat::ChangeModelRequest> &request)
{
    std::lock_guard<std::mutex> guard(d_lock);
    changes.push_back(request);
    return changeResult;
}

void TestPublisher::stopModel(const std::shared_ptr<Model> &,
                              const std::shared_ptr<moqat::StopModelRequest> &request)
{
    std::lock_guard<std::mutex> guard(d_lock);
    stops.push_back(request);
}

void TestPublisher::recapModel(const std::shared_ptr<Model> &,
                               const std::shared_ptr<moqat::RecapModelRequest> &request)
{
    std::lock_guard<std::mutex> guard(d_lock);
    recaps.push_back(request);
}

void TestPublisher::resolveModelAsync(const std::shared_ptr<moqat::ResolveModelContext> &context,
                                      const std::shared_ptr<moqat::ResolveModelRequest> &request)
{
    {
        std::lock_guard<std::mutex> guard(d_lock);
        resolves.push_back(request);
    }
    if (resolveWith) {
        resolveWith(context);
    }
}

void TestPublisher::customRequest(const std::shared_ptr<Model> &,
                                  const std::shared_ptr<const void> &request,
                                  const std::shared_ptr<void> &)
{
    std::lock_guard<std::mutex> guard(d_lock);
    customRequests.push_back(request);
}

void TestPublisher::setAttachment(const std::shared_ptr<void> &attachment)
{
    d_attachment = attachment;
}

void TestPublisher::execute(std::function<void()> function)
{
    if (!queueExecutes) {
        function();
        return;
    }
    std::lock_guard<std::mutex> guard(d_lock);
    d_queue.push_back(std::move(function));
}

std::shared_ptr<void> TestPublisher::attachment()
{
    return d_attachment;
}

int TestPublisher::runQueued()
{
    std::deque<std::function<void()>> queue;
    {
        std::lock_guard<std::mutex> guard(d_lock);
        queue.swap(d_queue);
    }
    for (auto &function : queue) {
        function();
    }
    return int(queue.size());
}

ModelClock TestClock::modelClock()
{
    ModelClock clock;
    clock.now = [this] {
        const std::int64_t n = d_nanos.load();
        return kyrs::TimeInterval(n / 1000000000, n % 1000000000);
    };
    clock.monotonicNanos    = [this] { return d_nanos.load(); };
    clock.sleepMilliseconds = [this](std::int64_t ms) {
        ++d_sleeps;
        d_slept += ms;
        d_nanos += ms * 1000000;
    };
    return clock;
}

}  // namespace moqsdk
