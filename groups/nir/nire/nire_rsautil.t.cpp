/*
 * Encrypts with keys from test certificates and checks the result by decrypting it with the
 * matching private key. The fixture puts an observer behind the logger manager, and the tests
 * count its records: none after the successful encryptions, exactly one for each refused
 * certificate or input. Each failing case clears the observer first, so earlier records do not
 * count. The expected sizes, 256 and 245 bytes, follow from a 2048-bit server key.
 */
#include <nire_rsautil.h>

#include <nirssl_sslutil.h>
#include <nirssl_testcertificates.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, 255, 0, 0);
    return configuration;
}

typedef std::vector<unsigned char> Bytes;

// Decrypts with the private key of `pem`, to show what was encrypted.
Bytes privateDecrypt(const std::string &pem, const Bytes &cipher)
{
    nirssl::BioPtr bio = nirssl::SslUtil::createMemoryBio(pem.data(),
                                                          int(pem.size()));
    nirssl::EvpPkeyPtr key = nirssl::SslUtil::adopt(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(key.get(), nullptr);
    EVP_PKEY_decrypt_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    // The plaintext is never longer than the ciphertext, so this is room enough; `length` goes in
    // as that room and comes back as the true size.
    Bytes       plain(cipher.size());
    std::size_t length = plain.size();
    const bool  ok = EVP_PKEY_decrypt(context, plain.data(), &length,
                                      cipher.data(), cipher.size()) > 0;
    // Unlike the holders above, this context is a plain pointer and needs freeing by hand, after
    // its last use and before the return.
    EVP_PKEY_CTX_free(context);
    // A failed decryption gives an empty vector, which differs from the 48 and 245 bytes that the
    // test expects back.
    plain.resize(ok ? length : 0);
    return plain;
}

class RsaUtilTest : public ::testing::Test {
  protected:
    RsaUtilTest() : d_manager(&d_observer, passEverything())
    {
        nirssl::SslUtil::initialize();
    }
    // Declared before the manager, which is given its address: members are built in this order and
    // destroyed in reverse, so the observer outlives the manager.
    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager;
};

TEST_F(RsaUtilTest, EncryptsWithTheCertificatesKeyUnderRandomPadding)
{
    const nirssl::TestCertificates &certs = nirssl::TestCertificates::shared();
    const std::string text = certs.server().certificate
                           + certs.ca().certificate;  // the first one counts
    std::shared_ptr<EVP_PKEY> key;
    ASSERT_EQ(0, nire::RsaUtil::loadPublicKey(&key, text.data(),
                                              int(text.size())));
    ASSERT_TRUE(key);
    EXPECT_EQ(1, key.use_count());

    Bytes input(48);
    for (std::size_t i = 0; i < input.size(); ++i) {
        // 7 is odd, so the 48 values differ from one another and a shifted or swapped byte would
        // show.
        input[i] = (unsigned char)(i * 7 + 1);
    }
    // Both buffers are twice the modulus length and filled with 0xee, so that a write past byte
    // 255 can be seen.
    Bytes first(512, 0xee), second(512, 0xee);
    ASSERT_EQ(256, nire::RsaUtil::publicEncrypt(first.data(), input.data(),
                                                int(input.size()), key));
    ASSERT_EQ(256, nire::RsaUtil::publicEncrypt(second.data(), input.data(),
                                                int(input.size()), key));
    EXPECT_EQ(0xee, first[256]);  // exactly the modulus length written
    // Cut to the ciphertext, as `privateDecrypt` takes the size of the vector as its input length.
    first.resize(256);
    second.resize(256);
    EXPECT_NE(first, second);
    EXPECT_EQ(input, privateDecrypt(certs.server().key, first));
    EXPECT_EQ(input, privateDecrypt(certs.server().key, second));

    // The largest input the padding allows, and an empty one.
    Bytes largest(245, 0x5a), out(256);
    // 256 bytes of modulus less 11 of padding leave 245.
    EXPECT_EQ(256, nire::RsaUtil::publicEncrypt(out.data(), largest.data(),
                                                245, key));
    EXPECT_EQ(largest, privateDecrypt(certs.server().key, out));
    EXPECT_EQ(256, nire::RsaUtil::publicEncrypt(out.data(), largest.data(),
                                                0, key));
    EXPECT_EQ(Bytes(), privateDecrypt(certs.server().key, out));
    EXPECT_EQ(0, d_observer.numPublications());
}

TEST_F(RsaUtilTest, RefusedCertificatesLeaveTheKeyAsItWas)
{
    const nirssl::TestCertificates &certs = nirssl::TestCertificates::shared();
    nirssl::TestCertificates::Options ec;
    ec.commonName = "ec";
    ec.ecKey      = true;
    const std::string ecCertificate = certs.issue(ec).certificate;
    const std::string &whole        = certs.server().certificate;
    // The end line is put back, so what fails is the cut body and not a missing marker.
    const std::string  damaged      = whole.substr(0, whole.size() / 2)
                                   + "\n-----END CERTIFICATE-----\n";

    // The records are compared whole, so this text must change together with the one in `RsaUtil`.
    const std::string notLoaded = "failed to load certificate to X509 data "
                                  "strucuture:\n";
    const struct {
        const char *name;
        std::string text;
        std::string message;
    } cases[] = {
        {"EC key", ecCertificate, "unknown key type"},
        {"not PEM", "hello, this is not a certificate", notLoaded},
        {"empty", "", notLoaded},
        {"a key only", certs.server().key, notLoaded},
        {"cut short", damaged, notLoaded},
    };
    std::shared_ptr<EVP_PKEY> earlier;
    const std::string server = certs.server().certificate;
    ASSERT_EQ(0, nire::RsaUtil::loadPublicKey(&earlier, server.data(),
                                              int(server.size())));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        d_observer.clear();
        // Starts as a share of the earlier key; the comparison below is of pointers, so it shows
        // that a refused text did not replace it.
        std::shared_ptr<EVP_PKEY> key = earlier;
        EXPECT_EQ(-1, nire::RsaUtil::loadPublicKey(&key, c.text.data(),
                                                   int(c.text.size())));
        EXPECT_EQ(earlier, key);
        ASSERT_EQ(1, d_observer.numPublications());
        EXPECT_EQ(c.message, d_observer.publication(0).message);
        EXPECT_EQ("nire.RsaUtil", d_observer.publication(0).category);
        EXPECT_EQ(kivl_Severity::e_ERROR, d_observer.publication(0).severity);
    }
}

TEST_F(RsaUtilTest, InputsTheKeyCannotTakeFailWithTheLibrarysReason)
{
    const std::string server = nirssl::TestCertificates::shared()
                                   .server().certificate;
    std::shared_ptr<EVP_PKEY> key;
    ASSERT_EQ(0, nire::RsaUtil::loadPublicKey(&key, server.data(),
                                              int(server.size())));
    const std::string prefix = "RSA_public_encrypt failed, error: ";
    // The input is one byte more than the 245 that the padding allows.
    Bytes             input(246, 1), out(512);
    // The length of 10 would fit, so the missing key alone causes the second failure.
    const struct {
        const char                *name;
        int                        length;
        std::shared_ptr<EVP_PKEY>  key;
        const char                *reason;
    } cases[] = {
        {"246 bytes", 246, key, "too large"},
        {"no key", 10, nullptr, "invalid argument"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        d_observer.clear();
        EXPECT_EQ(-1, nire::RsaUtil::publicEncrypt(out.data(), input.data(),
                                                   c.length, c.key));
        ASSERT_EQ(1, d_observer.numPublications());
        const std::string message = d_observer.publication(0).message;
        EXPECT_EQ(prefix, message.substr(0, prefix.size()));
        // Only a part is looked for, as OpenSSL's text also holds an error code and a library
        // name.
        EXPECT_NE(std::string::npos, message.find(c.reason)) << message;
        EXPECT_EQ(kivl_Severity::e_ERROR, d_observer.publication(0).severity);
    }
}

}  // namespace
