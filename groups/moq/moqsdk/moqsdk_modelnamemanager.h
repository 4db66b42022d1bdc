#ifndef INCLUDED_MOQSDK_MODELNAMEMANAGER
#define INCLUDED_MOQSDK_MODELNAMEMANAGER

// The one publisher that the publishing SDK shows to the engine.  It
// registers the model-name patterns that application publishers serve,
// receives the subscriber requests that the engine routes to it and turns
// them into publisher calls: resolve the requested name (through a
// resolve-model context), start a model or join a running one, change its
// fields and groups, recap it, stop it.  It answers subscribers with
// subscribe and resubscribe responses, resolve responses and PUBLISHER_LOST
// events, and shares one `Model` among all subscriptions that resolve to
// the same descriptor.
//
// Every entry point, and every resolution handler it binds into a context,
// first enters the manager's validator; shutdown invalidates it, so a
// publisher that resolves a context after the manager has gone reaches
// nothing (the answer is logged and dropped).
//
// Locks: a reader-writer lock guards the published patterns, the running
// models and the subscriptions.  Publisher calls (except
// `resolveModelAsync`), the hand-over to `execute` and the PUBLISHER_LOST
// events happen while it is held: publishers and subscribers must not call
// back into the manager from inside them on the same thread.
//
// Thread safety: any thread.
//
//   moqsdk::ModelNameManager manager(1, &registry, &factory);
//   manager.registerModelName("IBM.*", moqsdk::PublisherSettings(), publisher);
//   engine.logonPublisher(&manager);

#include <moqsdk_model.h>
#include <moqsdk_publisherwrapper.h>

#include <moqi_countedset.h>
#include <moqip_publisher2.h>
#include <moqit_modeldescriptor.h>
#include <moqit_publisherrequest.h>
#include <moqit_recordpool.h>
#include <moqit_resolveresponse.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberevent.h>
#include <moqit_subscriberresponse.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace kuwb { class BlobBufferFactory; }
namespace moqip { class PublisherRegistry; class Subscriber2; }
namespace moxu { class AtomicValidator; }

namespace moqsdk {

class ModelNameManager : public moqip::Publisher2 {
  public:
    typedef std::vector<std::string> Names;

    static constexpr std::uint32_t k_NO_ID = 0xFFFFFFFFu;

    ModelNameManager(int                       messageVersion,
                     moqip::PublisherRegistry *registry,
                     kuwb::BlobBufferFactory  *blobBufferFactory,
                     kyrma::Allocator         *allocator = nullptr);

    ModelNameManager(const ModelNameManager &) = delete;
    ModelNameManager &operator=(const ModelNameManager &) = delete;

    ~ModelNameManager() override;

    // ---- moqip::Publisher2
    void        processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request) override;
    const char *name() const override;
    bool        isBroker() const override;

    // ---- Registration
    void registerModelName(const std::string                      &pattern,
                           const PublisherSettings                &settings,
                           const std::shared_ptr<PublisherWrapper> &publisher);
    void unregisterModelName(const std::string &pattern);

    // Ends a running model: every subscription on it gets PUBLISHER_LOST
    // (flags bit 0 = `flag`) and goes.
    void forciblyStopModel(const moqit::ModelDescriptor &resolved, bool flag);

    // Stops every running model without events, forgets patterns, models
    // and subscriptions, and numbers models from 1 again.  Calls in flight
    // finish first; resolution handlers bound before it are cut off.
    void stopModels();

    // ---- Requests (called by processRequest)
    void subscribe(moqip::Subscriber2           *subscriber,
                   std::uint32_t                 requestId,
                   std::uint64_t                 subscriptionId,
                   const moqit::ModelDescriptor &requested,
                   const Names                  &fields,
                   std::uint32_t                 recapRequestId);

    // Each answers true when the subscription is not recorded.
    bool resubscribe(moqip::Subscriber2           *subscriber,
                     std::uint32_t                 requestId,
                     std::uint64_t                 subscriptionId,
                     const moqit::ModelDescriptor &requested,
                     const Names                  &fields);
    bool unsubscribe(moqip::Subscriber2 *subscriber, std::uint64_t subscriptionId);
    bool recap(moqip::Subscriber2 *subscriber,
               std::uint64_t       subscriptionId,
               const Names        &fields,
               std::uint32_t       requestId,
               std::uint64_t       beginSeqId,
               std::uint64_t       endSeqId);

    // ---- Seams and diagnostics
    // The clocks given to models created from now on.
    void setModelClock(const ModelClock &clock);

    std::size_t            numModels() const;
    std::size_t            numSubscriptions() const;
    std::shared_ptr<Model> findModel(const moqit::ModelDescriptor &resolved) const;

  private:
    struct PublishedModelInfo {
        std::shared_ptr<PublisherWrapper> publisher;
        PublisherSettings                 settings;
    };

    struct ResolvedModelInfo {
        std::shared_ptr<Model>        model;
        moqi::CountedSet<std::string> fieldCounts;
        moqi::CountedSet<std::string> groupCounts;
        std::int32_t                  subscriptionCount = 0;
    };

    struct SubscribedModelInfo {
        moxu::Symbol                       modelName;
        Names                              fields;
        Names                              groups;
        moqip::Subscriber2                *subscriber = nullptr;
        std::shared_ptr<ResolvedModelInfo> resolved;
    };

    typedef std::map<moqit::ModelDescriptor,
                     std::shared_ptr<ResolvedModelInfo>,
                     moqit::ModelDescriptor::Less>
        ResolvedModels;

    std::shared_ptr<moxu::AtomicValidator> validator() const;

    void onModelResolved(moqip::Subscriber2           *subscriber,
                         std::uint32_t                 requestId,
                         std::uint64_t                 subscriptionId,
                         const moqit::ModelDescriptor &requested,
                         const Names                  &fields,
                         std::uint32_t                 recapRequestId,
                         bool                          resolved,
                         moqat::ResolveModelContext   &context);

    void answerFailure(moqip::Subscriber2 *subscriber,
                       std::uint32_t       requestId,
                       const char         *error);

    // The hand-over of a response: under the model's delivery lock, stamped
    // with its current sequence number.
    void sendResponse(const std::shared_ptr<Model>               &model,
                      moqip::Subscriber2                         *subscriber,
                      kyrma::ManagedPtr<moqit::SubscriberResponse> response,
                      std::uint32_t                               recapRequestId);

    void forciblyStopModelLocked(const moqit::ModelDescriptor &resolved, bool flag);
    void stopModelsImpl(bool renewValidator);

    std::int32_t startModel(const std::shared_ptr<Model> &model,
                            const Names                  &fields,
                            const Names                  &groups);
    std::int32_t changeModel(const std::shared_ptr<Model> &model,
                             const Names                  &addedFields,
                             const Names                  &removedFields,
                             const Names                  &addedGroups,
                             const Names                  &removedGroups);
    void         recapModel(const std::shared_ptr<Model> &model,
                            const Names                  &fields,
                            const Names                  &groups,
                            std::uint64_t                 beginSeqId,
                            std::uint64_t                 endSeqId,
                            std::uint32_t                 requestId);
    void         stopModel(const std::shared_ptr<Model> &model);

    kyrma::Allocator                                      *d_allocator_p;
    kuwb::BlobBufferFactory                               *d_blobBufferFactory_p;
    // Shared: a response handed to a publisher's `execute` keeps its pool
    // alive until it is delivered or dropped, also after the manager.
    std::shared_ptr<moqit::RecordPool<moqit::SubscriberResponse>> d_responsePool;
    moqit::RecordPool<moqit::ResolveResponse>              d_resolveResponsePool;
    moqit::RecordPool<moqit::SubscriberEvent>              d_eventPool;
    moqit::RecordPool<moqit::SubscriberData>               d_dataPool;
    std::map<std::string, std::shared_ptr<PublishedModelInfo>> d_publishedModels;
    ResolvedModels                                         d_resolvedModels;
    std::map<std::uint64_t, std::shared_ptr<SubscribedModelInfo>> d_subscriptions;
    std::int32_t                                           d_nextModelId = 1;
    moqip::PublisherRegistry                              *d_registry_p;
    int                                                    d_messageVersion;
    mutable std::mutex                                     d_validatorLock;
    std::shared_ptr<moxu::AtomicValidator>                 d_validator;
    mutable std::shared_mutex                              d_lock;
    ModelClock                                             d_modelClock;
    std::string                                            d_name;
};

}  // namespace moqsdk

#endif
