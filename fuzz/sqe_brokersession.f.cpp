// Packets from the broker: a fuzzed packet handed to a running broker
// session's receive dispatch, with a pending request of each kind (service
// open, subscribe, unsubscribe, elections) and the event queue drained
// afterwards.  Nothing may crash or hang, and every request must end
// exactly once (the rest are ended by a channel loss after the packet).
//
// Each run restarts the session (so request ids repeat) over real state:
// an open service with two subscriptions, one unsubscription and a second
// open in flight, so that fuzzed service-open and subscription answers hit
// live records; the data events are walked for their correlation ids.
// Inputs whose first byte is odd are a CONNECT_RSP instead, whose
// persisted services and subscriptions the first connection restores.

#include <sqei_brokersession.h>

#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgservice.h>
#include <sqep_packetheader.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>
#include <sqei_message.h>
#include <sqeat_correlationid.h>

#include <sqep_bodycodec.h>

#include <moxs_channelutil.h>

#include <kofber_berencoder.h>
#include <kuwb_outblobstreambuf.h>

#include <moxsc_channel.h>
#include <moxsc_status.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_sqe_brokersession {
namespace {

// Keeps the records of refused input off the fuzzer's output.
class QuietObserver : public kivl_Observer {
  public:
    void publish(const kivl_RecordHandle &, const kivl_Context &) override {}
    using kivl_Observer::publish;
};

void quietLogs()
{
    static QuietObserver                   observer;
    static kivl_LoggerManagerConfiguration configuration;
    static kivl_LoggerManager              manager(&observer, configuration);
}

namespace msg = sqep_brokermsg;
using sqei::BrokerSession;
using sqep::PacketType;

// A channel that accepts every write and forgets it.
class SilentChannel : public moxsc::Channel {
  public:
    int read(moxsc::Status *, int, const ReadCallback &,
             const kyrs::TimeInterval &) override
    {
        return 0;
    }
    int  write(moxsc::Status *, const kuwb::Blob &, int) override { return 0; }
    void cancelRead() override {}
    void close() override {}
    void addObserver(moxsc::ChannelStateObserver *,
                     std::shared_ptr<void>) override
    {
    }
    void removeObserver(moxsc::ChannelStateObserver *) override {}
    void setUserData(kyrma::ManagedPtr<void>) override {}
    std::string peerUri() const override { return "fuzz://broker"; }
    int         sourceId() const override { return 0; }
    void       *userData() const override { return nullptr; }
};

struct Harness {
    kuwb::PooledBlobBufferFactory d_factory{64};
    SilentChannel                 d_channel;
    std::unique_ptr<BrokerSession> d_session;

    Harness()
    {
        sqei::BrokerSessionConfig config;
        config.usePersistence     = true;
        config.maxUnackedMessages = 16;
        config.dataQueueLowWatermark  = 2;
        config.dataQueueHighWatermark = 4;
        config.dataQueueMaxSize       = 8;
        d_session = std::make_unique<BrokerSession>(
            BrokerSession::EventHandler(), &d_factory, config);
        d_session->start();
    }
};

Harness &harness()
{
    static Harness h;
    return h;
}

// Walks the data messages of a data event, asking each for its
// correlation ids (the subscription lookup of the received header).
void walkMessages(const sqei::Event &event)
{
    if (sqei::EventType::SQEI_SUBSCRIPTION_DATA != event.type()) {
        return;
    }
    sqei::MessageIterator it(event.data(), event.correlationCallback(),
                             event.firstMessageSeqNo());
    for (int n = 0; n < 256 && it.next(); ++n) {
        const int count = it.message()->numCorrelationIds();
        FUZZ_CHECK(count >= 0 && count <= 2);
    }
}

// An open service "svc" (id 5, two tags) with subscriptions 1 and 2,
// an unsubscription of 1 in flight (request 3) and an open of "other"
// in flight (request 4).  Requests 1 and 2 were answered or are pending.
void buildState(Harness &h)
{
    BrokerSession &session = *h.d_session;
    const sqeat::CorrelationId open(std::int64_t(50));
    session.openServiceAsync(open, "//kvo/mbus/svc", 7);
    msg::ServiceOpenResponse response;
    response.requestId()       = 1;
    response.service().name()  = "svc";
    response.service().id()    = 5;
    response.service().major() = 1;
    for (int id = 1; id <= 2; ++id) {
        msg::TagDescription &tag =
            response.metadata().tagsDescription().tags().emplace_back();
        tag.name() = id == 1 ? "a" : "b";
        tag.id()   = id;
        tag.type() = id == 1 ? msg::TagType::e_STRING : msg::TagType::e_INT;
    }
    kuwb::Blob body(&h.d_factory);
    {
        const kofber::BerEncoderOptions options =
            sqep::BodyCodec::encoderOptions();
        kofber::BerEncoder     encoder(&options);
        kuwb::OutBlobStreamBuf buffer(&body);
        encoder.encode(&buffer, response);
    }
    std::string bytes(8, '\0');
    std::string text;
    kuwb::BlobUtil::copyToString(&text, body);
    bytes += text;
    bytes.resize((bytes.size() + 3) & ~std::size_t(3), '\0');
    sqep::PacketHeader header(PacketType::e_SERVICEOPEN_RSP);
    header.setLength(std::uint32_t(bytes.size()));
    bytes.replace(0, 8, header.data(), 8);
    kuwb::Blob packet(&h.d_factory);
    kuwb::BlobUtil::appendBytes(&packet, bytes.data(), int(bytes.size()));
    session.processPacket(packet);

    sqep::TopicBuffer first, second;
    first.reset(5);
    second.reset(5);
    sqep::ProtocolUtil::addTag(second.data(), "x", 1, 1);
    const sqeat::CorrelationId  c1(std::int64_t(1)), c2(std::int64_t(2));
    const sqeat::CorrelationId *ids[]    = {&c1, &c2};
    const sqep::TopicBuffer    *topics[] = {&first, &second};
    session.subscribe(ids, topics, 2);
    session.unsubscribe(ids, 1);
    session.openServiceAsync(sqeat::CorrelationId(std::int64_t(51)),
                             "//kvo/mbus/other:2.3", 3);
}

// A first connection whose CONNECT_RSP (fuzzed) carries a persisted state.
void restoreFrom(Harness &h, const std::uint8_t *data, std::size_t size)
{
    BrokerSession     &session = *h.d_session;
    kuwb::Blob         packet(&h.d_factory);
    kuwb::BlobUtil::appendBytes(&packet, reinterpret_cast<const char *>(data),
                                int(size));
    msg::ConnectResponse response;
    sqep::PacketHeader   header;
    if (0 != moxs::ChannelUtil::decode(&response, &header, packet)) {
        return;
    }
    session.channelUp(&h.d_channel, response);
    auto it = session.subscriptions();
    std::size_t n = 0;
    while (it->next()) {
        FUZZ_CHECK(it->subscription().service());
        ++n;
    }
    FUZZ_CHECK(n == session.numSubscriptions());
    session.channelDown();
    session.eventQueue().reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    quietLogs();
    Harness       &h       = harness();
    BrokerSession &session = *h.d_session;
    session.stop();
    session.start();
    if (size > 0 && (data[0] & 1)) {
        restoreFrom(h, data + 1, size - 1);
        return 0;
    }
    session.channelUp(&h.d_channel, msg::ConnectResponse());
    buildState(h);

    std::map<int, int> endings;
    const auto callback = [&endings](int id) {
        return [&endings, id](BrokerSession::ResponseCode,
                              const sqep::PacketHeader &, const void *) {
            ++endings[id];
        };
    };
    const kyrs::TimeInterval never(3600, 0);
    msg::ServiceOpenRequest open;
    session.sendRequest(PacketType::e_SERVICEOPEN_REQ, "ServiceOpen", open,
                        101, callback(101), never, kivl_Severity::e_DEBUG,
                        PacketType::e_SERVICEOPEN_RSP);
    msg::UrlSubscribeRequest subscribe;
    session.sendRequest(PacketType::e_URLSUBSCRIBE_REQ, "Subscription",
                        subscribe, 102, callback(102), never,
                        kivl_Severity::e_DEBUG, PacketType::e_SUBSCRIBE_RSP);
    msg::UnsubscribeRequest unsubscribe;
    session.sendRequest(PacketType::e_UNSUBSCRIBE_REQ, "UnSubscription",
                        unsubscribe, 103, callback(103), never,
                        kivl_Severity::e_DEBUG, PacketType::e_UNSUBSCRIBE_RSP);
    msg::ElectRequest elect;
    elect.makeAvailable();
    session.sendRequest(PacketType::e_ELECT_REQ, "ElectAvailable", elect,
                        104, callback(104), never, kivl_Severity::e_DEBUG,
                        PacketType::e_ELECT_RSP, 0);
    session.sendRequest(PacketType::e_ELECT_REQ, "ElectKnownPeers", elect,
                        105, callback(105), never, kivl_Severity::e_DEBUG,
                        PacketType::e_ELECT_RSP, 4);

    kuwb::Blob packet(&h.d_factory);
    kuwb::BlobUtil::appendBytes(&packet, reinterpret_cast<const char *>(data),
                                int(size));
    session.processPacket(packet);

    // Drain without waiting: a bounded number of removals.
    for (int i = 0; i < 64; ++i) {
        std::shared_ptr<sqei::Event> event =
            session.eventQueue().timedPopFront(kyrs::TimeInterval());
        const int type = event->type();
        if (sqei::EventType::SQEI_TIMEOUT == type ||
            sqei::EventType::SQEI_SESSION_SHUTDOWN == type) {
            break;
        }
        walkMessages(*event);
    }
    session.channelDown();
    for (int id = 101; id <= 105; ++id) {
        FUZZ_CHECK(1 == endings[id]);
    }
    FUZZ_CHECK(0 == session.numPendingRequests());
    session.eventQueue().reset();
    return 0;
}

}  // namespace fuzz_sqe_brokersession
