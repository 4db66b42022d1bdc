/*
 * Drives sessions through a fake channel that stores incoming bytes and calls the registered read
 * callback the way a channel pool would, so no sockets are involved. A fixture ties together a log
 * observer, a buffer factory, the channel and the list of messages received; tests build wire
 * messages, deliver them whole, split or damaged, and compare what arrives, what is logged and how
 * often the channel was closed. The name resolver is shared by the whole process, so tests that
 * replace it put the default back at their end.
 */
#include <lartcp_commsession.h>
#include <lartcp_commsessionfactory.h>

#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybp_optionsiterator.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuqmt_asyncchannel.h>
#include <kuqmt_datamsg.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_timeinterval.h>
#include <moxu_blobposition.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <arpa/inet.h>

namespace {

// Flattens a blob to a string, so that comparisons do not depend on how its bytes are spread over
// buffers.
std::string text(const kuwb::Blob &blob)
{
    std::string result;
    kuwb::BlobUtil::copyToString(&result, blob);
    return result;
}

// A channel driven by the test.  `deliver` appends bytes and calls the one
// read as the channel pool does: again while the data holds what the
// reader asked for.
class FakeChannel : public kuqmt_AsyncChannel {
  public:
    explicit FakeChannel(kuwb::BlobBufferFactory *factory) : d_data(factory) {}

    int read(int numBytes, const BlobBasedReadCallback &callback) override
    {
        // A closed channel refuses new reads with a non-zero status, which the session's start
        // passes on to its caller.
        if (d_closed) {
            return -6;
        }
        // Only one read is kept: a second call replaces the callback and the byte count of the
        // first.
        d_needed   = numBytes;
        d_callback = callback;
        return 0;
    }
    // The session uses just the blob-based read and the blob write. The other overloads exist to
    // satisfy the interface and fail, so a change to another overload would show up in the tests.
    int read(int, const ReadCallback &) override { return -1; }
    int timedRead(int, const kyrs::TimeInterval &, const BlobBasedReadCallback &) override
    {
        return -1;
    }
    int timedRead(int, const kyrs::TimeInterval &, const ReadCallback &) override { return -1; }
    int write(const kuqmt_DataMsg &, int, void *) override { return -1; }
    int write(const kuqmt_DataMsg &, void *) override { return -1; }
    int write(const std::shared_ptr<kuwb::Blob> &, int) override { return -1; }
    int write(const kuwb::Blob &data, int highWaterMark) override
    {
        // Stored as text, a copy that stays valid whatever the caller does with its blob.
        d_written.push_back(text(data));
        d_highWaterMark = highWaterMark;
        return 0;
    }
    int setSocketOption(int option, int level, int value) override
    {
        d_options.push_back({option, level, value});
        return 0;
    }
    void cancelRead() override {}
    void close() override
    {
        ++d_closes;
        d_closed   = true;
        // Dropping the callback ends the loop in deliver, so bytes behind a corrupt length are
        // never offered to the session.
        d_callback = nullptr;
    }
    kuqso_IPv4Address localAddress() const override
    {
        // Addresses are in network byte order, ports in host order. The two ports differ so that a
        // mix-up of the local and peer side is visible in the identity.
        return kuqso_IPv4Address(htonl(0x7f000001), 40001);
    }
    kuqso_IPv4Address peerAddress() const override
    {
        return kuqso_IPv4Address(htonl(0x7f010203), 55777);
    }

    void deliver(const std::string &bytes)
    {
        kuwb::BlobUtil::appendBytes(&d_data, bytes.data(), int(bytes.size()));
        // One delivery can hold several messages, so the session is called until the data left is
        // shorter than it asked for. A request of 0 stops the loop as well, since otherwise the
        // condition would hold for any length.
        while (d_callback && d_needed > 0 && d_data.length() >= d_needed) {
            int needed = 0;
            // The callback runs from a copy because the session may close the channel during the
            // call, which clears d_callback while it would still be executing.
            auto callback = d_callback;
            callback(0, &needed, &d_data, 7);
            d_needed = needed;
        }
    }
    // Reports a lost connection to the pending read; without one it does nothing.
    void fail()
    {
        int needed = 0;
        if (d_callback) {
            auto callback = d_callback;
            callback(CLOSED, &needed, &d_data, 7);
        }
    }

    // Bytes delivered but not yet taken by the session; a partial message waits here for its next
    // segment.
    kuwb::Blob                d_data;
    // Minimum length of the buffered data for the next call, taken from the read at first and from
    // each callback after that.
    int                       d_needed = 0;
    BlobBasedReadCallback     d_callback;
    std::vector<std::string>  d_written;
    int                       d_highWaterMark = 0;
    std::vector<std::vector<int>> d_options;
    int                       d_closes = 0;
    bool                      d_closed = false;
};

struct Logged {
    kivl_TestObserver  observer;
    // Declared after the observer because its initializer takes the observer's address; the
    // manager is therefore destroyed first.
    kivl_LoggerManager manager{&observer, config()};

    // Static, since it runs while the object is still being built and must not touch its members.
    static kivl_LoggerManagerConfiguration config()
    {
        kivl_LoggerManagerConfiguration c;
        // TRACE has to get through, because several tests count trace records.
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }
    int count(const std::string &line, int severity) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            // Adds 1 for a record that contains the text and has exactly this severity. A
            // substring match suffices, so callers can leave out variable parts such as an error
            // code.
            n += p.message.find(line) != std::string::npos && p.severity == severity;
        }
        return n;
    }
};

// A routing message of the given total length (a multiple of 4, >= 20):
// a REQUEST whose raw payload pads it out.
std::string message(kuwb::BlobBufferFactory *factory, int sessionId, int payloadBytes)
{
    kuwb::Blob options(factory), payloads(factory), content(factory), out(factory);
    // The letter follows the session id, so payloads of different messages differ: id 1 gives b,
    // id 2 gives c. Ids 26 apart share a letter, as 27 % 26 is 1 again.
    const std::string body(std::size_t(payloadBytes), char('a' + sessionId % 26));
    kuwb::BlobUtil::appendBytes(&content, body.data(), int(body.size()));
    EXPECT_EQ(0, wybp::MessageUtil::appendPayload(&payloads, 0, content));
    EXPECT_EQ(0, wybp::MessageUtil::buildMessage(&out, wybp::MessageHeader::e_REQUEST,
                                                 sessionId, 1, "svc/x", 0, 0, options,
                                                 payloads));
    return text(out);
}

// The order of the members matters: the channel's blob draws on the factory, so the factory is
// built before it and destroyed after it.
struct Fixture {
    Logged                        log;
    kuwb::PooledBlobBufferFactory factory{32};
    FakeChannel                   channel{&factory};
    std::vector<std::string>      received;

    // The session keeps pointers to the fixture's channel and factory and its callback captures
    // the fixture, so the fixture must stay in place and outlive the session. Tests get this by
    // declaring the session second.
    std::unique_ptr<lartcp::CommSession> make(bool peerSide = true, bool secure = true)
    {
        auto session = std::make_unique<lartcp::CommSession>(&channel, peerSide, secure,
                                                              &factory);
        // Copies each message out, as the session fills the same blob again on the next read.
        session->setReceiveCallback([this](kuwb::Blob *m) { received.push_back(text(*m)); });
        return session;
    }
};

// Both bases declare a start, so calling it on the session itself would be ambiguous. Binding to
// the link's interface picks the one that reads.
larwyb::CommSession &link(lartcp::CommSession &session) { return session; }

TEST(LartcpCommSession, IdentityAndItsOption)
{
    struct Case {
        bool        peerSide;
        bool        secure;
        std::int64_t port;
        std::int64_t peerport;
        int         conntype;
    };
    // The fake's peer port is 55777 and its local port 40001; only the third case, with the
    // identity from the local side, swaps them. The second differs from the first in the
    // connection type alone.
    const Case cases[] = {{true, true, 55777, 40001, 200},
                          {true, false, 55777, 40001, 201},
                          {false, true, 40001, 55777, 200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.peerSide) + "/" + std::to_string(c.secure));
        Fixture f;
        auto    session = f.make(c.peerSide, c.secure);
        EXPECT_EQ(c.port, session->identity().port);
        EXPECT_EQ(c.peerport, session->identity().peerport);
        EXPECT_EQ(c.conntype, session->identity().conntype);
        // An unset field leaves no key in the JSON, which is why the text expected below has just
        // three.
        EXPECT_FALSE(session->identity().executable.has_value());

        // The option is one typed option whose data is the JSON map form.
        kuwb::Blob options(session->identityOption()), payloads(&f.factory),
            built(&f.factory);
        // The encoded option is put into a real message, because the iterator walks the options of
        // a message and not a bare option blob.
        ASSERT_EQ(0, wybp::MessageUtil::buildMessage(&built, wybp::MessageHeader::e_REQUEST, 1,
                                                     1, "u", 0, 0, options, payloads));
        wybp::OptionsIterator it;
        ASSERT_EQ(0, it.init(built));
        ASSERT_TRUE(it.hasCurrent());
        char             buffer[128];
        std::string_view type;
        ASSERT_EQ(0, it.contentType(&type, buffer, sizeof buffer));
        EXPECT_EQ("application/json;domain=incore", type);
        // Sized before the copy, which writes straight into the string's storage.
        std::string json(std::size_t(it.contentLength()), '\0');
        moxu::BlobPositionUtil::copyOut(json.data(), built, it.contentPosition(),
                                        it.contentLength());
        EXPECT_EQ("{\"port\":" + std::to_string(c.port) + ",\"peerport\":"
                      + std::to_string(c.peerport) + ",\"conntype\":"
                      + std::to_string(c.conntype) + "}",
                  json);
        EXPECT_FALSE(it.next());
    }
}

TEST(LartcpCommSession, StartNamesThePeerAndThePoolStartDoesNotRead)
{
    Fixture f;
    auto    session = f.make();
    // The cast selects the pool's start, which must succeed without touching the channel.
    EXPECT_EQ(0, static_cast<kuqmt_Session &>(*session).start());
    EXPECT_FALSE(f.channel.d_callback) << "the pool's start does not read";

    // Answers for the fake's peer address alone, so the name also proves that the peer's address
    // was looked up, in network byte order, and not the local one.
    lartcp::CommSession::setNameResolver([](std::string *host, std::uint32_t address) {
        if (address == htonl(0x7f010203)) {
            *host = "hostling";
            return 0;
        }
        return -1;
    });
    EXPECT_EQ(0, link(*session).start());
    std::string name;
    session->name(&name);
    EXPECT_EQ("routingproxy@hostling:55777", name);
    // Nothing has been delivered yet, so this is still the count from the initial read.
    EXPECT_EQ(1, f.channel.d_needed);
    EXPECT_EQ(1, f.log.count("starting session. <><>", kivl_Severity::e_INFO));

    // The name is built at start, so the first session keeps its own; a second fixture is needed
    // to see the fallback.
    lartcp::CommSession::setNameResolver([](std::string *, std::uint32_t) { return -1; });
    Fixture g;
    auto    other = g.make();
    EXPECT_EQ(0, link(*other).start());
    other->name(&name);
    EXPECT_EQ("routingproxy@127.1.2.3:55777", name) << "no name: the dotted address";
    // An empty resolver brings back the system lookup for the tests that follow.
    lartcp::CommSession::setNameResolver({});
}

TEST(LartcpCommSession, FramingDeliversWholeMessagesInOrder)
{
    Fixture f;
    // A resolver that finds nothing keeps the test off the name service; the name itself does not
    // matter here.
    lartcp::CommSession::setNameResolver([](std::string *, std::uint32_t) { return -1; });
    auto session = f.make();
    ASSERT_EQ(0, link(*session).start());
    const std::string a = message(&f.factory, 1, 5);
    const std::string b = message(&f.factory, 2, 40);
    const std::string c = message(&f.factory, 3, 300);

    // Both messages arrive in one call, so the session must take the first and leave the second in
    // the channel's data for the next round.
    f.channel.deliver(a + b);  // one segment
    ASSERT_EQ(2u, f.received.size());
    EXPECT_EQ(a, f.received[0]);
    EXPECT_EQ(b, f.received[1]);

    // A message split over several segments arrives once, whole.
    f.channel.deliver(c.substr(0, 2));
    // The first segment, 2 bytes, is shorter than the 4-byte length word. With 2 + 50 = 52 bytes
    // the length is known, but the payload alone is 300 bytes, so nothing is delivered yet.
    f.channel.deliver(c.substr(2, 50));
    EXPECT_EQ(int(c.size()), f.channel.d_needed) << "asks for the whole message";
    EXPECT_EQ(2u, f.received.size());
    f.channel.deliver(c.substr(52));
    ASSERT_EQ(3u, f.received.size());
    EXPECT_EQ(c, f.received[2]);
    // A lower bound only: how many calls end without a message depends on how the framing asks for
    // its bytes.
    EXPECT_LE(1, f.log.count("read 0-length-blob", kivl_Severity::e_TRACE));
    EXPECT_EQ(1, f.log.count("read message (" + std::to_string(c.size()) + " bytes)",
                             kivl_Severity::e_TRACE));
    EXPECT_EQ(0, f.channel.d_closes);
    lartcp::CommSession::setNameResolver({});
}

TEST(LartcpCommSession, CorruptLengthsAndReadFailuresCloseTheChannel)
{
    lartcp::CommSession::setNameResolver([](std::string *, std::uint32_t) { return -1; });
    // The explicit size of 4 is needed, as a plain literal would end at its first zero byte. The
    // first four lengths, 0 to 3, are smaller than the length word itself; 0x10000004 is 4 bytes
    // above the cap of 268435456.
    const std::string lengths[] = {std::string("\0\0\0\0", 4), std::string("\0\0\0\1", 4),
                                   std::string("\0\0\0\2", 4), std::string("\0\0\0\3", 4),
                                   std::string("\x10\0\0\4", 4),   // above 256 MiB
                                   std::string("\x80\0\0\0", 4)};  // negative
    for (const std::string &length : lengths) {
        // Labels a failure with the first and last byte: the length 3 shows as 3, and 0x10000004
        // as 16 * 256 + 4 = 4100.
        SCOPED_TRACE(int(static_cast<unsigned char>(length[0])) * 256
                     + static_cast<unsigned char>(length[3]));
        Fixture f;
        auto    session = f.make();
        ASSERT_EQ(0, link(*session).start());
        // The 8 extra bytes must be ignored: after the bad length the session asks for 0 bytes and
        // closes, so one close and one FATAL record are all that follows.
        f.channel.deliver(length + std::string(8, 'z'));
        EXPECT_EQ(1, f.channel.d_closes);
        EXPECT_TRUE(f.received.empty());
        EXPECT_EQ(1, f.log.count("message is corrupt: read length invalid",
                                 kivl_Severity::e_FATAL));
    }
    Fixture f;
    auto    session = f.make();
    ASSERT_EQ(0, link(*session).start());
    // A failed read takes the same way out as a corrupt length, but is logged as ERROR.
    f.channel.fail();
    EXPECT_EQ(1, f.channel.d_closes);
    EXPECT_EQ(1, f.log.count("read failed", kivl_Severity::e_ERROR));
    lartcp::CommSession::setNameResolver({});
}

TEST(LartcpCommSession, AppendIdentityGrowsTheMessageByTheOption)
{
    lartcp::CommSession::setNameResolver([](std::string *, std::uint32_t) { return -1; });
    Fixture f;
    auto    session = f.make();
    // The flag is read for each message, so setting it before the first delivery is enough.
    session->setAppendIdentity(true);
    ASSERT_EQ(0, link(*session).start());
    const std::string wire = message(&f.factory, 4, 11);
    f.channel.deliver(wire);
    ASSERT_EQ(1u, f.received.size());
    const int optionBytes = session->identityOption().length();
    // The message grows by exactly the encoded option, with no padding added.
    EXPECT_EQ(wire.size() + std::size_t(optionBytes), f.received[0].size());

    kuwb::Blob got(&f.factory);
    kuwb::BlobUtil::appendBytes(&got, f.received[0].data(), int(f.received[0].size()));
    wybp::MessageHeader header, original;
    ASSERT_EQ(0, wybp::MessageUtil::loadHeader(&header, got)) << "length word updated";
    kuwb::Blob wireBlob(&f.factory);
    kuwb::BlobUtil::appendBytes(&wireBlob, wire.data(), int(wire.size()));
    ASSERT_EQ(0, wybp::MessageUtil::loadHeader(&original, wireBlob));
    // The header counts in 4-byte words, hence the division; the payload count must stay as it
    // was.
    EXPECT_EQ(original.optionWords + optionBytes / 4, header.optionWords);
    EXPECT_EQ(original.payloadWords, header.payloadWords);
    wybp::OptionsIterator it;
    ASSERT_EQ(0, it.init(got));
    ASSERT_TRUE(it.hasCurrent());
    // The logged size is that of the wire message, since the record is written before the option
    // is added.
    EXPECT_EQ(1, f.log.count("read message (" + std::to_string(wire.size()) + " bytes)",
                             kivl_Severity::e_TRACE));

    // A frame whose header claims fewer than 5 words is delivered without
    // the option, and the option stays intact for the next one.
    const std::string option = text(session->identityOption());
    std::string       damaged = message(&f.factory, 5, 3);
    // Byte 5 lies behind the 4-byte length word, so the framing still cuts the frame at its true
    // end and only adding the option fails.
    damaged[5]                = 0;
    f.channel.deliver(damaged + wire);
    // One message from before plus the two just sent: the damaged one is passed on unchanged, and
    // the one behind it is not lost.
    ASSERT_EQ(3u, f.received.size());
    EXPECT_EQ(damaged, f.received[1]);
    EXPECT_EQ(1, f.log.count("cannot append the identity option", kivl_Severity::e_ERROR));
    EXPECT_EQ(option, text(session->identityOption()));
    // The same wire bytes with the same option must give the same result, so the failed attempt
    // left nothing behind.
    EXPECT_EQ(f.received[0], f.received[2]);
    // Back to one entry, so the check after the next delivery shows that nothing was added.
    f.received.resize(1);

    // Without a receive callback the message is dropped.
    session->setReceiveCallback({});
    f.channel.deliver(wire);
    EXPECT_EQ(1u, f.received.size());
    EXPECT_EQ(1, f.log.count("No receive callback registered", kivl_Severity::e_TRACE));
    lartcp::CommSession::setNameResolver({});
}

TEST(LartcpCommSession, WriteStopAndClose)
{
    Fixture f;
    auto    session = f.make();
    int     closes  = 0;
    session->setCloseCallback([&closes] { ++closes; });
    kuwb::Blob out(&f.factory);
    // The literal is split because a hex escape takes every hex digit that follows, and a, b, c
    // and d are hex digits. The length word says 8: its own 4 bytes and the 4 of the text.
    kuwb::BlobUtil::appendBytes(&out, "\0\0\0\x08" "abcd", 8);
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(0, session->write(out));
    ASSERT_EQ(1u, f.channel.d_written.size());
    EXPECT_EQ(text(out), f.channel.d_written[0]);
    EXPECT_EQ(INT_MAX, f.channel.d_highWaterMark) << "no write-queue limit of its own";
    EXPECT_EQ(&f.channel, session->channel());

    // Closing only tells the channel; the close callback waits for stop, which the pool calls.
    session->close();
    EXPECT_EQ(1, f.channel.d_closes);
    EXPECT_EQ(0, closes) << "close does not call the close callback";

    EXPECT_EQ(0, session->stop());
    EXPECT_EQ(1, closes);
    EXPECT_EQ(1, f.log.count("stopping session. <><>", kivl_Severity::e_INFO));
    EXPECT_FALSE(session->isOpen());
    // The count of written messages below stays at 1, so the refused write did not reach the
    // channel.
    EXPECT_EQ(-1, session->write(out)) << "no channel after stop";
    EXPECT_EQ(1u, f.channel.d_written.size());
}

TEST(LartcpCommSessionFactory, MakesSessionsWithItsFlags)
{
    Logged                        log;
    kuwb::PooledBlobBufferFactory factory(32);
    FakeChannel                   channel(&factory);
    lartcp::CommSessionFactory    sessions(&factory);
    EXPECT_TRUE(sessions.identityFromPeerSide());
    EXPECT_TRUE(sessions.secure());
    for (bool secure : {true, false}) {
        sessions.setSecure(secure);
        kuqmt_Session *made   = nullptr;
        // Starts at a failure value, so a callback that never ran cannot pass for success.
        int            status = -1;
        // The lambda captures locals by reference and the status is checked right after the call,
        // so the factory has to call back before allocate returns.
        sessions.allocate(&channel, [&](int s, kuqmt_Session *session) {
            status = s;
            made   = session;
        });
        EXPECT_EQ(0, status);
        // The factory hands out the pool's interface, which does not offer the identity; the
        // checked cast also proves the concrete type.
        auto *session = dynamic_cast<lartcp::CommSession *>(made);
        ASSERT_NE(nullptr, session);
        EXPECT_EQ(secure ? 200 : 201, session->identity().conntype);
        EXPECT_EQ(55777, session->identity().port);
        EXPECT_EQ(&channel, made->channel());
        EXPECT_EQ(1, sessions.numSessions());
        // The session goes back to the factory that made it, and the count must drop to 0 before
        // the next round expects 1 again.
        sessions.deallocate(made);
        EXPECT_EQ(0, sessions.numSessions());
    }
}

}  // close unnamed namespace
