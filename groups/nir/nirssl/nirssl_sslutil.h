#ifndef INCLUDED_NIRSSL_SSLUTIL
#define INCLUDED_NIRSSL_SSLUTIL

// The one-time set-up of the TLS library for the whole process, the
// default client context, memory BIOs, and owning holders for the
// library's objects.
//
// `initialize` is run by the program entry before anything else touches
// the library: the library's own initialisation with its error texts, the
// "default" and "legacy" providers (RC2 and RC4 of the encrypted files and
// socket live in the second), the password-based encryption of PKCS #5
// v1.5 with MD5 and DES-CBC, and one random byte drawn (and discarded) so
// that the generator is seeded before the first connection needs it.  The
// library locks internally, so no locking callbacks are installed.
//
// Every library object the TLS layer keeps is held in a `kyrma::ManagedPtr`
// whose deleter is the library's own free function; a holder made from a
// null result stays empty and runs no deleter.
//
// Thread safety: `initialize` may be called from any thread and any number
// of times; the set-up happens once and every call returns after it.  The
// other functions are thread-safe.
//
//   int main() { nirssl::SslUtil::initialize(); ... }
//   nirssl::SslCtxPtr context = nirssl::SslUtil::createClientContext();

#include <kyrma_managedptr.h>

#include <openssl/types.h>

#include <memory_resource>

namespace kyrma { class Allocator; }

// Declared by the TLS header, which is heavy; the same declaration here.
typedef struct ssl_session_st SSL_SESSION;

namespace nirssl {

typedef kyrma::ManagedPtr<BIO>         BioPtr;
typedef kyrma::ManagedPtr<SSL_CTX>     SslCtxPtr;
typedef kyrma::ManagedPtr<SSL>         SslPtr;
typedef kyrma::ManagedPtr<SSL_SESSION> SslSessionPtr;
typedef kyrma::ManagedPtr<X509>        X509Ptr;
typedef kyrma::ManagedPtr<EVP_PKEY>    EvpPkeyPtr;

// The RSA keys of the RSA utility are generic keys in this library version.
typedef kyrma::ManagedPtr<EVP_PKEY>    RsaPtr;

struct SslUtil {
    // Sets the library up once for the process.  Reports nothing: the
    // library's own results are not needed for it to work.
    static void initialize();

    // The default client context: version-flexible, TLS only (no SSLv2 or
    // SSLv3), the cipher list "HIGH:!aNULL:!3DES:!MD5:!EXP:!LOW:!MEDIUM",
    // no session tickets, and at most TLS 1.2 (1.3 ignores the cipher list
    // and resumes only by tickets, so the cache of session ids would never
    // resume).  No certificate store and no verification mode.  Empty when
    // the library cannot make a context.
    static SslCtxPtr createClientContext();

    // A read-only memory BIO over the `length` bytes at `data`, which must
    // outlive it; empty on failure.
    static BioPtr createMemoryBio(const void *data, int length);

    // A growable, empty memory BIO; empty on failure.
    static BioPtr createEmptyMemoryBio();

    // The current contents of the memory BIO `bio` (empty for null).
    static std::pmr::string memoryBioText(BIO              *bio,
                                          kyrma::Allocator *basicAllocator =
                                                                     nullptr);

    // Holders over objects the caller owns; null gives an empty holder.
    static BioPtr        adopt(BIO *bio);
    static SslCtxPtr     adopt(SSL_CTX *context);
    static SslPtr        adopt(SSL *connection);
    static SslSessionPtr adopt(SSL_SESSION *session);
    static X509Ptr       adopt(X509 *certificate);
    static EvpPkeyPtr    adopt(EVP_PKEY *key);
};

}  // namespace nirssl

#endif
