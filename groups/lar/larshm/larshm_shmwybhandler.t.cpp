/*
 * Drives the handler between a scripted socket and a recording router, all on the test's thread.
 * The socket stores each read, write and dispatched function until the test completes or runs it,
 * so a test decides how the byte stream is split and when a failure arrives. The router keeps the
 * bytes of every message it is handed, the handler's own logon and logoff included. The checks
 * compare these records, the log and a count of closed callbacks.
 */
#include <larshm_shmwybhandler.h>

#include <ephn_socket.h>
#include <mefp_eventdispatcher.h>

#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kivl_loggermanager.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// Captures log records for the life of a test. `observer` is declared before `manager`, which is
// given its address and so must be built after it and destroyed before it.
struct Logged {
    kivl_TestObserver  observer;
    kivl_LoggerManager manager{&observer, config()};

    static kivl_LoggerManagerConfiguration config()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }
    // Counts the records that contain `text` and have exactly this severity; each match adds 1,
    // since the condition converts to 0 or 1.
    int count(const std::string& text, int severity) const
    {
        int n = 0;
        for (const auto& p : observer.publications()) {
            n += p.message.find(text) != std::string::npos && p.severity == severity;
        }
        return n;
    }
};

// A socket whose completions the test gives by hand, on the test's thread;
// dispatched functions run when the test says so.
class ScriptedSocket : public ephn::Socket, public mefp::EventDispatcher {
  public:
    // One outstanding operation. A read fills `readArea` and leaves `writeData` null, a write the
    // other way round; `size` is the most a completion may report.
    struct Op {
        char       *readArea  = nullptr;
        const void *writeData = nullptr;
        int         size      = 0;
        Callback    callback;
    };
    std::deque<Op>    reads;
    std::deque<Op>    writes;
    std::deque<Event> events;

    void read(void *buffer, int size, const Callback& callback) override
    {
        reads.push_back(Op{static_cast<char *>(buffer), nullptr, size, callback});
    }
    void write(const void *buffer, int size, const Callback& callback) override
    {
        writes.push_back(Op{nullptr, buffer, size, callback});
    }
    mefp::EventDispatcher *eventDispatcher() override { return this; }
    void dispatch(const Event& event) override { events.push_back(event); }

    // Takes each event off the queue before running it, so an event may dispatch further ones; the
    // loop runs those too and returns once the queue is empty.
    void runEvents()
    {
        while (!events.empty()) {
            Event e = events.front();
            events.pop_front();
            e();
        }
    }
    // Completes the outstanding read with `bytes` (at most its size).
    int deliver(const std::string& bytes)
    {
        // A read must be outstanding. It is removed before its callback runs, because the handler
        // issues its next read from within that callback and pushes it onto this same queue.
        Op op = reads.front();
        reads.pop_front();
        // Bytes beyond the read's size are not taken; the caller learns from the returned count
        // how many to offer again.
        const int n = std::min<int>(op.size, int(bytes.size()));
        std::memcpy(op.readArea, bytes.data(), std::size_t(n));
        op.callback(0, n);
        return n;
    }
    void failRead(int status)
    {
        Op op = reads.front();
        reads.pop_front();
        op.callback(status, 0);
    }
    // Completes the outstanding write accepting `n` bytes; returns them.
    std::string accept(int n)
    {
        Op op = writes.front();
        writes.pop_front();
        // Copied before the callback, which makes the handler erase these bytes from its send
        // blob. `n` must not exceed the operation's size.
        std::string data(static_cast<const char *>(op.writeData), std::size_t(n));
        op.callback(0, n);
        return data;
    }
};

// The router: records what it is handed, as (url, opcode, whole bytes).
class Router : public wybip::WybHandler {
  public:
    // One message as received. `bytes` holds the whole message, length word included, so it can be
    // compared with what `message` built.
    struct Got {
        std::string url;
        int         opcode;
        std::string bytes;
    };
    std::vector<Got> got;

    // Also receives the logon the handler sends while it is being constructed, so in every fixture
    // `got[0]` is that logon and delivered messages start at `got[1]`.
    int handleMessage(wybip::WybHandler *, kuwb::Blob *message) override
    {
        wybp::MessageHeader header;
        EXPECT_EQ(0, wybp::MessageUtil::loadHeader(&header, *message));
        std::string bytes;
        kuwb::BlobUtil::copyToString(&bytes, *message);
        got.push_back(Got{std::string(header.url), header.opcode, bytes});
        return 0;
    }
    const char *name() const override { return "router"; }

    int count(const std::string& url) const
    {
        int n = 0;
        for (const Got& g : got) {
            n += g.url == url;
        }
        return n;
    }
};

// Builds the bytes of one routing message. The default session and request are not 0, so the
// handler does not take the message for an answer to its own logon or logoff.
std::string message(const std::string& url, const std::string& payload, int opcode = 1,
                    std::uint32_t session = 7, std::uint32_t request = 9)
{
    kuwb::PooledBlobBufferFactory factory(64);
    kuwb::Blob                    payloads(&factory);
    std::string                   padded = payload;
    // Rounds the payload up to a multiple of 4 with zero bytes: "first" has 5 bytes and becomes (5
    // + 3) / 4 * 4 = 8; an empty payload stays empty.
    padded.resize((padded.size() + 3) / 4 * 4, '\0');
    kuwb::BlobUtil::appendBytes(&payloads, padded.data(), int(padded.size()));
    kuwb::Blob out(&factory);
    EXPECT_EQ(0, wybp::MessageUtil::buildMessage(&out, std::uint8_t(opcode), session, request,
                                                 url, 0, 0, kuwb::Blob(), payloads));
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, out);
    return bytes;
}

kuwb::Blob blobOf(kuwb::BlobBufferFactory *factory, const std::string& bytes)
{
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
    return blob;
}

// A handler that is logged on with its first read outstanding. `handler` is the last member and so
// is destroyed first, while the router it logs off from and the socket and factory it points to
// still exist.
struct Fixture {
    Logged                        log;
    kuwb::PooledBlobBufferFactory factory{4096};
    ScriptedSocket                socket;
    Router                        router;
    int                           closed = 0;
    std::unique_ptr<larshm::ShmWybHandler> handler;

    Fixture()
    {
        handler = std::make_unique<larshm::ShmWybHandler>(&router, &socket, &factory, "m5000",
                                                          [this] { ++closed; });
        handler->startRead();
    }
};

TEST(LarshmShmWybHandler, LogsOnAndNamesItself)
{
    Fixture f;
    EXPECT_STREQ("ShmWybHandler: m5000", f.handler->name());
    ASSERT_EQ(1u, f.router.got.size());
    EXPECT_EQ(".logon", f.router.got[0].url);
    EXPECT_NE(std::string::npos, f.router.got[0].bytes.find("ShmWybHandler: m5000"));
    EXPECT_EQ(1u, f.socket.reads.size()) << "one read outstanding";
    f.handler.reset();
    EXPECT_EQ(1, f.router.count(".logoff")) << "logoff at destruction";
}

// Messages are cut by their length words, however the bytes arrive: two
// in one read, one split over several reads, a length word split in two.
TEST(LarshmShmWybHandler, CutsTheStreamIntoMessages)
{
    Fixture           f;
    const std::string a = message("local://a", "first");
    const std::string b = message("local://b", std::string(6000, 'x'));
    const std::string c = message("local://c", "third");
    // Two whole messages in one read: with the logon that makes three entries.
    f.socket.deliver(a + c);
    ASSERT_EQ(3u, f.router.got.size());
    EXPECT_EQ(a, f.router.got[1].bytes);
    EXPECT_EQ(c, f.router.got[2].bytes);

    // `b` is larger than the 4096-byte buffers and takes several reads; the two extra bytes are
    // the first half of the next message's length word. With only 2 bytes left, fewer than the 4 a
    // length needs, the handler has to keep them and read on.
    std::string rest = b + a.substr(0, 2);
    while (!rest.empty()) {
        const int n = f.socket.deliver(rest);
        rest.erase(0, std::size_t(n));
        if (!rest.empty()) {
            EXPECT_EQ(3u, f.router.got.size()) << "incomplete: not handed over";
        }
    }
    ASSERT_EQ(4u, f.router.got.size());
    EXPECT_EQ(b, f.router.got[3].bytes);
    f.socket.deliver(a.substr(2));
    ASSERT_EQ(5u, f.router.got.size());
    EXPECT_EQ(a, f.router.got[4].bytes) << "length word split over two reads";
    EXPECT_EQ(1u, f.socket.reads.size());
    EXPECT_EQ(0, f.closed);
}

TEST(LarshmShmWybHandler, CorruptLengthsEndTheLink)
{
    // The sizes are given because the words contain zero bytes, at which a plain string literal
    // would end. They read as 3, just below the minimum, then 4294967295 and 268435457, both over
    // the cap.
    const std::string cases[] = {std::string("\0\0\0\3", 4), std::string("\xff\xff\xff\xff", 4),
                                 std::string("\x10\0\0\x01", 4)};
    for (const std::string& word : cases) {
        Fixture f;
        f.socket.deliver(word + "abcd");
        EXPECT_EQ(1, f.log.count("message is corrupt: read length invalid",
                                 int(kivl_Severity::e_FATAL)));
        EXPECT_EQ(1, f.closed);
        EXPECT_EQ(1, f.router.count(".logoff"));
        EXPECT_TRUE(f.socket.reads.empty()) << "no further read";
    }
}

// Router to host: written back to back, one write at a time covering one
// buffer; a partial write continues from where it stopped.  The router's
// answers to our own commands are not written.
TEST(LarshmShmWybHandler, WritesMessagesInOrder)
{
    // The two messages and the answer with request 5 must reach the wire. The one with session 0
    // and request 0 is dropped with result 0, and "junk" has no readable header and gives -1.
    Fixture           f;
    const std::string a = message("local://x", "alpha");
    const std::string b = message("local://y", "beta");
    kuwb::Blob        first  = blobOf(&f.factory, a);
    kuwb::Blob        second = blobOf(&f.factory, b);
    EXPECT_EQ(0, f.handler->handleMessage(&f.router, &first));
    EXPECT_EQ(0, f.handler->handleMessage(&f.router, &second));
    kuwb::Blob own = blobOf(&f.factory, message("", "", 2, 0, 0));
    kuwb::Blob answer = blobOf(&f.factory, message("", "", 2, 0, 5));
    EXPECT_EQ(0, f.handler->handleMessage(&f.router, &own));
    EXPECT_EQ(0, f.handler->handleMessage(&f.router, &answer));
    kuwb::Blob bad = blobOf(&f.factory, "junk");
    EXPECT_EQ(-1, f.handler->handleMessage(&f.router, &bad));
    EXPECT_EQ(1, f.log.count("Failed to load WYB header", int(kivl_Severity::e_ERROR)));
    EXPECT_TRUE(f.socket.writes.empty()) << "appends run on the socket's thread";
    // The first append starts a write; the later ones find it in progress and only lengthen the
    // send blob.
    f.socket.runEvents();
    ASSERT_EQ(1u, f.socket.writes.size()) << "one write at a time";

    // The socket accepts 3 bytes, so the next write has to begin at the fourth byte of `a`; a
    // restart from the beginning would show as repeated bytes in `wire`.
    std::string wire = f.socket.accept(3);
    while (!f.socket.writes.empty()) {
        wire += f.socket.accept(f.socket.writes.front().size);
    }
    EXPECT_EQ(a + b + message("", "", 2, 0, 5), wire)
        << "partial write continued; own command answer dropped";
}

// A failed read or write logs off and reports the loss once; completions
// after that change nothing; destruction makes pending ones no-ops.
TEST(LarshmShmWybHandler, LossIsReportedOnce)
{
    // A read and a write are both outstanding when the read fails. The write's later failure finds
    // the handler inactive and returns before a second logoff or callback.
    Fixture    f;
    kuwb::Blob out = blobOf(&f.factory, message("local://x", "payload"));
    f.handler->handleMessage(&f.router, &out);
    f.socket.runEvents();
    f.socket.failRead(-2);
    EXPECT_EQ(1, f.closed);
    EXPECT_EQ(1, f.router.count(".logoff"));
    ScriptedSocket::Op write = f.socket.writes.front();
    f.socket.writes.pop_front();
    write.callback(-1, 0);
    EXPECT_EQ(1, f.closed) << "once";
    EXPECT_EQ(1, f.router.count(".logoff"));

    Fixture other;
    // The copy keeps the callback beyond the handler's life. Calling it is harmless since it
    // checks the shared closed flag before it uses the handler.
    ScriptedSocket::Op pending = other.socket.reads.front();
    other.handler.reset();
    pending.callback(-2, 0);
    EXPECT_EQ(0, other.closed) << "after destruction nothing happens";
}

}  // close unnamed namespace
