/*
 * Maps a scheme's kind number to an OpenSSL cipher and sets up a caller's context with it. The
 * switch in cipherForKind is the single source of the mapping; the other two functions go through
 * it and treat null as an unknown kind.
 */
#include <nire_cipherutil.h>

#include <epht_encryptionscheme.h>

#include <openssl/evp.h>

namespace nire {

const EVP_CIPHER *CipherUtil::cipherForKind(std::uint32_t kind)
{
    switch (kind) {
    case 0: return EVP_aes_256_ecb();
    case 1: return EVP_aes_256_cbc();
    case 2: return EVP_rc2_cbc();
    case 3: return EVP_rc4();
    case 4: return EVP_aes_128_ecb();
    default: return nullptr;
    }
}

int CipherUtil::blockSizeForKind(std::uint32_t kind)
{
    const EVP_CIPHER *cipher = cipherForKind(kind);
    return cipher ? EVP_CIPHER_get_block_size(cipher) : 0;
}

int CipherUtil::initContext(EVP_CIPHER_CTX               *ctx,
                            const epht::EncryptionScheme &scheme,
                            int                           keyLength,
                            int                           rc2KeyBits,
                            bool                          encrypt,
                            bool                          strictOverrides)
{
    const EVP_CIPHER *cipher = cipherForKind(scheme.kind());
    if (!cipher) {
        return -1;
    }
    const int doEncrypt = encrypt ? 1 : 0;
    // Only the cipher and direction are set here. The overrides below need a cipher in the context
    // and must be in force before the key is loaded.
    if (1 != EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr,
                               doEncrypt)) {
        return -1;
    }
    if (0 != keyLength
        && 1 != EVP_CIPHER_CTX_set_key_length(ctx, keyLength)
        && strictOverrides) {
        return -1;
    }
    // Zero means no override. Without strictOverrides a refused value is ignored and the cipher's
    // own setting stays.
    if (0 != rc2KeyBits
        && 1 != EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS,
                                    rc2KeyBits, nullptr)
        && strictOverrides) {
        return -1;
    }
    const auto &key = scheme.key();
    const auto &iv  = scheme.initialisationBytes();
    // The length comes from the context, so it includes an override: RC2 set to 5 bytes accepts a
    // 5-byte key, not 4. Longer keys pass.
    if (!key.empty()
        && key.size() < std::size_t(EVP_CIPHER_CTX_get_key_length(ctx))) {
        return -1;
    }
    if (!iv.empty()
        && iv.size() < std::size_t(EVP_CIPHER_get_iv_length(cipher))) {
        return -1;
    }
    // The null cipher keeps the one chosen above, with its overrides.
    if (1 != EVP_CipherInit_ex(ctx, nullptr, nullptr,
                               key.empty() ? nullptr : key.data(),
                               iv.empty() ? nullptr : iv.data(), doEncrypt)) {
        return -1;
    }
    return 0;
}

}  // namespace nire
