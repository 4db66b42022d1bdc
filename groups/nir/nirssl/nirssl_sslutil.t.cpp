#include <nirssl_sslutil.h>

#include <nirssl_testcertificates.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(NirsslSslUtil, SetsTheLibraryUpOnceFromAnyNumberOfCallers)
{
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([] { nirssl::SslUtil::initialize(); });
    }
    for (std::thread &t : callers) {
        t.join();
    }
    nirssl::SslUtil::initialize();  // again: harmless

    // The error texts of the TLS layer are loaded.
    const char *reason = ERR_reason_error_string(
        ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER));
    ASSERT_NE(nullptr, reason);
    EXPECT_STREQ("wrong version number", reason);

    // PKCS #5 v1.5 with MD5 and DES-CBC is known as an outer algorithm.
    int               cipherNid = 0, digestNid = 0;
    EVP_PBE_KEYGEN   *keygen = nullptr;
    ASSERT_EQ(1, EVP_PBE_find(EVP_PBE_TYPE_OUTER, NID_pbeWithMD5AndDES_CBC, &cipherNid,
                              &digestNid, &keygen));
    EXPECT_EQ(NID_des_cbc, cipherNid);
    EXPECT_EQ(NID_md5, digestNid);
    EXPECT_NE(nullptr, keygen);

    // The generator is ready: random bytes come and differ.
    unsigned char a[16] = {}, b[16] = {};
    ASSERT_EQ(1, RAND_bytes(a, sizeof a));
    ASSERT_EQ(1, RAND_bytes(b, sizeof b));
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));

    // A client context can be made.
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    EXPECT_NE(nullptr, context);
    SSL_CTX_free(context);
}


TEST(NirsslSslUtil, LoadsTheLegacyProviderForTheOldStreamCiphers)
{
    nirssl::SslUtil::initialize();
    for (const char *name : {"RC4", "RC2-CBC", "AES-256-CBC"}) {
        EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
        EXPECT_NE(nullptr, cipher) << name;
        EVP_CIPHER_free(cipher);
    }
}

TEST(NirsslSslUtil, HoldersFreeThroughTheLibraryAndStayEmptyForNull)
{
    nirssl::SslUtil::initialize();
    nirssl::BioPtr empty = nirssl::SslUtil::adopt(static_cast<BIO *>(nullptr));
    EXPECT_FALSE(empty);

    // A held object is freed when its holder goes: an extra reference shows
    // the count drop from two to one.
    X509 *certificate = X509_new();
    ASSERT_NE(nullptr, certificate);
    ASSERT_EQ(1, X509_up_ref(certificate));
    {
        nirssl::X509Ptr holder = nirssl::SslUtil::adopt(certificate);
        EXPECT_EQ(certificate, holder.get());
        nirssl::X509Ptr moved = std::move(holder);
        EXPECT_FALSE(holder);
    }
    // One reference left: ours.  Freeing it must be the last free (the
    // address sanitizer catches a double free here).
    X509_free(certificate);
}

TEST(NirsslSslUtil, MemoryBiosReadGivenBytesAndGiveTheirText)
{
    const std::string bytes = "line one\nline two\n";
    nirssl::BioPtr    reader = nirssl::SslUtil::createMemoryBio(bytes.data(), int(bytes.size()));
    ASSERT_TRUE(reader);
    char line[64] = {};
    ASSERT_EQ(9, BIO_gets(reader.get(), line, sizeof line));
    EXPECT_STREQ("line one\n", line);
    EXPECT_EQ(-1, BIO_write(reader.get(), "x", 1)) << "read-only";
    EXPECT_EQ("line two\n", std::string(nirssl::SslUtil::memoryBioText(reader.get())));

    nirssl::BioPtr writer = nirssl::SslUtil::createEmptyMemoryBio();
    ASSERT_TRUE(writer);
    EXPECT_EQ("", std::string(nirssl::SslUtil::memoryBioText(writer.get())));
    ASSERT_EQ(5, BIO_write(writer.get(), "ab\0cd", 5));
    EXPECT_EQ(std::string("ab\0cd", 5), std::string(nirssl::SslUtil::memoryBioText(writer.get())))
        << "the length, not a terminating zero, ends the text";
    EXPECT_EQ("", std::string(nirssl::SslUtil::memoryBioText(nullptr)));
}

// Runs a handshake between `client` and a server made from `server` over a
// socket pair of memory BIOs driven by hand; true when both ends finish.
bool handshake(SSL *client, SSL *server)
{
    BIO *clientSide = nullptr, *serverSide = nullptr;
    BIO_new_bio_pair(&clientSide, 0, &serverSide, 0);
    SSL_set_bio(client, clientSide, clientSide);
    SSL_set_bio(server, serverSide, serverSide);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    bool clientDone = false, serverDone = false;
    for (int round = 0; round < 20 && !(clientDone && serverDone); ++round) {
        if (!clientDone) {
            const int rc = SSL_do_handshake(client);
            clientDone   = 1 == rc;
            if (rc <= 0 && SSL_get_error(client, rc) != SSL_ERROR_WANT_READ) {
                return false;
            }
        }
        if (!serverDone) {
            const int rc = SSL_do_handshake(server);
            serverDone   = 1 == rc;
            if (rc <= 0 && SSL_get_error(server, rc) != SSL_ERROR_WANT_READ) {
                return false;
            }
        }
    }
    return clientDone && serverDone;
}

SSL_CTX *serverContext(int minVersion, int maxVersion)
{
    const nirssl::TestCertificates &certificates = nirssl::TestCertificates::shared();
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    BIO *certificateText = BIO_new_mem_buf(certificates.server().certificate.data(), -1);
    BIO *keyText         = BIO_new_mem_buf(certificates.server().key.data(), -1);
    X509     *certificate = PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr);
    EVP_PKEY *key         = PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(context, certificate);
    SSL_CTX_use_PrivateKey(context, key);
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificateText);
    BIO_free(keyText);
    SSL_CTX_set_min_proto_version(context, minVersion);
    SSL_CTX_set_max_proto_version(context, maxVersion);
    SSL_CTX_set_security_level(context, 0);
    return context;
}

TEST(NirsslSslUtil, ClientContextSpeaksTls12WithStrongCiphersAndNoTickets)
{
    nirssl::SslUtil::initialize();
    struct Case {
        int         minVersion;
        int         maxVersion;
        const char *serverCiphers;
        bool        connects;
        int         version;  // negotiated, when it connects
    };
    const Case cases[] = {
        {TLS1_VERSION, TLS1_3_VERSION, "ALL", true, TLS1_2_VERSION},  // 1.3 is not offered
        {TLS1_2_VERSION, TLS1_2_VERSION, "ALL", true, TLS1_2_VERSION},
        {SSL3_VERSION, SSL3_VERSION, "ALL:@SECLEVEL=0", false, 0},    // SSLv3 only
        {TLS1_3_VERSION, TLS1_3_VERSION, "ALL", false, 0},            // 1.3 only
        {TLS1_2_VERSION, TLS1_2_VERSION, "MEDIUM:!HIGH:@SECLEVEL=0", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serverCiphers);
        SCOPED_TRACE(c.minVersion);
        nirssl::SslCtxPtr client = nirssl::SslUtil::createClientContext();
        ASSERT_TRUE(client);
        EXPECT_NE(0u, SSL_CTX_get_options(client.get()) & SSL_OP_NO_TICKET);
        SSL_CTX *serverCtx = serverContext(c.minVersion, c.maxVersion);
        SSL_CTX_set_cipher_list(serverCtx, c.serverCiphers);
        SSL *clientSsl = SSL_new(client.get());
        SSL *serverSsl = SSL_new(serverCtx);
        EXPECT_EQ(c.connects, handshake(clientSsl, serverSsl));
        if (c.connects) {
            EXPECT_EQ(c.version, SSL_version(clientSsl));
            // No ticket was asked for, so none was issued: the session is
            // resumable only by its id.
            SSL_SESSION *session = SSL_get1_session(clientSsl);
            ASSERT_NE(nullptr, session);
            EXPECT_EQ(0, SSL_SESSION_has_ticket(session));
            unsigned int idLength = 0;
            SSL_SESSION_get_id(session, &idLength);
            EXPECT_GT(idLength, 0u);
            SSL_SESSION_free(session);
        }
        SSL_free(clientSsl);
        SSL_free(serverSsl);
        SSL_CTX_free(serverCtx);
        ERR_clear_error();
    }
}

}  // close unnamed namespace
