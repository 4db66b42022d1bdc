#ifndef INCLUDED_MOQSDK_MODEL
#define INCLUDED_MOQSDK_MODEL

// One running data model of the publishing SDK (the application's "model
// handle").  It owns the model's identity, its field and group tables, its
// sequence numbers and pending recap requests; it hands message writers to
// publishing contexts and sends the finished updates and recaps to its
// subscriber (the engine), sleeping to keep the publisher within its
// data-rate limits.
//
// Locks: the update lock serialises update writing (from `startUpdate` to
// `publishUpdate`, or only inside `publishUpdate` when the settings'
// `unlockedWriting` is set) and is held through a throttle sleep, so all
// publishers of the model wait; the delivery lock serialises deliveries to
// the subscriber with the manager's responses; reader-writer locks guard
// the field and group tables, which are replaced as a whole so that open
// writers keep theirs.
//
// Time comes through `ModelClock`, so that throttling can be driven in
// tests without sleeping.
//
// Thread safety: any thread may publish; a writer belongs to one thread.
//
//   std::shared_ptr<const Model::FieldTable> table;
//   std::shared_ptr<const Model::FieldIds>   ids;
//   auto writer = model->startUpdate(&table, &ids);
//   if (writer) { ...; model->publishUpdate(std::move(writer)); }

#include <moqsdk_fieldtable.h>
#include <moqsdk_publisherwrapper.h>

#include <moqat_keyvaluedataproperty.h>
#include <moqit_modeldescriptor.h>
#include <moqit_recordpool.h>
#include <moqit_subscriberdata.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kyrs_timeinterval.h>

namespace kuwb { class BlobBufferFactory; }
namespace moqip { class Publisher2; class Subscriber2; }
namespace moqit { class SubscriberResponse; }
namespace moqmsg { class MessageWriter; class OptionsWriter; }
namespace moxu { class AtomicValidator; }
class kuqs_RateLimiter;

namespace moqsdk {

// The clocks and the sleep of throttling.
struct ModelClock {
    std::function<kyrs::TimeInterval()> now;              // wall clock, for the limiters
    std::function<std::int64_t()>       monotonicNanos;   // for the log throttle
    std::function<void(std::int64_t)>   sleepMilliseconds;

    // The system clocks and std::this_thread::sleep_for.
    static ModelClock system();
};

// What the model name manager gives a new model.
struct ModelParameters {
    std::uint32_t                                 modelId = 0;
    moqit::ModelDescriptor                        descriptor;
    std::shared_ptr<PublisherWrapper>             publisher;
    std::vector<std::string>                      fields;
    std::vector<std::string>                      groups;
    kuwb::BlobBufferFactory                      *blobBufferFactory = nullptr;
    int                                           messageVersion    = 1;
    PublisherSettings                             settings;
    moqit::RecordPool<moqit::SubscriberData>     *dataPool = nullptr;
    moqip::Publisher2                            *manager  = nullptr;
    std::shared_ptr<moxu::AtomicValidator>        validator;
    ModelClock                                    clock = ModelClock::system();
};

class Model {
  public:
    typedef moqsdk::FieldTable                                           FieldTable;
    typedef std::vector<int>                                             FieldIds;
    typedef std::unordered_map<std::string, moqat::KeyValueDataProperty> Metadata;

    static constexpr std::uint32_t k_NO_REQUEST = 0xFFFFFFFFu;
    static constexpr std::uint64_t k_OPEN_END   = ~std::uint64_t(0);

    explicit Model(ModelParameters parameters, kyrma::Allocator *allocator = nullptr);

    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    // Logs when destroyed before being stopped, and when no script
    // publisher was ever created (SdkUtil).
    ~Model();

    // ---- Identity and state
    std::uint32_t                 modelId() const { return d_modelId; }
    const moqit::ModelDescriptor &descriptor() const { return d_descriptor; }
    const std::string            &modelName() const { return d_modelName; }
    std::uint64_t                 sequenceId() const { return d_sequenceId.load(); }
    bool                          isStopped() const { return d_stopped.load(); }
    void                          setStopped() { d_stopped = true; }
    const PublisherSettings      &settings() const { return d_settings; }
    int                           messageVersion() const { return d_messageVersion; }

    std::shared_ptr<PublisherWrapper> publisher() const;
    void                              clearPublisher();

    // The model's own alive token (null when the manager gave none).
    const std::shared_ptr<moxu::AtomicValidator> &validator() const { return d_validator; }

    moqip::Subscriber2 *subscriber() const;
    void                setSubscriber(moqip::Subscriber2 *subscriber);

    // Serialises deliveries to the subscriber; the manager takes it to
    // stamp and deliver its responses.
    std::mutex &deliveryLock() { return d_deliveryLock; }

    // ---- Writing
    // A writer for one update, none when stopped.  Takes the update lock
    // (kept until `publishUpdate` unless `unlockedWriting`).  Fills
    // `*table` and `*ids` from the model's when they are empty.
    std::unique_ptr<moqmsg::MessageWriter> startUpdate(std::shared_ptr<const FieldTable> *table,
                                                       std::shared_ptr<const FieldIds>   *ids);

    // A writer for one part of the recap of `requestId`, none when stopped.
    std::unique_ptr<moqmsg::MessageWriter> startRecap(std::shared_ptr<const FieldTable> *table,
                                                      std::shared_ptr<const FieldIds>   *ids,
                                                      std::uint64_t beginSeqId,
                                                      std::uint64_t endSeqId,
                                                      std::uint32_t requestId);

    // Stamps, throttles and sends one update (nothing when it is empty or
    // the model is stopped).  Consumes `writer` and releases the update
    // lock.
    void publishUpdate(std::unique_ptr<moqmsg::MessageWriter> writer);

    // Sends one part of a recap; the final part of its last context ends
    // the request.  Consumes `writer`.
    void publishRecap(std::unique_ptr<moqmsg::MessageWriter> writer,
                      bool                                   final,
                      std::uint32_t                          requestId,
                      bool                                   written);

    // A marker option writer on the model's buffers.
    std::shared_ptr<moqmsg::OptionsWriter> createMarkerWriter() const;

    // ---- Recap requests
    // False for k_NO_REQUEST or a pending id; else records it open-ended.
    bool addRecapRequest(std::uint32_t requestId);

    // One more context for `requestId`: false for an unknown request;
    // else fixes an open end at the current sequence number and gives it.
    bool prepareRecap(std::uint32_t requestId, std::uint64_t *endSeqId);

    // Whether `requestId` is pending.
    bool hasRecapRequest(std::uint32_t requestId) const;

    void removeRecapRequest(std::uint32_t requestId);

    // ---- Fields and groups
    // All or nothing: 0, or -1 (logged, nothing changed) when an added name
    // exists or a removed one does not.  Names in both lists cancel.
    // Returns 0 at once when stopped.
    int modifyFields(const std::vector<std::string> &add, const std::vector<std::string> &remove);
    int modifyGroups(const std::vector<std::string> &add, const std::vector<std::string> &remove);

    // The ids of `names` in their order; unknown names skipped, or -1 with
    // `unknownAsMinusOne`.
    void groupIds(std::vector<int>               *result,
                  const std::vector<std::string> &names,
                  bool                            unknownAsMinusOne) const;

    void fieldMap(std::map<std::string, std::int32_t> *result) const;
    void fieldMap(moqit::SubscriberResponse *response) const;

    std::shared_ptr<const FieldTable> fieldTable() const;

    // ---- Metadata and limits
    // Replaces the metadata and sends it as a METADATA option.
    void setMetadata(const Metadata &metadata);

    // Maximum messages per second; sustained and peak KiB per second.
    // Zero message rate: no message limit; a zero data rate: no byte limit.
    void setDataRateLimits(std::int32_t maxMessageRate,
                           std::int32_t sustainedDataRate,
                           std::int32_t peakDataRate);

    bool hasByteLimiter() const;
    bool hasMessageLimiter() const;

    // Adds `value` under `key` to `writer` by its kind.
    static int addProperty(moqmsg::OptionsWriter             *writer,
                           std::string_view                   key,
                           const moqat::KeyValueDataProperty &value);

  private:
    struct RecapRequest {
        std::uint64_t beginSeqId  = 0;
        std::uint64_t endSeqId    = k_OPEN_END;
        int           outstanding = 0;
        int           used        = 0;
    };

    typedef std::unordered_map<std::string, std::int32_t> GroupTable;

    // Keeps `writer`, whose update was delivered, for a later update when
    // the spares have room (under the update lock).
    void keepSpare(std::unique_ptr<moqmsg::MessageWriter> writer);

    void fillFields(std::shared_ptr<const FieldTable> *table,
                    std::shared_ptr<const FieldIds>   *ids,
                    moqmsg::MessageWriter             *writer) const;

    // The throttle wait in milliseconds, -1 when there is none.
    std::int64_t throttleWait();
    void         throttleLogStep(std::int64_t waitMs);
    // Hands the writer's message (moved out) to the subscriber.
    void         deliver(moqit::SubscriberData::Type type,
                         std::uint32_t               requestId,
                         moqmsg::MessageWriter      *writer);

    kyrma::Allocator                         *d_allocator_p;
    moqit::ModelDescriptor                    d_descriptor;
    std::string                               d_modelName;
    std::uint32_t                             d_modelId;
    mutable std::mutex                        d_subscriberLock;
    moqip::Subscriber2                       *d_subscriber_p = nullptr;
    mutable std::mutex                        d_publisherLock;
    std::shared_ptr<PublisherWrapper>         d_publisher;
    moqip::Publisher2                        *d_manager_p;
    moqit::RecordPool<moqit::SubscriberData> *d_dataPool_p;
    kuwb::BlobBufferFactory                  *d_blobBufferFactory_p;
    std::shared_ptr<moxu::AtomicValidator>    d_validator;
    mutable std::shared_mutex                 d_fieldLock;
    std::shared_ptr<const FieldTable>         d_fields;
    std::shared_ptr<const FieldIds>           d_fieldIds;
    std::int32_t                              d_nextFieldId = 1;
    mutable std::shared_mutex                 d_groupLock;
    GroupTable                                d_groups;
    std::int32_t                              d_nextGroupId = 1;
    int                                       d_messageVersion;
    std::atomic<std::uint64_t>                d_sequenceId;
    PublisherSettings                         d_settings;
    ModelClock                                d_clock;
    std::atomic<std::int64_t>                 d_throttleCount{0};
    std::atomic<std::int64_t>                 d_throttleWindowStart{0};
    std::shared_ptr<kuqs_RateLimiter>         d_byteLimiter;
    std::shared_ptr<kuqs_RateLimiter>         d_messageLimiter;
    std::mutex                                d_updateLock;
    // Writers of delivered updates, restarted for the next ones (under the
    // update lock).
    std::vector<std::unique_ptr<moqmsg::MessageWriter>> d_spareWriters;
    std::mutex                                d_deliveryLock;
    std::atomic<bool>                         d_stopped{false};
    mutable std::mutex                        d_recapLock;
    std::unordered_map<std::uint32_t, RecapRequest> d_recapRequests;
    std::mutex                                d_metadataLock;
    Metadata                                  d_metadata;
};

}  // namespace moqsdk

#endif
