#ifndef INCLUDED_NIRSSL_SSLCONTEXTUTIL
#define INCLUDED_NIRSSL_SSLCONTEXTUTIL

// Fills the trusted store of a TLS context from PEM text.
//
// Thread safety: stateless; any thread, one call per context at a time.
//
//   if (0 != nirssl::SslContextUtil::addCaCertificates(ctx, pem.data(), int(pem.size()))) {
//       ...  // "Failed to load CA certificates"
//   }

#include <openssl/types.h>

#include <memory>
#include <vector>

namespace nirssl {

struct SslContextUtil {
    // Adds every certificate of the PEM text to `context`'s store; 0, or -1
    // with ERROR "Failed to generate certificate objects" when the text
    // holds none.  Certificates the store refuses are logged and skipped.
    static int addCaCertificates(SSL_CTX *context, const char *text, int length);

    // Adds each certificate in order; one INFO record for each refused.
    static void addToStore(SSL_CTX                                  *context,
                           const std::vector<std::shared_ptr<X509>> &certificates);
};

}  // namespace nirssl

#endif
