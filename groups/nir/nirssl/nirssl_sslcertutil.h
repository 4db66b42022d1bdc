#ifndef INCLUDED_NIRSSL_SSLCERTUTIL
#define INCLUDED_NIRSSL_SSLCERTUTIL

// Certificates and private keys from PEM text held in memory, and a
// certificate time as a `kemt::Datetime`.
//
// Thread safety: stateless; any thread.
//
//   std::vector<std::shared_ptr<X509>> certificates;
//   nirssl::SslCertUtil::readCertificates(&certificates, pem.data(), int(pem.size()));

#include <nirssl_sslutil.h>

#include <openssl/types.h>

#include <memory>
#include <string_view>
#include <vector>

namespace kemt { class Datetime; }

namespace nirssl {

struct SslCertUtil {
    // Appends every certificate of the PEM text to `certificates`, up to the
    // first block that does not parse; 0 (also when none was found), or -1
    // with an ERROR record when no memory BIO could be made.
    static int readCertificates(std::vector<std::shared_ptr<X509>> *certificates,
                                const char                         *text,
                                int                                 length);

    // The first certificate of the text into `certificate`; 0, or -1 when
    // there is none.
    static int readCertificate(X509Ptr *certificate, const char *text, int length);

    // The first private key of the text, of any type and not encrypted;
    // 0, or -1 when there is none.
    static int readPrivateKey(EvpPkeyPtr *key, std::string_view text);

    // Sets `result` to the certificate time `time` (UTCTime years 50 to 99
    // are 19yy, a four-digit year is kept); 0, or -1 with `result`
    // unchanged when the time is null, does not read, or is not a valid
    // datetime.
    static int parseCertificateTime(kemt::Datetime *result, const ASN1_TIME *time);
};

}  // namespace nirssl

#endif
