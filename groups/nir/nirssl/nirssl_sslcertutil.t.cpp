#include <nirssl_sslcertutil.h>

#include <nirssl_testcertificates.h>

#include <kemt_datetime.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NirsslSslCertUtil, ReadsEveryCertificateUpToTheFirstBrokenBlock)
{
    const nirssl::TestCertificates &certs = nirssl::TestCertificates::shared();
    const std::string two = certs.ca().certificate + "some words between\n" +
                            certs.server().certificate;
    std::string broken = certs.client().certificate;
    broken[broken.size() / 2] = '*';  // not base 64

    struct Case {
        const char *name;
        std::string text;
        int         count;
    };
    const Case cases[] = {
        {"two", two, 2},
        {"broken second", certs.ca().certificate + broken + certs.server().certificate, 1},
        {"none", "no certificate here", 0},
        {"key only", certs.server().key, 0},
        {"empty", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<X509>> found;
        ASSERT_EQ(0, nirssl::SslCertUtil::readCertificates(&found, c.text.data(),
                                                          int(c.text.size())));
        EXPECT_EQ(std::size_t(c.count), found.size());

        nirssl::X509Ptr first;
        EXPECT_EQ(c.count > 0 ? 0 : -1,
                  nirssl::SslCertUtil::readCertificate(&first, c.text.data(),
                                                       int(c.text.size())));
        EXPECT_EQ(c.count > 0, bool(first));
        if (c.count > 0) {
            EXPECT_EQ(0, X509_cmp(first.get(), found[0].get()));
        }
    }

    // The text is read only up to the given length.
    std::vector<std::shared_ptr<X509>> found;
    ASSERT_EQ(0, nirssl::SslCertUtil::readCertificates(
                     &found, two.data(), int(certs.ca().certificate.size())));
    EXPECT_EQ(1u, found.size());
}

TEST(NirsslSslCertUtil, ReadsPrivateKeysOfAnyTypeWithoutPrompting)
{
    const nirssl::TestCertificates &certs = nirssl::TestCertificates::shared();
    nirssl::TestCertificates::Options ec;
    ec.commonName = "ec";
    ec.ecKey      = true;
    const std::string ecKey = certs.issue(ec).key;

    // An encrypted key must fail, not ask a terminal for a pass phrase.
    nirssl::EvpPkeyPtr plain;
    ASSERT_EQ(0, nirssl::SslCertUtil::readPrivateKey(&plain, certs.client().key));
    nirssl::BioPtr encrypted = nirssl::SslUtil::createEmptyMemoryBio();
    static char    password[] = "secret";
    ASSERT_EQ(1, PEM_write_bio_PrivateKey(encrypted.get(), plain.get(), EVP_aes_128_cbc(),
                                          nullptr, 0, nullptr, password));
    const std::pmr::string encryptedText = nirssl::SslUtil::memoryBioText(encrypted.get());

    struct Case {
        const char *name;
        std::string text;
        int         type;  // 0: none
    };
    const Case cases[] = {
        {"rsa", certs.server().key, EVP_PKEY_RSA},
        {"ec", ecKey, EVP_PKEY_EC},
        {"after a certificate", certs.server().certificate + certs.server().key, EVP_PKEY_RSA},
        {"certificate only", certs.server().certificate, 0},
        {"encrypted", std::string(encryptedText), 0},
        {"garbage", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nirssl::EvpPkeyPtr key;
        EXPECT_EQ(c.type ? 0 : -1, nirssl::SslCertUtil::readPrivateKey(&key, c.text));
        EXPECT_EQ(c.type != 0, bool(key));
        if (key) {
            EXPECT_EQ(c.type, EVP_PKEY_get_base_id(key.get()));
        }
    }
}

TEST(NirsslSslCertUtil, CertificateTimesKeepTheirCentury)
{
    struct Case {
        const char *text;
        int         type;  // V_ASN1_UTCTIME or V_ASN1_GENERALIZEDTIME
        int         rc;
        int         year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {"491231235959Z", V_ASN1_UTCTIME, 0, 2049, 12, 31, 23, 59, 59},
        {"20491231235959Z", V_ASN1_GENERALIZEDTIME, 0, 2049, 12, 31, 23, 59, 59},
        {"991231235959Z", V_ASN1_UTCTIME, 0, 1999, 12, 31, 23, 59, 59},
        {"500101000000Z", V_ASN1_UTCTIME, 0, 1950, 1, 1, 0, 0, 0},
        {"19991231235959Z", V_ASN1_GENERALIZEDTIME, 0, 1999, 12, 31, 23, 59, 59},
        {"21000101000000Z", V_ASN1_GENERALIZEDTIME, 0, 2100, 1, 1, 0, 0, 0},
        {"240229120000Z", V_ASN1_UTCTIME, 0, 2024, 2, 29, 12, 0, 0},
        {"230229120000Z", V_ASN1_UTCTIME, -1, 0, 0, 0, 0, 0, 0},   // no such day
        {"491231235959", V_ASN1_UTCTIME, -1, 0, 0, 0, 0, 0, 0},    // no Z
        {"4912312359Z", V_ASN1_UTCTIME, 0, 2049, 12, 31, 23, 59, 0},  // no seconds
        {"49123123Z", V_ASN1_UTCTIME, -1, 0, 0, 0, 0, 0, 0},       // too short
        {"491331235959Z", V_ASN1_UTCTIME, -1, 0, 0, 0, 0, 0, 0},   // month 13
        {"49123123595aZ", V_ASN1_UTCTIME, -1, 0, 0, 0, 0, 0, 0},
        {"", V_ASN1_UTCTIME, -1, 0, 0, 0, 0, 0, 0},
    };
    const kemt::Datetime before(1, 1, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASN1_TIME *time = ASN1_STRING_type_new(c.type);
        ASSERT_EQ(1, ASN1_STRING_set(time, c.text, -1));
        kemt::Datetime result = before;
        EXPECT_EQ(c.rc, nirssl::SslCertUtil::parseCertificateTime(&result, time));
        if (0 == c.rc) {
            EXPECT_EQ(kemt::Datetime(c.year, c.month, c.day, c.hour, c.minute, c.second),
                      result);
        }
        else {
            EXPECT_EQ(before, result) << "unchanged";
        }
        ASN1_STRING_free(time);
    }
    kemt::Datetime result = before;
    EXPECT_EQ(-1, nirssl::SslCertUtil::parseCertificateTime(&result, nullptr));
    EXPECT_EQ(before, result);
}

TEST(NirsslSslCertUtil, ReadsTheEndOfACertificatesValidity)
{
    const nirssl::TestCertificates &certs = nirssl::TestCertificates::shared();
    nirssl::X509Ptr certificate;
    ASSERT_EQ(0, nirssl::SslCertUtil::readCertificate(&certificate,
                                                      certs.server().certificate.data(),
                                                      int(certs.server().certificate.size())));
    kemt::Datetime notAfter;
    ASSERT_EQ(0, nirssl::SslCertUtil::parseCertificateTime(
                     &notAfter, X509_get0_notAfter(certificate.get())));
    std::tm parts = {};
    ASSERT_EQ(1, ASN1_TIME_to_tm(X509_get0_notAfter(certificate.get()), &parts));
    EXPECT_EQ(parts.tm_year + 1900, notAfter.year());
    EXPECT_EQ(parts.tm_mday, notAfter.day());
}

}  // close unnamed namespace
