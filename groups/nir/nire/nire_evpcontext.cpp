/*
 * Streams one content through an OpenSSL cipher context whose presence is the object's main state.
 * The first non-empty `update` builds it from the stored scheme and overrides, later calls feed
 * the same context, and `finalize` flushes what the library still holds back. Call `reset` after
 * `finalize` or a failure before starting another content; the padding choice outlives it.
 */
#include <nire_evpcontext.h>

#include <nire_cipherutil.h>

#include <openssl/evp.h>

#include <climits>

namespace nire {

void EvpContext::ContextDeleter::operator()(EVP_CIPHER_CTX *ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

EvpContext::EvpContext(const epht::EncryptionScheme &scheme,
                       int                           keyLength,
                       int                           rc2KeyBits,
                       bool                          encrypt,
                       kyrma::Allocator             *allocator)
: d_scheme(scheme, allocator)
, d_keyLength(keyLength)
, d_rc2KeyBits(rc2KeyBits)
, d_encrypt(encrypt)
{
}

EvpContext::~EvpContext() = default;

int EvpContext::update(unsigned char       *output,
                       const unsigned char *input,
                       std::size_t          length)
{
    if (0 == length) {
        return 0;
    }
    // Half of INT_MAX keeps the cast to int exact and leaves room for an output count up to a
    // block above `length`.
    if (length > std::size_t(INT_MAX / 2)) {
        return -1;
    }
    if (!d_context) {
        d_context.reset(EVP_CIPHER_CTX_new());
        // The encrypter holds to the overrides it was given; the decrypter
        // reads with the cipher's defaults where the library refuses them.
        if (!d_context
            || 0 != CipherUtil::initContext(d_context.get(), d_scheme,
                                            d_keyLength, d_rc2KeyBits,
                                            d_encrypt, d_encrypt)) {
            // Without this, a half-initialised context would pass the test above on the next call
            // and be used.
            d_context.reset();
            return -1;
        }
        // Padding is a setting of the initialised context, so it follows initContext;
        // disablePadding has no effect on a context already made.
        if (!d_padding) {
            EVP_CIPHER_CTX_set_padding(d_context.get(), 0);
        }
    }
    int       produced = 0;
    const int rc =
        d_encrypt ? EVP_EncryptUpdate(d_context.get(), output, &produced,
                                      input, int(length))
                  : EVP_DecryptUpdate(d_context.get(), output, &produced,
                                      input, int(length));
    // Zero is a success: the library may be holding a partial block, or a decrypter's last whole
    // one.
    return 1 == rc ? produced : -1;
}

int EvpContext::finalize(unsigned char *output)
{
    if (!d_context) {
        return 0;
    }
    int       produced = 0;
    const int rc =
        d_encrypt ? EVP_EncryptFinal_ex(d_context.get(), output, &produced)
                  : EVP_DecryptFinal_ex(d_context.get(), output, &produced);
    return 1 == rc ? produced : -1;
}

void EvpContext::reset()
{
    d_context.reset();
}

std::size_t EvpContext::blockSize() const
{
    const int block = CipherUtil::blockSizeForKind(d_scheme.kind());
    // A kind without a positive block size counts as 1, so buffer sizes computed from it still
    // hold.
    return std::size_t(block > 0 ? block : 1);
}

}  // namespace nire
