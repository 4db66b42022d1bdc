// Packets from the broker: a fuzzed packet handed to a running broker
// session's receive dispatch, with a pending request of each kind (service
// open, subscribe, unsubscribe, elections) and the event queue drained
// afterwards.  Nothing may crash or hang, and every request must end
// exactly once (the rest are ended by a channel loss after the packet).
// Both message dumps are on, so the dump walks every fuzzed data packet;
// the packet is also published through a throttled session's limiter, and
// whatever persistent messages it registered are acknowledged.

#include <sqei_brokersession.h>

#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgservice.h>
#include <sqep_packetheader.h>

#include <sqeat_correlationid.h>

#include <sqep_bodycodec.h>

#include <kofber_berencoder.h>
#include <kuwb_outblobstreambuf.h>

#include <moxsc_channel.h>
#include <moxsc_status.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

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
        config.isThrottled            = true;
        d_session = std::make_unique<BrokerSession>(
            BrokerSession::EventHandler(), &d_factory, config);
        d_session->start();

        // Service "quotes" 1.0 (id 42) open to publish and vote, with the
        // broker's absent rates (-1): its limiter never delays.
        d_session->channelUp(&d_channel, msg::ConnectResponse());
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    Harness       &h       = harness();
    BrokerSession &session = *h.d_session;
    session.channelUp(&h.d_channel, msg::ConnectResponse());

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
        session.acknowledge(seqNo < 0 ? -seqNo : seqNo, exclusive);
        FUZZ_CHECK(session.pendingAcks().size() <= before);
        exclusive = !exclusive;
    }

    // Drain without waiting: a bounded number of removals.
    for (int i = 0; i < 64; ++i) {
        const int type =
            session.eventQueue().timedPopFront(kyrs::TimeInterval())->type();
        if (sqei::EventType::SQEI_TIMEOUT == type ||
            sqei::EventType::SQEI_SESSION_SHUTDOWN == type) {
            break;
        }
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
