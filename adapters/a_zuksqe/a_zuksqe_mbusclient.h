#ifndef INCLUDED_A_ZUKSQE_MBUSCLIENT
#define INCLUDED_A_ZUKSQE_MBUSCLIENT

// The script class "MBUSClient": one message-bus session whose channels
// run over the terminal's network-interface channel factory, reached by
// the single broker URI "hv://mbus" (a dot and the script's suffix
// appended when given).  Scripts open a service (the first open starts
// the session), subscribe, resubscribe, unsubscribe and publish; every
// session event reaches the script's callback as one object on the
// script thread (`processEvent` only hands a copy of the event over).
//
// Correlators are integers, 64-bit integers or script objects; an object
// correlator stays referenced (and alive) while a correlation id holds
// it, and is let go on the script thread when the last copy goes.
// A payload that is a script object but no Blob is refused with a
// conversion error naming "Blob".  Log category "GAX.A.MBUSCLIENT".
//
// Thread safety: script thread, except `processEvent` (the session's
// event thread) and the release of object correlators (any thread), which
// only dispatch to the script thread.
//
//   var client = new MbusClient(function (event) { ... }, "");
//   client.openService("//kvo/mbus/quotes", 0);

#include <a_zuksqe_mbusmessageutil.h>

#include <sqea_event.h>
#include <sqea_service.h>
#include <sqea_session.h>
#include <sqea_sessionoptions.h>
#include <sqeat_correlationid.h>

#include <zuki_adaptedobject.h>
#include <zuki_objectwrapper.h>
#include <zukp_garbagecollectable.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kemd {
class Datum;
class DatumMapBuilder;
class ManagedDatum;
}
namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}
namespace moxsc {
class ChannelFactory;
}
namespace sqep {
class TopicBuffer;
}
namespace zukp {
class DisposablesRegistry;
class ScriptObject;
}
namespace zukt {
class Blueprint;
class CallContext;
}
namespace zuku {
class Reader;
}

namespace a_zuksqe {

class MBUSClient : public zuki::AdaptedObject<MBUSClient, MBUSClient, zukp::GarbageCollectable>,
                   public sqea::SessionEventHandler {
  public:
    // Returns the native blob of a script Blob, first storing a new one in
    // an empty pointer; null for an object that is no Blob.
    typedef std::function<kuwb::Blob *(kyrma::ManagedPtr<zukp::ScriptObject> *)> BlobAccessor;

    typedef zuki::ObjectWrapper<sqea::Service> ServiceObject;

    MBUSClient(zukp::Engine                     *engine,
               mefp::EventDispatcher            *eventDispatcher,
               moxsc::ChannelFactory            *channelFactory,
               zukp::DisposablesRegistry        *registry,
               const BlobAccessor               &blobAccessor,
               zukp::ScriptObject               *eventCallback,
               const std::optional<std::string> &suffix,
               kuwb::BlobBufferFactory          *blobBufferFactory,
               std::uint32_t                     serialNumber,
               const std::string                &serviceUrl,
               kyrma::Allocator                 *allocator = nullptr);
    ~MBUSClient() override;

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script members
    kemd::Datum schema(zukt::CallContext *context);
    void openService(kemd::ManagedDatum *result, std::string_view url, int flags);
    void openServiceWithCorrelationId(kemd::ManagedDatum *result,
                                      const zuku::Reader &correlator,
                                      std::string_view    url,
                                      int                 flags);
    void subscribe(kemd::ManagedDatum *result,
                   const zuku::Reader &topic,
                   const zuku::Reader &correlator);
    void subscribeWithService(kemd::ManagedDatum *result,
                              const zuku::Reader &topic,
                              const zuku::Reader &correlator,
                              ServiceObject      *service);
    void resubscribe(kemd::ManagedDatum *result,
                     const zuku::Reader &topic,
                     const zuku::Reader &correlator);
    void resubscribeWithService(kemd::ManagedDatum *result,
                                const zuku::Reader &topic,
                                const zuku::Reader &correlator,
                                ServiceObject      *service);
    void unsubscribe(kemd::ManagedDatum *result, const zuku::Reader &correlator);
    void publish(kemd::ManagedDatum *result, const zuku::Reader &event);
    void publishWithService(kemd::ManagedDatum *result,
                            const zuku::Reader &event,
                            ServiceObject      *service);

    // ---- sqea::SessionEventHandler: the session's event thread
    void processEvent(const sqea::Event &event) override;

    // ---- zukp::GarbageCollectable and zukp::Disposable
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *refs) override;
    void dispose() override;

    // Drops one outstanding entry of `object`; script thread.
    void releaseCorrelator(zukp::ScriptObject *object);

    // ---- for tests
    const sqea::SessionOptions &sessionOptions() const { return d_options; }
    bool isSessionStarted() const { return d_sessionStarted; }
    bool isServiceOpened() const { return d_serviceOpened; }
    int  numOutstandingCorrelators() const { return int(d_outstandingCorrelatorIds.size()); }
    int  numSubscriptionServices() const { return int(d_subscriptionServices.size()); }

  private:
    struct Hash {
        std::size_t operator()(const sqeat::CorrelationId &id) const { return id.hash(); }
    };

    // Script thread: the event object and the callback.
    void handleEvent(const sqea::Event &event);

    // The "messages" array of a data event; script objects made for it
    // are kept in `*keep`, and the records its map keys refer to in
    // `*converted`, both until the callback has run.
    kemd::Datum convertMessages(const sqea::Event                                  &event,
                                std::vector<kyrma::ManagedPtr<zukp::ScriptObject>> *keep,
                                std::vector<MBUSMessage>                           *converted);

    // Puts "correlator" for `id`, or logs a bad kind.
    void putCorrelator(kemd::DatumMapBuilder *builder, const sqeat::CorrelationId &id);

    bool toCorrelationId(kemd::ManagedDatum   *result,
                         sqeat::CorrelationId *id,
                         const zuku::Reader   &correlator);
    bool setTopicTags(kemd::ManagedDatum  *result,
                      const sqea::Service &service,
                      const zuku::Reader  &topic,
                      sqep::TopicBuffer   *header);
    bool prepareHeader(kemd::ManagedDatum  *result,
                       const sqea::Service &service,
                       const zuku::Reader  &topic,
                       sqep::TopicBuffer   *header);
    void openServiceWith(kemd::ManagedDatum *result, const sqeat::CorrelationId &id,
                         std::string_view url, int flags);
    void subscribeOn(kemd::ManagedDatum *result, const sqea::Service &service,
                     const zuku::Reader &topic, const zuku::Reader &correlator, bool again);
    void publishOn(kemd::ManagedDatum *result, const sqea::Service &service,
                   const zuku::Reader &event);

    sqea::SessionOptions                                             d_options;
    kyrma::ManagedPtr<sqea::Session>                                 d_mbusSession_p;
    bool                                                             d_sessionStarted;
    sqea::Service                                                    d_service;
    std::unordered_map<sqeat::CorrelationId, sqea::Service, Hash>    d_subscriptionServices;
    bool                                                             d_serviceOpened;
    BlobAccessor                                                     d_blobAccessor;
    std::shared_ptr<mefm::ManagedEventDispatcher>                    d_dispatcher;
    zukp::ScriptObject                                              *d_eventCallback_p;
    std::multiset<zukp::ScriptObject *>                              d_outstandingCorrelatorIds;
};

}  // namespace a_zuksqe

#endif
