#include <nire_evpdecrypter.h>

#include <nire_cipherutil.h>

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace nire {

void EvpDecrypter::ContextDeleter::operator()(EVP_CIPHER_CTX *ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

EvpDecrypter::EvpDecrypter(const epht::EncryptionScheme &scheme,
                           int                           keyLength,
                           int                           rc2KeyBits,
                           kyrma::Allocator             *allocator)
: d_scheme(scheme, allocator)
, d_keyLength(keyLength)
, d_rc2KeyBits(rc2KeyBits)
, d_initialised(false)
{
}

EvpDecrypter::~EvpDecrypter() = default;

int EvpDecrypter::update(unsigned char       *output,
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
                                            d_keyLength, d_rc2KeyBits, false,
                                            false)) {
            return -1;
        }
        d_initialised = true;
    }
    int produced = 0;
    if (1 != EVP_DecryptUpdate(d_context.get(), output, &produced, input,
                               int(length))) {
        return -1;
    }
    return produced;
}

int EvpDecrypter::finalize(unsigned char *output)
{
    if (!d_context || !d_initialised) {
        return 0;
    }
    int produced = 0;
    if (1 != EVP_DecryptFinal_ex(d_context.get(), output, &produced)) {
        return -1;
    }
    return produced;
}

void EvpDecrypter::reset()
{
    d_context.reset();
    d_initialised = false;
}

int EvpDecrypter::decryptAll(const unsigned char             *input,
                             std::size_t                      length,
                             std::pmr::vector<unsigned char> *output,
                             const epht::EncryptionScheme    &scheme,
                             int                              keyLength)
{
    if (0 == length) {
        return 0;
    }
    EvpDecrypter      decrypter(scheme, keyLength > 0 ? keyLength : 0);
    const std::size_t block = std::size_t(
        std::max(CipherUtil::blockSizeForKind(scheme.kind()), 1));
    output->resize(length + block);
    const int produced = decrypter.update(output->data(), input, length);
    if (produced < 0) {
        return -1;
    }
    output->resize(std::size_t(produced) + block);
    const int last = decrypter.finalize(output->data() + produced);
    if (last < 0) {
        return -1;
    }
    output->resize(std::size_t(produced) + std::size_t(last));
    return 0;
}

}  // namespace nire
