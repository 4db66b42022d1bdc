// The send hot path of the message bus: `sqea::Session::publish` of 64-byte
// and 4 KiB messages (facade, event formatter, broker session, channel) to
// a sink broker over loopback TCP, unthrottled, beside ZeroMQ moving the
// same packet bytes over a tcp PUSH/PULL pair on loopback.  Both runs end
// when the receiving side has read every message.  Sizes: 10^3 to 10^6
// messages per run; the counter ns_per_msg is the cost of one message.
// The second argument of Ours opens that many subscriptions first: the
// cost of a publish must not depend on it.

#include <sqea_session.h>
#include <sqea_sessionoptions.h>

#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgservice.h>
#include <sqep_bodycodec.h>
#include <sqep_packetheader.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_outblobstreambuf.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_messagecounter.h>

#include <benchmark/benchmark.h>

#ifdef SORVEL_BENCH_WITH_ZMQ
#include <benchsupport_zmqstream.h>
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_mbuspublish {
namespace {

namespace msg = sqep_brokermsg;
using sqep::PacketType;

// Builds a whole control packet: an 8-byte header, the encoded message, then zero bytes up to a
// multiple of four. A body of 13 bytes gives 21 bytes, padded to 24, and 24 is the length written
// in the header.
template <class MESSAGE>
std::string controlPacket(int type, const MESSAGE &message)
{
    kuwb::PooledBlobBufferFactory factory(256);
    kuwb::Blob                    blob(&factory);
    {
        // The inner block ends the life of the encoder and its stream buffer before the blob is
        // copied out below.
        const kofber::BerEncoderOptions options =
            sqep::BodyCodec::encoderOptions();
        kofber::BerEncoder     encoder(&options);
        kuwb::OutBlobStreamBuf buffer(&blob);
        encoder.encode(&buffer, message);
    }
    std::string body;
    kuwb::BlobUtil::copyToString(&body, blob);
    // Holds the header's place with zeros: the length is known only once the body is appended and
    // padded.
    std::string bytes(8, '\0');
    bytes += body;
    bytes.resize((bytes.size() + 3) & ~std::size_t(3), '\0');
    sqep::PacketHeader header(type);
    header.setLength(std::uint32_t(bytes.size()));
    // Overwrites the placeholder in place, so the size stays as announced by setLength.
    bytes.replace(0, 8, header.data(), 8);
    return bytes;
}

// Reverse of controlPacket for a received packet. `size` is the length of the whole packet, so it
// must be at least 8; the decoder is given everything after the header, trailing padding included.
// Returns false when decoding fails, and the caller then sends no reply.
template <class MESSAGE>
bool decodeBody(MESSAGE *message, const char *packet, std::size_t size)
{
    kuwb::PooledBlobBufferFactory factory(256);
    kuwb::Blob                    blob(&factory);
    kuwb::BlobUtil::appendBytes(&blob, packet + 8, int(size - 8));
    kuwb::InBlobStreamBuf           buffer(&blob);
    const kofber::BerDecoderOptions options = sqep::BodyCodec::decoderOptions();
    kofber::BerDecoder              decoder(&options);
    return 0 == decoder.decode(&buffer, message);
}

// A broker that answers the connect, service opens (id 42) and
// subscriptions, and counts the messages of the PUBLISH_REQ packets it
// reads, keeping nothing.
class SinkBroker {
  public:
    // The zeroed address has port 0, so the kernel picks a free port and getsockname reads it back
    // for uri(). The socket listens before the constructor returns, so a client may connect before
    // the thread reaches accept. The thread starts last, when the members it uses are set.
    SinkBroker()
    {
        d_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family      = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size          = sizeof address;
        ::bind(d_listen, reinterpret_cast<sockaddr *>(&address), size);
        ::listen(d_listen, 4);
        ::getsockname(d_listen, reinterpret_cast<sockaddr *>(&address), &size);
        d_port   = ntohs(address.sin_port);
        d_thread = std::thread([this] { run(); });
    }
    // The stop flag is seen within about one 10 ms poll when the thread is idle. The listening
    // socket is closed only after the join, because run() may still be polling it.
    ~SinkBroker()
    {
        d_stop = true;
        d_thread.join();
        ::close(d_listen);
    }
    std::string uri() const
    {
        return "tcp://127.0.0.1:" + std::to_string(d_port);
    }
    benchsupport::MessageCounter &counter() { return d_counter; }

  private:
    // Body of the broker thread. It serves a single client: the first accepted connection is read
    // until it closes, fails or d_stop is set, and no second one is accepted.
    void run()
    {
        int client = -1;
        while (!d_stop && client < 0) {
            pollfd p{d_listen, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                client = ::accept(d_listen, nullptr, nullptr);
            }
        }
        std::vector<char> buffer;
        // Number of unread bytes at the front of `buffer`. Between rounds they are the start of a
        // packet that has not arrived in full.
        std::size_t       used = 0;
        buffer.resize(1 << 20);
        while (!d_stop && client >= 0) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) {
                continue;
            }
            // There is room here in every round. A partial packet that fits is shorter than the
            // buffer, and one that does not fit has made the buffer grow below, so recv is not
            // called with a size of 0, which would look like a closed connection.
            const ssize_t n =
                ::recv(client, buffer.data() + used, buffer.size() - used, 0);
            if (n <= 0) {
                break;
            }
            // Acknowledge at once, as a busy broker does: a delayed ack
            // would hold the client's last small packets back (the client
            // channel leaves Nagle's algorithm on).
            int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            used += std::size_t(n);
            std::size_t at = 0;
            // One read can hold many packets or only a piece of one. Eight bytes are needed before
            // the header can be looked at.
            while (used - at >= 8) {
                // The length is big-endian and counts the header too: bytes 0, 0, 1, 0 mean 256.
                // The cast to uint8_t comes first because a plain char of 0x80 or above may be
                // negative and would fill the upper bits when widened.
                const std::uint32_t length =
                    std::uint32_t(std::uint8_t(buffer[at])) << 24 |
                    std::uint32_t(std::uint8_t(buffer[at + 1])) << 16 |
                    std::uint32_t(std::uint8_t(buffer[at + 2])) << 8 |
                    std::uint32_t(std::uint8_t(buffer[at + 3]));
                if (used - at < length) {
                    if (length > buffer.size()) {
                        // `at` is an offset, not a pointer, so it stays valid when the storage
                        // moves. A packet of 3,000,000 bytes grows the buffer to 6,000,000.
                        buffer.resize(length * 2);
                    }
                    break;
                }
                answer(client, buffer.data() + at, length);
                at += length;
            }
            // Moves the unfinished tail to the front. With 100 bytes read and two packets of 44,
            // `at` is 88 and the last 12 bytes become the start of the next round. The ranges may
            // overlap, hence memmove.
            std::memmove(buffer.data(), buffer.data() + at, used - at);
            used -= at;
        }
        if (client >= 0) {
            ::close(client);
        }
    }

    // Handles one complete packet on the broker thread. Types not listed here, and requests that
    // fail to decode, leave `reply` empty, so nothing is sent for them.
    void answer(int client, const char *packet, std::uint32_t length)
    {
        const int type = int(std::uint8_t(packet[4])) << 8 |
                         int(std::uint8_t(packet[5]));
        std::string reply;
        if (PacketType::e_PUBLISH_REQ == type) {
            d_counter.add(1);  // one message a packet here
            return;
        }
        if (PacketType::e_CONNECT_REQ == type) {
            msg::ConnectResponse response;
            response.result().errorClass() = msg::ErrorClass::e_SUCCESS;
            reply = controlPacket(PacketType::e_CONNECT_RSP, response);
        }
        else if (PacketType::e_SERVICEOPEN_REQ == type) {
            msg::ServiceOpenRequest request;
            if (decodeBody(&request, packet, length)) {
                msg::ServiceOpenResponse response;
                response.requestId()    = request.requestId();
                response.service()      = request.service();
                // Set after the service is copied from the request, since the copy would overwrite
                // it. The topics built in Ours and publishBytes use the same 42.
                response.service().id() = 42;
                reply = controlPacket(PacketType::e_SERVICEOPEN_RSP, response);
            }
        }
        else if (PacketType::e_URLSUBSCRIBE_REQ == type) {
            msg::UrlSubscribeRequest request;
            if (decodeBody(&request, packet, length)) {
                msg::SubscribeResponse response;
                response.requestId() = request.requestId();
                // One result per requested subscription, in the same order and with the client's
                // own id.
                for (const auto &s : request.subscriptions()) {
                    response.results().emplace_back().subscriptionId() =
                        s.subscriptionId();
                }
                reply = controlPacket(PacketType::e_SUBSCRIBE_RSP, response);
            }
        }
        else if (PacketType::e_DISCONNECT_REQ == type) {
            // A header with no body. The size is passed explicitly because the text contains zero
            // bytes, at which a plain C string would end.
            reply = std::string("\0\0\0\x08\0\x0d\0\0", 8);
        }
        std::size_t sent = 0;
        // send may take only part of the reply, so the loop continues from what was accepted.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        while (sent < reply.size()) {
            const ssize_t n = ::send(client, reply.data() + sent,
                                     reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += std::size_t(n);
        }
    }

    int               d_listen = -1;
    int               d_port   = 0;
    std::atomic<bool> d_stop{false};
    // Shared by two threads: the broker thread adds to it, the benchmark thread sets the target
    // and waits.
    benchsupport::MessageCounter d_counter;
    std::thread       d_thread;
};

// The connected session's first events until CONNECTED.
bool waitConnected(sqea::Session &session)
{
    // Events of other types are read and dropped. After 100 calls without CONNECTED the caller
    // gets false.
    for (int i = 0; i < 100; ++i) {
        const int type = session.nextEvent(kyrs::TimeInterval(10, 0)).type();
        if (sqei::EventType::SQEI_CONNECTED == type) {
            return true;
        }
    }
    return false;
}

void Ours(benchmark::State &state)
{
    const long numMessages      = state.range(0);
    const int  dataSize         = int(state.range(1));
    const int  numSubscriptions = int(state.range(2));

    // Declared before the session, so it is destroyed after it and the broker outlives its client.
    SinkBroker           broker;
    sqea::SessionOptions options;
    options.setBrokerURIs({broker.uri()});
    options.setVersionWarning(false);
    options.setHighWatermark(64 * 1024 * 1024);  // the default
    sqea::Session session(options);
    if (0 != session.start() || !waitConnected(session) ||
        0 != session.openService("//kvo/mbus/bench", 1 | 2,
                                 kyrs::TimeInterval(10, 0))) {
        state.SkipWithError("no session");
        return;
    }
    // Setup outside the timed loop. Each subscription has its own topic value and id: the first
    // has value "0" and id 1.
    for (int i = 0; i < numSubscriptions; ++i) {
        sqep::TopicBuffer topic;
        topic.reset(42);
        const std::string value = std::to_string(i);
        sqep::ProtocolUtil::addTag(topic.data(), value.data(),
                                   int(value.size()), 1);
        session.subscribe(sqeat::CorrelationId(std::int64_t(i + 1)), topic);
    }
    sqep::TopicBuffer topic;
    topic.reset(42);
    const std::string data(std::size_t(dataSize), 'p');
    kuwb::PooledBlobBufferFactory factory(8192);
    kuwb::Blob                    payload(&factory);
    kuwb::BlobUtil::appendBytes(&payload, data.data(), int(data.size()));

    long total  = 0;
    bool failed = false;
    for (auto _ : state) {
        // The total runs on across iterations because the broker's count does too. With 1000
        // messages a round, the third round waits for 3000.
        total += numMessages;
        broker.counter().expect(total);
        for (long i = 0; i < numMessages && !failed; ++i) {
            int rc;
            // A full write queue (-102) is back-pressure: wait for room as
            // a publisher would, and send the message again.
            while (-102 == (rc = session.publish(topic, payload))) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            failed = 0 != rc;
        }
        // Leaves before the wait below, whose target counts messages that were not sent.
        if (failed) {
            state.SkipWithError("publish failed");
            break;
        }
        // Keeps the iteration open until the broker has read the whole round, so the time covers
        // delivery and not just queueing.
        broker.counter().wait(total);
    }
    // An inverted rate is seconds per message, despite the counter's name. A million messages in
    // 0.5 s give 5e-7, which the console shows as 500n.
    state.counters["ns_per_msg"] = benchmark::Counter(
        double(total),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["msgs_per_s"] =
        benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    session.stop();
}

#ifdef SORVEL_BENCH_WITH_ZMQ
// The bytes `publish` puts on the wire for one message of `dataSize`.
std::string publishBytes(int dataSize)
{
    sqep::TopicBuffer topic;
    topic.reset(42);
    // Room for the 8-byte packet header, filled in at the end, and 4 more bytes that stay zero.
    std::string bytes(12, '\0');
    std::string header(topic.data(), std::size_t(topic.headerLength()));
    // Changes the copied header only; the topic buffer keeps its own bytes.
    sqep::ProtocolUtil::setDataLength(&header[0], dataSize);
    bytes += header + std::string(std::size_t(dataSize), 'p');
    // Same padding rule as controlPacket: with a topic header of 10 bytes and 64 of data, 86 bytes
    // become 88.
    bytes.resize((bytes.size() + 3) & ~std::size_t(3), '\0');
    sqep::PacketHeader packet(PacketType::e_PUBLISH_REQ);
    packet.setLength(std::uint32_t(bytes.size()));
    bytes.replace(0, 8, packet.data(), 8);
    return bytes;
}

void Zmq(benchmark::State &state)
{
    const long        numMessages = state.range(0);
    const std::string bytes       = publishBytes(int(state.range(1)));

    void *context = zmq_ctx_new();
    void *push    = zmq_socket(context, ZMQ_PUSH);
    void *pull    = zmq_socket(context, ZMQ_PULL);
    int   hwm     = 0;  // unbounded, as our channel's write queue for a run
    // Both limits are set before bind and connect, since ZeroMQ applies them only to connections
    // made afterwards.
    zmq_setsockopt(push, ZMQ_SNDHWM, &hwm, sizeof hwm);
    zmq_setsockopt(pull, ZMQ_RCVHWM, &hwm, sizeof hwm);
    zmq_bind(pull, "tcp://127.0.0.1:*");
    char   endpoint[256];
    size_t endpointSize = sizeof endpoint;
    // The wildcard port is chosen by the bind, so the real address must be read back before the
    // push side can connect.
    zmq_getsockopt(pull, ZMQ_LAST_ENDPOINT, endpoint, &endpointSize);
    zmq_connect(push, endpoint);

    const long total = benchsupport::streamZmq(state, push, pull, numMessages, bytes);
    state.counters["msgs_per_s"] =
        benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    zmq_close(push);
    zmq_close(pull);
    // Comes after both closes, because zmq_ctx_term blocks while a socket of the context is still
    // open.
    zmq_ctx_term(context);
}
#endif

void registerBenchmarks()
{
    for (int dataSize : {64, 4096}) {
        for (long size : {1000L, 10000L, 100000L, 1000000L}) {
            // Ours reads three arguments, so the 0 for no subscriptions must be given. Real time
            // is used because much of the work runs on other threads, which the calling thread's
            // CPU time would miss.
            benchmark::RegisterBenchmark("Ours", Ours)
                ->Args({size, dataSize, 0})
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
#ifdef SORVEL_BENCH_WITH_ZMQ
            benchmark::RegisterBenchmark("Zmq", Zmq)
                ->Args({size, dataSize})
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
#endif
        }
    }
    // Compare these with the run of 100000 messages of 64 bytes and no subscriptions registered
    // above.
    for (int subscriptions : {1, 100, 10000}) {
        benchmark::RegisterBenchmark("Ours", Ours)
            ->Args({100000, 64, subscriptions})
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace
}  // namespace bench_mbuspublish

// Registration must come before the run. A benchmark skipped with an error does not change the
// exit code, which is 0 on return from here.
int main(int argc, char **argv)
{
    bench_mbuspublish::registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
