#ifndef INCLUDED_MEJX_MOQPUBLISHER
#define INCLUDED_MEJX_MOQPUBLISHER

// The script class "MoqPublisher": a script publishes data models on the
// in-process broker through it.  The broker calls the publisher's wrapper
// (`MoqPublisher_PublisherWrapper`) on its worker threads; the wrapper
// queues every request on the script thread's event dispatcher under an
// alive token, and the publisher calls the script's callbacks there.  A
// start answer names a script table, which is then published through a
// buffering view and a publishing table observer, flushed by a repeating
// timer.
//
// Usage (script):
//   var p = new MoqPublisher({startModel: function(model, fields, info) {
//       return {table: t, recordIdColumn: "id",
//               fields: [{field: "px", column: "price"}]};
//   }}, {});
//   p.registerAsPublisher("prices", 5);

#include <mejx_publisherseams.h>

#include <a_moqme_brokeroptions.h>

#include <moqsdk_publisherwrapper.h>

#include <zuki_adaptedobject.h>
#include <zuki_factoryutil.h>
#include <zuki_objectwrapper.h>
#include <zukp_garbagecollectable.h>
#include <zukt_blueprint.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kuwb { class BlobBufferFactory; }
namespace mefp { class EventDispatcher; class TimerService; }
namespace mejgc { class Table; }
namespace moqap { class PublishingContext; }
namespace moqat {
struct ChangeModelRequest;
struct RecapModelRequest;
class ResolveModelContext;
struct StartModelRequest;
struct StopModelRequest;
}
namespace moqsdk { class Model; }
namespace moxu { class AtomicValidator; }
namespace tukx { class BufferTableTransformer; }
namespace zukp { class Engine; class ScriptObject; }
namespace zukt { class CallContext; }
namespace zuku { class Reader; }

namespace mejx {

class MoqPublisher;

// The object registered with the broker; see the file comment.
class MoqPublisher_PublisherWrapper : public moqsdk::AsyncPublisherWrapper {
  public:
    explicit MoqPublisher_PublisherWrapper(mefp::EventDispatcher *dispatcher,
                                           kyrma::Allocator      *allocator = nullptr);
    MoqPublisher_PublisherWrapper(const MoqPublisher_PublisherWrapper &) = delete;
    MoqPublisher_PublisherWrapper &operator=(const MoqPublisher_PublisherWrapper &) = delete;
    ~MoqPublisher_PublisherWrapper() override;

    // Broker threads: each returns at once and does its work on the script
    // thread.
    std::int32_t startModel(const std::shared_ptr<moqsdk::Model>            &model,
                            const std::shared_ptr<moqat::StartModelRequest> &request) override;
    std::int32_t changeModel(const std::shared_ptr<moqsdk::Model>             &model,
                             const std::shared_ptr<moqat::ChangeModelRequest> &request) override;
    void stopModel(const std::shared_ptr<moqsdk::Model>           &model,
                   const std::shared_ptr<moqat::StopModelRequest> &request) override;
    void recapModel(const std::shared_ptr<moqsdk::Model>            &model,
                    const std::shared_ptr<moqat::RecapModelRequest> &request) override;
    void resolveModelAsync(const std::shared_ptr<moqat::ResolveModelContext> &context,
                           const std::shared_ptr<moqat::ResolveModelRequest> &request) override;
    // Not supported: a contract violation ("false && \"NOT SUPPORTED\""),
    // without effect.
    void customRequest(const std::shared_ptr<moqsdk::Model> &model,
                       const std::shared_ptr<const void>    &request,
                       const std::shared_ptr<void>          &reply) override;

    void                  setAttachment(const std::shared_ptr<void> &attachment) override;
    void                  execute(std::function<void()> function) override;
    std::shared_ptr<void> attachment() override;

    // Script thread.
    void          setPublisher(MoqPublisher *publisher) { d_publisher_p = publisher; }
    MoqPublisher *publisher() const { return d_publisher_p; }
    const std::shared_ptr<moxu::AtomicValidator> &validator() const { return d_validator; }
    std::thread::id creatorThread() const { return d_creatorThread; }
    mefp::EventDispatcher *dispatcher() const { return d_dispatcher_p; }

  private:
    typedef std::shared_ptr<moxu::AtomicValidator> Token;

    static void handleStartModel(MoqPublisher_PublisherWrapper                  *wrapper,
                                 const std::shared_ptr<moqsdk::Model>            &model,
                                 const std::shared_ptr<moqat::StartModelRequest> &request,
                                 const Token                                     &token);
    static void handleChangeModel(MoqPublisher_PublisherWrapper                   *wrapper,
                                  const std::shared_ptr<moqsdk::Model>             &model,
                                  const std::shared_ptr<moqat::ChangeModelRequest> &request,
                                  const Token                                      &token);
    static void handleStopModel(MoqPublisher_PublisherWrapper                 *wrapper,
                                const std::shared_ptr<moqsdk::Model>           &model,
                                const std::shared_ptr<moqat::StopModelRequest> &request,
                                const Token                                    &token);
    static void handleRecapModel(MoqPublisher_PublisherWrapper                  *wrapper,
                                 const std::shared_ptr<moqsdk::Model>            &model,
                                 const std::shared_ptr<moqat::RecapModelRequest> &request,
                                 const Token                                     &token);
    static void handleResolveModel(MoqPublisher_PublisherWrapper                     *wrapper,
                                   const std::shared_ptr<moqat::ResolveModelContext> &context,
                                   const Token                                       &token);

    // Enters the token on the broker thread and dispatches `work`.
    void handOver(std::function<void()> work);

    std::thread::id         d_creatorThread;
    mefp::EventDispatcher  *d_dispatcher_p;
    MoqPublisher           *d_publisher_p;
    Token                   d_validator;
    std::shared_ptr<void>   d_attachment;
    kyrma::Allocator       *d_allocator_p;
};

// Holder of one pending resolve; completes it negatively when destroyed
// still holding it.
class MoqPublisher_ResolveContextProxy {
  public:
    explicit MoqPublisher_ResolveContextProxy(
                                std::shared_ptr<moqat::ResolveModelContext> context);
    MoqPublisher_ResolveContextProxy(const MoqPublisher_ResolveContextProxy &) = delete;
    MoqPublisher_ResolveContextProxy &operator=(const MoqPublisher_ResolveContextProxy &) =
                                                                                    delete;
    ~MoqPublisher_ResolveContextProxy();

    // Hands the context over, leaving the proxy empty.
    std::shared_ptr<moqat::ResolveModelContext> take();
    bool hasContext() const { return bool(d_context); }

  private:
    std::shared_ptr<moqat::ResolveModelContext> d_context;
};

class MoqPublisher
: public zuki::AdaptedObject<MoqPublisher, MoqPublisher, zukp::GarbageCollectable> {
  public:
    typedef PublisherFieldMap FieldMap;

    // One publication of a model: the live one or one recap.
    struct PublishState {
        kyrma::ManagedPtr<PublisherTableObserver>     observer;
        std::shared_ptr<tukx::BufferTableTransformer> buffer;
        std::optional<std::int32_t>                   timerId;
        zukp::ScriptObject                           *table = nullptr;
        zukp::ScriptObject                           *continueCallback = nullptr;
        std::optional<FieldMap>                       pendingFieldMap;
        std::shared_ptr<moxu::AtomicValidator>        validator;
        bool                                          answered = false;  // start answer processed
    };

    // The shared record of one started model.
    struct ModelInfo {
        PublishState                   live;
        std::vector<PublishState>      recaps;
        std::shared_ptr<moqsdk::Model> model;
    };

    typedef zuki::ObjectWrapper<ModelInfo>                        ModelInfoWrapper;
    typedef zuki::ObjectWrapper<moqap::PublishingContext>         PublishingContextWrapper;
    typedef zuki::ObjectWrapper<moqat::RecapModelRequest>         RecapRequestWrapper;
    typedef zuki::ObjectWrapper<MoqPublisher_ResolveContextProxy> ResolveContextWrapper;

    // Fails with the reader's "object" error when a callback property is
    // not an object.
    MoqPublisher(zukp::Engine                 *engine,
                 zukp::ScriptObject           *publisher,
                 const a_moqme::BrokerOptions &brokerOptions,
                 mefp::EventDispatcher        *dispatcher,
                 mefp::TimerService           *timerService,
                 kuwb::BlobBufferFactory      *blobBufferFactory,
                 kyrma::Allocator             *allocator = nullptr);
    MoqPublisher(const MoqPublisher &) = delete;
    MoqPublisher &operator=(const MoqPublisher &) = delete;
    ~MoqPublisher() override;

    // Script methods.
    void registerAsPublisher(std::string_view modelName, std::optional<int> priority);
    void unregisterAsPublisher(std::string_view modelName);
    void publishKeyValueData(zukt::CallContext *context,
                             ModelInfoWrapper  *modelInfo,
                             bool               replace,
                             const zuku::Reader &data);
    void finishStartModel(zukt::CallContext *context,
                          ModelInfoWrapper  *modelInfo,
                          const zuku::Reader &answer);
    void finishChangeModel(zukt::CallContext *context,
                           ModelInfoWrapper  *modelInfo,
                           const zuku::Reader &answer);
    void finishRecapModel(zukt::CallContext        *context,
                          ModelInfoWrapper         *modelInfo,
                          PublishingContextWrapper *publishingContext,
                          RecapRequestWrapper      *recapRequest,
                          const zuku::Reader       &answer);
    void finishResolve(zukt::CallContext     *context,
                       ResolveContextWrapper *resolveContext,
                       const zuku::Reader    &answer);

    // Handlers, called by the wrapper on the script thread.
    void startModel(const std::shared_ptr<moqsdk::Model>            &model,
                    const std::shared_ptr<moqat::StartModelRequest> &request);
    void changeModel(const std::shared_ptr<moqsdk::Model>             &model,
                     const std::shared_ptr<moqat::ChangeModelRequest> &request);
    void stopModel(const std::shared_ptr<moqsdk::Model>           &model,
                   const std::shared_ptr<moqat::StopModelRequest> &request);
    void recapModel(const std::shared_ptr<moqsdk::Model>               &model,
                    const std::shared_ptr<moqap::PublishingContext>    &context,
                    const std::shared_ptr<moqat::RecapModelRequest>    &request);
    void resolveModel(const std::shared_ptr<moqat::ResolveModelContext> &context);

    // Garbage-collection support.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;
    void dispose() override;

    // A new opaque script object owning `object`; aborts the process when
    // the engine makes none.
    template <class TYPE>
    static kyrma::ManagedPtr<zukp::ScriptObject> wrapForScript(kyrma::ManagedPtr<TYPE> object,
                                                               zukp::Engine *engine,
                                                               kyrma::Allocator *allocator);

    // The answer of a recap's "continueRecapCallback": false unless it
    // returns the boolean true.
    static bool continueRecap(zukp::ScriptObject *function, zukp::ScriptObject *argument);

    // The data-layer table behind a script value; the reader's "Expected"
    // error otherwise.
    static mejgc::Table *asTable(const zuku::Reader &value);

    // Script class set-up: the seven methods in their order.
    static void blueprint(zukt::Blueprint *blueprint);

    // Accessors for the kernel's and the tests' use.
    const std::shared_ptr<MoqPublisher_PublisherWrapper> &wrapper() const { return d_wrapper; }
    const std::set<std::string> &registeredNames() const { return d_registeredNames; }
    std::shared_ptr<ModelInfo> findModel(const moqsdk::Model *model) const;
    std::size_t numModels() const { return d_models.size(); }

    // The publish-interval tick: releases what the buffer held and buffers
    // again, while `token` admits.
    static void tick(const std::shared_ptr<moxu::AtomicValidator> &token,
                     tukx::BufferTableTransformer                 *buffer);

  private:
    typedef std::map<const moqsdk::Model *, std::shared_ptr<ModelInfo>> Models;

    bool isStarted(const ModelInfo &record) const;
    void withdraw(ModelInfo *record);
    void releaseLive(PublishState *live);
    void failStart(const std::shared_ptr<ModelInfo> &record);
    void forceStop(const moqsdk::Model &model);
    void processStartAnswer(const std::shared_ptr<ModelInfo> &record, const zuku::Reader &answer);
    void processChangeAnswer(const std::shared_ptr<ModelInfo> &record, const zuku::Reader &answer);
    void processRecapAnswer(const std::shared_ptr<ModelInfo>             &record,
                            const std::shared_ptr<moqat::RecapModelRequest> &request,
                            const zuku::Reader                           &answer);
    void applyResolveAnswer(moqat::ResolveModelContext *context, const zuku::Reader &answer);

    kyrma::Allocator                              *d_allocator_p;
    std::shared_ptr<MoqPublisher_PublisherWrapper> d_wrapper;
    mefp::TimerService                            *d_timerService_p;
    zukp::ScriptObject                            *d_publisher_p;
    zukp::ScriptObject                            *d_resolveModel_p;
    zukp::ScriptObject                            *d_startModel_p;
    zukp::ScriptObject                            *d_changeModel_p;
    zukp::ScriptObject                            *d_stopModel_p;
    zukp::ScriptObject                            *d_recapModel_p;
    Models                                         d_models;
    kuwb::BlobBufferFactory                       *d_blobBufferFactory_p;
    PublisherBroker                               *d_broker_p;
    std::set<std::string>                          d_registeredNames;
};

template <class TYPE>
kyrma::ManagedPtr<zukp::ScriptObject> MoqPublisher::wrapForScript(
                                                     kyrma::ManagedPtr<TYPE> object,
                                                     zukp::Engine           *engine,
                                                     kyrma::Allocator       *allocator)
{
    typedef zuki::ObjectWrapper<TYPE> Wrapper;
    kyrma::ManagedPtr<Wrapper> wrapper =
        kyrma::ManagedPtrUtil::make<Wrapper>(allocator, std::move(object), allocator);
    return zuki::FactoryUtil::create<Wrapper>(engine, std::move(wrapper));
}

}  // namespace mejx

#endif
