#ifndef INCLUDED_MOQSDK_PUBLISHERWRAPPER
#define INCLUDED_MOQSDK_PUBLISHERWRAPPER

// The application publisher as the publishing SDK sees it.  The model name
// manager asks it to resolve requested model names and to start, change,
// recap and stop models; every argument is a shared pointer, so the
// publisher may keep it and answer later on another thread.
// `AsyncPublisherWrapper` adds an execution context: `execute` runs a
// function where the publisher publishes (the script publisher posts it to
// its script thread), which the SDK uses to deliver subscribe responses in
// order with the publisher's updates.
//
// `PublisherSettings` are given when a pattern is registered and copied
// into every model started for it.
//
// Thread safety: implementations must accept calls from any thread.

#include <moqat_modelrequests.h>
#include <moqat_resolvemodelcontext.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace moqsdk {

class Model;

struct PublisherSettings {
    std::optional<std::int32_t> priority;                 // the registration's priority
    bool                        unlockedWriting = false;  // update lock only while sending
    bool                        startAtOne      = false;  // the first update carries 2
    std::int32_t                numericSetting  = 500;    // carried only
    std::function<void()>       callback;                 // carried only
    std::int32_t                firstLimit      = -1;     // carried only
    std::int32_t                secondLimit     = -1;     // carried only
};

class PublisherWrapper {
  public:
    virtual ~PublisherWrapper();

    // 0 when the publisher accepts the model.
    virtual std::int32_t startModel(const std::shared_ptr<Model>                    &model,
                                    const std::shared_ptr<moqat::StartModelRequest> &request) = 0;

    // 0 when the publisher accepts the change.
    virtual std::int32_t changeModel(const std::shared_ptr<Model>                     &model,
                                     const std::shared_ptr<moqat::ChangeModelRequest> &request) = 0;

    virtual void stopModel(const std::shared_ptr<Model>                   &model,
                           const std::shared_ptr<moqat::StopModelRequest> &request) = 0;

    virtual void recapModel(const std::shared_ptr<Model>                    &model,
                            const std::shared_ptr<moqat::RecapModelRequest> &request) = 0;

    // The publisher completes `context` by calling its `resolve`, now or
    // later; a publisher that keeps no reference and does not resolve has
    // refused it.
    virtual void resolveModelAsync(const std::shared_ptr<moqat::ResolveModelContext> &context,
                                   const std::shared_ptr<moqat::ResolveModelRequest> &request) = 0;

    // A request of the publisher's own kind about `model`, outside the
    // model lifecycle above: the SDK never calls it.  A publisher that
    // serves none reports a contract violation and does nothing.
    virtual void customRequest(const std::shared_ptr<Model>      &model,
                               const std::shared_ptr<const void> &request,
                               const std::shared_ptr<void>       &reply) = 0;
};

class AsyncPublisherWrapper : public PublisherWrapper {
  public:
    ~AsyncPublisherWrapper() override;

    // Keeps `attachment` for the owner.
    virtual void setAttachment(const std::shared_ptr<void> &attachment) = 0;

    // Runs `function` in the publisher's execution context.
    virtual void execute(std::function<void()> function) = 0;

    virtual std::shared_ptr<void> attachment() = 0;
};

}  // namespace moqsdk

#endif
