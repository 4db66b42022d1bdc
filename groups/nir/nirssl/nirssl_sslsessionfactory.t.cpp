/*
 * Drives the TLS session factory from both ends of a connection, first in memory and then over
 * real loopback sockets. In the in-memory tests `connect` carries bytes by hand between a
 * `FakeNetwork` and a `TestTlsEngine` on the calling thread, so the result is known when it
 * returns. The wrapped factories make plain sessions and count releases, which shows what the TLS
 * layer passes on and when. The fixture's client context is shared by the factories of one test,
 * so a session cached by one connection can be offered by the next. The loopback test puts a
 * session pool and its threads around the same factory, so it guards shared data with mutexes or
 * atomics and polls with `eventually`.
 */
#include <nirssl_sslsessionfactory.h>

#include <nirssl_sslcontext.h>
#include <nirssl_sslcontextutil.h>
#include <nirssl_sslutil.h>
#include <nirssl_testcertificates.h>
#include <nirssl_testnetwork.t.h>
#include <nirssl_testtlsengine.h>
#include <nirssl_testtlspeer.h>

#include <kivl_loggermanager.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_session.h>
#include <kuqmt_sessionpool.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_violationrecorder.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace {

using nirssl::SslAsyncChannel;
using nirssl::SslSessionFactory;
using nirssl::TestCertificates;
using nirssl::TestTlsEngine;
using nirssl::TestTlsPeer;
using nirssl::TestTlsServerContext;
using nirssl_testnetwork::FakeNetwork;
using nirssl_testnetwork::passEverything;

// Remembers the channel it was made over, so that a test can tell the TLS channel from the network
// channel. The pointer is borrowed: deleting the session leaves the channel alone.
class TestSession : public kuqmt_Session {
  public:
    explicit TestSession(kuqmt_AsyncChannel *channel) : d_channel_p(channel) {}
    int start() override { return 0; }
    int stop() override { return 0; }
    kuqmt_AsyncChannel *channel() const override { return d_channel_p; }

  private:
    kuqmt_AsyncChannel *d_channel_p;
};

// Makes a session over whatever channel it is given, or fails with
// `d_result`.
class WrappedFactory : public kuqmt_SessionFactory {
  public:
    // Answers before it returns, so the caller's callback runs inside the call that ended the
    // handshake. The channel is recorded before the outcome is chosen, and so a failing allocation
    // is recorded as well.
    void allocate(kuqmt_AsyncChannel *channel, const Callback &callback) override
    {
        d_channels.push_back(channel);
        if (0 != d_result) {
            callback(d_result, nullptr);
            return;
        }
        // Ownership passes out through the callback and comes back in `deallocate`, which deletes
        // the session. A test that gets a session must therefore release it through the factory.
        callback(0, new TestSession(channel));
    }
    void deallocate(kuqmt_Session *session) override
    {
        // Counts the calls that get through to the wrapped factory, which is how a second release
        // or the release of a foreign session would show up.
        ++d_released;
        delete session;
    }

    // Any value but 0 is handed to the callback unchanged with a null session; -7 here must reach
    // the caller as -7, not as a general -1.
    int                               d_result   = 0;
    int                               d_released = 0;
    std::vector<kuqmt_AsyncChannel *> d_channels;
};

// The big-endian RSA modulus of the certificate in `pem`.
std::string modulusOf(const std::string &pem)
{
    // The memory BIO reads straight from `pem` without a copy, so the string has to stay alive
    // until the BIO is freed.
    BIO      *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509     *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    // Starting from null makes `EVP_PKEY_get_bn_param` allocate the number, which is why it is
    // freed below. The key from `X509_get0_pubkey` still belongs to the certificate and must not
    // be freed.
    BIGNUM   *n = nullptr;
    EVP_PKEY_get_bn_param(X509_get0_pubkey(certificate), OSSL_PKEY_PARAM_RSA_N, &n);
    // `BN_num_bytes` counts without leading zero bytes, so a 2048-bit modulus gives exactly 256
    // bytes. The pinned key is compared in this form, and an extra sign byte as in DER would make
    // it differ.
    std::string bytes(BN_num_bytes(n), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char *>(&bytes[0]));
    BN_free(n);
    X509_free(certificate);
    BIO_free(bio);
    return bytes;
}

// What the callback of `allocate` was told. `calls` is kept apart from `status` because a second
// call with the same status would otherwise go unnoticed.
struct Result {
    int            status  = 99;  // 99: not called
    kuqmt_Session *session = nullptr;
    int            calls   = 0;
};

// Holds one client context, one wrapped factory and one log observer for each test. Tests that
// loop over cases reuse them, so they clear the records, or set the wrapped result, at the top of
// each turn.
class NirsslSslSessionFactoryTest : public ::testing::Test {
  protected:
    NirsslSslSessionFactoryTest()
    : d_manager(&d_observer, passEverything())
    , d_buffers(1024)
    , d_wrapped(std::make_shared<WrappedFactory>())
    {
        nirssl::SslUtil::initialize();
        // The index belongs to the whole process while the fixture is built anew for each test; a
        // negative value means it has not been set, so it is set once only.
        if (SslAsyncChannel::asyncChannelIndex() < 0) {
            SslAsyncChannel::setAsyncChannelIndex();
        }
        // Only the shared test CA goes into the trusted store. That is what makes a certificate
        // issued with `byUntrustedCa` fail the chain check while `certs().server()` passes.
        nirssl::SslCtxPtr ctx = nirssl::SslUtil::createClientContext();
        const std::string &ca = certs().ca().certificate;
        nirssl::SslContextUtil::addCaCertificates(ctx.get(), ca.data(), int(ca.size()));
        d_context = std::make_shared<nirssl::SslContext>(std::move(ctx));
    }

    static const TestCertificates &certs() { return TestCertificates::shared(); }

    // The defaults give the strictest plain setup: mode 0 with no pin, no server name, no client
    // certificate and no peer key, so the trusted store alone decides.
    struct Settings {
        std::string            certificate;
        std::string            key;
        std::string            pinned;
        int                    mode = 0;
        std::string            serverName;
        nirssl::PeerAddressKey peer;
    };

    // The observer writes into the fixture's `d_observed`, so the factory must not outlive the
    // fixture. The wrapped factory and the context are shared with other factories made in the
    // same test.
    std::unique_ptr<SslSessionFactory> makeFactory(const Settings &s)
    {
        return std::make_unique<SslSessionFactory>(
            s.certificate, s.key, s.pinned, d_wrapped,
            [this](int status) { d_observed.push_back(status); }, d_context, s.peer, &d_buffers,
            s.mode, s.serverName);
    }

    // Starts a session on `network` and runs the handshake with `server`
    // until neither side has anything more to say.
    Result connect(SslSessionFactory *factory, FakeNetwork *network, TestTlsEngine *server)
    {
        Result result;
        // The callback keeps a reference to the local `result`, so the handshake has to end inside
        // the loop below, before this function returns.
        factory->allocate(network, [&result](int status, kuqmt_Session *session) {
            result.status  = status;
            result.session = session;
            ++result.calls;
        });
        // Each round carries one flight each way, starting with the one `allocate` has already
        // written. Ten rounds are only an upper bound: the loop ends as soon as both sides are
        // silent, and a handshake that stalls shows up as `calls` being 0 and `status` 99.
        for (int round = 0; round < 10; ++round) {
            const std::string toServer = network->takeWritten();
            if (!toServer.empty()) {
                server->receive(toServer);
            }
            const std::string toClient = server->takeOutput();
            if (toServer.empty() && toClient.empty()) {
                break;
            }
            // A client that rejects the peer closes its channel while the server may still have
            // output waiting; those bytes are dropped.
            if (!network->d_closed) {
                network->deliver(toClient);
            }
        }
        return result;
    }

    // Compares the whole text and the severity, so a trailing newline in an expected record
    // counts. Records published since the last `clear` are searched.
    bool has(int severity, const std::string &message)
    {
        for (const kivl_TestObserver::Publication &p : d_observer.publications()) {
            if (p.severity == severity && p.message == message) {
                return true;
            }
        }
        return false;
    }

    // Declared before `d_manager`, which is given its address: members are destroyed in reverse
    // order, so the observer is still there while the manager shuts down.
    kivl_TestObserver                   d_observer;
    kivl_LoggerManager                  d_manager;
    kuwb::PooledBlobBufferFactory       d_buffers;
    std::shared_ptr<WrappedFactory>     d_wrapped;
    std::shared_ptr<nirssl::SslContext> d_context;
    std::vector<int>                    d_observed;
};

// Runs each verification mode against a trusted or a foreign server and checks the result, the
// handshake observer, the server name sent and the log together.
TEST_F(NirsslSslSessionFactoryTest, VerificationModesDecideTheCheckAndTheServerName)
{
    // The foreign certificate carries the same name as the real one, so the issuer is the only
    // reason for the store to refuse it.
    TestCertificates::Options untrusted;
    untrusted.commonName    = "localhost";
    untrusted.dnsNames      = {"localhost"};
    untrusted.byUntrustedCa = true;
    const TestCertificates::KeyPair foreign = certs().issue(untrusted);
    const std::string modulus        = modulusOf(certs().server().certificate);
    const std::string foreignModulus = modulusOf(foreign.certificate);
    // The keys are made at run time: flip a bit, so the pin differs whatever
    // the byte was.
    std::string differentModulus = modulus;
    // The length stays the same, so this pin fails on its content alone; the pins one byte short
    // and one byte long cover the length.
    differentModulus[10] = char(differentModulus[10] ^ 0x01);
    const std::string sni          = "ClientSentSniMessage(localhost).";
    const std::string longer       = "gateway certificate public key longer than expected: 256 bytes";

    struct Case {
        const char  *name;
        int          mode;
        std::string  pinned;
        std::string  serverName;
        bool         foreignServer;
        int          status;
        std::string  sentName;
        std::string  logged;  // one expected record, empty: none checked
    };
    // Each row can name one expected record, so the untrusted server appears twice, once for each
    // of its two records. The pin rows vary one thing at a time: `modulus.substr(1)` leaves 255
    // bytes against the certificate's 256 and must be logged as a longer key. With both a pin and
    // a name, the pin "nonsense" has no effect and the connection succeeds.
    const Case cases[] = {
        {"0 trusted", 0, "", "", false, 0, "", ""},
        {"0 untrusted", 0, "", "", true, -1, "",
         "verify error:num=20:unable to get local issuer certificate:depth=0:/O=Sorvel tests/CN=localhost\n"},
        {"0 untrusted issuer line", 0, "", "", true, -1, "",
         "issuer= /O=Sorvel tests/CN=Sorvel Untrusted CA\n"},
        {"0 with name", 0, "", "localhost", false, 0, "localhost", sni},
        {"0 name mismatch", 0, "", "other.example", false, -1, "other.example", ""},
        {"0 pinned matches, any chain", 0, foreignModulus, "", true, 0, "", ""},
        {"0 pinned differs", 0, differentModulus, "", false, -1, "", ""},
        {"0 pinned one byte short", 0, modulus.substr(1), "", false, -1, "", longer},
        {"0 pinned one byte long", 0, modulus + "x", "", false, -1, "", ""},
        {"0 pinned and name: the store decides", 0, "nonsense", "localhost", false, 0,
         "localhost", sni},
        {"2 accepts any, no name", 2, "", "localhost", true, 0, "", ""},
        {"1 checks nothing, no name", 1, "", "localhost", true, 0, "", ""},
        {"7 checks nothing", 7, "", "", true, 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        d_observer.clear();
        d_observed.clear();
        Settings settings;
        settings.mode       = c.mode;
        settings.pinned     = c.pinned;
        settings.serverName = c.serverName;
        auto                 factory = makeFactory(settings);
        // The warning is written when the factory is made, so it is looked for before any
        // connection. Mode 0 must not produce it, hence the comparison in both directions.
        EXPECT_EQ(0 != c.mode, has(kivl_Severity::e_WARN,
                                   "TLS peer verification mode " + std::to_string(c.mode) +
                                       ": the peer's certificate is not checked"));
        FakeNetwork          network(&d_buffers);
        TestTlsServerContext serverContext(c.foreignServer ? foreign : certs().server());
        TestTlsEngine        server(&serverContext);
        const Result result = connect(factory.get(), &network, &server);
        EXPECT_EQ(1, result.calls);
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(c.status == 0, result.session != nullptr);
        // The observer and the callback use different codes for a failure: a refused peer gives 1
        // here but -1 in `result.status`. Exactly one entry is expected for each handshake.
        EXPECT_EQ(std::vector<int>{c.status == 0 ? 0 : 1}, d_observed);
        // The name goes out in mode 0 only: the rows with modes 2 and 1 set "localhost" and still
        // expect the server to see an empty name.
        EXPECT_EQ(c.sentName, server.serverName());
        if (!c.logged.empty()) {
            EXPECT_TRUE(has(c.logged == sni ? kivl_Severity::e_INFO : kivl_Severity::e_ERROR,
                            c.logged));
        }
        // Only the start of the record is compared, so `has`, which wants the full text, cannot be
        // used.
        if (std::string(c.name) == "0 name mismatch") {
            bool found = false;
            for (const std::string &m : d_observer.messages()) {
                found = found || m.rfind("verify error:num=62:", 0) == 0;
            }
            EXPECT_TRUE(found);
        }
        // A pin longer than the certificate's key must fail without the record that the shorter
        // pin causes.
        if (std::string(c.name) == "0 pinned one byte long") {
            for (const std::string &m : d_observer.messages()) {
                EXPECT_EQ(std::string::npos, m.find("gateway certificate")) << m;
            }
        }
        EXPECT_EQ(c.status == 0 ? 1 : 0, factory->numChannels());
        EXPECT_EQ(c.status != 0, network.d_closed) << "a failed channel is closed";
        // The factory's destructor leaves the channels of live sessions alone, so the session is
        // released here. It must also happen before the end of the turn, because `network` is
        // declared after the factory and is destroyed first.
        if (result.session) {
            factory->deallocate(result.session);
        }
        EXPECT_EQ(0, factory->numChannels());
    }
}

// Follows one successful connection from the first log tag to the release, including data sent
// through the session's own channel.
TEST_F(NirsslSslSessionFactoryTest, TagsObserverAndSessionLifecycle)
{
    Settings settings;
    auto                 factory = makeFactory(settings);
    FakeNetwork          network(&d_buffers);
    TestTlsServerContext serverContext(certs().server());
    TestTlsEngine        server(&serverContext);
    const Result         result = connect(factory.get(), &network, &server);
    ASSERT_EQ(0, result.status);
    EXPECT_EQ(std::vector<int>{0}, d_observed);
    // Collects the records of one category in order, which checks that the start tag comes before
    // the success tag and that neither is repeated.
    std::vector<std::string> tags;
    for (const kivl_TestObserver::Publication &p : d_observer.publications()) {
        if (p.category == "ZIDEV.DIAGNOSTICS") {
            EXPECT_EQ(kivl_Severity::e_INFO, p.severity);
            tags.push_back(p.message);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"SSL_START", "SSL_SUCCESS"}), tags);
    ASSERT_EQ(1u, d_wrapped->d_channels.size());
    EXPECT_EQ(result.session->channel(), d_wrapped->d_channels[0]);
    EXPECT_NE(static_cast<kuqmt_AsyncChannel *>(&network), d_wrapped->d_channels[0])
        << "the wrapped factory sees the TLS channel";
    EXPECT_EQ(1, factory->numSessions());

    // Plaintext through the session's channel reaches the server.
    kuwb::Blob hello(&d_buffers);
    kuwb::BlobUtil::appendBytes(&hello, "hello", 5);
    // Written as plain text on the TLS channel; what `network` then holds is encrypted and has to
    // pass through the server engine before it reads "hello" again.
    EXPECT_EQ(0, result.session->channel()->write(hello, 0));
    server.receive(network.takeWritten());
    EXPECT_EQ("hello", server.takePlain());

    TestSession stranger(nullptr);
    factory->deallocate(&stranger);  // not ours: ignored
    EXPECT_EQ(0, d_wrapped->d_released);
    factory->deallocate(result.session);
    // The first call has already deleted the session, so this pointer may serve only as a key to
    // look up. The factory must find it gone without touching the object, and the release count
    // stays at 1.
    factory->deallocate(result.session);  // twice: released once
    EXPECT_EQ(1, d_wrapped->d_released);
    EXPECT_EQ(0, factory->numChannels());
    EXPECT_TRUE(network.d_closed) << "the TLS channel was destroyed and closed";
}

// Fails the connection at different stages, from installing the client certificate to the wrapped
// factory, and expects one callback, a closed network channel and no TLS channel left each time.
TEST_F(NirsslSslSessionFactoryTest, FailuresGiveOneResultAndFreeTheChannel)
{
    struct Case {
        const char *name;
        std::string certificate;
        std::string key;
        int         wrappedResult;
        bool        requireClient;
        int         status;
        std::string logged;
    };
    // A failure in the TLS layer gives -1, while the wrapped factory's own -7 comes through as it
    // is. The row with a certificate but no key logs nothing that is checked: it fails because the
    // server demands a certificate and the client offers none.
    const Case cases[] = {
        {"wrapped fails", "", "", -7, false, -7, ""},
        {"broken certificate", "not a certificate", certs().client().key, 0, false, -1,
         "Failed to initialize SSL channel"},
        {"broken key", certs().client().certificate, "not a key", 0, false, -1,
         "Failed to parse private key"},
        {"certificate without key installs none", certs().client().certificate, "", 0, true,
         -1, ""},
        {"client certificate", certs().client().certificate, certs().client().key, 0, true, 0,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        d_observer.clear();
        d_wrapped->d_result = c.wrappedResult;
        Settings settings;
        settings.certificate = c.certificate;
        settings.key         = c.key;
        auto                 factory = makeFactory(settings);
        FakeNetwork          network(&d_buffers);
        // An empty CA text makes a server that does not ask for a client certificate.
        TestTlsServerContext serverContext(certs().server(),
                                           c.requireClient ? certs().ca().certificate : "");
        TestTlsEngine        server(&serverContext);
        const Result         result = connect(factory.get(), &network, &server);
        EXPECT_EQ(1, result.calls);
        EXPECT_EQ(c.status, result.status);
        if (!c.logged.empty()) {
            EXPECT_TRUE(has(kivl_Severity::e_ERROR, c.logged));
        }
        // The last row alone gets here. The name the server read proves that the client
        // certificate was really sent.
        if (0 == c.status) {
            EXPECT_EQ("client", server.clientCommonName());
            factory->deallocate(result.session);
        }
        else {
            EXPECT_EQ(nullptr, result.session);
            EXPECT_TRUE(network.d_closed);
        }
        EXPECT_EQ(0, factory->numChannels());
    }
}

// Connects twice with each kind of peer key and expects the second handshake to resume the first
// one's session, except when there is no key to file it under.
TEST_F(NirsslSslSessionFactoryTest, ResumesSessionsOnlyWithPeerKeyAndClientCertificate)
{
    // Shared by all rounds, because the server side must also remember the session; a new context
    // for each engine would leave nothing to resume.
    TestTlsServerContext serverContext(certs().server(), certs().ca().certificate);
    struct Case {
        const char            *name;
        nirssl::PeerAddressKey peer;
        bool                   reused;
    };
    // The address serves only as a cache key here, since the bytes travel through `FakeNetwork`.
    // Host with port and plain address are distinct keys, so the second row starts with a full
    // handshake although the first has already filled its entry.
    const Case cases[] = {
        {"host and port", nirssl::HostAndPort{"localhost", 443}, true},
        {"address", kuqso_IPv4Address(0x7f000001, 443), true},
        {"no peer key", nirssl::PeerAddressKey(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.certificate = certs().client().certificate;
        settings.key         = certs().client().key;
        settings.peer        = c.peer;
        auto factory         = makeFactory(settings);
        for (int round = 0; round < 2; ++round) {
            d_observer.clear();
            FakeNetwork   network(&d_buffers);
            TestTlsEngine server(&serverContext);
            const Result  result = connect(factory.get(), &network, &server);
            ASSERT_EQ(0, result.status);
            // Round 0 must be a full handshake and round 1 a resumed one. Both the server's view
            // and the client's log are checked, so neither side can claim it alone.
            EXPECT_EQ(round == 1 && c.reused, server.sessionReused());
            EXPECT_EQ(round == 1 && c.reused, has(kivl_Severity::e_INFO,
                                                  "SSL session reuse succeeded"));
            factory->deallocate(result.session);
            // A server forgets a session whose connection ends without a
            // close (as a client does).
            server.shutdown();
        }
    }
    // Six connections leave two cached sessions: one for each of the two peer keys, and none for
    // the row without a key.
    EXPECT_EQ(2, d_context->numSessions());
}

TEST_F(NirsslSslSessionFactoryTest, AnObserverIsRequired)
{
    // Has to exist before the factory, since the contract check runs in the constructor. It
    // records the violation and lets the test go on to count it.
    kyrs::ViolationRecorder violations;
    SslSessionFactory factory("", "", "", d_wrapped, SslSessionFactory::HandshakeObserver(),
                              d_context, nirssl::PeerAddressKey(), &d_buffers, 0, "");
    EXPECT_EQ(1, violations.count());
}

}  // close unnamed namespace

// --- over real loopback sockets, through a session pool ---

namespace {

// A session that records what it reads and can write.
class LinkSession : public kuqmt_Session {
  public:
    // The mutex and the text belong to the `LinkFactory`, which must outlive the sessions it
    // makes.
    LinkSession(kuqmt_AsyncChannel *channel, std::mutex *mutex, std::string *received)
    : d_channel_p(channel), d_mutex_p(mutex), d_received_p(received)
    {
    }
    int start() override
    {
        // The two pointers are copied so that the read callback does not capture `this`: it
        // depends on the factory's data and not on the session, which `deallocate` may have
        // deleted.
        std::mutex  *mutex    = d_mutex_p;
        std::string *received = d_received_p;
        return d_channel_p->read(1, [mutex, received](int state, int *needed,
                                                      kuwb::Blob *data, int) {
            if (0 != state) {
                return;
            }
            // The callback runs on a thread of the pool while the test thread reads the same
            // string through `received`.
            std::lock_guard<std::mutex> guard(*mutex);
            *received += nirssl_testnetwork::text(*data);
            // Everything was copied above, so all of it is consumed; bytes left in the blob would
            // be added again at the next read. Asking for one more byte then keeps the read going.
            kuwb::BlobUtil::erase(data, 0, data->length());
            *needed = 1;
        });
    }
    int stop() override { return 0; }
    kuqmt_AsyncChannel *channel() const override { return d_channel_p; }

  private:
    kuqmt_AsyncChannel *d_channel_p;
    std::mutex         *d_mutex_p;
    std::string        *d_received_p;
};

// Makes the sessions for the loopback test and joins the text of all of them in one string, so the
// text of a second connection follows that of the first. The counters are atomic because the test
// thread polls them while the pool's threads change them.
class LinkFactory : public kuqmt_SessionFactory {
  public:
    using kuqmt_SessionFactory::allocate;
    void allocate(kuqmt_AsyncChannel *channel, const Callback &callback) override
    {
        ++d_made;
        callback(0, new LinkSession(channel, &d_mutex, &d_received));
    }
    void deallocate(kuqmt_Session *session) override
    {
        ++d_released;
        delete session;
    }
    std::string received()
    {
        // Returns a copy made under the lock, so the caller can compare it while more data
        // arrives.
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_received;
    }

    std::mutex       d_mutex;
    std::string      d_received;
    std::atomic<int> d_made{0};
    std::atomic<int> d_released{0};
};

// Polls every 2 ms until the condition holds, and gives up with false after 20 seconds. The
// condition is tested before the clock, so one that already holds returns at once. It runs on the
// caller's thread and must do its own locking.
bool eventually(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

kuqmt_ChannelPoolConfiguration poolConfiguration()
{
    kuqmt_ChannelPoolConfiguration configuration;
    configuration.setReadTimeout(0);
    configuration.setCollectTimeMetrics(false);
    return configuration;
}

// Connects through a real pool, twice to a trusted server and once to a foreign one, and checks
// the data, the resumption, the pool's events and the clean-up.
TEST(NirsslSslSessionFactoryLoopback, SessionsRunOverTlsThroughASessionPool)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, passEverything());
    nirssl::SslUtil::initialize();
    if (SslAsyncChannel::asyncChannelIndex() < 0) {
        SslAsyncChannel::setAsyncChannelIndex();
    }
    const TestCertificates &certs = TestCertificates::shared();
    TestCertificates::Options foreignOptions;
    foreignOptions.commonName    = "localhost";
    foreignOptions.byUntrustedCa = true;
    const TestCertificates::KeyPair foreign = certs.issue(foreignOptions);

    struct Case {
        const char *name;
        bool        trusted;
        bool        resume;  // connect twice with a client certificate
    };
    const Case cases[] = {{"trusted", true, true}, {"untrusted", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestTlsPeer::Options options;
        options.identity = c.trusted ? certs.server() : foreign;
        options.clientCa = certs.ca().certificate;
        options.greeting = "hello";
        TestTlsPeer peer(options);

        nirssl::SslCtxPtr ctx = nirssl::SslUtil::createClientContext();
        nirssl::SslContextUtil::addCaCertificates(ctx.get(), certs.ca().certificate.data(),
                                                  int(certs.ca().certificate.size()));
        auto             context = std::make_shared<nirssl::SslContext>(std::move(ctx));
        auto             wrapped = std::make_shared<LinkFactory>();
        // This and the containers below are written by callbacks, so they are declared outside the
        // inner block and outlive the pool and the factory that call them.
        std::atomic<int> observed{0};
        kuwb::PooledBlobBufferFactory buffers(4096);
        std::vector<int> events;
        std::mutex       eventsMutex;
        std::vector<kuqmt_Session *> sessions;
        {
            // Declared before the pool, so the pool is destroyed first and no longer uses the
            // factory when that goes. One factory serves both rounds, and its peer key names the
            // peer's real address, so the second round finds the session of the first.
            SslSessionFactory factory(
                certs.client().certificate, certs.client().key, "", wrapped,
                [&observed](int) { ++observed; }, context,
                kuqso_IPv4Address(htonl(INADDR_LOOPBACK), peer.port()), &buffers, 0, "");
            kuqmt_SessionPool pool(&buffers, poolConfiguration(), [](int, int, void *) {});
            ASSERT_EQ(0, pool.start());
            const int rounds = c.resume ? 2 : 1;
            for (int round = 0; round < rounds; ++round) {
                int handle = 0;
                ASSERT_EQ(0, pool.connect(&handle,
                                          [&](int event, int, kuqmt_Session *session, void *) {
                                              std::lock_guard<std::mutex> guard(eventsMutex);
                                              events.push_back(event);
                                              // Every event is recorded for the check of the
                                              // failure case, but the session pointer is kept only
                                              // for the event that brings a usable one.
                                              if (kuqmt_SessionPool::SESSION_UP == event) {
                                                  sessions.push_back(session);
                                              }
                                          },
                                          kuqso_IPv4Address(htonl(INADDR_LOOPBACK), peer.port()),
                                          1, kyrs::TimeInterval(5, 0), &factory, nullptr));
                // The observer is told of failures too, so this wait ends for the untrusted server
                // as well; only after it does the case leave the loop.
                ASSERT_TRUE(eventually([&] { return observed.load() == round + 1; }));
                if (!c.trusted) {
                    break;
                }
                // The greeting came in the segment of the last flight.
                std::string expected;
                // Builds the text left by earlier rounds, since the wrapped factory never clears
                // it. In round 1 this is "helloping", so the greeting is awaited as
                // "hellopinghello" and the echo as "hellopinghelloping".
                for (int i = 0; i < round; ++i) {
                    expected += "helloping";
                }
                ASSERT_TRUE(eventually([&] { return wrapped->received() == expected + "hello"; }));
                kuqmt_Session *session = nullptr;
                {
                    // The lock covers only fetching the pointer; it is not held during the write
                    // below, so the pool's callback is free to take it.
                    std::lock_guard<std::mutex> guard(eventsMutex);
                    ASSERT_EQ(std::size_t(round + 1), sessions.size());
                    session = sessions.back();
                }
                kuwb::Blob ping(&buffers);
                kuwb::BlobUtil::appendBytes(&ping, "ping", 4);
                EXPECT_EQ(0, session->channel()->write(ping, 0));
                ASSERT_TRUE(eventually([&] {
                    return wrapped->received() == expected + "helloping";
                })) << "echoed";
                EXPECT_EQ("client", peer.clientCommonName());
                EXPECT_EQ(0, pool.closeHandle(handle));
                // The release happens after `closeHandle` has returned, so it is waited for. The
                // next round then starts with the previous session and its TLS channel gone.
                ASSERT_TRUE(eventually([&] { return wrapped->d_released == round + 1; }));
            }
            EXPECT_TRUE(eventually([&] { return 0 == pool.numHandles(); }));
            pool.stop();
            if (c.trusted) {
                EXPECT_EQ(2, peer.numHandshakes());
                EXPECT_EQ(1, peer.numResumed()) << "the second connection resumed";
                EXPECT_EQ(0, factory.numChannels());
            }
            else {
                // The observer's call can come before the failed channel has been freed, so the
                // count is polled and not read once.
                EXPECT_TRUE(eventually([&] { return 0 == factory.numChannels(); }))
                    << "a failed handshake leaves no channel";
                std::lock_guard<std::mutex> guard(eventsMutex);
                // What the pool reports after that is its own affair.
                ASSERT_FALSE(events.empty());
                EXPECT_EQ(kuqmt_SessionPool::SESSION_ALLOC_FAILED, events.front());
                EXPECT_EQ(events.end(), std::find(events.begin(), events.end(),
                                                  int(kuqmt_SessionPool::SESSION_UP)));
                EXPECT_EQ(0, wrapped->d_made.load());
            }
        }
    }
}

}  // close unnamed namespace

namespace {

// Destroys the factory after the first flight, with no server answering, and checks that neither
// the caller nor the network channel hears of it.
TEST_F(NirsslSslSessionFactoryTest, AFactoryGoneMidHandshakeFreesItsChannelsQuietly)
{
    // Outlives the factory on purpose, so that bytes can still be delivered after the factory has
    // gone.
    auto                         network = std::make_unique<FakeNetwork>(&d_buffers);
    auto                         factory = makeFactory(Settings());
    Result                       result;
    factory->allocate(network.get(), [&result](int status, kuqmt_Session *session) {
        result.status  = status;
        result.session = session;
        ++result.calls;
    });
    EXPECT_EQ(1, factory->numChannels());
    EXPECT_FALSE(network->takeWritten().empty()) << "the first flight went out";
    // Taken just before the reset, so that only closes caused by the destructor would make a
    // difference.
    const int closes = network->d_numCloses;
    factory.reset();  // the address sanitizer sees a leak or a stray call
    EXPECT_EQ(closes, network->d_numCloses) << "the network channel is not touched";
    // The promise of one result ends with the factory: a handshake cut off by its destructor
    // reports nothing.
    EXPECT_EQ(0, result.calls);
    network->deliver("late bytes");  // the armed read finds the channel gone
    EXPECT_EQ(0, result.calls);
}

}  // close unnamed namespace
