// The RSA utility's key loading (nire::RsaUtil::loadPublicKey) on fuzzed
// text.  Beyond surviving: a refused text leaves the caller's pointer as it
// was; an accepted one gives an RSA key with a modulus length, which then
// either encrypts a short input to exactly that length or refuses it.
//
// Input: a mode byte, then either the text itself (mode 0), or edits of a
// real certificate made at start-up (mode 1: RSA, mode 2: EC key): a count
// of edits, three bytes per edit (16-bit position in the DER, new byte) and
// a 16-bit length to cut the DER to, written back as PEM.  Random text
// alone seldom reaches the key checks; the edits do.

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <nire_rsautil.h>
#include <nirssl_sslutil.h>
#include <nirssl_testcertificates.h>


#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_rsapem {

namespace {

std::string derOf(const std::string &pem)
{
    nirssl::BioPtr  bio  = nirssl::SslUtil::createMemoryBio(pem.data(),
                                                            int(pem.size()));
    nirssl::X509Ptr x509 = nirssl::SslUtil::adopt(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    unsigned char *der    = nullptr;
    const int      length = i2d_X509(x509.get(), &der);
    std::string    bytes(reinterpret_cast<char *>(der), std::size_t(length));
    OPENSSL_free(der);
    return bytes;
}

std::string pemOf(const std::string &der)
{
    nirssl::BioPtr bio = nirssl::SslUtil::createEmptyMemoryBio();
    PEM_write_bio(bio.get(), "CERTIFICATE", "",
                  reinterpret_cast<const unsigned char *>(der.data()),
                  long(der.size()));
    return std::string(nirssl::SslUtil::memoryBioText(bio.get()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool initialised = (nirssl::SslUtil::initialize(), true);
    (void)initialised;
    fuzz_quietlogging::start();
    static const std::string               rsaDer = derOf(
        nirssl::TestCertificates::shared().server().certificate);
    static const std::string ecDer = [] {
        nirssl::TestCertificates::Options options;
        options.commonName = "ec";
        options.ecKey      = true;
        return derOf(nirssl::TestCertificates::shared().issue(options)
                         .certificate);
    }();

    FuzzInput   in(data, size);
    const int   mode = in.takeInRange(0, 2);
    std::string text;
    if (0 == mode) {
        text = in.takeRest();
    }
    else {
        std::string der   = 1 == mode ? rsaDer : ecDer;
        const int   edits = in.takeInRange(0, 8);
        for (int i = 0; i < edits; ++i) {
            const std::size_t at = in.takeIntegral<std::uint16_t>() % der.size();
            der[at] = char(in.takeByte());
        }
        const std::size_t cut = in.takeIntegral<std::uint16_t>();
        if (cut && cut < der.size()) {
            der.resize(cut);
        }
        text = pemOf(der);
    }

    std::shared_ptr<EVP_PKEY> key;
    const int rc = nire::RsaUtil::loadPublicKey(&key, text.data(),
                                                int(text.size()));
    FUZZ_CHECK(0 == rc || -1 == rc);
    if (rc != 0) {
        FUZZ_CHECK(!key);
        return 0;
    }
    FUZZ_CHECK(2 != mode || text != pemOf(ecDer));
    FUZZ_CHECK(key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA);
    const int modulus = EVP_PKEY_get_size(key.get());
    FUZZ_CHECK(modulus > 0);
    const unsigned char        input[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<unsigned char> output(std::size_t(modulus) + 16);
    const int n = nire::RsaUtil::publicEncrypt(output.data(), input,
                                               int(sizeof input), key);
    FUZZ_CHECK(n == modulus || n == -1);
    return 0;
}

}  // namespace fuzz_rsapem
