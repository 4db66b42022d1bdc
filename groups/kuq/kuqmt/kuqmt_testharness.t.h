#ifndef INCLUDED_KUQMT_TESTHARNESS_T
#define INCLUDED_KUQMT_TESTHARNESS_T

// Test support shared by the transport tests of this package (not part of
// the library): a blocking loopback peer, and a recorder of channel and
// pool events whose waits fail a test instead of hanging it.

#include <kuqmt_channelpool.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_datamsg.h>
#include <kuqmt_listenoptions.h>

#include <kuqso_ipv4address.h>

#include <kezma_pooledbufferchain.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kuqmt_testharness {

// Generous: a loaded two-core machine may be slow, never this slow.
const std::chrono::seconds k_WAIT(20);

inline kuqso_IPv4Address loopback(int port)
{
    return kuqso_IPv4Address(htonl(INADDR_LOOPBACK), port);
}

// Polls `condition` (yielding between looks) until it holds; false after
// the generous wait.  For states that nothing signals, such as counters of
// a factory.
inline bool eventually(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + k_WAIT;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A blocking loopback TCP socket for the far end of a channel; its reads
// give up after 20 seconds.
class Peer {
  public:
    // Connected to 127.0.0.1:`port`.
    explicit Peer(int port) : d_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        setTimeouts();
        sockaddr_in address;
        loopback(port).toSockaddr(&address);
        d_connected = 0 == ::connect(d_fd,
                                     reinterpret_cast<sockaddr *>(&address),
                                     sizeof address);
    }

    // Takes `fd` (connected).
    struct Adopt {};
    Peer(int fd, Adopt) : d_fd(fd), d_connected(true) { setTimeouts(); }

    ~Peer() { close(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool connected() const { return d_connected; }
    int fd() const { return d_fd; }

    void close()
    {
        if (d_fd >= 0) {
            ::close(d_fd);
            d_fd = -1;
        }
    }

    void send(const std::string &bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t rc = ::send(d_fd, bytes.data() + sent,
                                      bytes.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(rc, 0) << "send failed";
            sent += rc;
        }
    }

    // Exactly `length` bytes, or fewer when the stream ends or the read
    // times out.
    std::string receive(std::size_t length)
    {
        std::string result(length, '\0');
        std::size_t got = 0;
        while (got < length) {
            const ssize_t rc = ::recv(d_fd, &result[got], length - got, 0);
            if (rc <= 0) {
                break;
            }
            got += rc;
        }
        result.resize(got);
        return result;
    }

    // True when the stream ends (nothing more is sent) within the wait.
    bool endsStream()
    {
        char byte;
        return 0 == ::recv(d_fd, &byte, 1, 0);
    }

    void setReceiveBuffer(int bytes)
    {
        ::setsockopt(d_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }

  private:
    void setTimeouts()
    {
        timeval timeout = {20, 0};
        ::setsockopt(d_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    int  d_fd;
    bool d_connected = false;
};

// A connected pair of loopback sockets made with plain calls: [0] the
// connecting end, [1] the accepted end.
inline bool socketPair(int result[2])
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    loopback(0).toSockaddr(&address);
    socklen_t length = sizeof address;
    bool ok = 0 == ::bind(listener, reinterpret_cast<sockaddr *>(&address),
                          sizeof address) &&
              0 == ::listen(listener, 1) &&
              0 == ::getsockname(listener,
                                 reinterpret_cast<sockaddr *>(&address),
                                 &length);
    result[0] = ::socket(AF_INET, SOCK_STREAM, 0);
    ok = ok && 0 == ::connect(result[0],
                              reinterpret_cast<sockaddr *>(&address),
                              sizeof address);
    result[1] = ok ? ::accept(listener, nullptr, nullptr) : -1;
    ::close(listener);
    return ok && result[1] >= 0;
}

// One event as recorded: who, what, and the third number (source id or
// severity).
struct Event {
    int d_id;
    int d_event;
    int d_other;

    friend bool operator==(const Event &, const Event &) = default;
};

inline std::ostream &operator<<(std::ostream &stream, const Event &event)
{
    return stream << '{' << event.d_id << ", " << event.d_event << ", "
                  << event.d_other << '}';
}

// Records events from any thread; tests wait for what they expect.
class Recorder {
  public:
    void add(std::vector<Event> *list, Event event)
    {
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            list->push_back(event);
        }
        d_changed.notify_all();
    }

    // Runs `change` under the lock and wakes the waiters.
    void update(const std::function<void()> &change)
    {
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            change();
        }
        d_changed.notify_all();
    }

    // Waits until `condition` (evaluated under the lock) holds; false after
    // the generous wait.
    bool waitUntil(const std::function<bool()> &condition)
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        return d_changed.wait_for(lock, k_WAIT, condition);
    }

    // A copy of `list` taken under the lock.
    std::vector<Event> snapshot(const std::vector<Event> &list)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return list;
    }

    // The events of `list` about `id` (in order), just the event numbers.
    std::vector<int> eventsOf(const std::vector<Event> &list, int id)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        std::vector<int> result;
        for (const Event &event : list) {
            if (event.d_id == id) {
                result.push_back(event.d_event);
            }
        }
        return result;
    }

    int count(const std::vector<Event> &list, int event)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        int n = 0;
        for (const Event &e : list) {
            n += e.d_event == event;
        }
        return n;
    }

    std::mutex &mutex() { return d_mutex; }

  private:
    std::mutex              d_mutex;
    std::condition_variable d_changed;
};

// A channel pool whose callbacks record into a `Recorder`: channel events
// as {channelId, event, sourceId}, pool events as {sourceId, event,
// severity}.  By default the read callbacks take every byte (appended to
// `received[channelId]`) and ask for one more; tests may replace them.
class PoolHarness {
  public:
    typedef std::function<void(int *, kuwb::Blob *, int)> BlobReader;
    typedef std::function<void(int *, int *, const kuqmt_DataMsg &)>
                                                                ChainReader;

    Recorder                      rec;
    std::vector<Event>            channelEvents;
    std::vector<Event>            poolEvents;
    std::map<int, std::string>    received;
    BlobReader                    blobReader;
    ChainReader                   chainReader;
    // Runs on the manager thread after each channel event is recorded.
    std::function<void(int, int)> onChannelEvent;
    std::unique_ptr<kuqmt_ChannelPool> pool;

    static kuqmt_ChannelPoolConfiguration config()
    {
        kuqmt_ChannelPoolConfiguration result;
        result.setReadTimeout(0);
        result.setCollectTimeMetrics(false);
        return result;
    }

    void makeBlobPool(const kuqmt_ChannelPoolConfiguration &configuration =
                                                                    config())
    {
        pool = std::make_unique<kuqmt_ChannelPool>(
            nullptr, configuration, nullptr, channelCallback(),
            [this](int *numNeeded, kuwb::Blob *data, int channelId, void *) {
                if (blobReader) {
                    blobReader(numNeeded, data, channelId);
                    return;
                }
                std::string bytes(data->length(), '\0');
                kuwb::BlobUtil::copyOut(bytes.data(), *data, data->length());
                kuwb::BlobUtil::erase(data, 0, data->length());
                rec.update([&] { received[channelId] += bytes; });
                *numNeeded = 1;
            },
            poolCallback());
    }

    void makeChainPool(const kuqmt_ChannelPoolConfiguration &configuration =
                                                                    config())
    {
        pool = std::make_unique<kuqmt_ChannelPool>(
            configuration, nullptr, channelCallback(),
            [this](int *numConsumed, int *numNeeded,
                   const kuqmt_DataMsg &message, void *) {
                if (chainReader) {
                    chainReader(numConsumed, numNeeded, message);
                    return;
                }
                const kuwb::Blob &blob = message.data()->blob();
                std::string bytes(blob.length(), '\0');
                kuwb::BlobUtil::copyOut(bytes.data(), blob, blob.length());
                rec.update([&] { received[message.channelId()] += bytes; });
                *numConsumed = blob.length();
                *numNeeded   = 1;
            },
            poolCallback());
    }

    // Listens on 127.0.0.1, any port, under `serverId`; returns the port.
    int listen(int serverId, kuqmt_ListenOptions options =
                                                      kuqmt_ListenOptions())
    {
        options.setEndpoint(loopback(0));
        EXPECT_EQ(0, pool->listen(serverId, options));
        kuqso_IPv4Address address;
        EXPECT_EQ(0, pool->getServerAddress(&address, serverId));
        return address.portNumber();
    }

    // The id of the `index`th channel that came up from `sourceId`, once it
    // is up; -1 when none comes.
    int waitForUp(int sourceId, int index = 0)
    {
        int result = -1;
        rec.waitUntil([&] {
            int seen = 0;
            for (const Event &event : channelEvents) {
                if (kuqmt_ChannelPool::CHANNEL_UP == event.d_event &&
                    sourceId == event.d_other && seen++ == index) {
                    result = event.d_id;
                    return true;
                }
            }
            return false;
        });
        return result;
    }

    bool waitForEvent(int channelId, int event, int times = 1)
    {
        return rec.waitUntil([&] {
            int n = 0;
            for (const Event &e : channelEvents) {
                n += e.d_id == channelId && e.d_event == event;
            }
            return n >= times;
        });
    }

    bool waitForPoolEvent(int sourceId, int event, int times = 1)
    {
        return rec.waitUntil([&] {
            int n = 0;
            for (const Event &e : poolEvents) {
                n += e.d_id == sourceId && e.d_event == event;
            }
            return n >= times;
        });
    }

    // Waits until `length` bytes were received on `channelId`; returns
    // them.
    std::string waitReceived(int channelId, std::size_t length)
    {
        std::string result;
        rec.waitUntil([&] { return received[channelId].size() >= length; });
        std::lock_guard<std::mutex> guard(rec.mutex());
        return received[channelId];
    }

    std::vector<int> eventsOf(int channelId)
    {
        return rec.eventsOf(channelEvents, channelId);
    }

  private:
    kuqmt_ChannelPool::ChannelStateChangeCallback channelCallback()
    {
        return [this](int channelId, int sourceId, int event, void *) {
            rec.add(&channelEvents, Event{channelId, event, sourceId});
            if (onChannelEvent) {
                onChannelEvent(channelId, event);
            }
        };
    }

    kuqmt_ChannelPool::PoolStateChangeCallback poolCallback()
    {
        return [this](int event, int sourceId, int severity) {
            rec.add(&poolEvents, Event{sourceId, event, severity});
        };
    }
};

}  // namespace kuqmt_testharness

#endif
