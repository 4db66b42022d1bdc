// The RSA utility's key loading (nire::RsaUtil::loadPublicKey) on fuzzed
// text.  Beyond surviving: a refused text leaves the caller's pointer as it
// was; an accepted one gives an RSA key with a modulus length, which then
// either encrypts a short input to exactly that length or refuses it.

#include <fuzz_input.h>

#include <nire_rsautil.h>
#include <nirssl_sslutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace {

// Swallows the records: every refused text logs one.
class QuietObserver : public kivl_Observer {
  public:
    using kivl_Observer::publish;
    void publish(const kivl_RecordHandle &, const kivl_Context &) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool initialised = (nirssl::SslUtil::initialize(), true);
    (void)initialised;
    static QuietObserver                   observer;
    static kivl_LoggerManagerConfiguration configuration;
    static kivl_LoggerManager              manager(&observer, configuration);

    std::shared_ptr<EVP_PKEY> key;
    const int rc = nire::RsaUtil::loadPublicKey(
        &key, reinterpret_cast<const char *>(data), int(size));
    FUZZ_CHECK(0 == rc || -1 == rc);
    if (rc != 0) {
        FUZZ_CHECK(!key);
        return 0;
    }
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
