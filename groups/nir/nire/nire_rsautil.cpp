/*
 * Reads the RSA key out of a PEM certificate and encrypts with it through OpenSSL's EVP interface.
 * `loadPublicKey` hands the key to the caller, who passes it to `publicEncrypt`; there each
 * failure ends in `encryptFailed`, which turns OpenSSL's per-thread error queue into one log
 * record.
 */
#include <nire_rsautil.h>

#include <nirssl_sslutil.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory_resource>

namespace nire {

namespace {

KIVL_LOG_SET_CATEGORY("nire.RsaUtil");

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *context) const
    {
        EVP_PKEY_CTX_free(context);
    }
};

// Logs the failed encryption with the library's first queued reason.
int encryptFailed()
{
    char text[256] = "";
    // `ERR_get_error` takes the oldest entry, the first cause; the rest is then dropped so that it
    // cannot be mistaken for a later call's error.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    KIVL_LOG_ERROR << "RSA_public_encrypt failed, error: " << text;
    return -1;
}

}  // namespace

int RsaUtil::loadPublicKey(std::shared_ptr<EVP_PKEY> *key,
                           const char                *certificate,
                           int                        length)
{
    // The holders free the BIO, certificate and key on every path.
    nirssl::BioPtr bio = nirssl::SslUtil::createMemoryBio(certificate, length);
    nirssl::X509Ptr x509 = nirssl::SslUtil::adopt(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
            : nullptr);
    ERR_clear_error();
    if (!x509) {
        KIVL_LOG_ERROR << "failed to load certificate to X509 data "
                       << "strucuture:\n";
        return -1;
    }
    nirssl::EvpPkeyPtr pkey = nirssl::SslUtil::adopt(
                                              X509_get_pubkey(x509.get()));
    if (!pkey) {
        KIVL_LOG_ERROR << "failed to load public key from the certificate:\n";
        return -1;
    }
    // An RSA-PSS key has a type id of its own and is refused as well.
    if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA) {
        KIVL_LOG_ERROR << "unknown key type";
        return -1;
    }
    if (EVP_PKEY_get_size(pkey.get()) <= 0) {
        // An RSA key whose modulus cannot be read encrypts nothing.
        KIVL_LOG_DEBUG << "failed to get RSA public key: \n";
        return -1;
    }
    // `*key` is set only here, after the checks, so a failure leaves the caller's key alone.
    // `release` gives up the holder's ownership, which keeps the key from being freed twice.
    std::pmr::polymorphic_allocator<char> allocator(
                                       kyrma::DefaultAllocator::instance());
    *key = std::shared_ptr<EVP_PKEY>(pkey.release().first, EVP_PKEY_free,
                                     allocator);
    return 0;
}

int RsaUtil::publicEncrypt(unsigned char                   *output,
                           const unsigned char             *input,
                           int                              length,
                           const std::shared_ptr<EVP_PKEY> &key)
{
    // The queue is emptied first so that the reason logged is this call's.
    ERR_clear_error();
    // Cast to `std::size_t`, a negative length would become a huge one; 0 is allowed.
    if (!key || length < 0) {
        // No library call has failed yet, so an error is queued by hand to give the log a reason.
        ERR_raise(ERR_LIB_RSA, ERR_R_PASSED_INVALID_ARGUMENT);
        return encryptFailed();
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(
                                   EVP_PKEY_CTX_new(key.get(), nullptr));
    // Goes in as the room in `output` and comes back as the bytes written, 256 for a 2048-bit key.
    std::size_t written = std::size_t(EVP_PKEY_get_size(key.get()));
    if (!context || EVP_PKEY_encrypt_init(context.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0
        || EVP_PKEY_encrypt(context.get(), output, &written, input,
                            std::size_t(length)) <= 0) {
        return encryptFailed();
    }
    return int(written);
}

}  // namespace nire
