// Packets from the broker: a fuzzed packet handed to a running broker
// session's receive dispatch, with a pending request of each kind (service
// open, subscribe, unsubscribe, elections) and the event queue drained
// afterwards.  Nothing may crash or hang, and every request must end
// exactly once (the rest are ended by a channel loss after the packet).

#include <sqei_brokersession.h>

#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgservice.h>
#include <sqep_packetheader.h>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    Harness       &h       = harness();
    BrokerSession &session = *h.d_session;
    session.channelUp(&h.d_channel, msg::ConnectResponse());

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
