/*
 * Reads certificates and keys by wrapping the text in a memory BIO and letting OpenSSL's PEM
 * readers take objects from it. The readers of a single object assign the output only after a
 * successful parse, so a failure leaves the caller's value as it was, while the list reader
 * appends as it goes. Certificate times are split into calendar fields by OpenSSL and validated
 * again by the datetime type.
 */
#include <nirssl_sslcertutil.h>

#include <kemt_datetime.h>
#include <kivl_logstream.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>

namespace nirssl {
namespace {

KIVL_LOG_SET_CATEGORY("nirssl.SslCertUtil");

// The deleter for the shared pointers: an X509 is reference counted by OpenSSL and must be
// released through its own function, not with `delete`.
void freeX509(X509 *certificate) { X509_free(certificate); }

}  // close unnamed namespace

int SslCertUtil::readCertificates(std::vector<std::shared_ptr<X509>> *certificates,
                                  const char                         *text,
                                  int                                 length)
{
    BioPtr bio = SslUtil::createMemoryBio(text, length);
    if (!bio) {
        KIVL_LOG_ERROR << "Failed to create memory BIO";
        return -1;
    }
    // Each call goes on where the previous one stopped in the BIO. Null ends the loop both at the
    // end of the text and at a bad block.
    while (X509 *certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certificates->push_back(std::shared_ptr<X509>(certificate, &freeX509));
    }
    return 0;
}

int SslCertUtil::readCertificate(X509Ptr *certificate, const char *text, int length)
{
    BioPtr bio = SslUtil::createMemoryBio(text, length);
    if (!bio) {
        return -1;
    }
    X509Ptr first = SslUtil::adopt(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!first) {
        return -1;
    }
    *certificate = std::move(first);
    return 0;
}

int SslCertUtil::readPrivateKey(EvpPkeyPtr *key, std::string_view text)
{
    BioPtr bio = SslUtil::createMemoryBio(text.data(), int(text.size()));
    if (!bio) {
        return -1;
    }
    // A null password callback with no user data would prompt on the
    // terminal for an encrypted key; an empty pass phrase refuses instead.
    static char noPassword[] = "";
    EvpPkeyPtr first = SslUtil::adopt(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, noPassword));
    if (!first) {
        return -1;
    }
    *key = std::move(first);
    return 0;
}

int SslCertUtil::parseCertificateTime(kemt::Datetime *result, const ASN1_TIME *time)
{
    // A null time would read as the current time.
    if (!time) {
        return -1;
    }
    std::tm parts = {};
    if (1 != ASN1_TIME_to_tm(time, &parts)) {
        return -1;
    }
    // `std::tm` counts years from 1900 and months from 0, so `tm_year` 124 with `tm_mon` 0 becomes
    // January 2024.
    return 0 == result->setDatetimeIfValid(parts.tm_year + 1900, parts.tm_mon + 1,
                                           parts.tm_mday, parts.tm_hour, parts.tm_min,
                                           parts.tm_sec, 0, 0)
               ? 0
               : -1;
}

}  // namespace nirssl
