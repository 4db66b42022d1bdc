// Remote subscribers' updates: MOQ updates of 256 bytes handed to a
// publisher-subscriber endpoint (`moqtcp::PubSub2::onUpdate`), written by
// its session (`Session::write`) to a byte channel over a loopback TCP
// connection, and counted by a peer thread that cuts the stream into
// messages with `moqtcp::MessageFramer`; beside ZeroMQ moving the same 256
// bytes per message over a PUSH/PULL pair on loopback TCP to a counting
// thread.  Sizes: 10^3 to 10^6 updates per run; ns_per_msg is the cost of
// one update, which should stay flat as the runs grow.
//
// The channel does what a TCP channel with its own writer does (ZeroMQ's
// I/O thread too): senders append to a buffer and one writer thread drains
// it with as few system calls as the backlog allows.

#include <moqtcp_channelsession.h>
#include <moqtcp_pubsub2.h>
#include <moqtcp_sessionconfig.h>

#include <moqmsg_messagewriter.h>
#include <moqip_engine.h>
#include <moqit_recordpool.h>
#include <moqit_subscriberdata.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>
#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_idleengine.h>
#include <benchsupport_messagecounter.h>

#include <benchmark/benchmark.h>

#ifdef SORVEL_BENCH_WITH_ZMQ
#include <benchsupport_zmqstream.h>
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_moqsession {
namespace {

// Times how long a burst of equal-sized updates takes to get from a session's endpoint through a
// socket to a counting thread, with an optional ZeroMQ run beside it. In our run the benchmark
// thread hands records to the endpoint, TcpChannel buffers the bytes for its writer thread, and a
// peer thread reads and counts them. An iteration ends when the counter reaches the running total,
// and teardown runs in the same direction as the data: session, channel, peer, then sockets.
constexpr int k_MESSAGE_SIZE = 256;

// Discards every log record; the using declaration keeps the base class's other publish overloads
// visible, which this override would otherwise hide.
class QuietObserver : public kivl_Observer {
  public:
    void publish(const kivl_RecordHandle &, const kivl_Context &) override {}
    using kivl_Observer::publish;
};

// A connected pair of loopback TCP sockets.
bool loopbackPair(int *client, int *server)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays zero from the initialisation, so the kernel picks a free one; getsockname
    // then writes it back into address for the connect below.
    address.sin_family      = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length        = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(listener);
        return false;
    }
    *client = ::socket(AF_INET, SOCK_STREAM, 0);
    // One thread can connect and then accept, because the kernel completes the handshake into the
    // listen backlog before accept is called.
    if (::connect(*client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(listener);
        return false;
    }
    *server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    // Only the client end sends bulk data, so only there is Nagle's delay of small segments turned
    // off.
    const int one = 1;
    ::setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return *server >= 0;
}

// A TCP byte channel with a writer thread of its own.
class TcpChannel : public moqtcp::ByteChannel {
  public:
    explicit TcpChannel(int fd)
    : d_fd(fd)
    , d_writer([this] { drain(); })
    {
    }
    ~TcpChannel() override
    {
        // Closing first is what lets the writer leave its wait; it still writes the backlog before
        // it ends, so the join can take as long as that backlog needs.
        close();
        d_writer.join();
    }

    // A return of 0 means the bytes are buffered, not yet written; -1 means the channel was closed
    // and nothing was taken. The buffer has no upper limit, so a sender never waits for the
    // socket.
    int send(const kuwb::Blob &message) override
    {
        std::lock_guard<std::mutex> guard(d_lock);
        if (d_closed) {
            return -1;
        }
        for (int i = 0; i < message.numDataBuffers(); ++i) {
            const kuwb::BlobBuffer &buffer = message.buffer(i);
            // Every data buffer but the last is full. With 8192-byte buffers, a 256-byte message
            // is one buffer that contributes 256 bytes, not 8192.
            const int size = i + 1 == message.numDataBuffers() ? message.lastDataBufferLength() : buffer.size();
            d_pending.append(buffer.data(), std::size_t(size));
        }
        d_ready.notify_one();
        return 0;
    }

    void close() override
    {
        // May be called more than once, as the destructor calls it too: it only sets the flag and
        // wakes the writer.
        std::lock_guard<std::mutex> guard(d_lock);
        d_closed = true;
        d_ready.notify_one();
    }

  private:
    void drain()
    {
        std::string batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(d_lock);
                d_ready.wait(guard, [&] { return d_closed || !d_pending.empty(); });
                // An empty buffer after the wait means the channel is closed, so the stream is
                // ended only once everything accepted has been taken and written. The peer's read
                // then returns 0.
                if (d_pending.empty()) {
                    ::shutdown(d_fd, SHUT_WR);
                    return;
                }
                // Takes the whole backlog in one step and leaves the emptied batch string to the
                // senders, so the lock is not held during the writes.
                batch.swap(d_pending);
            }
            for (std::size_t at = 0; at < batch.size();) {
                // A write may take only part of the batch: if 1000 of 2560 bytes go out, the next
                // call starts at offset 1000 with 1560 left.
                const ssize_t n = ::write(d_fd, batch.data() + at, batch.size() - at);
                if (n <= 0) {
                    return;
                }
                at += std::size_t(n);
            }
            batch.clear();
        }
    }

    // Not owned: the channel shuts down the sending direction, but the creator closes the
    // descriptor.
    int                     d_fd;
    std::mutex              d_lock;
    std::condition_variable d_ready;
    std::string             d_pending;
    bool                    d_closed = false;
    // Declared last so that the lock, condition and buffer exist before the thread starts using
    // them.
    std::thread             d_writer;
};

// A version-1 update of exactly 256 bytes.
kuwb::Blob update(kuwb::BlobBufferFactory *factory)
{
    // A first guess, corrected by the measured difference: a message of 244 bytes would raise the
    // padding to 212 for the next attempt. If four attempts miss the size, the result is an empty
    // blob.
    int padding = 200;
    for (int attempt = 0; attempt < 4; ++attempt) {
        moqmsg::MessageWriter writer(factory, 17, 0, 1);
        writer.setString(writer.addRecord("row"), writer.fieldIndex(1), std::string(std::size_t(padding), 'x'));
        writer.updateHeader().sequenceId = 1;
        writer.finish();
        if (writer.message().length() == k_MESSAGE_SIZE) {
            return writer.message();
        }
        padding += k_MESSAGE_SIZE - writer.message().length();
    }
    return kuwb::Blob();
}

void Ours(benchmark::State &state)
{
    // Static because the library calls this function repeatedly, for each size and while it
    // settles the iteration count; all calls share one logger manager.
    static QuietObserver                   observer;
    static kivl_LoggerManagerConfiguration configuration;
    static kivl_LoggerManager              logging(&observer, configuration);
    const long                             numUpdates = state.range(0);

    int client = -1, server = -1;
    if (!loopbackPair(&client, &server)) {
        state.SkipWithError("no loopback connection");
        return;
    }
    // The factory, engine and pools are declared ahead of the session, whose configuration points
    // to them, so they outlive it.
    kuwb::PooledBlobBufferFactory                factory(8192);
    benchsupport::IdleEngine                     engine;
    moqit::RecordPool<moqit::PublisherRequest>   requests;
    moqit::RecordPool<moqit::SubscriberEvent>    events;
    moqit::RecordPool<moqit::SubscriberResponse> responses;
    moqit::RecordPool<moqit::SubscriberData>     data;
    moqtcp::SessionConfig                        config;
    config.blobBufferFactory            = &factory;
    config.engine                       = &engine;
    config.publisherRequestPool         = &requests;
    config.subscriberEventPool          = &events;
    config.subscriberResponsePool       = &responses;
    config.subscriberDataPool           = &data;
    config.peerFeatures.protocolVersion = 1;
    config.peerFeatures.supportsOptions = true;

    benchsupport::MessageCounter counter;
    std::thread peer([&] {
        moqtcp::MessageFramer framer;
        std::vector<char>     buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(server, buffer.data(), buffer.size());
            if (n <= 0) {
                return;
            }
            // Counted locally and added once per read, since one 65536-byte read can complete 256
            // messages.
            long count = 0;
            framer.append(buffer.data(), int(n), [&](const kuwb::Blob &) { ++count; });
            counter.add(count);
        }
    });
    const kuwb::Blob message = update(&factory);
    {
        // The session uses the channel, so it is declared second and destroyed first. Leaving this
        // block destroys the channel, which ends the stream.
        TcpChannel             channel(client);
        moqtcp::ChannelSession session(config, &channel, "peer");
        session.start();
        long total = 0;
        for (auto _ : state) {
            // The counter is not reset between iterations, so the target accumulates: with 1000
            // updates per run, the third iteration waits for 3000.
            total += numUpdates;
            counter.expect(total);
            for (long i = 0; i < numUpdates; ++i) {
                auto record     = data.getObject();
                record->type    = moqit::SubscriberData::e_UPDATE;
                record->modelId = 17;
                record->message = message;
                session.endpoint()->onUpdate(std::move(record));
            }
            // Waiting inside the timed loop makes the measurement cover arrival at the peer, not
            // just buffering.
            counter.wait(total);
        }
        // Rate and invert together give seconds per update: 0.25 s for 1000000 updates is 2.5e-7,
        // shown as 250n.
        state.counters["ns_per_msg"] =
            benchmark::Counter(double(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        session.stop("done", session.stopState(), true);
    }
    // Returns once the peer has seen the end of the stream, so the sockets are closed only when no
    // thread uses them.
    peer.join();
    ::close(client);
    ::close(server);
}

#ifdef SORVEL_BENCH_WITH_ZMQ
void Zmq(benchmark::State &state)
{
    const long        numUpdates = state.range(0);
    const std::string bytes(std::size_t(k_MESSAGE_SIZE), 'u');
    void             *context = zmq_ctx_new();
    void             *push    = zmq_socket(context, ZMQ_PUSH);
    void             *pull    = zmq_socket(context, ZMQ_PULL);
    int               hwm     = 0;  // unbounded, as our channel's buffer
    // Set before bind and connect, because ZeroMQ applies these limits only to connections made
    // afterwards.
    zmq_setsockopt(push, ZMQ_SNDHWM, &hwm, sizeof hwm);
    zmq_setsockopt(pull, ZMQ_RCVHWM, &hwm, sizeof hwm);
    zmq_bind(pull, "tcp://127.0.0.1:*");
    char   endpoint[256];
    size_t length = sizeof endpoint;
    // The wildcard bind lets the system choose the port, so the actual endpoint has to be read
    // back before connecting.
    zmq_getsockopt(pull, ZMQ_LAST_ENDPOINT, endpoint, &length);
    zmq_connect(push, endpoint);
    benchsupport::streamZmq(state, push, pull, numUpdates, bytes);
    // Both sockets must be closed first, as destroying the context blocks while any is open.
    zmq_close(push);
    zmq_close(pull);
    zmq_ctx_destroy(context);
}
#endif

void registerBenchmarks()
{
    for (long size : {1000L, 10000L, 100000L, 1000000L}) {
        // Real time is used because much of the work happens on other threads, which the benchmark
        // thread's CPU time would leave out.
        benchmark::RegisterBenchmark("Ours", Ours)->Arg(size)->UseRealTime()->Unit(benchmark::kMillisecond);
#ifdef SORVEL_BENCH_WITH_ZMQ
        benchmark::RegisterBenchmark("Zmq", Zmq)->Arg(size)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
    }
}

}  // namespace
}  // namespace bench_moqsession

int main(int argc, char **argv)
{
    bench_moqsession::registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
