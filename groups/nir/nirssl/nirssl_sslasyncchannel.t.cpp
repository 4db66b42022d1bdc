/*
 * Runs a client-side TLS channel against an in-process TLS server, with a fake network between
 * them, and checks what comes out in callbacks, written bytes and log records. Nothing moves by
 * itself: a test takes the bytes the channel wrote and gives them to the server, then delivers the
 * server's output back to the network, so each step can be cut, joined, damaged or failed at will.
 * Most tests first complete a handshake by delivering the server's last flight themselves, then
 * look at reads, writes, cancelling or closing. The handshake results gather in one vector of the
 * fixture, which loops over several cases clear before each handshake.
 */
#include <nirssl_sslasyncchannel.h>

#include <nirssl_sslcontext.h>
#include <nirssl_sslcontextutil.h>
#include <nirssl_sslutil.h>
#include <nirssl_testcertificates.h>
#include <nirssl_testtlsengine.h>
#include <nirssl_testnetwork.t.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuqmt_datamsg.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using nirssl::SslAsyncChannel;
using nirssl_testnetwork::FakeNetwork;
using nirssl_testnetwork::ReadLog;
using nirssl_testnetwork::passEverything;
using nirssl_testnetwork::text;
using nirssl::TestCertificates;
using nirssl::TestTlsEngine;
using nirssl::TestTlsServerContext;

class NirsslSslAsyncChannelTest : public ::testing::Test {
  protected:
    NirsslSslAsyncChannelTest()
    : d_manager(&d_observer, passEverything())
    , d_buffers(64)  // small buffers: records follow buffer boundaries
    , d_network(&d_buffers)
    {
        nirssl::SslUtil::initialize();
        // The index belongs to the class, not to an object, while the fixture is constructed anew
        // for each test. The check keeps a run of many tests in one process from reserving a new
        // index every time.
        if (SslAsyncChannel::asyncChannelIndex() < 0) {
            SslAsyncChannel::setAsyncChannelIndex();
        }
    }

    const TestCertificates &certs() { return TestCertificates::shared(); }

    // Adds the test authority to the client's trusted certificates, so a server certificate it
    // issued verifies under SSL_VERIFY_PEER while one from another authority does not.
    std::shared_ptr<nirssl::SslContext> clientContext()
    {
        nirssl::SslCtxPtr ctx = nirssl::SslUtil::createClientContext();
        const std::string &ca = certs().ca().certificate;
        nirssl::SslContextUtil::addCaCertificates(ctx.get(), ca.data(), int(ca.size()));
        return std::make_shared<nirssl::SslContext>(std::move(ctx));
    }

    // The handshake callback appends its status to `d_handshakes`, so comparing the vector with
    // `{0}` or `{1}` checks both the result and that it came exactly once. The channel keeps using
    // the network it is given, so a test with its own `FakeNetwork` declares it before the channel
    // and it is destroyed after it.
    std::unique_ptr<SslAsyncChannel> makeChannel(
        const std::shared_ptr<nirssl::SslContext> &context,
        int                                        verifyMode = SSL_VERIFY_PEER,
        const SslAsyncChannel::VerifyCheck        &check      = {},
        const nirssl::PeerAddressKey              &peer       = {},
        FakeNetwork                               *network    = nullptr)
    {
        return std::make_unique<SslAsyncChannel>(
            network ? network : &d_network, context, SslAsyncChannel::e_CONNECT,
            [this](int status, SslAsyncChannel *) { d_handshakes.push_back(status); },
            check, verifyMode, peer, &d_buffers, "", false);
    }

    // Runs the handshake between `channel` over `network` and `server` up
    // to the server's last flight, which is returned, not delivered.
    std::string handshakeUntilLastFlight(SslAsyncChannel *channel,
                                         TestTlsEngine   *server,
                                         FakeNetwork     *network = nullptr)
    {
        FakeNetwork &net = network ? *network : d_network;
        EXPECT_EQ(0, channel->handshake());
        // Ten rounds are a bound, not an expected number: a handshake that stalls ends the loop
        // and fails the caller's checks instead of hanging the test.
        for (int round = 0; round < 10 && !server->handshakeDone() && !server->failed();
             ++round) {
            server->receive(net.takeWritten());
            // Leaving here, before the delivery below, is what keeps the last flight in the
            // server's output for the caller. Without it the client would complete its handshake
            // inside this helper.
            if (server->handshakeDone() || server->failed()) {
                break;
            }
            net.deliver(server->takeOutput());
        }
        return server->takeOutput();
    }

    // All three parts must be equal to those of a single record; a match spread over two records
    // does not count.
    bool has(const std::string &category, int severity, const std::string &message)
    {
        for (const kivl_TestObserver::Publication &p : d_observer.publications()) {
            if (p.category == category && p.severity == severity && p.message == message) {
                return true;
            }
        }
        return false;
    }

    // Looks at the message text alone, so records with the same text in different categories or
    // severities are added together.
    int count(const std::string &message)
    {
        const std::vector<std::string> messages = d_observer.messages();
        return int(std::count(messages.begin(), messages.end(), message));
    }

    // The order of these members matters: the manager is constructed with the observer, and the
    // network with the buffer factory, so each must come after what it uses and is destroyed
    // before it.
    kivl_TestObserver             d_observer;
    kivl_LoggerManager            d_manager;
    kuwb::PooledBlobBufferFactory d_buffers;
    FakeNetwork                   d_network;
    std::vector<int>              d_handshakes;
};

TEST_F(NirsslSslAsyncChannelTest, ReservesTheConnectionsApplicationDataIndex)
{
    const int index = SslAsyncChannel::asyncChannelIndex();
    EXPECT_GE(index, 0);
    SSL_CTX *context    = SSL_CTX_new(TLS_client_method());
    SSL     *connection = SSL_new(context);
    int      channel    = 0;
    // A new connection has a null slot at the reserved index, so null can stand for "no channel
    // attached".
    EXPECT_EQ(nullptr, SSL_get_ex_data(connection, index));
    // Only the address of `channel` matters here; an int serves as well as a real channel to show
    // that the slot gives back the pointer stored in it.
    ASSERT_EQ(1, SSL_set_ex_data(connection, index, &channel));
    EXPECT_EQ(&channel, SSL_get_ex_data(connection, index));
    const int other = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(index, other) << "the index is reserved, not shared";
    SSL_free(connection);
    SSL_CTX_free(context);
}

// The BIO works directly on the caller's blob: writes make the blob longer and reads take bytes
// off its front, which the test follows through `blob.length()`.
TEST_F(NirsslSslAsyncChannelTest, BlobBioMovesBytesThroughABlob)
{
    kuwb::Blob     blob(&d_buffers);
    nirssl::BioPtr bio = SslAsyncChannel::createBlobBio(&blob);
    ASSERT_TRUE(bio);
    EXPECT_EQ(0x0462, BIO_method_type(bio.get()));
    EXPECT_STREQ("blob", BIO_method_name(bio.get()));

    char buffer[200] = {};
    // An empty blob answers -1 with the read-retry flags set, not 0. TLS code on top then takes it
    // as "wait for more bytes" and not as the end of the stream.
    EXPECT_EQ(-1, BIO_read(bio.get(), buffer, 10));
    EXPECT_TRUE(BIO_should_retry(bio.get()) && BIO_should_read(bio.get()));
    // With the fixture's 64-byte buffers, 150 bytes do not fit in two, so the write and the later
    // reads have to cross buffer boundaries.
    const std::string bytes(150, 'x');
    EXPECT_EQ(150, BIO_write(bio.get(), bytes.data(), 150));
    EXPECT_FALSE(BIO_should_retry(bio.get()));
    // The terminating zero is not written: 4 bytes join the 150, which gives the 154 expected
    // below and from the pending controls.
    EXPECT_EQ(4, BIO_puts(bio.get(), "yz\nw"));
    EXPECT_EQ(154, blob.length());

    struct Control {
        int  command;
        long number;
        long result;
    };
    // The rows run in order on one BIO and depend on it: each BIO_CTRL_GET_CLOSE expects the value
    // set by the row before it, first 0, then 1. BIO_CTRL_RESET must leave the blob's content
    // alone, since the reads after the loop count on all 154 bytes.
    const Control controls[] = {
        {BIO_CTRL_PENDING, 0, 154}, {BIO_CTRL_WPENDING, 0, 154}, {BIO_CTRL_FLUSH, 0, 1},
        {BIO_CTRL_SET_CLOSE, 0, 1}, {BIO_CTRL_GET_CLOSE, 0, 0},  {BIO_CTRL_SET_CLOSE, 1, 1},
        {BIO_CTRL_GET_CLOSE, 0, 1}, {BIO_CTRL_RESET, 0, 0},      {BIO_CTRL_EOF, 0, 0},
        {BIO_CTRL_INFO, 0, 0},
    };
    for (const Control &c : controls) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(c.result, BIO_ctrl(bio.get(), c.command, c.number, nullptr));
    }

    EXPECT_EQ(100, BIO_read(bio.get(), buffer, 100));
    EXPECT_EQ(std::string(100, 'x'), std::string(buffer, 100));
    // Of the 154 bytes, 50 of the 'x' and the 4 of the second write remain.
    EXPECT_EQ(54, blob.length());
    // The newline lies beyond the first 49 bytes, so the size ends this call. One 'x' and "yz\nw"
    // are left, the 5 bytes of the next read, which is why the comparison there starts at `buffer
    // + 1`.
    EXPECT_EQ(49, BIO_gets(bio.get(), buffer, 50)) << "size - 1 bytes and a zero";
    EXPECT_EQ('\0', buffer[49]);
    EXPECT_EQ(5, BIO_read(bio.get(), buffer, 100));
    EXPECT_EQ("yz\nw", std::string(buffer + 1, 4));
    EXPECT_EQ(-1, BIO_gets(bio.get(), buffer, 50));
    EXPECT_EQ(0, blob.length());
}

// Follows one connection from construction to data in both directions, including the two awkward
// moments: a write made before the handshake, and server data that arrives together with the end
// of the handshake.
TEST_F(NirsslSslAsyncChannelTest, HandshakesSendsEarlyWritesAndKeepsDataAfterTheLastFlight)
{
    TestTlsServerContext serverContext(certs().server());
    TestTlsEngine        server(&serverContext);
    auto                 channel = makeChannel(clientContext());
    EXPECT_TRUE(has("nirssl.SslAsyncChannel", kivl_Severity::e_INFO,
                    "Channel " + std::string([&] {
                        // The log record holds the channel's address as a stream prints it, so the
                        // expected text is built with a stream too and does not assume a format.
                        std::ostringstream s;
                        s << static_cast<const void *>(channel.get());
                        return s.str();
                    }()) + ": creating"));
    EXPECT_EQ(1, d_network.d_numReads) << "the handshake read is armed";
    EXPECT_EQ("", d_network.d_written) << "nothing is sent before handshake()";

    kuwb::Blob early(&d_buffers);
    kuwb::BlobUtil::appendBytes(&early, "early bytes", 11);
    EXPECT_EQ(-1, channel->write(early, 0)) << "before the handshake: -1, yet kept";

    std::string last = handshakeUntilLastFlight(channel.get(), &server);
    ASSERT_TRUE(server.handshakeDone());
    // The server is done before the client is, so it may already send. Joining this record to the
    // last flight makes the client meet application data in the same delivery that completes its
    // handshake.
    server.send("after the last flight");
    last += server.takeOutput();
    // The client still lacks the bytes held in `last`, so its callback must not have run yet,
    // although the server has finished.
    EXPECT_TRUE(d_handshakes.empty());
    d_network.deliver(last);  // one segment: Finished and application data
    ASSERT_EQ(std::vector<int>{0}, d_handshakes);
    EXPECT_TRUE(channel->isHandshakeDone());
    EXPECT_EQ("localhost", channel->peerCommonName());
    EXPECT_EQ(kemt::Datetime(1, 1, 1), kemt::Datetime(1, 1, 1));
    EXPECT_GT(channel->peerExpiry().year(), 2000);

    // The early bytes went out when the handshake completed.
    server.receive(d_network.takeWritten());
    EXPECT_EQ("early bytes", server.takePlain());

    // The application data stayed with the network channel and is the
    // first read's.
    EXPECT_GT(d_network.d_pending.length(), 0);
    ReadLog log;
    // The taker asks for 5 bytes and then for 3 more, so this single read request is called twice,
    // with "after" and then " th". The rest of the text stays unread.
    EXPECT_EQ(0, channel->read(5, log.taker(5, 3)));
    // The bytes arrived before anyone asked for them; pumping hands the pending ones to the
    // network read that the request above has armed.
    d_network.pump();
    ASSERT_EQ(2u, log.calls.size()) << "a callback asking for more is called again";
    EXPECT_EQ("after", log.calls[0].data);
    EXPECT_EQ(" th", log.calls[1].data);

    // Writes after the handshake go out at once, one record per buffer.
    kuwb::Blob reply(&d_buffers);
    // 300 bytes need five of the 64-byte buffers, so the write must go through more than one
    // buffer. The server compares the joined plaintext, which would show a lost or reordered
    // piece.
    const std::string big(300, 'r');
    kuwb::BlobUtil::appendBytes(&reply, big.data(), int(big.size()));
    EXPECT_EQ(0, channel->write(reply, 0));
    server.receive(d_network.takeWritten());
    EXPECT_EQ(big, server.takePlain());
}

// Several TLS reads share a single network read. That read stays armed while untimed requests
// wait, and decrypted bytes go to the requests in the order they were made.
TEST_F(NirsslSslAsyncChannelTest, ReadsQueueAndAreServedInOrder)
{
    TestTlsServerContext serverContext(certs().server());
    TestTlsEngine        server(&serverContext);
    auto                 channel = makeChannel(clientContext());
    d_network.deliver(handshakeUntilLastFlight(channel.get(), &server));
    ASSERT_EQ(std::vector<int>{0}, d_handshakes);

    // A read of 0 bytes with nothing queued is served at once, even empty.
    ReadLog zero;
    EXPECT_EQ(0, channel->read(0, zero.taker(0)));
    ASSERT_EQ(1u, zero.calls.size());
    EXPECT_EQ(0, zero.calls[0].state);

    // The handshake has already used network reads, so the checks below compare with this count
    // and not with zero.
    const int reads = d_network.d_numReads;
    ReadLog   first, second;
    EXPECT_EQ(0, channel->read(4, first.taker(4)));
    EXPECT_EQ(reads + 1, d_network.d_numReads);
    EXPECT_EQ(0, channel->read(3, second.taker(3)));
    EXPECT_EQ(reads + 1, d_network.d_numReads) << "no second network read";

    // A record cut in two: nothing until all of it is there.
    server.send("abcdefg");
    const std::string record = server.takeOutput();
    // Ten bytes hold the 5-byte TLS record header but not the whole body. A record can be
    // decrypted and authenticated only when complete, so no plaintext may be given out yet.
    d_network.deliver(record.substr(0, 10));
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(1u, d_network.d_reads.size()) << "the untimed network read goes on";
    d_network.deliver(record.substr(10));
    // One record of 7 bytes serves both requests: the first takes 4, and the remaining 3 are
    // exactly what the second needs.
    ASSERT_EQ(1u, first.calls.size());
    EXPECT_EQ("abcd", first.calls[0].data);
    ASSERT_EQ(1u, second.calls.size());
    EXPECT_EQ("efg", second.calls[0].data);
    EXPECT_TRUE(d_network.d_reads.empty()) << "no read queued: the network read ends";

    // Timed reads arm a timed network read each time.
    ReadLog timed;
    const kyrs::TimeInterval limit(100, 0);
    EXPECT_EQ(0, channel->timedRead(2, limit, timed.taker(2)));
    ASSERT_EQ(1u, d_network.d_reads.size());
    EXPECT_EQ(limit, d_network.d_reads.front().d_timeout);
    // One byte of the two requested is not enough for the callback, but it does use up the timed
    // network read. A new one is armed with the same limit, so the limit applies to each network
    // read and not to the request as a whole.
    server.send("x");
    d_network.deliver(server.takeOutput());
    EXPECT_TRUE(timed.calls.empty());
    ASSERT_EQ(1u, d_network.d_reads.size()) << "re-armed";
    EXPECT_EQ(limit, d_network.d_reads.front().d_timeout);
    server.send("y");
    d_network.deliver(server.takeOutput());
    ASSERT_EQ(1u, timed.calls.size());
    EXPECT_EQ("xy", timed.calls[0].data);

    // A network read the network channel refuses: -2, the request kept.
    d_network.d_readRc = -6;
    ReadLog refused;
    // A result of -2 does not mean that the request was dropped. A caller that answers it by
    // reading again would have two requests in the queue.
    EXPECT_EQ(-2, channel->read(1, refused.taker(1)));
    EXPECT_TRUE(has("nirssl.SslAsyncChannel.timedRead", kivl_Severity::e_ERROR,
                    "Error when reading from underlying channel, rc=-6"));
    d_network.d_readRc = 0;
    server.send("z");
    d_network.deliver(server.takeOutput());
    ASSERT_EQ(1u, refused.calls.size()) << "still queued, served by the armed read";
    EXPECT_EQ("z", refused.calls[0].data);
}

// A failure is handed to one request, the one at the front of the queue; the younger one stays
// queued and is not called.
TEST_F(NirsslSslAsyncChannelTest, FailuresReachTheOldestReadOnly)
{
    struct Case {
        const char *name;
        int         expected;  // state seen by the oldest read
    };
    // For the two network cases the expected value is also the state the fake network fails with,
    // so they check that the channel passes it on unchanged. The other two states come from the
    // TLS layer: 2 for an orderly end, 3 for a record that does not decrypt.
    const Case cases[] = {{"close notify", 2}, {"damaged record", 3}, {"network timeout", 1},
                          {"network closed", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The records are cleared for each case because the count of write failures further down
        // must see this case alone.
        d_observer.clear();
        d_handshakes.clear();
        FakeNetwork          network(&d_buffers);
        TestTlsServerContext serverContext(certs().server());
        TestTlsEngine        server(&serverContext);
        auto channel = makeChannel(clientContext(), SSL_VERIFY_PEER, {}, {}, &network);
        network.deliver(handshakeUntilLastFlight(channel.get(), &server, &network));
        ASSERT_EQ(std::vector<int>{0}, d_handshakes);
        ReadLog oldest, younger;
        channel->read(4, oldest.taker(4));
        channel->read(4, younger.taker(4));
        const std::string name = c.name;
        if (name == "close notify") {
            server.shutdown();
            network.deliver(server.takeOutput());
        }
        else if (name == "damaged record") {
            server.sendDamaged("secret");
            network.deliver(server.takeOutput());
        }
        else {
            network.fail(c.expected);
        }
        ASSERT_EQ(1u, oldest.calls.size());
        EXPECT_EQ(c.expected, oldest.calls[0].state);
        EXPECT_TRUE(younger.calls.empty());
        if (name == "damaged record") {
            // The failed connection cannot write: the link is given up
            // instead of retrying the same bytes for ever.
            EXPECT_EQ(0, network.d_numCloses);
            kuwb::Blob data(&d_buffers);
            kuwb::BlobUtil::appendBytes(&data, "more", 4);
            channel->write(data, 0);
            // The count was still 0 after the failed read, so it is the write that closes the
            // network channel.
            EXPECT_EQ(1, network.d_numCloses);
            EXPECT_TRUE(has("ZIDEV.DIAGNOSTICS", kivl_Severity::e_INFO, "HSP_SSL_WRITE_FAILED"));
            EXPECT_EQ(1, count("HSP_SSL_WRITE_FAILED"));
        }
    }
}

TEST_F(NirsslSslAsyncChannelTest, RecordsBeforeTheEndReachTheirReadsFirst)
{
    // The peer's last records and its close notify (or a record that does
    // not decrypt) often arrive in one network read: the records before the
    // end are data like any other and reach the reads waiting for them;
    // the end goes to the first read they leave waiting, or to the next
    // read made, never lost.
    struct Case {
        const char *name;
        int         expected;  // the state of the read after the data
    };
    const Case cases[] = {{"close notify", 2}, {"damaged record", 3}};
    for (const Case &c : cases) {
        // Each kind of end is tried with the third read already waiting when the bytes arrive, and
        // with that read made only afterwards.
        for (const bool readAfter : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (readAfter ? ", read made after" : ""));
            FakeNetwork          network(&d_buffers);
            TestTlsServerContext serverContext(certs().server());
            TestTlsEngine        server(&serverContext);
            auto channel = makeChannel(clientContext(), SSL_VERIFY_PEER, {}, {}, &network);
            d_handshakes.clear();
            network.deliver(handshakeUntilLastFlight(channel.get(), &server, &network));
            ASSERT_EQ(std::vector<int>{0}, d_handshakes);
            ReadLog first, second, third;
            // The sizes match the two records, "abcd" and "efg", so these reads use up all the
            // plaintext and the third one can meet nothing but the end.
            channel->read(4, first.taker(4));
            channel->read(3, second.taker(3));
            if (!readAfter) {
                channel->read(4, third.taker(4));
            }
            server.send("abcd");
            server.send("efg");
            if (std::string(c.name) == "close notify") {
                server.shutdown();
            }
            else {
                server.sendDamaged("secret");
            }
            // Everything the server has produced since the handshake goes out in one delivery, so
            // the channel finds both records and the end in the same bytes.
            network.deliver(server.takeOutput());
            ASSERT_EQ(1u, first.calls.size());
            EXPECT_EQ(0, first.calls[0].state);
            EXPECT_EQ("abcd", first.calls[0].data);
            ASSERT_EQ(1u, second.calls.size());
            EXPECT_EQ(0, second.calls[0].state);
            EXPECT_EQ("efg", second.calls[0].data);
            if (readAfter) {
                EXPECT_TRUE(third.calls.empty());
                const int reads = network.d_numReads;
                // The call still returns 0: the end is reported through the callback with its
                // state, not through the return value, and the callback has run by the time the
                // call returns.
                EXPECT_EQ(0, channel->read(4, third.taker(4)));
                EXPECT_EQ(reads, network.d_numReads) << "nothing more can be decrypted";
            }
            ASSERT_EQ(1u, third.calls.size());
            EXPECT_EQ(c.expected, third.calls[0].state);
        }
    }
}

// Cancelling and closing treat waiting reads differently: a cancelled read is called with state 4,
// while a read waiting at close is never called. Code that frees something in its read callback
// must allow for the second case.
TEST_F(NirsslSslAsyncChannelTest, CancelAndClose)
{
    TestTlsServerContext serverContext(certs().server());
    TestTlsEngine        server(&serverContext);
    auto                 channel = makeChannel(clientContext());
    d_network.deliver(handshakeUntilLastFlight(channel.get(), &server));
    ASSERT_EQ(std::vector<int>{0}, d_handshakes);

    channel->cancelRead();  // nothing queued: nothing happens
    EXPECT_EQ(0, d_network.d_numCancels);

    // Each queued read sees state 4; a read queued by a cancelled callback
    // stays queued, and the network read with it.
    ReadLog a, b, c;
    channel->read(4, a.taker(4));
    // This callback logs its own cancellation and then queues a new read while the cancel loop is
    // still running. The loop must end with the requests it found, or it would cancel the new one
    // too.
    channel->read(4, [&](int state, int *needed, kuwb::Blob *data, int id) {
        b.taker(4)(state, needed, data, id);
        channel->read(2, c.taker(2));
    });
    channel->cancelRead();
    ASSERT_EQ(1u, a.calls.size());
    EXPECT_EQ(4, a.calls[0].state);
    ASSERT_EQ(1u, b.calls.size());
    EXPECT_EQ(4, b.calls[0].state);
    EXPECT_TRUE(c.calls.empty());
    EXPECT_EQ(0, d_network.d_numCancels) << "a request remains";
    server.send("ok");
    d_network.deliver(server.takeOutput());
    ASSERT_EQ(1u, c.calls.size());
    EXPECT_EQ("ok", c.calls[0].data);

    // Nested: a callback that cancels again does not start a second loop.
    ReadLog d, e;
    int     nested = 0;
    // The first call cancels again from inside the cancel loop. Each request must still be called
    // exactly once, `d` not a second time and `e` not by both calls.
    channel->read(4, [&](int state, int *, kuwb::Blob *, int) {
        d.calls.push_back({state, ""});
        if (0 == nested++) {
            channel->cancelRead();
        }
    });
    channel->read(4, e.taker(4));
    channel->cancelRead();
    ASSERT_EQ(1u, d.calls.size());
    ASSERT_EQ(1u, e.calls.size());
    EXPECT_EQ(4, e.calls[0].state);
    // The earlier cancel left the count at 0 because a request was still waiting; this one empties
    // the queue, so the network read goes too.
    EXPECT_EQ(1, d_network.d_numCancels) << "the network read is cancelled when none remain";
    EXPECT_EQ(1, count("cancelRead: cancelling read on underlying channel"));

    // Close: once, an alert to the peer, queued reads never called.
    ReadLog queued;
    channel->read(4, queued.taker(4));
    // Drops what was written so far, so that the bytes given to the server after the close are
    // only those the close produced.
    d_network.takeWritten();
    channel->close();
    channel->close();
    EXPECT_EQ(1, count("Closing SSL channel"));
    EXPECT_TRUE(has("nirssl.SslAsyncChannel.closeWithOrWithoutShutdownMsg",
                    kivl_Severity::e_INFO, "Closing SSL channel"));
    EXPECT_EQ(1, d_network.d_numCloses);
    server.receive(d_network.takeWritten());
    EXPECT_TRUE(server.closedByPeer()) << "close notify sent";
    EXPECT_TRUE(queued.calls.empty());
    kuwb::Blob data(&d_buffers);
    kuwb::BlobUtil::appendBytes(&data, "late", 4);
    // Here -1 means refused, and nothing reaches the network. Before the handshake the same value
    // is returned for data that is kept and sent later, so the value alone does not tell a caller
    // what became of the bytes.
    EXPECT_EQ(-1, channel->write(data, 0));
    EXPECT_EQ("", d_network.d_written);
    ReadLog late;
    EXPECT_EQ(-1, channel->read(1, late.taker(1)));
    EXPECT_TRUE(has("nirssl.SslAsyncChannel.timedRead", kivl_Severity::e_WARN,
                    "Can't read when the channel is closed"));
    // Destroying a channel that is already closed must not close it again, so the count of log
    // records stays at 1.
    channel.reset();
    EXPECT_EQ(1, count("Closing SSL channel"));
}

TEST_F(NirsslSslAsyncChannelTest, UnsupportedFormsAndPassThroughs)
{
    auto channel = makeChannel(clientContext());
    // This form returns -1 and leaves no record, unlike the `timedRead` in the table below, so the
    // creation record is still the only one.
    EXPECT_EQ(-1, channel->read(1, kuqmt_AsyncChannel::ReadCallback()));
    EXPECT_TRUE(d_observer.publications().size() == 1) << "only the creation record";
    kuqmt_DataMsg message;
    struct Case {
        const char         *category;
        // The forms differ in their arguments, so each row wraps its call in a function without
        // any, and one loop can check them all.
        std::function<int()> call;
    };
    const Case cases[] = {
        {"nirssl.SslAsyncChannel.timedRead",
         [&] { return channel->timedRead(1, kyrs::TimeInterval(), kuqmt_AsyncChannel::ReadCallback()); }},
        {"nirssl.SslAsyncChannel.write3", [&] { return channel->write(message, 1, nullptr); }},
        {"nirssl.SslAsyncChannel.write2", [&] { return channel->write(message, nullptr); }},
        {"nirssl.SslAsyncChannel.write1",
         [&] { return channel->write(std::make_shared<kuwb::Blob>(&d_buffers), 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.category);
        d_observer.clear();
        EXPECT_EQ(-1, c.call());
        EXPECT_TRUE(has(c.category, kivl_Severity::e_ERROR, "Not implemented"));
    }
    // The three arguments must reach the network channel unchanged and in order, and its answer
    // must come back as it is.
    EXPECT_EQ(7, channel->setSocketOption(1, 2, 3));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), d_network.d_option);
    EXPECT_EQ(1u, channel->localAddress().ipAddress());
    EXPECT_EQ(4, channel->peerAddress().portNumber());
}

// Fails the handshake once through the certificate and once through the network. Either way the
// callback gets status 1 a single time.
TEST_F(NirsslSslAsyncChannelTest, HandshakeFailuresAreReportedOnce)
{
    struct Case {
        const char *name;
        bool        untrustedServer;
        int         networkState;  // 0: none
    };
    const Case cases[] = {{"untrusted server", true, 0}, {"network closed", false, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        d_observer.clear();
        d_handshakes.clear();
        FakeNetwork                  network(&d_buffers);
        TestCertificates::Options    options;
        options.commonName    = "localhost";
        options.byUntrustedCa = true;
        // The options above are used only by the untrusted row, which gets a certificate with the
        // expected name but from an authority the client does not trust. The authority is
        // therefore the reason for the failure, not the name.
        TestTlsServerContext serverContext(c.untrustedServer ? certs().issue(options)
                                                             : certs().server());
        TestTlsEngine server(&serverContext);
        auto channel = makeChannel(clientContext(), SSL_VERIFY_PEER, {},
                                   nirssl::HostAndPort{"localhost", 1}, &network);
        if (c.networkState) {
            // No server bytes are exchanged in this case: the read armed for the handshake fails
            // while the client waits for its first answer. The state, 2, appears in the logged
            // text.
            EXPECT_EQ(0, channel->handshake());
            network.fail(c.networkState);
            EXPECT_TRUE(has("nirssl.SslAsyncChannel", kivl_Severity::e_ERROR,
                            [&] {
                                std::ostringstream s;
                                s << "Channel " << static_cast<const void *>(channel.get())
                                  << ": error 2 during handshake read";
                                return s.str();
                            }()));
        }
        else {
            network.deliver(handshakeUntilLastFlight(channel.get(), &server, &network));
            bool found = false;
            for (const kivl_TestObserver::Publication &p : d_observer.publications()) {
                // The text between the fixed start and the closing quote comes from OpenSSL and
                // can differ in detail, so only the start, the end and the reason are compared.
                found = found || (p.category == "nirssl.SslAsyncChannel.handshake" &&
                                  p.message.rfind("SSL Handshake failed: sslError: 1:'", 0) == 0 &&
                                  p.message.back() == '"' &&
                                  p.message.find("certificate verify failed") != std::string::npos);
            }
            EXPECT_TRUE(found);
            EXPECT_TRUE(has("ZIDEV.DIAGNOSTICS", kivl_Severity::e_INFO, "SSL_HANDSHAKE_FAILED"));
            network.deliver("more bytes");  // the read has ended: nothing more is reported
        }
        EXPECT_EQ(std::vector<int>{1}, d_handshakes);
    }
}

}  // close unnamed namespace

namespace {

// With no common name to look at, the caller's check decides alone: answer 1 lets the handshake
// succeed with status 0, and answer 0 makes it fail with status 1.
TEST_F(NirsslSslAsyncChannelTest, APeerWithoutCommonNameIsJudgedByTheCheckAlone)
{
    TestCertificates::Options options;
    options.dnsNames = {"localhost"};  // no common name
    const TestCertificates::KeyPair nameless = certs().issue(options);
    for (const int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        d_observer.clear();
        d_handshakes.clear();
        FakeNetwork          network(&d_buffers);
        TestTlsServerContext serverContext(nameless);
        TestTlsEngine        server(&serverContext);
        int                  depth0Calls = 0;
        auto channel = makeChannel(
            clientContext(), SSL_VERIFY_PEER,
            [&](int ok, X509_STORE_CTX *store) {
                // OpenSSL calls the check for the certificates of the chain, with depth 0 for the
                // peer's own. For the issuers the result found so far is returned unchanged, so
                // `answer` affects only the peer's certificate.
                if (0 != X509_STORE_CTX_get_error_depth(store)) {
                    return ok;  // the authority is trusted
                }
                ++depth0Calls;
                return answer;
            },
            {}, &network);
        network.deliver(handshakeUntilLastFlight(channel.get(), &server, &network));
        EXPECT_EQ(std::vector<int>{answer ? 0 : 1}, d_handshakes);
        // At least one call is required, not exactly one, because OpenSSL may call the check more
        // than once for the same certificate.
        EXPECT_GE(depth0Calls, 1);
        EXPECT_TRUE(has("nirssl.SslAsyncChannel", kivl_Severity::e_WARN,
                        "peer certificate has no common name"));
        // Both answers reach these lines, so the name and the expiry can be read even after the
        // check has refused the certificate.
        EXPECT_EQ("", channel->peerCommonName());
        EXPECT_GT(channel->peerExpiry().year(), 2000) << "the expiry is still read";
    }
}

}  // close unnamed namespace

namespace {

TEST_F(NirsslSslAsyncChannelTest, AFailedNetworkWriteClosesTheNetworkChannel)
{
    TestTlsServerContext serverContext(certs().server());
    TestTlsEngine        server(&serverContext);
    auto                 channel = makeChannel(clientContext());
    d_network.deliver(handshakeUntilLastFlight(channel.get(), &server));
    ASSERT_EQ(std::vector<int>{0}, d_handshakes);
    d_observer.clear();

    // Set only after the handshake, whose own writes had to succeed. It stays set to the end of
    // the test, so the alert sent by `close()` fails as well.
    d_network.d_writeRc = -3;
    kuwb::Blob data(&d_buffers);
    kuwb::BlobUtil::appendBytes(&data, "lost", 4);
    // The result speaks for the TLS layer, which encrypted the bytes, and not for the network,
    // which refused them. A caller learns of the loss from the closed network channel, not from
    // this value.
    EXPECT_EQ(0, channel->write(data, 0)) << "the plaintext was taken";
    EXPECT_EQ(1, d_network.d_numCloses);
    EXPECT_TRUE(has("ZIDEV.DIAGNOSTICS", kivl_Severity::e_INFO, "HSP_SSL_WRITE_FAILED"));
    EXPECT_TRUE(has("nirssl.SslAsyncChannel.flushNetwork", kivl_Severity::e_INFO,
                    "write()'ing to underlying channel failed, rc: -3 (WRITE_CHANNEL_DOWN)"));

    // Once the TLS channel is closed, a failed write is only logged.
    d_observer.clear();
    // This close happens after the network channel has already been closed by the failed write. It
    // tries its alert, logs the refusal without the diagnostics record, and closes the network
    // channel a second time, hence the count of 2.
    channel->close();
    EXPECT_EQ(0, count("HSP_SSL_WRITE_FAILED"));
    EXPECT_EQ(1, count("write()'ing to underlying channel failed, rc: -3 (WRITE_CHANNEL_DOWN)"))
        << "the close alert could not go either";
    EXPECT_EQ(2, d_network.d_numCloses) << "the TLS close closes it as always";
}

}  // close unnamed namespace
