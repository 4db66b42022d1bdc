#ifndef INCLUDED_BENCHSUPPORT_LIBEVENTECHO
#define INCLUDED_BENCHSUPPORT_LIBEVENTECHO

// The other library's side of the loopback echo benchmarks: connections
// of ping-pong clients and echo servers written directly on libevent's
// bufferevents (Debian libevent-dev; only the programs that link it include
// this header), each event base looping on a thread of its own.  A batch
// sends every client's message, waits for its echo, whole, sends the next,
// and ends when every client has had `perConnection` echoes.
//
// Messages are either `framed` (a 4-byte big-endian length word, its own
// bytes included, cut out and echoed one message at a time) or of one
// fixed size (the server echoes whatever arrives; the client reads once a
// whole message is in).  Where each end of connection `i` runs is the
// caller's: `place(i)` gives the indexes of its server's and its client's
// base.  `timeEchoBatches` is the body of a paired echo benchmark.
//
// Thread safety: `batch` from the one benchmark thread.
//
//   benchsupport::LibeventEcho theirs(message, false, 8, 2,
//       [](int i) { return std::make_pair(i % 2, (i + 1) % 2); });
//   theirs.batch(500);

#include <benchsupport_batch.h>
#include <benchsupport_loopback.h>
#include <benchsupport_pairedratios.h>

#include <benchmark/benchmark.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/thread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace benchsupport {

class LibeventEcho {
  public:
    // Base indexes (server, client) of connection `i`.
    typedef std::function<std::pair<int, int>(int i)> Placement;

    // `size` bytes, the first four the big-endian `size`, the rest 'm'.
    static std::string framedMessage(int size)
    {
        std::string bytes(std::size_t(size), 'm');
        bytes[0] = char(std::uint32_t(size) >> 24);
        bytes[1] = char(std::uint32_t(size) >> 16);
        bytes[2] = char(std::uint32_t(size) >> 8);
        bytes[3] = char(std::uint32_t(size));
        return bytes;
    }

    LibeventEcho(std::string      message,
                 bool             framed,
                 int              connections,
                 int              bases,
                 const Placement &place)
    : d_message(std::move(message))
    , d_size(int(d_message.size()))
    , d_framed(framed)
    {
        static const int s_threads = evthread_use_pthreads();
        (void)s_threads;
        for (int t = 0; t < bases; ++t) {
            d_bases.push_back(event_base_new());
        }
        for (int i = 0; i < connections; ++i) {
            int fds[2];
            Loopback::connectedPair(fds);
            evutil_make_socket_nonblocking(fds[0]);
            evutil_make_socket_nonblocking(fds[1]);
            const std::pair<int, int> where  = place(i);
            bufferevent              *server = bufferevent_socket_new(
                d_bases[where.first], fds[1], BEV_OPT_CLOSE_ON_FREE);
            tune(server);
            bufferevent_setcb(server, &LibeventEcho::echo, nullptr, nullptr,
                              this);
            bufferevent_enable(server, EV_READ | EV_WRITE);
            auto client     = std::make_unique<Client>();
            client->d_owner = this;
            client->d_base  = d_bases[where.second];
            client->d_bev   = bufferevent_socket_new(client->d_base, fds[0],
                                                     BEV_OPT_CLOSE_ON_FREE);
            tune(client->d_bev);
            if (!d_framed) {
                bufferevent_setwatermark(client->d_bev, EV_READ,
                                         std::size_t(d_size), 0);
            }
            bufferevent_setcb(client->d_bev, &LibeventEcho::clientRead,
                              nullptr, nullptr, client.get());
            bufferevent_enable(client->d_bev, EV_READ | EV_WRITE);
            d_servers.push_back(server);
            d_clients.push_back(std::move(client));
        }
        for (event_base *base : d_bases) {
            d_threads.emplace_back([base] {
                event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
            });
        }
    }

    LibeventEcho(const LibeventEcho &)            = delete;
    LibeventEcho &operator=(const LibeventEcho &) = delete;

    ~LibeventEcho()
    {
        for (event_base *base : d_bases) {
            event_base_loopbreak(base);
        }
        for (std::thread &thread : d_threads) {
            thread.join();
        }
        for (auto &client : d_clients) {
            bufferevent_free(client->d_bev);
        }
        for (bufferevent *server : d_servers) {
            bufferevent_free(server);
        }
        for (event_base *base : d_bases) {
            event_base_free(base);
        }
    }

    void batch(int perConnection)
    {
        d_batch.reset(static_cast<int>(d_clients.size()));
        for (auto &client : d_clients) {
            client->d_left = perConnection;
            // Started on the client's own thread.
            event_base_once(client->d_base, -1, EV_TIMEOUT,
                            &LibeventEcho::kick, client.get(), nullptr);
        }
        d_batch.wait();
    }

  private:
    struct Client {
        LibeventEcho *d_owner;
        event_base   *d_base;
        bufferevent  *d_bev;
        int           d_left;
    };

    // Lets one read or write move a whole 16 KiB message (the library's
    // default moves less), so that both sides use their best settings.
    static void tune(bufferevent *bev)
    {
        bufferevent_set_max_single_read(bev, 1 << 16);
        bufferevent_set_max_single_write(bev, 1 << 16);
    }

    // The length of the framed message at the front of `input`, or 0 when
    // it is not all there yet.
    static std::size_t wholeMessage(evbuffer *input)
    {
        unsigned char word[4];
        if (evbuffer_get_length(input) < 4
            || 4 != evbuffer_copyout(input, word, 4)) {
            return 0;
        }
        const std::size_t length = (std::size_t(word[0]) << 24)
                                   | (std::size_t(word[1]) << 16)
                                   | (std::size_t(word[2]) << 8) | word[3];
        return evbuffer_get_length(input) >= length ? length : 0;
    }

    // The length of the message at the front of `input`, 0 while it is
    // not all there.
    std::size_t nextMessage(evbuffer *input) const
    {
        if (d_framed) {
            return wholeMessage(input);
        }
        return evbuffer_get_length(input) >= std::size_t(d_size)
                   ? std::size_t(d_size)
                   : 0;
    }

    static void echo(bufferevent *bev, void *arg)
    {
        const LibeventEcho *owner  = static_cast<LibeventEcho *>(arg);
        evbuffer           *input  = bufferevent_get_input(bev);
        evbuffer           *output = bufferevent_get_output(bev);
        if (!owner->d_framed) {
            evbuffer_add_buffer(output, input);
            return;
        }
        while (const std::size_t length = wholeMessage(input)) {
            evbuffer_remove_buffer(input, output, length);
        }
    }

    static void kick(evutil_socket_t, short, void *arg)
    {
        Client *client = static_cast<Client *>(arg);
        bufferevent_write(client->d_bev, client->d_owner->d_message.data(),
                          std::size_t(client->d_owner->d_size));
    }

    static void clientRead(bufferevent *bev, void *arg)
    {
        Client       *client = static_cast<Client *>(arg);
        LibeventEcho *owner  = client->d_owner;
        evbuffer     *input  = bufferevent_get_input(bev);
        while (const std::size_t length = owner->nextMessage(input)) {
            evbuffer_drain(input, length);
            if (0 == --client->d_left) {
                owner->d_batch.done();
                return;
            }
            bufferevent_write(bev, owner->d_message.data(),
                              std::size_t(owner->d_size));
        }
    }

    std::string                          d_message;
    int                                  d_size;
    bool                                 d_framed;
    Batch                                d_batch;
    std::vector<event_base *>            d_bases;
    std::vector<bufferevent *>           d_servers;
    std::vector<std::unique_ptr<Client>> d_clients;
    std::vector<std::thread>             d_threads;
};

// The body of a paired echo benchmark: `ours.batch(perConnection)` and
// `theirs.batch(perConnection)` as one pair per iteration (ratios to
// `*ratios`), and each side's messages per second as the counters
// "ours_msg_per_s" and "libevent_msg_per_s".
template <class OURS>
void timeEchoBatches(benchmark::State    &state,
                     std::vector<double> *ratios,
                     OURS                &ours,
                     LibeventEcho        &theirs,
                     int                  perConnection,
                     int                  connections)
{
    double oursNs = 0, theirsNs = 0;
    runPairs(
        state, ratios,
        [&] {
            auto body = [&] { ours.batch(perConnection); };
            oursNs += nanosecondsOf(body);
        },
        [&] {
            auto body = [&] { theirs.batch(perConnection); };
            theirsNs += nanosecondsOf(body);
        });
    const double messages =
        double(state.iterations()) * perConnection * connections;
    state.counters["ours_msg_per_s"]     = messages / (oursNs * 1e-9);
    state.counters["libevent_msg_per_s"] = messages / (theirsNs * 1e-9);
}

}  // namespace benchsupport

#endif
