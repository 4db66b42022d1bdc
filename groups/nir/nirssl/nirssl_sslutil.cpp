#include <nirssl_sslutil.h>

#include <kyrma_defaultallocator.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>

namespace nirssl {
namespace {

const char k_CIPHER_LIST[] = "HIGH:!aNULL:!3DES:!MD5:!EXP:!LOW:!MEDIUM";

template <class TYPE, void (*FREE)(TYPE *)>
void freeObject(void *object, void *)
{
    FREE(static_cast<TYPE *>(object));
}

void freeBio(BIO *bio) { BIO_free(bio); }

OSSL_PROVIDER *s_defaultProvider = nullptr;
OSSL_PROVIDER *s_legacyProvider  = nullptr;

void unloadProviders()
{
    OSSL_PROVIDER_unload(s_legacyProvider);
    OSSL_PROVIDER_unload(s_defaultProvider);
}

}  // close unnamed namespace

void SslUtil::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        // Loading one provider explicitly stops the implicit default, so
        // both are loaded.  They stay until the process ends, when they are
        // given back before the library's own clean-up (registered earlier,
        // so run later), which then tears them down completely.
        s_defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        s_legacyProvider  = OSSL_PROVIDER_load(nullptr, "legacy");
        std::atexit(&unloadProviders);
        EVP_PBE_alg_add(NID_pbeWithMD5AndDES_CBC, EVP_des_cbc(), EVP_md5(), PKCS5_PBE_keyivgen);
        unsigned char discarded;
        RAND_bytes(&discarded, 1);
    });
}

SslCtxPtr SslUtil::createClientContext()
{
    SslCtxPtr context = adopt(SSL_CTX_new(TLS_method()));
    if (!context) {
        return context;
    }
    SSL_CTX_set_options(context.get(), SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
    SSL_CTX_set_cipher_list(context.get(), k_CIPHER_LIST);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_TICKET);
    SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
    return context;
}

BioPtr SslUtil::createMemoryBio(const void *data, int length)
{
    return adopt(BIO_new_mem_buf(data, length));
}

BioPtr SslUtil::createEmptyMemoryBio()
{
    return adopt(BIO_new(BIO_s_mem()));
}

std::pmr::string SslUtil::memoryBioText(BIO *bio, kyrma::Allocator *basicAllocator)
{
    std::pmr::string text(kyrma::DefaultAllocator::orDefault(basicAllocator));
    if (bio) {
        char      *data   = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        if (length > 0 && data) {
            text.assign(data, static_cast<std::size_t>(length));
        }
    }
    return text;
}

BioPtr SslUtil::adopt(BIO *bio)
{
    return BioPtr(bio, nullptr, &freeObject<BIO, freeBio>);
}

SslCtxPtr SslUtil::adopt(SSL_CTX *context)
{
    return SslCtxPtr(context, nullptr, &freeObject<SSL_CTX, SSL_CTX_free>);
}

SslPtr SslUtil::adopt(SSL *connection)
{
    return SslPtr(connection, nullptr, &freeObject<SSL, SSL_free>);
}

SslSessionPtr SslUtil::adopt(SSL_SESSION *session)
{
    return SslSessionPtr(session, nullptr, &freeObject<SSL_SESSION, SSL_SESSION_free>);
}

X509Ptr SslUtil::adopt(X509 *certificate)
{
    return X509Ptr(certificate, nullptr, &freeObject<X509, X509_free>);
}

EvpPkeyPtr SslUtil::adopt(EVP_PKEY *key)
{
    return EvpPkeyPtr(key, nullptr, &freeObject<EVP_PKEY, EVP_PKEY_free>);
}

}  // namespace nirssl

