// Echo over loopback: messages per second through a session pool (echo
// sessions on one side, ping-pong client sessions on the other, all in one
// pool) beside the same echo written directly on libevent's bufferevents
// (as many event-base threads as the pool has managers).  Every iteration
// runs one batch on each side, one right after the other in alternating
// order; the table after the run gives the median of the per-pair time
// ratios ours / libevent (below 1.5 is the goal; below 1: ours is faster).
//
// echo/<message bytes>/<connections>c/<threads>t: each connection sends a
// message, waits for its echo and sends the next, until the batch is done.

#include <kuqmt_asyncchannel.h>
#include <kuqmt_channelpool.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_session.h>
#include <kuqmt_sessionfactory.h>
#include <kuqmt_sessionpool.h>

#include <kuqso_ipv4address.h>
#include <kuqso_socketoptions.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_timeinterval.h>

#include <benchsupport_batch.h>
#include <benchsupport_libeventecho.h>
#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <climits>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace bench_transport {
namespace {

using benchsupport::Batch;

// ---------------------------------------------------------------------------
// Ours: one session pool with echo sessions and client sessions

class EchoSession : public kuqmt_Session {
  public:
    explicit EchoSession(kuqmt_AsyncChannel *channel) : d_channel(channel) {}

    int start() override
    {
        kuqmt_AsyncChannel *channel = d_channel;
        return channel->read(1, [channel](int result, int *numNeeded,
                                          kuwb::Blob *data, int) {
            if (kuqmt_AsyncChannel::SUCCESS != result) {
                return;
            }
            channel->write(*data, INT_MAX);   // shares the buffers
            kuwb::BlobUtil::erase(data, 0, data->length());
            *numNeeded = 1;
        });
    }
    int stop() override { return 0; }
    kuqmt_AsyncChannel *channel() const override { return d_channel; }

  private:
    kuqmt_AsyncChannel *d_channel;
};

class ClientSession : public kuqmt_Session {
  public:
    ClientSession(kuqmt_AsyncChannel *channel, const kuwb::Blob *message,
                  Batch *batch)
    : d_channel(channel), d_message(message), d_batch(batch)
    {
    }

    int start() override { return 0; }
    int stop() override { return 0; }
    kuqmt_AsyncChannel *channel() const override { return d_channel; }

    // Sends `count` messages one after the other, each after the echo of
    // the one before; tells the batch when the last echo is in.
    void run(int count)
    {
        d_left = count;
        const int size = d_message->length();
        d_channel->read(size, [this, size](int result, int *numNeeded,
                                           kuwb::Blob *data, int) {
            if (kuqmt_AsyncChannel::SUCCESS != result) {
                return;
            }
            kuwb::BlobUtil::erase(data, 0, size);
            if (0 == --d_left) {
                *numNeeded = 0;
                d_batch->done();
                return;
            }
            *numNeeded = size;
            d_channel->write(*d_message, INT_MAX);
        });
        d_channel->write(*d_message, INT_MAX);
    }

  private:
    kuqmt_AsyncChannel *d_channel;
    const kuwb::Blob   *d_message;
    Batch              *d_batch;
    int                 d_left = 0;
};

class Factory : public kuqmt_SessionFactory {
  public:
    using kuqmt_SessionFactory::allocate;

    Factory(bool client, const kuwb::Blob *message, Batch *batch)
    : d_client(client), d_message(message), d_batch(batch)
    {
    }

    void allocate(kuqmt_AsyncChannel *channel,
                  const Callback     &callback) override
    {
        if (d_client) {
            callback(0, new ClientSession(channel, d_message, d_batch));
        }
        else {
            callback(0, new EchoSession(channel));
        }
    }
    void deallocate(kuqmt_Session *session) override { delete session; }

  private:
    bool              d_client;
    const kuwb::Blob *d_message;
    Batch            *d_batch;
};

class Ours {
  public:
    Ours(int size, int connections, int threads)
    : d_buffers(16384)
    , d_message(&d_buffers)
    , d_serverFactory(false, &d_message, &d_batch)
    , d_clientFactory(true, &d_message, &d_batch)
    {
        const std::string bytes(size, 'm');
        kuwb::BlobUtil::appendBytes(&d_message, bytes.data(), size);
        kuqmt_ChannelPoolConfiguration config;
        config.setMaxThreads(threads);
        config.setReadTimeout(0);
        config.setIncomingMessageSizes(1, 64, 4096);
        d_pool = std::make_unique<kuqmt_SessionPool>(config,
                                                     [](int, int, void *) {});
        d_pool->start();
        std::mutex              mutex;
        std::condition_variable up;
        int                     clientsUp = 0;
        int                     listener  = 0;
        kuqso_SocketOptions     noDelay;   // inherited by accepted sockets
        noDelay.setTcpNoDelay(true);
        d_pool->listen(&listener, [](int, int, kuqmt_Session *, void *) {},
                       kuqso_IPv4Address(htonl(INADDR_LOOPBACK), 0),
                       &d_serverFactory, nullptr, &noDelay);
        kuqso_IPv4Address address;
        d_pool->channelPool()->getServerAddress(&address, listener);
        address.setIpAddress(htonl(INADDR_LOOPBACK));
        for (int i = 0; i < connections; ++i) {
            int handle = 0;
            d_pool->connect(
                &handle,
                [&](int event, int, kuqmt_Session *session, void *) {
                    if (kuqmt_SessionPool::SESSION_UP != event) {
                        return;
                    }
                    std::lock_guard<std::mutex> guard(mutex);
                    d_clients.push_back(static_cast<ClientSession *>(session));
                    ++clientsUp;
                    up.notify_all();
                },
                address, 1, kyrs::TimeInterval(30), &d_clientFactory,
                nullptr);
        }
        std::unique_lock<std::mutex> lock(mutex);
        up.wait(lock, [&] { return clientsUp == connections; });
        for (ClientSession *client : d_clients) {
            client->channel()->setSocketOption(TCP_NODELAY, IPPROTO_TCP, 1);
        }
    }

    ~Ours() { d_pool.reset(); }

    void batch(int perConnection)
    {
        d_batch.reset(static_cast<int>(d_clients.size()));
        for (ClientSession *client : d_clients) {
            client->run(perConnection);
        }
        d_batch.wait();
    }

  private:
    kuwb::PooledBlobBufferFactory      d_buffers;
    kuwb::Blob                         d_message;
    Batch                              d_batch;
    Factory                            d_serverFactory;
    Factory                            d_clientFactory;
    std::unique_ptr<kuqmt_SessionPool> d_pool;
    std::vector<ClientSession *>       d_clients;
};

// ---------------------------------------------------------------------------
// Theirs: the same echo on bufferevents, one event base per thread, the
// connections' ends spread over the bases as the pool spreads its channels.

benchsupport::LibeventEcho::Placement spread(int threads)
{
    return [threads](int i) {
        return std::make_pair((2 * i) % threads, (2 * i + 1) % threads);
    };
}

// ---------------------------------------------------------------------------

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerAll()
{
    for (const int size : {64, 16384}) {
        for (const int connections : {1, 8}) {
            for (const int threads : {1, 2}) {
                char name[64];
                std::snprintf(name, sizeof name, "echo/%d/%dc/%dt", size,
                              connections, threads);
                // Messages per batch, whatever the number of connections.
                const int total = 64 == size ? 4000 : 800;
                benchsupport::registerPaired(
                    &pairedRatios(), name, 0,
                    [=](benchmark::State &state, std::vector<double> *ratios) {
                        Ours                       ours(size, connections,
                                                        threads);
                        benchsupport::LibeventEcho theirs(
                            std::string(std::size_t(size), 'm'), false,
                            connections, threads, spread(threads));
                        benchsupport::timeEchoBatches(
                            state, ratios, ours, theirs, total / connections,
                            connections);
                    });
            }
        }
    }
}

}  // namespace
}  // namespace bench_transport

int main(int argc, char **argv)
{
    using namespace bench_transport;
    return benchsupport::Runner::runPaired(argc, argv, registerAll, pairedRatios(),
                                           "ours / libevent (time)", 22);
}
