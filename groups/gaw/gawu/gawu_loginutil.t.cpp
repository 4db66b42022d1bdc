#include <gawu_loginutil.h>

#include <nirssl_sslutil.h>
#include <nirssl_testcertificates.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace {

using gawu::LoginUtil;

typedef std::vector<unsigned char> Bytes;

kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

Bytes bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

Bytes fromBase64(std::string_view text)
{
    std::string out;
    EXPECT_EQ(std::string::npos, text.find('\n')) << "one line";
    Bytes decoded(text.size());
    const int n = EVP_DecodeBlock(decoded.data(),
                                  reinterpret_cast<const unsigned char *>(text.data()),
                                  int(text.size()));
    EXPECT_GT(n, 0);
    // EVP_DecodeBlock keeps the padding bytes: take them off again.
    int pad = 0;
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        ++pad;
    }
    decoded.resize(n > 0 ? std::size_t(n - pad) : 0);
    return decoded;
}

// Decrypts with the private key `pem` (PKCS #1 v1.5).
Bytes privateDecrypt(const std::string &pem, const Bytes &cipher)
{
    nirssl::BioPtr bio = nirssl::SslUtil::createMemoryBio(pem.data(),
                                                          int(pem.size()));
    nirssl::EvpPkeyPtr key = nirssl::SslUtil::adopt(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(key.get(), nullptr);
    EVP_PKEY_decrypt_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    Bytes       plain(cipher.size());
    std::size_t length = plain.size();
    const bool  ok = EVP_PKEY_decrypt(context, plain.data(), &length,
                                      cipher.data(), cipher.size()) > 0;
    EVP_PKEY_CTX_free(context);
    plain.resize(ok ? length : 0);
    return plain;
}

// A self-signed certificate over a new RSA key of `bits` bits, as PEM.
std::string smallKeyCertificate(int bits)
{
    EVP_PKEY *key  = EVP_RSA_gen(unsigned(bits));
    X509     *cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("small"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char       *data = nullptr;
    const long  n    = BIO_get_mem_data(bio, &data);
    std::string pem(data, std::size_t(n));
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return pem;
}

// The CRC bit by bit, as the parameters define it.
std::uint16_t bitwiseCrc(const Bytes &message)
{
    std::uint16_t crc = 0xFFFF;
    for (unsigned char b : message) {
        crc ^= std::uint16_t(b << 8);
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021)
                                 : std::uint16_t(crc << 1);
        }
    }
    return crc;
}

class LoginUtilTest : public ::testing::Test {
  protected:
    LoginUtilTest() : d_manager(&d_observer, everyRecord())
    {
        nirssl::SslUtil::initialize();
    }
    ~LoginUtilTest() override { LoginUtil::setDeviceConstant(0); }

    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager;
};

TEST_F(LoginUtilTest, BlocksAreBlankFilledAndCutPerField)
{
    const std::pmr::vector<int> numbers({65, 322, -1});
    const Bytes login = LoginUtil::loginBlock("abcdefghijklmnopqrst", "xyz",
                                              numbers);
    Bytes expected = bytes("abcdefghijklmnop");
    expected.insert(expected.end(), {'x', 'y', 'z'});
    expected.resize(32, 0x20);
    expected.insert(expected.end(), {0x41, 0x42, 0xFF});
    expected.resize(48, 0x20);
    EXPECT_EQ(expected, login);

    std::pmr::vector<int> twenty;
    for (int i = 0; i < 20; ++i) {
        twenty.push_back(0x100 + i);
    }
    const Bytes many = LoginUtil::loginBlock("", "", twenty);
    ASSERT_EQ(48u, many.size());
    EXPECT_EQ(Bytes(32, 0x20), Bytes(many.begin(), many.begin() + 32));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(i, many[std::size_t(32 + i)]) << "only the first 16 count";
    }

    const Bytes ovalink = LoginUtil::ovalinkBlock("12345678", "second",
                                                  "third", "fourth", numbers);
    ASSERT_EQ(70u, ovalink.size());
    Bytes o(70, 0x20);
    const auto put = [&o](int at, std::string_view text) {
        std::copy(text.begin(), text.end(), o.begin() + at);
    };
    put(0, "123456");   // cut to 6
    put(6, "third");
    put(22, "fourth");
    put(38, "second");  // the second text goes last
    o[54] = 0x41;
    o[55] = 0x42;
    o[56] = 0xFF;
    EXPECT_EQ(o, ovalink);
}

TEST_F(LoginUtilTest, CredentialsDecryptWithTheCertificatesKey)
{
    const nirssl::TestCertificates::KeyPair &server =
                                  nirssl::TestCertificates::shared().server();
    const std::pmr::vector<int> numbers({65, 322, -1});

    kemd::ManagedDatum first;
    kemd::ManagedDatum second;
    LoginUtil::prepareLoginCredentials(&first, "abcdefghijklmnopqrst", "xyz",
                                       numbers, server.certificate);
    LoginUtil::prepareLoginCredentials(&second, "abcdefghijklmnopqrst", "xyz",
                                       numbers, server.certificate);
    ASSERT_EQ(kemd::Datum::e_STRING, first.datum().type());
    ASSERT_EQ(kemd::Datum::e_STRING, second.datum().type());
    EXPECT_NE(first.datum().theString(), second.datum().theString())
        << "random padding";
    const Bytes cipher = fromBase64(first.datum().theString());
    EXPECT_EQ(256u, cipher.size()) << "one modulus of a 2048-bit key";
    EXPECT_EQ(LoginUtil::loginBlock("abcdefghijklmnopqrst", "xyz", numbers),
              privateDecrypt(server.key, cipher));

    kemd::ManagedDatum ovalink;
    LoginUtil::prepareOvalinkCredentials(&ovalink, "12345678", "second",
                                         "third", "fourth", numbers,
                                         server.certificate);
    ASSERT_EQ(kemd::Datum::e_STRING, ovalink.datum().type());
    EXPECT_EQ(LoginUtil::ovalinkBlock("12345678", "second", "third", "fourth",
                                      numbers),
              privateDecrypt(server.key,
                             fromBase64(ovalink.datum().theString())));
}

TEST_F(LoginUtilTest, UnusableCertificatesAndShortKeysFailTheCall)
{
    const std::string server =
                     nirssl::TestCertificates::shared().server().certificate;
    nirssl::TestCertificates::Options ec;
    ec.commonName = "ec";
    ec.ecKey      = true;
    const std::string ecCertificate =
                  nirssl::TestCertificates::shared().issue(ec).certificate;
    // 64 bytes of modulus: the 48-byte block fits (48 + 11 <= 64), the
    // 70-byte one does not.
    const std::string small = smallKeyCertificate(512);
    const std::pmr::vector<int> numbers;

    struct Case {
        const char *name;
        std::string certificate;
        bool        ovalink;
    } cases[] = {
        {"empty", "", false},
        {"truncated", server.substr(0, server.size() / 2), false},
        {"not PEM", "hello, world", true},
        {"EC key", ecCertificate, false},
        {"modulus shorter than the block + 11", small, true},
    };
    for (const Case &c : cases) {
        kemd::ManagedDatum result;
        if (c.ovalink) {
            LoginUtil::prepareOvalinkCredentials(&result, "a", "b", "c", "d",
                                                 numbers, c.certificate);
        }
        else {
            LoginUtil::prepareLoginCredentials(&result, "a", "b", numbers,
                                               c.certificate);
        }
        ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type()) << c.name;
        EXPECT_EQ(1, result.datum().theError().code()) << c.name;
        EXPECT_EQ("Error in preparing credentials",
                  result.datum().theError().message()) << c.name;
    }

    kemd::ManagedDatum fits;
    LoginUtil::prepareLoginCredentials(&fits, "a", "b", numbers, small);
    EXPECT_EQ(kemd::Datum::e_STRING, fits.datum().type())
        << "the same small key takes the 48-byte block";
}

TEST_F(LoginUtilTest, CrcIsCcittFalseAndTheWordCarriesTheCode)
{
    EXPECT_EQ(0x29B1, LoginUtil::crc16(
                          reinterpret_cast<const unsigned char *>("123456789"), 9))
        << "the check value of the parameters";

    struct Case {
        std::string   text;
        std::uint32_t code;
    } cases[] = {
        {"\x34\x12", 0x1234},
        {"\x34\x12zz", 0x1234},   // only two bytes count
        {"\x34", 0x0034},         // a missing byte is 0
        {"", 0},
        {"\xff\xff", 0xFFFF},
    };
    for (const Case &c : cases) {
        const Bytes message = {0, 0, std::uint8_t(c.code & 0xFF),
                               std::uint8_t(c.code >> 8), 0, 0, 0, 0};
        EXPECT_EQ(c.code << 16 | bitwiseCrc(message),
                  LoginUtil::flashWord(c.text)) << c.code;
    }

    const std::uint32_t plain = LoginUtil::flashWord("\x34\x12");
    LoginUtil::setDeviceConstant(0xA5C3);
    EXPECT_EQ(plain ^ 0xA5C3u, LoginUtil::flashWord("\x34\x12"))
        << "the constant is XORed into the check value only";
}

TEST_F(LoginUtilTest, FlasherSendsTheWordThreeTimesAsLevelSteps)
{
    for (const std::string &text : {std::string("\x34\x12"), std::string("\x35\x12"),
                                   std::string(), std::string("\xff\xff")}) {
        const std::uint32_t    word   = LoginUtil::flashWord(text);
        const std::vector<int> levels = LoginUtil::getPovaFlasher(text);
        ASSERT_EQ(96u, levels.size());
        EXPECT_EQ((word & 1u) ? 6 : 3, levels[0]);
        for (std::size_t i = 0; i < levels.size(); ++i) {
            EXPECT_TRUE(levels[i] == 0 || levels[i] == 3 || levels[i] == 6);
            const int previous = i ? levels[i - 1] : 0;
            ASSERT_NE(previous, levels[i]) << "neighbours differ at " << i;
            // A step of one level for a 0 bit, two for a 1 bit.
            const int step = ((levels[i] - previous) / 3 + 3) % 3;
            EXPECT_EQ(int((word >> (i % 32)) & 1u) + 1, step) << i;
        }
    }
}

TEST_F(LoginUtilTest, FlasherLogsNoCodeNorAnythingDerivedFromIt)
{
    const std::string text = "\x34\x12";
    const std::uint32_t word = LoginUtil::flashWord(text);
    LoginUtil::getPovaFlasher(text);
    const std::string secrets[] = {std::to_string(0x1234),
                                   std::to_string(word & 0xFFFF),
                                   std::to_string(word), text};
    ASSERT_FALSE(d_observer.publications().empty());
    for (const auto &p : d_observer.publications()) {
        EXPECT_EQ("gawu.terminalutil", p.category);
        EXPECT_EQ(kivl_Severity::e_DEBUG, p.severity) << p.message;
        for (const std::string &secret : secrets) {
            EXPECT_EQ(std::string::npos, p.message.find(": " + secret))
                << p.message;
        }
    }
}

}  // close unnamed namespace
