/*
 * Drives a real host over loopback with a test client, running the shared cases once over plain
 * TCP and once over TLS. The cases check routing by URL, session and prefix, the frames that
 * handlers send back, what is recorded, and how connections end. Handlers run on host threads, so
 * the tests synchronise by reading replies or through the host's wait functions before they look
 * at its counters. Two further tests cover a refused TLS handshake and a listening port that is
 * already taken.
 */
#include <ostrel_host.h>

#include <ostrel_client.h>

#include <nirssl_testcertificates.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ostrel::Client;
using ostrel::Element;
using ostrel::Exchange;
using ostrel::Host;
using ostrel::Message;

const std::string &ca()
{
    return nirssl::TestCertificates::shared().ca().certificate;
}

// Session 0 with no flags makes a request outside any opened session, which must carry its own
// URL.
Message request(std::uint32_t session, std::uint32_t id, const std::string &url,
                std::uint16_t flags = 0, const std::string &body = "{}")
{
    Message m;
    m.opcode    = Message::e_REQUEST;
    m.sessionId = session;
    m.requestId = id;
    m.url       = url;
    m.flags     = flags;
    m.payloads.push_back(Element::typed("application/json", body));
    return m;
}

Host::Options options(bool secure)
{
    Host::Options o;
    o.secure = secure;
    return o;
}

// The parameter says whether TLS is used; host and client must be given the same value to
// understand each other.
class OstrelHost : public testing::TestWithParam<bool> {};

TEST_P(OstrelHost, AnswersServedUrlsAndRefusesOthers)
{
    Host host(options(GetParam()));
    // Two answers for each request, a non-final part and then the echoed body, so the client must
    // read twice to stay in step.
    host.serve("local://echo", [](Exchange &e) {
        e.respond({Element::typed("application/json", "part")}, false);
        e.respond({Element::typed("application/json", e.request().firstPayload())});
    });
    host.serve("local://ftsget/?url=", [](Exchange &e) { e.respond({}, true, false, 0); });
    Client client(host.port(), GetParam(), ca());
    ASSERT_TRUE(client.connected());
    // The client may be connected before the host's reader thread has counted it. The port is
    // recorded earlier than that, so after this wait the list is settled.
    ASSERT_TRUE(host.waitForConnections(1));
    ASSERT_EQ(1u, host.peerPorts().size());
    EXPECT_NE(host.port(), host.peerPorts()[0]) << "the client's own port";
    EXPECT_LT(0, host.peerPorts()[0]);

    // A command is recorded, never answered: the next frame answers the
    // request after it.
    Message command;
    command.url = ".registerAsUrlHandler";
    command.payloads.push_back(Element::plain(2, "ber"));
    ASSERT_EQ(0, client.send(command));
    ASSERT_EQ(0, client.send(request(5, 6, "local://echo", Message::e_NEW_SESSION, "{\"q\":1}")));
    Message reply;
    ASSERT_EQ(0, client.read(&reply));
    EXPECT_EQ(Message::e_RESPONSE, reply.opcode);
    EXPECT_EQ(5u, reply.sessionId);
    EXPECT_EQ(6u, reply.requestId);
    EXPECT_EQ(0, reply.flags & Message::e_FINAL);
    ASSERT_EQ(0, client.read(&reply));
    // Compares the whole flags word, so a stray CLOSE_SESSION on the final answer would fail here.
    EXPECT_EQ(Message::e_FINAL, reply.flags);
    EXPECT_EQ("{\"q\":1}", reply.firstPayload());

    // A follow-up without a URL counts under its session's URL.
    ASSERT_EQ(0, client.send(request(5, 7, "")));
    // The first read takes the part and the second the final echo. The URL comes from session 5,
    // which the earlier request opened with e_NEW_SESSION.
    ASSERT_EQ(0, client.read(&reply));
    ASSERT_EQ(0, client.read(&reply));
    EXPECT_EQ(7u, reply.requestId);

    // The longest installed prefix takes a URL with a query.
    ASSERT_EQ(0, client.send(request(0, 8, "local://ftsget/?url=file.txt")));
    ASSERT_EQ(0, client.read(&reply));
    EXPECT_EQ(Message::e_RESPONSE, reply.opcode);
    EXPECT_EQ(8u, reply.requestId);

    // Nobody serves it: CANCEL_RESPONSE, status 4, on the same ids.
    ASSERT_EQ(0, client.send(request(0, 9, "local://nobody")));
    ASSERT_EQ(0, client.read(&reply));
    EXPECT_EQ(Message::e_CANCEL_RESPONSE, reply.opcode);
    EXPECT_EQ(4, reply.status);
    EXPECT_EQ(9u, reply.requestId);

    // The five are the command, the echo request, its follow-up, the prefix request and the
    // unserved one, which puts the last at index 4.
    ASSERT_TRUE(host.waitUntil([](const std::vector<Message> &r) { return r.size() == 5; }));
    const std::vector<Message> received = host.received();
    EXPECT_TRUE(received[0].isCommand());
    EXPECT_EQ(".registerAsUrlHandler", received[0].url);
    EXPECT_EQ("local://echo", received[1].url);
    EXPECT_EQ("local://nobody", received[4].url);
}

TEST_P(OstrelHost, SessionsMessagesCancelsAndDrops)
{
    Host host(options(GetParam()));
    // The three frames leave in the order of these calls, and the reads below depend on it.
    host.serve("local://sess", [](Exchange &e) {
        e.sessionMessage({Element::typed("application/json", "{\"ready\":1}")});
        e.cancel(1);
        e.closeSession();
    });
    // Filled on the connection's thread without a lock, so it may be read only after that thread
    // is done with it.
    std::vector<Message> others;
    host.serveOther([&others](Exchange &e) { others.push_back(e.request()); });
    host.serve("local://drop", [](Exchange &e) { e.dropConnection(); });
    Client client(host.port(), GetParam(), ca());
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(0, client.send(request(3, 1, "local://sess", Message::e_NEW_SESSION)));
    Message m;
    ASSERT_EQ(0, client.read(&m));
    EXPECT_EQ(Message::e_RESPONSE, m.opcode);
    EXPECT_EQ(3u, m.sessionId);
    EXPECT_EQ(0u, m.requestId) << "a session message";
    EXPECT_EQ("{\"ready\":1}", m.firstPayload());
    ASSERT_EQ(0, client.read(&m));
    EXPECT_EQ(Message::e_CANCEL_RESPONSE, m.opcode);
    EXPECT_EQ(1, m.status);
    EXPECT_EQ(1u, m.requestId);
    ASSERT_EQ(0, client.read(&m));
    EXPECT_EQ(Message::e_CANCEL_RESPONSE, m.opcode);
    EXPECT_EQ(0u, m.requestId) << "the session closed";

    // Messages other than requests go to the other handler.
    Message cancel;
    cancel.opcode    = Message::e_CANCEL_REQUEST;
    cancel.sessionId = 3;
    cancel.requestId = 2;
    ASSERT_EQ(0, client.send(cancel));
    // Shows that the cancel was recorded, not that the other handler has run, since recording
    // comes first. That is why `others` is checked only at the end.
    ASSERT_TRUE(host.waitUntil([](const std::vector<Message> &r) { return r.size() == 2; }));

    // The host can speak first.
    Message push;
    push.opcode    = Message::e_REQUEST;
    push.sessionId = 0;
    push.requestId = 77;
    push.url       = "local://sorvel/x";
    // Goes out on the newest open connection, here the only one. Comparing whole messages below
    // checks that encoding and decoding lose nothing.
    ASSERT_EQ(0, host.send(push));
    ASSERT_EQ(0, client.read(&m));
    EXPECT_EQ(push, m);

    ASSERT_EQ(0, client.send(request(0, 4, "local://drop")));
    std::string frame;
    EXPECT_EQ(-1, client.readFrame(&frame)) << "dropped";
    EXPECT_TRUE(host.waitForClosed(1));
    // The connection is marked closed before it is counted as closed, so after the wait above this
    // result does not depend on timing.
    EXPECT_EQ(-1, host.send(push)) << "no connection left";
    ASSERT_EQ(1u, others.size());
    EXPECT_EQ(cancel, others[0]);
}

TEST_P(OstrelHost, BadFramesEndTheConnection)
{
    // One frame for each way to fail: a length of 8, below the minimum of 20; a length of
    // 536870912, above the limit, with no body at all; and a permitted length of 20 whose content
    // does not decode. The sizes are explicit because the strings contain zero bytes, and the
    // first literal is split because "\x08abcd" would be read as one long hex escape.
    const std::string frames[] = {std::string("\0\0\0\x08" "abcd", 8),
                                  std::string("\x20\0\0\0", 4),
                                  std::string("\0\0\0\x14\x09\x05\0\0", 8) + std::string(12, '\0')};
    for (const std::string &bad : frames) {
        // A new host for each frame keeps the expected count at exactly 1.
        Host   host(options(GetParam()));
        Client client(host.port(), GetParam(), ca());
        ASSERT_TRUE(client.connected());
        ASSERT_EQ(0, client.sendBytes(bad));
        EXPECT_TRUE(host.waitForClosed(1));
        // Needs no wait of its own: the bad frame is counted before the connection is counted as
        // closed.
        EXPECT_EQ(1, host.numBadFrames());
        EXPECT_TRUE(host.received().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, OstrelHost, testing::Values(false, true));

TEST(OstrelHostTls, AClientThatDoesNotTrustTheServerFailsTheHandshake)
{
    Host   host;
    // The client is given an authority that did not sign the server's certificate, so it is the
    // client that breaks off the handshake.
    Client client(host.port(), true, nirssl::TestCertificates::shared().untrustedCa().certificate);
    EXPECT_FALSE(client.connected());
    // A failed handshake counts as a closed connection too, which makes this a sufficient wait for
    // both counters below.
    ASSERT_TRUE(host.waitForClosed(1));
    EXPECT_EQ(1, host.numFailedHandshakes());
    EXPECT_EQ(0, host.numConnections());
}

TEST(OstrelHostTls, AHostOnAPortAlreadyTakenThrowsAndGivesBackWhatItOpened)
{
    Host          first;
    Host::Options options;
    // `first` is still listening on this port, so binding it again fails even with SO_REUSEADDR
    // set.
    options.port   = first.port();
    options.secure = true;
    const auto openDescriptors = [] {
        // The iterator's own descriptor is counted as well, but equally before and after, so it
        // cancels out.
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openDescriptors();
    // Each attempt opens two pipe ends and a socket before it fails. If they were kept, three
    // rounds would leave nine extra descriptors.
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(Host second(options), std::runtime_error);
    }
    // The TLS context is checked by the leak checker of the sanitizer runs.
    EXPECT_EQ(before, openDescriptors());
}

}  // close unnamed namespace
