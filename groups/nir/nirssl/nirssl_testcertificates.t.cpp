#include <nirssl_testcertificates.h>

#include <nirssl_sslutil.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <vector>

namespace {

nirssl::X509Ptr readX509(const std::string &pem)
{
    nirssl::BioPtr bio = nirssl::SslUtil::createMemoryBio(pem.data(), int(pem.size()));
    return nirssl::SslUtil::adopt(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

nirssl::EvpPkeyPtr readKey(const std::string &pem)
{
    nirssl::BioPtr bio = nirssl::SslUtil::createMemoryBio(pem.data(), int(pem.size()));
    return nirssl::SslUtil::adopt(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Verifies `leaf` against a store holding only `ca`; the library's error.
int verify(const std::string &leaf, const std::string &ca)
{
    nirssl::X509Ptr leafCert = readX509(leaf);
    nirssl::X509Ptr caCert   = readX509(ca);
    X509_STORE     *store    = X509_STORE_new();
    X509_STORE_add_cert(store, caCert.get());
    X509_STORE_CTX *context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leafCert.get(), nullptr);
    X509_verify_cert(context);
    const int error = X509_STORE_CTX_get_error(context);
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    return error;
}

TEST(NirsslTestCertificates, IssuesCertificatesSignedByTheChosenAuthority)
{
    const nirssl::TestCertificates &certs = nirssl::TestCertificates::shared();
    EXPECT_EQ(&certs, &nirssl::TestCertificates::shared()) << "made once";
    EXPECT_EQ(std::string::npos, certs.ca().certificate.find("PRIVATE"));
    EXPECT_NE(std::string::npos, certs.ca().key.find("-----BEGIN PRIVATE KEY-----"));

    EXPECT_EQ(X509_V_OK, verify(certs.server().certificate, certs.ca().certificate));
    EXPECT_EQ(X509_V_OK, verify(certs.client().certificate, certs.ca().certificate));
    EXPECT_EQ(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
              verify(certs.server().certificate, certs.untrustedCa().certificate));

    nirssl::TestCertificates::Options options;
    options.commonName    = "other";
    options.dnsNames      = {"a.example", "b.example"};
    options.byUntrustedCa = true;
    options.ecKey         = true;
    const nirssl::TestCertificates::KeyPair other = certs.issue(options);
    EXPECT_EQ(X509_V_OK, verify(other.certificate, certs.untrustedCa().certificate));
    EXPECT_NE(X509_V_OK, verify(other.certificate, certs.ca().certificate));

    nirssl::X509Ptr    certificate = readX509(other.certificate);
    nirssl::EvpPkeyPtr key         = readKey(other.key);
    ASSERT_TRUE(certificate && key);
    EXPECT_EQ(EVP_PKEY_EC, EVP_PKEY_get_base_id(key.get()));
    EXPECT_EQ(1, X509_check_private_key(certificate.get(), key.get()));
    EXPECT_EQ(1, X509_check_host(certificate.get(), "b.example", 0, 0, nullptr));
    EXPECT_EQ(0, X509_check_host(certificate.get(), "c.example", 0, 0, nullptr));

    nirssl::EvpPkeyPtr serverKey = readKey(certs.server().key);
    ASSERT_TRUE(serverKey);
    EXPECT_EQ(EVP_PKEY_RSA, EVP_PKEY_get_base_id(serverKey.get()));
    EXPECT_EQ(2048, EVP_PKEY_get_bits(serverKey.get()));
}

TEST(NirsslTestCertificates, ValidityAndNamesAreTheTestsChoice)
{
    const nirssl::TestCertificates &certs = nirssl::TestCertificates::shared();
    nirssl::TestCertificates::Options options;
    options.notBeforeSeconds = -2 * 86400;
    options.notAfterSeconds  = -86400;  // expired yesterday, no common name
    const nirssl::TestCertificates::KeyPair expired = certs.issue(options);
    EXPECT_EQ(X509_V_ERR_CERT_HAS_EXPIRED, verify(expired.certificate, certs.ca().certificate));
    nirssl::X509Ptr certificate = readX509(expired.certificate);
    EXPECT_EQ(-1, X509_NAME_get_index_by_NID(X509_get_subject_name(certificate.get()),
                                             NID_commonName, -1));
    int day = 0, seconds = 0;
    ASSERT_EQ(1, ASN1_TIME_diff(&day, &seconds, nullptr, X509_get0_notAfter(certificate.get())));
    EXPECT_EQ(-1, day);
}

TEST(NirsslTestCertificates, AuthoritiesMadeOnFirstUseAreMadeOnceUnderConcurrentCalls)
{
    // A set of its own, so that no other test has made its untrusted
    // authority or client certificate yet.
    const nirssl::TestCertificates certs;
    constexpr int                  k_THREADS = 4;
    std::vector<const nirssl::TestCertificates::KeyPair *> untrusted(k_THREADS), clients(k_THREADS);
    std::vector<nirssl::TestCertificates::KeyPair>         issued(k_THREADS);
    std::vector<std::thread>                               threads;
    for (int i = 0; i < k_THREADS; ++i) {
        threads.emplace_back([&, i] {
            nirssl::TestCertificates::Options options;
            options.commonName    = "leaf";
            options.ecKey         = true;
            options.byUntrustedCa = true;
            issued[i]             = certs.issue(options);
            untrusted[i]          = &certs.untrustedCa();
            clients[i]            = &certs.client();
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int i = 0; i < k_THREADS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(untrusted[0], untrusted[i]);
        EXPECT_EQ(clients[0], clients[i]);
        EXPECT_EQ(X509_V_OK, verify(issued[i].certificate, untrusted[0]->certificate))
            << "signed by the one untrusted authority every caller sees";
    }
    EXPECT_EQ(X509_V_OK, verify(clients[0]->certificate, certs.ca().certificate));
    EXPECT_NE(X509_V_OK, verify(clients[0]->certificate, untrusted[0]->certificate));
    EXPECT_NE(certs.ca().certificate, untrusted[0]->certificate);
}

}  // close unnamed namespace
