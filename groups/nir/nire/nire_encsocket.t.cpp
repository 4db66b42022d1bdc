#include <nire_encsocket.h>

#include <nirssl_sslutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <mefp_eventdispatcher.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace nire_encsocket_test {
namespace {

typedef std::string Bytes;  // any bytes

kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, 255, 0, 0);
    return configuration;
}

Bytes randomBytes(std::size_t n)
{
    Bytes bytes(n, '\0');
    if (n) {
        EXPECT_EQ(1, RAND_bytes(reinterpret_cast<unsigned char *>(&bytes[0]),
                                int(n)));
    }
    return bytes;
}

// One direction's RC4 stream, the library used directly as the host does.
class Rc4 {
  public:
    explicit Rc4(const Bytes &key)
    {
        nirssl::SslUtil::initialize();
        d_cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
        d_ctx    = EVP_CIPHER_CTX_new();
        EXPECT_TRUE(d_cipher && d_ctx);
        EXPECT_EQ(1, EVP_CipherInit_ex2(
                         d_ctx, d_cipher,
                         reinterpret_cast<const unsigned char *>(key.data()),
                         nullptr, 1, nullptr));
    }
    ~Rc4()
    {
        EVP_CIPHER_CTX_free(d_ctx);
        EVP_CIPHER_free(d_cipher);
    }
    Bytes apply(const Bytes &in)
    {
        Bytes out(in.size(), '\0');
        int   n = 0;
        if (!in.empty()) {
            EXPECT_EQ(1, EVP_CipherUpdate(
                             d_ctx, reinterpret_cast<unsigned char *>(&out[0]),
                             &n,
                             reinterpret_cast<const unsigned char *>(in.data()),
                             int(in.size())));
        }
        EXPECT_EQ(int(in.size()), n);
        return out;
    }

  private:
    EVP_CIPHER     *d_cipher = nullptr;
    EVP_CIPHER_CTX *d_ctx    = nullptr;
};

// The host's connect block: random bytes with each key spread over its
// field, byte i at 8 * i + i % 8 (written here independently of the code).
struct HostKeys {
    Bytes toUs   = randomBytes(16);  // the host encrypts with it
    Bytes fromUs = randomBytes(16);  // the host decrypts with it
    Bytes block() const
    {
        Bytes b = randomBytes(392);
        for (int i = 0; i < 16; ++i) {
            b[136 + 8 * i + i % 8] = toUs[i];
            b[264 + 8 * i + i % 8] = fromUs[i];
        }
        return b;
    }
};

// What the callbacks of a test reported, in order, and on which thread.
class Recorder {
  public:
    struct Result {
        std::string     tag;
        int             status;
        int             bytes;
        std::thread::id thread;
    };
    ephn::Socket::Callback callback(const std::string &tag)
    {
        return [this, tag](int status, int bytes) {
            std::lock_guard<std::mutex> lock(d_mutex);
            d_results.push_back({tag, status, bytes,
                                 std::this_thread::get_id()});
            d_changed.notify_all();
        };
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        return d_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return d_results.size() >= count;
        });
    }
    std::vector<Result> results() const
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_results;
    }
    // "tag status bytes" of each result, for comparing sequences.
    std::vector<std::string> summary() const
    {
        std::vector<std::string> lines;
        for (const Result &r : results()) {
            lines.push_back(r.tag + " " + std::to_string(r.status) + " "
                            + std::to_string(r.bytes));
        }
        return lines;
    }

  private:
    mutable std::mutex          d_mutex;
    std::condition_variable     d_changed;
    std::vector<Result>         d_results;
};

// ---------------------------------------------------------------------
// A socket driven by hand: it keeps every read and write asked of it until
// the test completes them, and queues dispatched events until the test
// runs them.  The test thread plays the dispatcher's thread.

class ManualSocket : public ephn::Socket, public mefp::EventDispatcher {
  public:
    struct Pending {
        char    *buffer;
        int      size;
        Callback callback;
    };

    void read(void *buffer, int size, const Callback &callback) override
    {
        reads.push_back({static_cast<char *>(buffer), size, callback});
        readSizes.push_back(size);
    }
    void write(const void *buffer, int size, const Callback &callback) override
    {
        writes.push_back({const_cast<char *>(static_cast<const char *>(buffer)),
                          size, callback});
    }
    mefp::EventDispatcher *eventDispatcher() override { return this; }
    void dispatch(const Event &event) override { posted.push_back(event); }

    // Runs the posted events (and any they post), returning how many ran.
    int runPosted()
    {
        int ran = 0;
        while (!posted.empty()) {
            Event event = posted.front();
            posted.pop_front();
            event();
            ++ran;
        }
        return ran;
    }
    // Delivers `bytes` (which fit) to the oldest pending read.
    void deliver(const Bytes &bytes)
    {
        ASSERT_FALSE(reads.empty());
        Pending p = reads.front();
        reads.pop_front();
        ASSERT_LE(int(bytes.size()), p.size);
        std::memcpy(p.buffer, bytes.data(), bytes.size());
        p.callback(0, int(bytes.size()));
    }
    void completeRead(int status)
    {
        ASSERT_FALSE(reads.empty());
        Pending p = reads.front();
        reads.pop_front();
        p.callback(status, 0);
    }
    // Accepts up to `count` bytes (all when negative) of the oldest write,
    // returning them.
    Bytes acceptWrite(int count = -1, int status = 0)
    {
        EXPECT_FALSE(writes.empty());
        if (writes.empty()) {
            return Bytes();
        }
        Pending p = writes.front();
        writes.pop_front();
        const int n = status != 0 ? 0 : count < 0 ? p.size : count;
        Bytes     wire(p.buffer, std::size_t(n));
        p.callback(status, n);
        return wire;
    }
    // Accepts every write until none is pending, returning the bytes.
    Bytes acceptAll()
    {
        Bytes wire;
        while (!writes.empty()) {
            wire += acceptWrite();
        }
        return wire;
    }

    std::deque<Pending> reads, writes;
    std::vector<int>    readSizes;
    std::deque<Event>   posted;
};

class EncSocketTest : public ::testing::Test {
  protected:
    EncSocketTest() : d_manager(&d_observer, passEverything())
    {
        nirssl::SslUtil::initialize();
    }
    // Delivers the connect block of `keys` to `wrapped` in two pieces.
    void connect(ManualSocket *wrapped, const HostKeys &keys)
    {
        const Bytes block = keys.block();
        ASSERT_EQ(1u, wrapped->reads.size());
        ASSERT_EQ(392, wrapped->reads.front().size);
        wrapped->deliver(block.substr(0, 100));
        ASSERT_EQ(292, wrapped->reads.front().size);
        wrapped->deliver(block.substr(100));
    }
    std::vector<std::string> messagesOf(int severity) const
    {
        std::vector<std::string> out;
        for (const auto &p : d_observer.publications()) {
            if (p.severity == severity) {
                out.push_back(p.message);
            }
        }
        return out;
    }

    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager;
};

TEST_F(EncSocketTest, KeysComeFromOneByteOfEachEightByteGroup)
{
    unsigned char field[128], key[16];
    for (int i = 0; i < 128; ++i) {
        field[i] = (unsigned char)i;
    }
    nire::EncSocket::extractKey(key, field);
    const unsigned char expected[16] = {0,  9,  18,  27,  36,  45,  54,  63,
                                        64, 73, 82,  91,  100, 109, 118, 127};
    EXPECT_EQ(0, std::memcmp(expected, key, 16));
}

TEST_F(EncSocketTest, AWriteBeforeTheBlockGoesOutEncryptedRightAfterIt)
{
    HostKeys     keys;
    Rc4          toUs(keys.toUs), fromUs(keys.fromUs);
    Recorder     done;
    ManualSocket wrapped;
    nire::EncSocket socket(&wrapped, "SHM_SLAVE-7");
    socket.write("first", 5, done.callback("w1"));
    socket.write("second", 6, done.callback("w2"));
    EXPECT_TRUE(wrapped.writes.empty());  // nothing before the block
    EXPECT_EQ(&wrapped, socket.eventDispatcher());

    connect(&wrapped, keys);
    // One wrapped write at a time, in request order; each user callback
    // runs directly when its write completes.
    ASSERT_EQ(1u, wrapped.writes.size());
    Bytes wire = wrapped.acceptWrite(2);  // a short write is finished first
    EXPECT_TRUE(done.results().empty());
    wire += wrapped.acceptWrite();
    EXPECT_EQ(std::vector<std::string>{"w1 0 5"}, done.summary());
    ASSERT_EQ(1u, wrapped.writes.size());
    wire += wrapped.acceptWrite();
    EXPECT_EQ(0, wrapped.runPosted());
    EXPECT_EQ((std::vector<std::string>{"w1 0 5", "w2 0 6"}), done.summary());
    EXPECT_EQ("firstsecond", fromUs.apply(wire));

    // The other direction: a read served from a wrapped read of 4096.
    char buffer[32] = {};
    socket.read(buffer, 32, done.callback("r1"));
    ASSERT_EQ(1u, wrapped.reads.size());
    EXPECT_EQ(4096, wrapped.reads.front().size);
    wrapped.deliver(toUs.apply("hello"));
    EXPECT_EQ(2u, done.results().size());  // posted, not yet run
    EXPECT_EQ(1, wrapped.runPosted());
    EXPECT_EQ("r1 0 5", done.summary().back());
    EXPECT_EQ("hello", std::string(buffer, 5));
}

TEST_F(EncSocketTest, ReadsAreServedFromDecryptedBytesBeforeTheWire)
{
    HostKeys     keys;
    Rc4          toUs(keys.toUs);
    Recorder     done;
    ManualSocket wrapped;
    nire::EncSocket socket(&wrapped, "S");
    connect(&wrapped, keys);
    EXPECT_TRUE(wrapped.reads.empty());  // no reader, no wrapped read

    // Two reads queued while nothing is buffered: one wrapped read of 4096
    // serves both when it brings enough.
    char a[2], b[2], c[10], d[10];
    socket.read(a, 2, done.callback("a"));
    socket.read(b, 2, done.callback("b"));
    ASSERT_EQ(1u, wrapped.reads.size());
    wrapped.deliver(toUs.apply("ABCDEFG"));
    EXPECT_TRUE(wrapped.reads.empty());
    wrapped.runPosted();
    EXPECT_EQ((std::vector<std::string>{"a 0 2", "b 0 2"}), done.summary());
    EXPECT_EQ("AB", std::string(a, 2));
    EXPECT_EQ("CD", std::string(b, 2));

    // 3 bytes wait: a read of 10 gets them without the wrapped socket.
    socket.read(c, 10, done.callback("c"));
    EXPECT_TRUE(wrapped.reads.empty());
    wrapped.runPosted();
    EXPECT_EQ("c 0 3", done.summary().back());
    EXPECT_EQ("EFG", std::string(c, 3));

    // Two queued reads and a wrapped read that brings one byte: the second
    // read starts the next wrapped read.
    socket.read(c, 10, done.callback("e"));
    socket.read(d, 10, done.callback("f"));
    ASSERT_EQ(1u, wrapped.reads.size());
    wrapped.deliver(toUs.apply("H"));
    ASSERT_EQ(1u, wrapped.reads.size());
    wrapped.deliver(toUs.apply("IJ"));
    wrapped.runPosted();
    const std::vector<std::string> all = done.summary();
    EXPECT_EQ((std::vector<std::string>{"e 0 1", "f 0 2"}),
              std::vector<std::string>(all.end() - 2, all.end()));
    EXPECT_EQ("IJ", std::string(d, 2));
    for (std::size_t i = 2; i < wrapped.readSizes.size(); ++i) {
        EXPECT_EQ(4096, wrapped.readSizes[i]);
    }
    EXPECT_EQ(2 + 3u, wrapped.readSizes.size());  // block in two, then 3
}

TEST_F(EncSocketTest, FailuresCloseTheSocketAndCompleteEveryRequest)
{
    // Each case: requests queued on an open socket with one wrapped read and
    // one wrapped write outstanding, then one event closes it.
    enum Event { e_READ_FAILS, e_END_OF_STREAM, e_WRITE_FAILS, e_DESTROYED };
    const struct {
        const char *name;
        Event       event;
        int         status;   // what the requests get
        const char *warning;  // empty: none
    } cases[] = {
        {"read fails", e_READ_FAILS, -1, "S: handleRead - status -3"},
        {"end of stream", e_END_OF_STREAM, -2, ""},
        {"write fails", e_WRITE_FAILS, -1, "S: handleWrite: status -3"},
        {"destroyed", e_DESTROYED, -2, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        d_observer.clear();
        HostKeys     keys;
        Recorder     done;
        ManualSocket wrapped;
        auto socket = std::make_unique<nire::EncSocket>(&wrapped, "S");
        connect(&wrapped, keys);
        char buffer[8];
        socket->read(buffer, 8, done.callback("r1"));
        socket->read(buffer, 8, done.callback("r2"));
        socket->write("abc", 3, done.callback("w1"));
        socket->write("def", 3, done.callback("w2"));
        ASSERT_EQ(1u, wrapped.reads.size());
        ASSERT_EQ(1u, wrapped.writes.size());
        switch (c.event) {
          case e_READ_FAILS:    wrapped.completeRead(-3); break;
          case e_END_OF_STREAM: wrapped.completeRead(0); break;
          case e_WRITE_FAILS:   wrapped.acceptWrite(0, -3); break;
          case e_DESTROYED:     socket.reset(); break;
        }
        EXPECT_TRUE(done.results().empty());  // posted, never synchronous
        wrapped.runPosted();
        const std::string s = std::to_string(c.status);
        EXPECT_EQ((std::vector<std::string>{"r1 " + s + " 0", "r2 " + s + " 0",
                                            "w1 " + s + " 0",
                                            "w2 " + s + " 0"}),
                  done.summary());
        EXPECT_EQ(*c.warning ? std::vector<std::string>{c.warning}
                             : std::vector<std::string>(),
                  messagesOf(kivl_Severity::e_WARN));

        // Later requests fail with -1, through the dispatcher.
        if (socket) {
            socket->write("x", 1, done.callback("late"));
            socket->read(buffer, 1, done.callback("late"));
            EXPECT_EQ(4u, done.results().size());
            wrapped.runPosted();
            EXPECT_EQ("late -1 0", done.summary()[4]);
            EXPECT_EQ("late -1 0", done.summary()[5]);
        }
        // Completions still outstanding touch nothing but write their line.
        d_observer.clear();
        if (!wrapped.reads.empty()) {
            wrapped.deliver("zz");
        }
        if (!wrapped.writes.empty()) {
            wrapped.acceptWrite();
        }
        wrapped.runPosted();
        EXPECT_EQ(socket ? 6u : 4u, done.results().size());
        for (const auto &p : d_observer.publications()) {
            EXPECT_TRUE(p.message == ": handleRead: already closed"
                        || p.message == ": handleWrite: already closed")
                << p.message;
            EXPECT_EQ(kivl_Severity::e_INFO, p.severity);
        }
        EXPECT_EQ(c.event == e_READ_FAILS || c.event == e_END_OF_STREAM
                      ? 1
                      : c.event == e_WRITE_FAILS ? 1 : 2,
                  d_observer.numPublications());
    }
}

TEST_F(EncSocketTest, AFailedConnectBlockOpensNothingAndWritesNothing)
{
    // The block read fails at once, after a part, or ends in a part.
    const struct {
        const char *name;
        int         partial;  // bytes delivered first
        int         status;   // then this status (0: end of stream)
    } cases[] = {
        {"fails", 0, -1},
        {"fails after a part", 200, -5},
        {"ends in a part", 391, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostKeys     keys;
        Recorder     done;
        ManualSocket wrapped;
        nire::EncSocket socket(&wrapped, "S");
        char buffer[4];
        socket.write("secret", 6, done.callback("w"));
        socket.read(buffer, 4, done.callback("r"));
        if (c.partial) {
            wrapped.deliver(keys.block().substr(0, std::size_t(c.partial)));
        }
        wrapped.completeRead(c.status);
        wrapped.runPosted();
        EXPECT_EQ((std::vector<std::string>{"r -1 0", "w -1 0"}),
                  done.summary());
        EXPECT_TRUE(wrapped.writes.empty());
        EXPECT_TRUE(wrapped.reads.empty());
        socket.write("more", 4, done.callback("late"));
        wrapped.runPosted();
        EXPECT_EQ("late -1 0", done.summary().back());
        EXPECT_TRUE(wrapped.writes.empty());
    }
}

TEST_F(EncSocketTest, LogsEachStepUnderItsName)
{
    HostKeys keys;
    Rc4      toUs(keys.toUs);
    Recorder done;
    {
        ManualSocket wrapped;
        nire::EncSocket socket(&wrapped, "SHM_SLAVE-3");
        connect(&wrapped, keys);
        char buffer[8];
        socket.write("abc", 3, done.callback("w"));
        wrapped.acceptWrite();
        socket.read(buffer, 8, done.callback("r"));
        wrapped.deliver(toUs.apply("hi"));
        wrapped.runPosted();
    }
    const std::vector<std::string> expected = {
        "SHM_SLAVE-3: initSlave - reading connect buf",
        "SHM_SLAVE-3: slave read connect buffer",
        "SHM_SLAVE-3: queueing write of 3",
        "SHM_SLAVE-3: performing write of 3",
        "SHM_SLAVE-3: wrote 3",
        "SHM_SLAVE-3: queuing read of 8",
        "SHM_SLAVE-3: performing read of 4096",
        "SHM_SLAVE-3: did read of 2",
        "SHM_SLAVE-3: satisfying read with 2",
        "SHM_SLAVE-3: marking closed, status -2",
        "SHM_SLAVE-3: destroying",
    };
    EXPECT_EQ(expected, d_observer.messages());
    for (const auto &p : d_observer.publications()) {
        EXPECT_EQ("nire.EncSocket", p.category);
        EXPECT_EQ(kivl_Severity::e_TRACE, p.severity);
    }
}

// ---------------------------------------------------------------------
// A real socket: one end of a loopback TCP connection whose reads and
// writes block on threads of their own and complete on its dispatcher
// thread; the test host drives the other end with the library's RC4.

// Runs functions in order on a thread of its own.
class Worker : public mefp::EventDispatcher {
  public:
    Worker() : d_thread([this] { run(); }) {}
    ~Worker() override
    {
        dispatch([this] { d_done = true; });
        d_thread.join();
    }
    void dispatch(const Event &event) override
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        d_queue.push_back(event);
        d_ready.notify_one();
    }
    std::thread::id id() const { return d_thread.get_id(); }

  private:
    void run()
    {
        while (!d_done) {
            Event event;
            {
                std::unique_lock<std::mutex> lock(d_mutex);
                d_ready.wait(lock, [this] { return !d_queue.empty(); });
                event = std::move(d_queue.front());
                d_queue.pop_front();
            }
            event();
        }
    }
    std::mutex              d_mutex;
    std::condition_variable d_ready;
    std::deque<Event>       d_queue;
    bool                    d_done = false;
    std::thread             d_thread;
};

class LoopbackSocket : public ephn::Socket {
  public:
    explicit LoopbackSocket(int fd) : d_fd(fd) {}
    ~LoopbackSocket() override
    {
        ::shutdown(d_fd, SHUT_RDWR);  // a blocked read returns
        d_reader.reset();
        d_writer.reset();
        d_dispatcher.reset();
        ::close(d_fd);
    }
    void read(void *buffer, int size, const Callback &callback) override
    {
        if (size == 4096) {
            ++dataReads;
        }
        d_reader->dispatch([this, buffer, size, callback] {
            ssize_t n;
            do {
                n = ::recv(d_fd, buffer, std::size_t(size), 0);
            } while (n < 0 && errno == EINTR);
            complete(callback, n);
        });
    }
    void write(const void *buffer, int size, const Callback &callback) override
    {
        d_writer->dispatch([this, buffer, size, callback] {
            ssize_t n;
            do {
                n = ::send(d_fd, buffer, std::size_t(size), MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            complete(callback, n);
        });
    }
    mefp::EventDispatcher *eventDispatcher() override
    {
        return d_dispatcher.get();
    }
    std::thread::id dispatcherThread() const { return d_dispatcher->id(); }

    std::atomic<int> dataReads{0};

  private:
    void complete(const Callback &callback, ssize_t n)
    {
        const int status = n < 0 ? -1 : 0;
        const int bytes  = n < 0 ? 0 : int(n);
        d_dispatcher->dispatch([callback, status, bytes] {
            callback(status, bytes);
        });
    }
    int                     d_fd;
    std::unique_ptr<Worker> d_dispatcher = std::make_unique<Worker>();
    std::unique_ptr<Worker> d_reader     = std::make_unique<Worker>();
    std::unique_ptr<Worker> d_writer     = std::make_unique<Worker>();
};

// The host end: sends the block and RC4 traffic, receives and decrypts.
class Host {
  public:
    Host() : d_toUs(d_keys.toUs), d_fromUs(d_keys.fromUs)
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family      = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length        = sizeof address;
        EXPECT_EQ(0, ::bind(listener, (sockaddr *)&address, sizeof address));
        EXPECT_EQ(0, ::listen(listener, 1));
        EXPECT_EQ(0, ::getsockname(listener, (sockaddr *)&address, &length));
        d_ours = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(0, ::connect(d_ours, (sockaddr *)&address, sizeof address));
        d_fd = ::accept(listener, nullptr, nullptr);
        EXPECT_GE(d_fd, 0);
        ::close(listener);
    }
    ~Host() { ::close(d_fd); }

    int ourEnd() const { return d_ours; }  // the LoopbackSocket closes it

    void sendBlock() { sendAll(d_keys.block()); }
    void send(const Bytes &plain) { sendAll(d_toUs.apply(plain)); }
    void shutdownWriting() { ::shutdown(d_fd, SHUT_WR); }

    // Exactly `n` bytes from us, decrypted ("" and a failure on timeout).
    Bytes receive(std::size_t n)
    {
        Bytes wire;
        while (wire.size() < n && readable(20000)) {
            char    chunk[8192];
            ssize_t got = ::recv(d_fd, chunk, std::min(sizeof chunk,
                                                       n - wire.size()), 0);
            if (got <= 0) {
                break;
            }
            wire.append(chunk, std::size_t(got));
        }
        EXPECT_EQ(n, wire.size());
        return d_fromUs.apply(wire);
    }
    // Whether a byte (or the end) arrives within `ms` milliseconds.
    bool readable(int ms)
    {
        pollfd p{d_fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }

  private:
    void sendAll(const Bytes &bytes)
    {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(d_fd, bytes.data() + at,
                                     bytes.size() - at, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            at += std::size_t(n);
        }
    }
    HostKeys d_keys;
    Rc4      d_toUs, d_fromUs;
    int      d_fd   = -1;
    int      d_ours = -1;
};

TEST_F(EncSocketTest, LoopbackStreamsInBothDirectionsWithTheHostsRc4)
{
    Recorder       done;
    Host           host;
    LoopbackSocket wrapped(host.ourEnd());
    std::vector<Bytes> outgoing;
    for (int i = 0; i < 40; ++i) {
        outgoing.push_back(randomBytes(std::size_t(1 + i * 397 % 5000)));
    }
    Bytes incoming = randomBytes(100000);
    std::vector<char> received(incoming.size());
    {
        nire::EncSocket socket(&wrapped, "SHM_SLAVE-1");
        // Writes made before the block wait for it; nothing goes out first.
        socket.write(outgoing[0].data(), int(outgoing[0].size()),
                     done.callback("w"));
        EXPECT_FALSE(host.readable(50));
        host.sendBlock();
        for (std::size_t i = 1; i < outgoing.size(); ++i) {
            socket.write(outgoing[i].data(), int(outgoing[i].size()),
                         done.callback("w"));
        }
        Bytes all;
        for (const Bytes &b : outgoing) {
            all += b;
        }
        EXPECT_EQ(all, host.receive(all.size()));
        ASSERT_TRUE(done.waitFor(outgoing.size()));

        // Host to us in pieces; reads of varying sizes until all is in.
        std::thread sender([&] {
            for (std::size_t at = 0; at < incoming.size(); at += 7001) {
                host.send(incoming.substr(at, 7001));
            }
        });
        std::size_t got = 0;
        int         reads = 0;
        while (got < incoming.size()) {
            Recorder one;
            const int want = int(std::min<std::size_t>(
                1 + std::size_t(reads * 733 % 9000), incoming.size() - got));
            socket.read(&received[got], want, one.callback("r"));
            ASSERT_TRUE(one.waitFor(1));
            const Recorder::Result r = one.results()[0];
            ASSERT_EQ(0, r.status);
            ASSERT_GE(r.bytes, 1);
            ASSERT_LE(r.bytes, want);
            EXPECT_EQ(wrapped.dispatcherThread(), r.thread);
            got += std::size_t(r.bytes);
            ++reads;
        }
        sender.join();
        EXPECT_EQ(incoming, Bytes(received.begin(), received.end()));
    }
    for (const Recorder::Result &r : done.results()) {
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(wrapped.dispatcherThread(), r.thread);
    }
    EXPECT_EQ(outgoing.size(), done.results().size());
}

TEST_F(EncSocketTest, LoopbackEndOfStreamAndLateCompletions)
{
    Recorder       done;
    Host           host;
    LoopbackSocket wrapped(host.ourEnd());
    char           buffer[16];
    {
        nire::EncSocket socket(&wrapped, "SHM_SLAVE-2");
        host.sendBlock();
        socket.read(buffer, 16, done.callback("r1"));
        host.send("0123456789");
        ASSERT_TRUE(done.waitFor(1));
        EXPECT_EQ("r1 0 10", done.summary()[0]);
        EXPECT_EQ("0123456789", std::string(buffer, 10));

        // The host ends its stream: the waiting read gets -2, later
        // requests -1, all on the dispatcher's thread.
        socket.read(buffer, 16, done.callback("r2"));
        host.shutdownWriting();
        ASSERT_TRUE(done.waitFor(2));
        EXPECT_EQ("r2 -2 0", done.summary()[1]);
        socket.write("late", 4, done.callback("w"));
        ASSERT_TRUE(done.waitFor(3));
        EXPECT_EQ("w -1 0", done.summary()[2]);
    }
    for (const Recorder::Result &r : done.results()) {
        EXPECT_EQ(wrapped.dispatcherThread(), r.thread);
    }
    EXPECT_EQ(2, wrapped.dataReads.load());  // r1's read, then r2's
}

TEST_F(EncSocketTest, LoopbackDestroyedWhileAReadIsOutstanding)
{
    Recorder       done;
    Host           host;
    LoopbackSocket wrapped(host.ourEnd());
    char           buffer[16];
    {
        nire::EncSocket socket(&wrapped, "SHM_SLAVE-4");
        host.sendBlock();
        socket.read(buffer, 16, done.callback("r"));
        // Wait until the wrapped read is outstanding.
        for (int i = 0; i < 2000 && wrapped.dataReads.load() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(1, wrapped.dataReads.load());
    }
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ("r -2 0", done.summary()[0]);
    d_observer.clear();
    host.send("after");  // completes the wrapped read of a gone socket
    for (int i = 0; i < 2000 && d_observer.numPublications() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(std::vector<std::string>{": handleRead: already closed"},
              d_observer.messages());
    EXPECT_EQ(1u, done.results().size());
}

}  // namespace
}  // close namespace nire_encsocket_test
