// Packets from the broker: a fuzzed packet handed to a running broker
// session's receive dispatch, with a pending request of each kind (service
// open, subscribe, unsubscribe, elections) and the event queue drained
// afterwards.  Nothing may crash or hang, and every request must end
// exactly once (the rest are ended by a channel loss after the packet).
// Both message dumps are on, so the dump walks every fuzzed data packet;
// the packet is also published through a throttled session's limiter, and
// whatever persistent messages it registered are acknowledged.
//
// Each run restarts the session over real state, its own requests
// numbered from 101 on (the fuzzed answers' ids repeat): an open service
// with two subscriptions (request 102), one unsubscription (103) and a
// second open in flight (104), so that fuzzed service-open and
// subscription answers hit live records; the data events are walked for
// their correlation ids.  Inputs whose first byte is odd are a CONNECT_RSP
// instead, whose persisted services and subscriptions the first
// connection restores.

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
#include <sqep_channelutil.h>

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
#include <fuzz_quietlogging.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_sqe_brokersession {
namespace {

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
    std::shared_ptr<SilentChannel> d_channel =
        std::make_shared<SilentChannel>();
    std::unique_ptr<BrokerSession> d_session;

    Harness()
    {
        sqei::BrokerSessionConfig config;
        config.usePersistence     = true;
        config.maxUnackedMessages = 16;
        config.dataQueueLowWatermark  = 2;
        config.dataQueueHighWatermark = 4;
        config.dataQueueMaxSize       = 8;
        config.isThrottled            = true;
        d_session = std::make_unique<BrokerSession>(
            BrokerSession::EventHandler(), &d_factory, config);
        d_session->start();

        // Service "quotes" 1.0 (id 42) open to publish and vote, with the
        // broker's absent rates (-1): its limiter never delays.
        d_session->channelUp(d_channel, msg::ConnectResponse());
        d_session->openServiceAsync(sqeat::CorrelationId(std::int64_t(1)),
                                    "//kvo/mbus/quotes", 1 | 4);
        msg::ServiceOpenResponse opened;
        opened.requestId()       = d_session->nextRequestId() - 1;
        opened.service().name()  = "quotes";
        opened.service().id()    = 42;
        opened.service().major() = 1;
        opened.service().minor() = 0;
        feed(opened, PacketType::e_SERVICEOPEN_RSP);
        FUZZ_CHECK(5 == d_session->serviceFlags("quotes:1.0"));
        FUZZ_CHECK(d_session->limiter((1u << 26) | 42));
        d_session->channelDown();
        d_session->eventQueue().reset();
        // The session's own request ids stay clear of the ids 1 to 5 used
        // below, which the seeds answer.
        while (d_session->nextRequestId() < 100) {
        }
    }

    // Hands `message` to the session as a packet of `type`.
    template <class MESSAGE>
    void feed(const MESSAGE &message, int type)
    {
        kuwb::Blob body(&d_factory);
        {
            const kofber::BerEncoderOptions options =
                sqep::BodyCodec::encoderOptions();
            kofber::BerEncoder     encoder(&options);
            kuwb::OutBlobStreamBuf buffer(&body);
            encoder.encode(&buffer, message);
        }
        sqep::PacketHeader header(type);
        header.setLength(std::uint32_t(8 + body.length()));
        kuwb::Blob packet(&d_factory);
        kuwb::BlobUtil::appendBytes(&packet, header.data(), 8);
        kuwb::BlobUtil::append(&packet, body);
        d_session->processPacket(packet);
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

// With the request ids at 100: an open service "svc" (id 5, two tags,
// request 101) with subscriptions 1 and 2 (request 102), an
// unsubscription of 1 in flight (103), an open of "other" in flight (104)
// and "quotes" (id 42) open again to publish and vote (105).
void buildState(Harness &h)
{
    BrokerSession &session = *h.d_session;
    while (session.nextRequestId() < 100) {
    }
    session.openServiceAsync(sqeat::CorrelationId(std::int64_t(50)),
                             "//kvo/mbus/svc", 7);
    msg::ServiceOpenResponse response;
    response.requestId()       = 101;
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
    h.feed(response, PacketType::e_SERVICEOPEN_RSP);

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

    session.openServiceAsync(sqeat::CorrelationId(std::int64_t(52)),
                             "//kvo/mbus/quotes", 1 | 4);
    msg::ServiceOpenResponse quotes;
    quotes.requestId()       = 105;
    quotes.service().name()  = "quotes";
    quotes.service().id()    = 42;
    quotes.service().major() = 1;
    h.feed(quotes, PacketType::e_SERVICEOPEN_RSP);
    FUZZ_CHECK(5 == session.serviceFlags("quotes:1.0"));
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
    if (0 != sqep::ChannelUtil::decode(&response, &header, packet)) {
        return;
    }
    session.channelUp(h.d_channel, response);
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
    fuzz_quietlogging::start();
    Harness       &h       = harness();
    BrokerSession &session = *h.d_session;
    session.stop();
    session.start();
    if (size > 0 && (data[0] & 1)) {
        restoreFrom(h, data + 1, size - 1);
        return 0;
    }
    session.channelUp(h.d_channel, msg::ConnectResponse());
    buildState(h);

    // A joined voting group whose availability request is in flight; an
    // alternating priority sends it again each time.
    msg::ServiceIdentity quotes;
    quotes.name()  = "quotes";
    quotes.major() = 1;
    quotes.minor() = 0;
    static int priority = 0;
    priority            = 1 - priority;
    session.joinGroup("g", quotes, priority);
    for (auto which : {msg::DumpMessageType::e_PUBLISHED_MESSAGES,
                       msg::DumpMessageType::e_SUBSCRIBED_MESSAGES}) {
        msg::DebugMessage on;
        on.msgTypeToDump()  = which;
        on.dumpActionType() = msg::DumpActionType::e_ON;
        session.applyDebugMessage(on);
    }

    std::map<int, int> endings;
    const auto callback = [&endings](int id) {
        return [&endings, id](BrokerSession::ResponseCode,
                              const sqep::PacketHeader &, const void *) {
            ++endings[id];
        };
    };
    const kyrs::TimeInterval never(3600, 0);
    msg::ServiceOpenRequest open;
    session.sendRequest(PacketType::e_SERVICEOPEN_REQ, "ServiceOpen", open, 1,
                        callback(1), never, kivl_Severity::e_DEBUG,
                        PacketType::e_SERVICEOPEN_RSP);
    msg::UrlSubscribeRequest subscribe;
    session.sendRequest(PacketType::e_URLSUBSCRIBE_REQ, "Subscription",
                        subscribe, 2, callback(2), never,
                        kivl_Severity::e_DEBUG, PacketType::e_SUBSCRIBE_RSP);
    msg::UnsubscribeRequest unsubscribe;
    session.sendRequest(PacketType::e_UNSUBSCRIBE_REQ, "UnSubscription",
                        unsubscribe, 3, callback(3), never,
                        kivl_Severity::e_DEBUG, PacketType::e_UNSUBSCRIBE_RSP);
    msg::ElectRequest elect;
    elect.makeAvailable();
    session.sendRequest(PacketType::e_ELECT_REQ, "ElectAvailable", elect, 4,
                        callback(4), never, kivl_Severity::e_DEBUG,
                        PacketType::e_ELECT_RSP, 0);
    session.sendRequest(PacketType::e_ELECT_REQ, "ElectKnownPeers", elect, 5,
                        callback(5), never, kivl_Severity::e_DEBUG,
                        PacketType::e_ELECT_RSP, 4);

    kuwb::Blob packet(&h.d_factory);
    kuwb::BlobUtil::appendBytes(&packet, reinterpret_cast<const char *>(data),
                                int(size));
    session.processPacket(packet);
    session.publish(packet);

    // Acknowledge what was registered, alternately alone and with all
    // earlier ones; the ring only shrinks.
    bool exclusive = false;
    for (std::int64_t seqNo : session.pendingAcks()) {
        const std::size_t before = session.pendingAcks().size();
        // A negative number is tried as its magnitude too; the lowest one
        // has none and goes as it is (refused).
        const bool negatable = seqNo < 0 && seqNo != std::numeric_limits<std::int64_t>::min();
        session.acknowledge(negatable ? -seqNo : seqNo, exclusive);
        FUZZ_CHECK(session.pendingAcks().size() <= before);
        exclusive = !exclusive;
    }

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
    for (int id = 1; id <= 5; ++id) {
        FUZZ_CHECK(1 == endings[id]);
    }
    FUZZ_CHECK(0 == session.numPendingRequests());
    session.eventQueue().reset();
    return 0;
}

}  // namespace fuzz_sqe_brokersession
