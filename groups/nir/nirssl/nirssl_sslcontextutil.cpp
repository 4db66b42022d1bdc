#include <nirssl_sslcontextutil.h>

#include <nirssl_sslcertutil.h>

#include <kivl_logstream.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace nirssl {
namespace {

KIVL_LOG_SET_CATEGORY("nirssl.SslContextUtil");

// The library accepts a certificate it already holds as a success; a
// duplicate is still reported as refused, so a second load of one set shows.
bool inStore(X509_STORE *store, X509 *certificate)
{
    X509_STORE_lock(store);
    const STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(store);
    bool found = false;
    for (int i = 0; !found && i < sk_X509_OBJECT_num(objects); ++i) {
        X509 *held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        found      = held && 0 == X509_cmp(held, certificate);
    }
    X509_STORE_unlock(store);
    return found;
}

}  // close unnamed namespace

int SslContextUtil::addCaCertificates(SSL_CTX *context, const char *text, int length)
{
    std::vector<std::shared_ptr<X509>> certificates;
    if (0 != SslCertUtil::readCertificates(&certificates, text, length) ||
        certificates.empty()) {
        KIVL_LOG_ERROR << "Failed to generate certificate objects";
        return -1;
    }
    addToStore(context, certificates);
    return 0;
}

void SslContextUtil::addToStore(SSL_CTX                                  *context,
                                const std::vector<std::shared_ptr<X509>> &certificates)
{
    X509_STORE *store = SSL_CTX_get_cert_store(context);
    for (const std::shared_ptr<X509> &certificate : certificates) {
        if (inStore(store, certificate.get()) ||
            0 == X509_STORE_add_cert(store, certificate.get())) {
            KIVL_LOG_INFO << "Failed to add CA certificate to context";
        }
    }
}

}  // namespace nirssl
