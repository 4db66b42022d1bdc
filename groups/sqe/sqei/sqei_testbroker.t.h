#ifndef INCLUDED_SQEI_TESTBROKER_T
#define INCLUDED_SQEI_TESTBROKER_T

// Test support (not part of the library): a message-bus broker on a
// loopback TCP port for end-to-end tests of the broker session.  One
// thread accepts one client at a time, cuts what it reads into packets by
// the 4-byte big-endian length of their header, records every packet and
// answers: CONNECT_REQ with the configured CONNECT_RSP, DISCONNECT_REQ
// with DISCONNECT_RSP, and the requests that carry an id (service open,
// subscribe, resubscribe, unsubscribe) with their response under that id,
// or any packet type with an answer the test gives.  Tests push packets of any type
// (subscription data, persistent data, error advisories, client commands)
// and turn on switches that break the answers: silence, a delay, the wrong
// packet type, the wrong request id, an invalid length.
//
// Every wait is bounded and the thread ends by itself after `lifetime`,
// so a test that forgets it cannot hang.
//
//   sqei_test::TestBroker broker;
//   ... connect to "tcp://127.0.0.1:" + std::to_string(broker.port())
//   broker.waitForPackets(1, std::chrono::seconds(5));

#include <sqei_brokersessiontest.t.h>

#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgenum.h>
#include <sqep_bodycodec.h>
#include <sqep_brokermsgservice.h>
#include <sqep_packetheader.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>
#include <sqeat_topicutil.h>

#include <kofber_berdecoder.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sqei_test {

class TestBroker {
  public:
    // What the broker does to its answers.
    struct Switches {
        bool silent      = false;  // reads and records, answers nothing
        int  delayMs     = 0;      // waits this long before each answer
        int  wrongType   = 0;      // non-zero: answers carry this type
        int  idOffset    = 0;      // added to the request id answered
        int  badLength   = -1;     // >= 0: answers carry this length
    };

    explicit TestBroker(std::chrono::milliseconds lifetime =
                            std::chrono::milliseconds(30000))
    : d_deadline(std::chrono::steady_clock::now() + lifetime)
    {
        d_connectResponse.result().errorClass() =
            sqep_brokermsg::ErrorClass::e_SUCCESS;
        d_connectResponse.maxPacketSize() = 1 << 20;
        d_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family      = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port        = 0;
        socklen_t size          = sizeof address;
        if (d_listenFd < 0 ||
            0 != ::bind(d_listenFd, reinterpret_cast<sockaddr *>(&address),
                        size) ||
            0 != ::listen(d_listenFd, 4) ||
            0 != ::getsockname(d_listenFd,
                               reinterpret_cast<sockaddr *>(&address),
                               &size)) {
            return;  // port() stays 0
        }
        d_port   = ntohs(address.sin_port);
        d_thread = std::thread([this] { run(); });
    }

    TestBroker(const TestBroker &)            = delete;
    TestBroker &operator=(const TestBroker &) = delete;

    ~TestBroker()
    {
        d_stop = true;
        if (d_thread.joinable()) {
            d_thread.join();
        }
        closeClient();
        if (d_listenFd >= 0) {
            ::close(d_listenFd);
        }
    }

    // The bound port (0: the broker could not listen).
    int port() const { return d_port; }

    std::string uri() const
    {
        return "tcp://127.0.0.1:" + std::to_string(d_port);
    }

    // The CONNECT_RSP answered from now on.
    void setConnectResponse(const sqep_brokermsg::ConnectResponse &response)
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_connectResponse = response;
    }

    // Answers connections with `errorClass` and `text`.
    void setConnectResult(sqep_brokermsg::ErrorClass::Value errorClass,
                          const std::string                &text = "")
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_connectResponse.result().errorClass()   = errorClass;
        d_connectResponse.result().errorMessage() = text;
    }

    // (packet read): the bytes to answer with (empty: none).
    typedef std::function<std::string(const std::string &)> Answer;

    // Answers packets of `type` with `answer` instead of the standard
    // answer (CONNECT_RSP, DISCONNECT_RSP, the service-open, subscribe
    // and unsubscribe responses under the request's id).  The switches
    // still apply to what it returns.
    void setAnswer(int type, const Answer &answer)
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_answers[type] = answer;
    }

    void setSwitches(const Switches &switches)
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_switches = switches;
    }

    // Sends `bytes` as they are to the connected client (or to the next
    // one to connect).
    void push(const std::string &bytes)
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_outgoing.push_back(bytes);
    }

    // Closes the client's connection.
    void dropClient() { d_dropClient = true; }

    // The packets read so far, whole.
    std::vector<std::string> received() const
    {
        std::lock_guard<std::mutex> guard(d_lock);
        return d_received;
    }

    // Their packet types.
    std::vector<int> receivedTypes() const
    {
        std::vector<int> result;
        for (const std::string &p : received()) {
            sqep::PacketHeader header;
            p.copy(header.data(), 8);
            result.push_back(header.type());
        }
        return result;
    }

    // Waits at most `timeout` until `n` packets were read: whether they
    // were.
    bool waitForPackets(std::size_t n, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(d_lock);
        return d_changed.wait_for(guard, timeout,
                                  [&] { return d_received.size() >= n; });
    }

    // Waits at most `timeout` until the connected client is gone.
    bool waitForNoClient(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(d_lock);
        return d_changed.wait_for(guard, timeout, [&] {
            return d_accepted > 0 && !d_hasClient;
        });
    }

    int numAccepted() const
    {
        std::lock_guard<std::mutex> guard(d_lock);
        return d_accepted;
    }

    // ------------------------------------- services and subscriptions

    // How the broker describes a service in its SERVICEOPEN_RSP.
    struct ServiceAnswer {
        int                                        id = 1;
        std::vector<sqep_brokermsg::TagDescription> tags;
        std::int64_t                               maxMessageRate = -1;
        std::int64_t                               maxDataRate    = -1;
        std::string                                schema;
        int                                        errorCode = 0;  // refuses
        std::string                                errorMessage;
    };

    // Answers opens of the service `name` with `described` (id, tags, rates,
    // schema, or a refusal).  Unknown services are echoed with id -1.
    void setService(const std::string &name, const ServiceAnswer &described)
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_services[name] = described;
    }

    // Refuses the (re/un)subscription of `subscriptionId` with `errorCode`
    // (0: accepts it again).
    void setSubscriptionError(int subscriptionId, int errorCode)
    {
        std::lock_guard<std::mutex> guard(d_lock);
        if (errorCode) {
            d_subscriptionErrors[subscriptionId] = errorCode;
        }
        else {
            d_subscriptionErrors.erase(subscriptionId);
        }
    }

    // The topic strings subscribed and not unsubscribed, by id.
    std::map<int, std::string> subscribedTopics() const
    {
        std::lock_guard<std::mutex> guard(d_lock);
        return d_topics;
    }

    // Sends `data` on the topic `header` in one SUBSCRIPTION_DATA packet
    // when some subscription matches it (same topic id and major version,
    // and every tag of the subscription carried with the same bytes):
    // the number of matching subscriptions.
    int publish(const sqep::TopicBuffer &header, const std::string &data)
    {
        int matches = 0;
        for (const auto &entry : subscribedTopics()) {
            sqep::TopicBuffer topic;
            if (0 == sqeat::TopicUtil::fromString(&topic, entry.second) &&
                tagsMatch(topic, header)) {
                ++matches;
            }
        }
        if (matches) {
            push(dataPacket(sqep::PacketType::e_SUBSCRIPTION_DATA, {data},
                            std::string(8, '\0'), header.topicId(), &header));
        }
        return matches;
    }

    // Whether the message `header` matches the subscription `topic`.
    static bool tagsMatch(const sqep::TopicBuffer &topic,
                          const sqep::TopicBuffer &header)
    {
        if (!topic.isValid() || !header.isValid() ||
            topic.topicId() != header.topicId()) {
            return false;
        }
        int major[2], minor[2];
        sqep::ProtocolUtil::version(topic.data(), &major[0], &minor[0]);
        sqep::ProtocolUtil::version(header.data(), &major[1], &minor[1]);
        if (major[0] != major[1]) {
            return false;
        }
        for (int i = 0; i < topic.numTags(); ++i) {
            const int id = sqep::ProtocolUtil::tagId(topic.data(), i);
            const int at = sqep::ProtocolUtil::findTag(header.data(), id);
            if (at < 0 ||
                std::string(sqep::ProtocolUtil::tagData(topic.data(), i),
                            sqep::ProtocolUtil::tagLength(topic.data(), i)) !=
                    std::string(sqep::ProtocolUtil::tagData(header.data(), at),
                                sqep::ProtocolUtil::tagLength(header.data(),
                                                              at))) {
                return false;
            }
        }
        return true;
    }

    // ------------------------- voting groups and acknowledged publishing

    // The status of the answers to ELECT_REQ (errorCode 0: accepted).
    void setElectError(int code, const std::string &message = "")
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_electError.errorCode()    = code;
        d_electError.errorMessage() = message;
    }

    // The count of the answers to known-peers queries.
    void setKnownPeers(int count)
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_knownPeers = count;
    }

    // Whether ACKED_PUBLISH_REQ is answered (it is by default).
    void setAcknowledgePublishes(bool on)
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_acknowledgePublishes = on;
    }

    // Pushes an ELECT_RSP of the `active` (or `inactive`) alternative.
    void pushElectActivity(bool active, const std::string &group,
                           const std::string &service, int major)
    {
        sqep_brokermsg::ElectResponse response;
        auto fill = [&](auto &state) {
            state.groupName()    = group;
            state.serviceName()  = service;
            state.serviceMajor() = major;
        };
        if (active) {
            fill(response.makeActive());
        }
        else {
            fill(response.makeInactive());
        }
        push(controlPacket(sqep::PacketType::e_ELECT_RSP, response));
    }

    // Pushes an ELECT_RSP of the `error` alternative.
    void pushElectError(const std::string &message)
    {
        sqep_brokermsg::ElectResponse response;
        response.makeError().errorMessage() = message;
        push(controlPacket(sqep::PacketType::e_ELECT_RSP, response));
    }

    // Pushes a client command asking for a dump.
    void pushDumpCommand(sqep_brokermsg::DumpMessageType::Value which,
                         sqep_brokermsg::DumpActionType::Value  action,
                         int                                    value)
    {
        sqep_brokermsg::ClientCommand command;
        sqep_brokermsg::DebugMessage &m = command.makeDebugMessage();
        m.msgTypeToDump()                = which;
        m.dumpActionType()               = action;
        m.dumpActionValue()              = value;
        push(controlPacket(sqep::PacketType::e_CLIENT_COMMAND, command));
    }

  private:
    static constexpr int k_POLL_MS = 10;

    bool running() const
    {
        return !d_stop && std::chrono::steady_clock::now() < d_deadline;
    }

    void run()
    {
        while (running()) {
            if (d_clientFd < 0) {
                acceptClient();
            }
            else {
                serveClient();
            }
        }
    }

    void acceptClient()
    {
        pollfd p{d_listenFd, POLLIN, 0};
        if (::poll(&p, 1, k_POLL_MS) > 0 && (p.revents & POLLIN)) {
            const int fd = ::accept(d_listenFd, nullptr, nullptr);
            if (fd >= 0) {
                // A client that stops reading cannot hold a send forever.
                timeval limit{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit,
                             sizeof limit);
                std::lock_guard<std::mutex> guard(d_lock);
                d_clientFd  = fd;
                d_hasClient = true;
                ++d_accepted;
                d_buffer.clear();
                d_changed.notify_all();
            }
        }
    }

    void serveClient()
    {
        if (d_dropClient.exchange(false)) {
            closeClient();
            return;
        }
        sendOutgoing();
        pollfd p{d_clientFd, POLLIN, 0};
        if (::poll(&p, 1, k_POLL_MS) <= 0) {
            return;
        }
        char          chunk[4096];
        const ssize_t n = ::recv(d_clientFd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closeClient();
            return;
        }
        d_buffer.append(chunk, std::size_t(n));
        std::string packet;
        while (cutPacket(&packet)) {
            {
                std::lock_guard<std::mutex> guard(d_lock);
                d_received.push_back(packet);
                d_changed.notify_all();
            }
            answer(packet);
        }
    }

    // Cuts one whole packet from the front of the buffer.  A length below
    // the header's size cannot be framed: the client is dropped.
    bool cutPacket(std::string *packet)
    {
        if (d_buffer.size() < 4) {
            return false;
        }
        const std::uint32_t length =
            std::uint32_t(std::uint8_t(d_buffer[0])) << 24 |
            std::uint32_t(std::uint8_t(d_buffer[1])) << 16 |
            std::uint32_t(std::uint8_t(d_buffer[2])) << 8 |
            std::uint32_t(std::uint8_t(d_buffer[3]));
        if (length < 8) {
            d_dropClient = true;
            d_buffer.clear();
            return false;
        }
        if (d_buffer.size() < length) {
            return false;
        }
        packet->assign(d_buffer, 0, length);
        d_buffer.erase(0, length);
        return true;
    }

    void answer(const std::string &packet)
    {
        std::string reply;
        Switches    switches;
        {
            std::lock_guard<std::mutex> guard(d_lock);
            switches = d_switches;
            sqep::PacketHeader header;
            packet.copy(header.data(), 8);
            auto custom = d_answers.find(header.type());
            reply = custom != d_answers.end()
                        ? custom->second(packet)
                        : standardAnswer(header.type(), packet,
                                         switches.idOffset);
        }
        if (reply.size() < 8) {
            return;
        }
        if (switches.silent) {
            return;
        }
        if (switches.delayMs > 0) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(switches.delayMs));
        }
        sqep::PacketHeader header;
        reply.copy(header.data(), 8);
        if (0 != switches.wrongType) {
            header.setType(switches.wrongType);
        }
        if (switches.badLength >= 0) {
            header.setLength(std::uint32_t(switches.badLength));
        }
        reply.replace(0, 8, header.data(), 8);
        sendAll(reply);
    }

    // The answer to a packet of `type`: empty for none (and for a request
    // that does not decode).  Called with the lock held.
    std::string standardAnswer(int type, const std::string &packet,
                               int idOffset) const
    {
        switch (type) {
          case sqep::PacketType::e_CONNECT_REQ:
            return controlPacket(sqep::PacketType::e_CONNECT_RSP,
                                 d_connectResponse);
          case sqep::PacketType::e_DISCONNECT_REQ:
            return std::string("\0\0\0\x08\0\x0d\0\0", 8);
          case sqep::PacketType::e_SERVICEOPEN_REQ: {
            sqep_brokermsg::ServiceOpenRequest request;
            if (0 != decodeBody(&request, packet)) {
                return std::string();
            }
            sqep_brokermsg::ServiceOpenResponse response;
            response.requestId() = request.requestId() + idOffset;
            response.service()   = request.service();
            describeService(&response);
            return controlPacket(sqep::PacketType::e_SERVICEOPEN_RSP,
                                 response);
          }
          case sqep::PacketType::e_URLSUBSCRIBE_REQ:
          case sqep::PacketType::e_URLRESUBSCRIBE_REQ: {
            sqep_brokermsg::UrlSubscribeRequest request;
            if (0 != decodeBody(&request, packet)) {
                return std::string();
            }
            sqep_brokermsg::SubscribeResponse response;
            response.requestId() = request.requestId() + idOffset;
            for (const auto &s : request.subscriptions()) {
                sqep_brokermsg::SubscriptionResult &result =
                    response.results().emplace_back();
                result.subscriptionId() = s.subscriptionId();
                if (!failSubscription(&result)) {
                    d_topics[s.subscriptionId()] = std::string(s.topic());
                }
            }
            return controlPacket(
                sqep::PacketType::e_URLSUBSCRIBE_REQ == type
                    ? sqep::PacketType::e_SUBSCRIBE_RSP
                    : sqep::PacketType::e_RESUBSCRIBE_RSP,
                response);
          }
          case sqep::PacketType::e_UNSUBSCRIBE_REQ: {
            sqep_brokermsg::UnsubscribeRequest request;
            if (0 != decodeBody(&request, packet)) {
                return std::string();
            }
            sqep_brokermsg::UnsubscribeResponse response;
            response.requestId() = request.requestId() + idOffset;
            for (int id : request.subscriptions()) {
                sqep_brokermsg::SubscriptionResult &result =
                    response.results().emplace_back();
                result.subscriptionId() = id;
                if (!failSubscription(&result)) {
                    d_topics.erase(id);
                }
            }
            return controlPacket(sqep::PacketType::e_UNSUBSCRIBE_RSP,
                                 response);
          }
          default:
            return electAndAckAnswer(type, packet, idOffset);
        }
    }

    // ------------------------- voting groups and acknowledged publishing

    // ELECT_REQ: `available` and `unavailable` answered with the
    // `available` alternative (status `d_electError`), `knownPeers` with
    // `d_knownPeers` peers; ACKED_PUBLISH_REQ with its acknowledgement id
    // unless acknowledgements are switched off.  Called with the lock held.
    std::string electAndAckAnswer(int type, const std::string &packet,
                                  int idOffset) const
    {
        namespace msg = sqep_brokermsg;
        if (sqep::PacketType::e_ACKED_PUBLISH_REQ == type) {
            if (!d_acknowledgePublishes || packet.size() < 12) {
                return std::string();
            }
            msg::AckedPublishResponse response;
            response.ackId() = int(std::uint8_t(packet[8])) << 8 |
                               int(std::uint8_t(packet[9]));
            return controlPacket(sqep::PacketType::e_ACKED_PUBLISH_RSP,
                                 response);
        }
        if (sqep::PacketType::e_ELECT_REQ != type) {
            return std::string();
        }
        msg::ElectRequest request;
        if (0 != decodeBody(&request, packet)) {
            return std::string();
        }
        msg::ElectResponse response;
        if (request.isKnownPeersValue()) {
            const msg::ElectKnownPeersRequest &q = request.knownPeers();
            msg::ElectKnownPeersResponse &a      = response.makeKnownPeers();
            a.requestId()    = q.requestId() + idOffset;
            a.groupName()    = q.groupName();
            a.serviceName()  = q.serviceName();
            a.serviceMajor() = q.serviceMajor();
            a.count()        = d_knownPeers;
            a.status()       = d_electError;
        }
        else if (request.isAvailableValue() || request.isUnavailableValue()) {
            msg::ElectAvailableResponse &a = response.makeAvailable();
            if (request.isAvailableValue()) {
                const msg::ElectAvailableRequest &q = request.available();
                a.requestId()    = q.requestId() + idOffset;
                a.groupName()    = q.groupName();
                a.serviceName()  = q.serviceName();
                a.serviceMajor() = q.serviceMajor();
            }
            else {
                const msg::ElectUnavailableRequest &q = request.unavailable();
                a.requestId()    = q.requestId() + idOffset;
                a.groupName()    = q.groupName();
                a.serviceName()  = q.serviceName();
                a.serviceMajor() = q.serviceMajor();
            }
            a.status() = d_electError;
        }
        else {
            return std::string();
        }
        return controlPacket(sqep::PacketType::e_ELECT_RSP, response);
    }

    template <class MESSAGE>
    static int decodeBody(MESSAGE *message, const std::string &packet)
    {
        kuwb::PooledBlobBufferFactory factory(256);
        kuwb::Blob                    blob(&factory);
        kuwb::BlobUtil::appendBytes(&blob, packet.data() + 8,
                                    int(packet.size() - 8));
        kuwb::InBlobStreamBuf           buffer(&blob);
        const kofber::BerDecoderOptions options =
            sqep::BodyCodec::decoderOptions();
        kofber::BerDecoder decoder(&options);
        return decoder.decode(&buffer, message);
    }

    void sendOutgoing()
    {
        std::deque<std::string> outgoing;
        {
            std::lock_guard<std::mutex> guard(d_lock);
            outgoing.swap(d_outgoing);
        }
        for (const std::string &bytes : outgoing) {
            sendAll(bytes);
        }
    }

    // Writes `bytes`, waiting a bounded time for room.
    void sendAll(const std::string &bytes)
    {
        std::size_t sent = 0;
        while (d_clientFd >= 0 && sent < bytes.size() && running()) {
            const ssize_t n = ::send(d_clientFd, bytes.data() + sent,
                                     bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0) {
                closeClient();
                return;
            }
            sent += std::size_t(n);
        }
    }

    void closeClient()
    {
        if (d_clientFd >= 0) {
            ::close(d_clientFd);
        }
        std::lock_guard<std::mutex> guard(d_lock);
        d_clientFd  = -1;
        d_hasClient = false;
        d_changed.notify_all();
    }

    // ------------------------------------- services and subscriptions
    // Called with the lock held.
    void describeService(sqep_brokermsg::ServiceOpenResponse *response) const
    {
        auto found = d_services.find(std::string(response->service().name()));
        if (found == d_services.end()) {
            return;
        }
        const ServiceAnswer &described = found->second;
        response->service().id() = described.id;
        sqep_brokermsg::ServiceDescription &d = response->metadata();
        d.serviceHeader().name()         = response->service().name();
        d.serviceHeader().id()           = described.id;
        d.serviceHeader().majorVersion() = response->service().major();
        d.serviceHeader().minorVersion() = response->service().minor();
        d.tagsDescription().tags().assign(described.tags.begin(), described.tags.end());
        d.rates().maxMessageRate() = described.maxMessageRate;
        d.rates().maxDataRate()    = described.maxDataRate;
        d.schema()                 = described.schema;
        response->result().errorCode()    = described.errorCode;
        response->result().errorMessage() = described.errorMessage;
    }

    // Fills the refusal of `result` when one is set: whether it was.
    bool failSubscription(sqep_brokermsg::SubscriptionResult *result) const
    {
        auto found = d_subscriptionErrors.find(result->subscriptionId());
        if (found == d_subscriptionErrors.end()) {
            return false;
        }
        result->error().emplace().errorCode() = found->second;
        return true;
    }

    std::map<std::string, ServiceAnswer> d_services;
    std::map<int, int>                 d_subscriptionErrors;
    mutable std::map<int, std::string> d_topics;  // changed by answers

    const std::chrono::steady_clock::time_point d_deadline;
    mutable std::mutex                          d_lock;
    std::condition_variable                     d_changed;
    sqep_brokermsg::ConnectResponse             d_connectResponse;
    Switches                                    d_switches;
    std::map<int, Answer>                       d_answers;
    std::deque<std::string>                     d_outgoing;
    std::vector<std::string>                    d_received;
    std::string                                 d_buffer;  // broker thread
    std::atomic<bool>                           d_stop{false};
    std::atomic<bool>                           d_dropClient{false};
    int                                         d_listenFd = -1;
    int                                         d_clientFd = -1;
    bool                                        d_hasClient = false;
    int                                         d_accepted  = 0;
    int                                         d_port      = 0;
    std::thread                                 d_thread;

    // ------------------------- voting groups and acknowledged publishing
    sqep_brokermsg::ErrorInfo d_electError;
    int                       d_knownPeers           = 0;
    bool                      d_acknowledgePublishes = true;
};

}  // namespace sqei_test

#endif
