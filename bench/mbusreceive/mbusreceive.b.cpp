// The receive hot path of the message bus: SUBSCRIPTION_DATA packets of 1
// and 32 messages (64 data bytes each) through the broker session's
// `processPacket`, its event queue and its event-handler thread to a
// counting handler, beside ZeroMQ moving the same packet bytes over an
// inproc PUSH/PULL pair to a consumer thread.  Sizes: 10^3 to 10^6
// messages per run; the counter ns_per_msg is the cost of one message.
//
// Lookup: one message header looked up among 10, 10^3 and 10^5
// subscriptions of one service key (each with its own tag value, so one
// matches): the cost should follow the matching subscribers, not the
// number of subscriptions.

#include <sqei_brokersession.h>

#include <sqec_subscriptionmanager.h>
#include <sqep_packetheader.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_messagecounter.h>

#include <benchmark/benchmark.h>

#ifdef SORVEL_BENCH_WITH_ZMQ
#include <zmq.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_mbusreceive {
namespace {

using sqep::ProtocolUtil;

std::string packetBytes(int numMessages)
{
    std::string bytes(12, '\0');
    for (int i = 0; i < numMessages; ++i) {
        sqep::TopicBuffer topic;
        topic.reset(42);
        std::string header(topic.data(), std::size_t(topic.headerLength()));
        ProtocolUtil::setDataLength(&header[0], 64);
        bytes += header + std::string(64, char('a' + i % 26));
        bytes.resize((bytes.size() + 3) & ~std::size_t(3), '\0');
    }
    sqep::PacketHeader header(sqep::PacketType::e_SUBSCRIPTION_DATA);
    header.setLength(std::uint32_t(bytes.size()));
    bytes.replace(0, 8, header.data(), 8);
    return bytes;
}

using Counter = benchsupport::MessageCounter;

void Ours(benchmark::State &state)
{
    const long numMessages = state.range(0);
    const int  perPacket   = int(state.range(1));
    const long numPackets  = numMessages / perPacket;

    kuwb::PooledBlobBufferFactory factory(8192);
    sqei::BrokerSessionConfig     config;
    // Room for a whole run: nothing is dropped, every message is counted.
    config.dataQueueLowWatermark  = 1;
    config.dataQueueHighWatermark = 2000000;
    config.dataQueueMaxSize       = 2000000;
    Counter counter;
    sqei::BrokerSession session(
        [&](const std::shared_ptr<sqei::Event> &event) {
            if (sqei::EventType::SQEI_SUBSCRIPTION_DATA == event->type()) {
                counter.add(perPacket);
            }
        },
        &factory, config);
    session.start();
    const std::string bytes  = packetBytes(perPacket);
    kuwb::Blob        packet(&factory);
    kuwb::BlobUtil::appendBytes(&packet, bytes.data(), int(bytes.size()));

    long total = 0;
    for (auto _ : state) {
        total += numPackets * perPacket;
        counter.expect(total);
        for (long i = 0; i < numPackets; ++i) {
            session.processPacket(packet);
        }
        counter.wait(total);
    }
    state.counters["ns_per_msg"] = benchmark::Counter(
        double(total), benchmark::Counter::kIsRate |
                           benchmark::Counter::kInvert);
    session.stop();
}

#ifdef SORVEL_BENCH_WITH_ZMQ
void Zmq(benchmark::State &state)
{
    const long numMessages = state.range(0);
    const int  perPacket   = int(state.range(1));
    const long numPackets  = numMessages / perPacket;
    const std::string bytes = packetBytes(perPacket);

    void *context = zmq_ctx_new();
    void *push    = zmq_socket(context, ZMQ_PUSH);
    void *pull    = zmq_socket(context, ZMQ_PULL);
    int   hwm     = 0;  // unbounded, as our data queue is for the run
    zmq_setsockopt(push, ZMQ_SNDHWM, &hwm, sizeof hwm);
    zmq_setsockopt(pull, ZMQ_RCVHWM, &hwm, sizeof hwm);
    zmq_bind(pull, "inproc://mbusreceive");
    zmq_connect(push, "inproc://mbusreceive");

    Counter          counter;
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        std::vector<char> buffer(bytes.size() + 64);
        while (!done.load()) {
            const int n = zmq_recv(pull, buffer.data(), buffer.size(), 0);
            if (n < 0) {
                break;
            }
            if (n == 1) {
                break;  // the end marker
            }
            counter.add(perPacket);
        }
    });
    long total = 0;
    for (auto _ : state) {
        total += numPackets * perPacket;
        counter.expect(total);
        for (long i = 0; i < numPackets; ++i) {
            zmq_send(push, bytes.data(), bytes.size(), 0);
        }
        counter.wait(total);
    }
    state.counters["ns_per_msg"] = benchmark::Counter(
        double(total), benchmark::Counter::kIsRate |
                           benchmark::Counter::kInvert);
    done = true;
    zmq_send(push, "x", 1, 0);
    consumer.join();
    zmq_close(push);
    zmq_close(pull);
    zmq_ctx_term(context);
}
#endif

void Lookup(benchmark::State &state)
{
    const int                 n = int(state.range(0));
    sqec::SubscriptionManager manager;
    for (int i = 0; i < n; ++i) {
        sqep::TopicBuffer topic;
        topic.reset(42);
        const std::string value = std::to_string(i);
        ProtocolUtil::addTag(topic.data(), value.data(), int(value.size()), 1);
        manager.addSubscription(
            reinterpret_cast<const void *>(std::intptr_t(i + 1)), topic, i);
    }
    sqep::TopicBuffer header;
    header.reset(42);
    const std::string value = std::to_string(n / 2);
    ProtocolUtil::addTag(header.data(), value.data(), int(value.size()), 1);
    ProtocolUtil::addTag(header.data(), "zz", 2, 5);
    std::vector<sqec::SubscriptionManager::Subscriber> found;
    for (auto _ : state) {
        manager.lookup(&found, header);
        benchmark::DoNotOptimize(found.data());
    }
    if (found.size() != 1) {
        state.SkipWithError("lookup found a wrong number of subscribers");
    }
}

void registerBenchmarks()
{
    for (long size : {1000L, 10000L, 100000L, 1000000L}) {
        for (int per : {1, 32}) {
            benchmark::RegisterBenchmark("Ours", Ours)
                ->Args({size, per})
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
#ifdef SORVEL_BENCH_WITH_ZMQ
            benchmark::RegisterBenchmark("Zmq", Zmq)
                ->Args({size, per})
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
#endif
        }
    }
    benchmark::RegisterBenchmark("Lookup", Lookup)->Arg(10)->Arg(1000)->Arg(
        100000);
}

}  // namespace
}  // namespace bench_mbusreceive

int main(int argc, char **argv)
{
    bench_mbusreceive::registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
