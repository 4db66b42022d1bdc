#include <nirssl_sslcontextutil.h>

#include <nirssl_sslutil.h>
#include <nirssl_testcertificates.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <string>

namespace {

kivl_LoggerManagerConfiguration passAllRecords()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, 255, 0, 0);
    return configuration;
}

int storeSize(SSL_CTX *context)
{
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context)));
}

TEST(NirsslSslContextUtil, AddsTheCertificatesOfATextToTheTrustedStore)
{
    const nirssl::TestCertificates &certs = nirssl::TestCertificates::shared();
    const std::string two = certs.ca().certificate + certs.untrustedCa().certificate;
    std::string brokenSecond = certs.untrustedCa().certificate;
    brokenSecond[brokenSecond.size() / 2] = '*';  // not base 64
    const std::string refused = "Failed to add CA certificate to context";
    const std::string noCertificates = "Failed to generate certificate objects";

    struct Case {
        const char              *name;
        std::vector<std::string> loads;       // loaded in turn into one context
        std::vector<int>         rcs;
        int                      stored;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"two", {two}, {0}, 2, {}},
        {"twice", {two, two}, {0, 0}, 2, {refused, refused}},
        {"broken second", {certs.ca().certificate + brokenSecond}, {0}, 1, {}},
        {"none", {"not a certificate"}, {-1}, 0, {noCertificates}},
        {"key only", {certs.server().key}, {-1}, 0, {noCertificates}},
        {"none after some", {certs.ca().certificate, ""}, {0, -1}, 1, {noCertificates}},
    };
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, passAllRecords());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        observer.clear();
        nirssl::SslCtxPtr  context = nirssl::SslUtil::createClientContext();
        for (std::size_t i = 0; i < c.loads.size(); ++i) {
            EXPECT_EQ(c.rcs[i], nirssl::SslContextUtil::addCaCertificates(
                                    context.get(), c.loads[i].data(), int(c.loads[i].size())));
        }
        EXPECT_EQ(c.stored, storeSize(context.get()));
        EXPECT_EQ(c.messages, observer.messages());
        for (const kivl_TestObserver::Publication &p : observer.publications()) {
            EXPECT_EQ("nirssl.SslContextUtil", p.category);
            EXPECT_EQ(p.message == refused ? kivl_Severity::e_INFO : kivl_Severity::e_ERROR,
                      p.severity);
        }
    }
}

TEST(NirsslSslContextUtil, TheStoreDecidesWhichServersAreTrusted)
{
    // A chain check against the filled store: the server's certificate is
    // accepted, one from the other authority is not.
    const nirssl::TestCertificates &certs = nirssl::TestCertificates::shared();
    nirssl::SslCtxPtr context = nirssl::SslUtil::createClientContext();
    ASSERT_EQ(0, nirssl::SslContextUtil::addCaCertificates(
                     context.get(), certs.ca().certificate.data(),
                     int(certs.ca().certificate.size())));
    nirssl::TestCertificates::Options foreign;
    foreign.commonName    = "localhost";
    foreign.byUntrustedCa = true;
    const std::string foreignCertificate = certs.issue(foreign).certificate;
    for (const std::string *pem : {&certs.server().certificate, &foreignCertificate}) {
        BIO  *bio  = BIO_new_mem_buf(pem->data(), int(pem->size()));
        X509 *leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        X509_STORE_CTX *check = X509_STORE_CTX_new();
        X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(context.get()), leaf, nullptr);
        EXPECT_EQ(pem == &certs.server().certificate ? 1 : 0, X509_verify_cert(check));
        X509_STORE_CTX_free(check);
        X509_free(leaf);
        BIO_free(bio);
    }
}

}  // close unnamed namespace
