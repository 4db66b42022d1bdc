#include <nire_evpencrypter.h>

#include <nire_cipherutil.h>

#include <openssl/evp.h>

#include <climits>

namespace nire {

void EvpEncrypter::ContextDeleter::operator()(EVP_CIPHER_CTX *ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

EvpEncrypter::EvpEncrypter(const epht::EncryptionScheme &scheme,
                           int                           keyLength,
                           int                           rc2KeyBits,
                           kyrma::Allocator             *allocator)
: d_scheme(scheme, allocator)
, d_keyLength(keyLength)
, d_rc2KeyBits(rc2KeyBits)
, d_initialised(false)
, d_finished(false)
{
}

EvpEncrypter::~EvpEncrypter() = default;

int EvpEncrypter::update(unsigned char       *output,
                         const unsigned char *input,
                         std::size_t          length)
{
    if (0 == length) {
        return 0;
    }
    if (length > std::size_t(INT_MAX / 2)) {
        return -1;
    }
    if (!d_initialised) {
        d_context.reset(EVP_CIPHER_CTX_new());
        if (!d_context
            || 0 != CipherUtil::initContext(d_context.get(), d_scheme,
                                            d_keyLength, d_rc2KeyBits, true,
                                            true)) {
            return -1;
        }
        d_initialised = true;
    }
    int produced = 0;
    if (1 != EVP_EncryptUpdate(d_context.get(), output, &produced, input,
                               int(length))) {
        return -1;
    }
    return produced;
}

int EvpEncrypter::finalize(unsigned char *output)
{
    if (!d_context || !d_initialised) {
        return 0;
    }
    int       produced = 0;
    const int rc = EVP_EncryptFinal_ex(d_context.get(), output, &produced);
    d_context.reset();
    d_initialised = false;
    d_finished    = true;
    return 1 == rc ? produced : -1;
}

std::size_t EvpEncrypter::maxUpdateSize(std::size_t length) const
{
    return length + maxFinalSize() - 1;
}

std::size_t EvpEncrypter::maxFinalSize() const
{
    const int block = CipherUtil::blockSizeForKind(d_scheme.kind());
    return std::size_t(block > 0 ? block : 1);
}

}  // namespace nire
