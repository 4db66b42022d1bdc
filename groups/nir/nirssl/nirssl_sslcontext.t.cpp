#include <nirssl_sslcontext.h>

#include <nirssl_sslutil.h>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// A fresh session with a recognisable id.
nirssl::SslSessionPtr makeSession(unsigned char id)
{
    SSL_SESSION *session = SSL_SESSION_new();
    unsigned char bytes[4] = {id, id, id, id};
    SSL_SESSION_set1_id(session, bytes, sizeof bytes);
    return nirssl::SslUtil::adopt(session);
}

unsigned char idOf(const nirssl::SslSessionPtr &session)
{
    unsigned int length = 0;
    const unsigned char *id = SSL_SESSION_get_id(session.get(), &length);
    return length ? id[0] : 0;
}

TEST(NirsslSslContext, SessionsAreKeyedByPeerAndClientCertificate)
{
    nirssl::SslUtil::initialize();
    nirssl::SslContext context(nirssl::SslUtil::createClientContext());
    ASSERT_NE(nullptr, context.context());

    const nirssl::PeerAddressKey host1 = nirssl::HostAndPort{"gateway", 1};
    const nirssl::PeerAddressKey host2 = nirssl::HostAndPort{"gateway", 2};
    const nirssl::PeerAddressKey other = nirssl::HostAndPort{"gatewaz", 1};
    const nirssl::PeerAddressKey ip1   = kuqso_IPv4Address(0x7f000001, 1);
    const nirssl::PeerAddressKey ip2   = kuqso_IPv4Address(0x7f000001, 2);
    const nirssl::PeerAddressKey absent;

    context.storeSession(host1, "T", makeSession(1));
    context.storeSession(ip1, "T", makeSession(2));
    context.storeSession(absent, "", makeSession(3));
    EXPECT_EQ(3, context.numSessions());

    struct Case {
        const nirssl::PeerAddressKey *peer;
        const char                   *certificate;
        int                           id;  // 0: none
    };
    const Case cases[] = {
        {&host1, "T", 1}, {&host2, "T", 0}, {&other, "T", 0}, {&host1, "", 0},
        {&host1, "T2", 0}, {&ip1, "T", 2}, {&ip2, "T", 0}, {&ip1, "", 0},
        {&absent, "", 3}, {&absent, "T", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        SCOPED_TRACE(c.certificate);
        nirssl::SslSessionPtr found = context.findSession(*c.peer, c.certificate);
        EXPECT_EQ(c.id != 0, bool(found));
        if (found) {
            EXPECT_EQ(c.id, idOf(found));
        }
    }

    // Storing under a key replaces its entry; removing an unknown key
    // changes nothing; removing a known one forgets only it.
    context.storeSession(host1, "T", makeSession(4));
    EXPECT_EQ(3, context.numSessions());
    EXPECT_EQ(4, idOf(context.findSession(host1, "T")));
    context.storeSession(host1, "T", nirssl::SslSessionPtr());
    EXPECT_EQ(4, idOf(context.findSession(host1, "T"))) << "an empty session is ignored";
    context.removeSession(host2, "T");
    EXPECT_EQ(3, context.numSessions());
    context.removeSession(host1, "T");
    EXPECT_EQ(2, context.numSessions());
    EXPECT_FALSE(context.findSession(host1, "T"));
    EXPECT_EQ(2, idOf(context.findSession(ip1, "T")));
}

TEST(NirsslSslContext, AFoundSessionIsAShareThatOutlivesTheCache)
{
    nirssl::SslSessionPtr found;
    {
        nirssl::SslContext context(nirssl::SslUtil::createClientContext());
        context.storeSession(nirssl::HostAndPort{"h", 1}, "T", makeSession(7));
        found = context.findSession(nirssl::HostAndPort{"h", 1}, "T");
        nirssl::SslSessionPtr again = context.findSession(nirssl::HostAndPort{"h", 1}, "T");
        EXPECT_EQ(found.get(), again.get());
        context.removeSession(nirssl::HostAndPort{"h", 1}, "T");
    }
    // The context and its cache are gone; the share still holds the session
    // (the address sanitizer sees a use after free otherwise).
    EXPECT_EQ(7, idOf(found));
}

TEST(NirsslSslContext, TheCacheIsSafeFromManyThreads)
{
    nirssl::SslContext       context(nirssl::SslUtil::createClientContext());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&context, t] {
            const nirssl::PeerAddressKey key = nirssl::HostAndPort{"h", t};
            for (int i = 0; i < 200; ++i) {
                context.storeSession(key, "T", makeSession(static_cast<unsigned char>(t + 1)));
                nirssl::SslSessionPtr found = context.findSession(key, "T");
                EXPECT_EQ(t + 1, idOf(found));
                if (i % 3 == 0) {
                    context.removeSession(key, "T");
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_LE(context.numSessions(), 4);
}

}  // close unnamed namespace
