#ifndef INCLUDED_EPHT_ENCRYPTIONSCHEME
#define INCLUDED_EPHT_ENCRYPTIONSCHEME

// Which cipher, key and initialisation vector decrypt an item the host
// keeps encrypted.  The kinds and their byte lengths are the constants
// below; the mapping from kind to cipher belongs to the decrypter.
//
// Requires: nothing of the bytes (the decrypter checks them).  The key is a
// secret: never log it.  Thread safety: a value type; distinct objects may
// be used concurrently.
//
//   epht::EncryptionScheme scheme(epht::EncryptionScheme::k_AES_256_ECB,
//                                 keyBytes, {}, allocator);
//   decrypter.start(scheme);

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace epht {

class EncryptionScheme {
  public:
    typedef std::pmr::vector<unsigned char> Bytes;

    // The kinds of cipher.
    enum Kind : std::uint32_t {
        k_AES_256_ECB = 0,
        k_AES_256_CBC = 1,
        k_RC2_CBC     = 2,
        k_RC4         = 3,
        k_AES_128_ECB = 4
    };

    // Key and initialisation-vector lengths of each kind, in bytes (0: the
    // kind takes no initialisation vector).
    static constexpr int k_AES_256_ECB_KEY_LENGTH = 32;
    static constexpr int k_AES_256_ECB_IV_LENGTH  = 0;
    static constexpr int k_AES_256_CBC_KEY_LENGTH = 32;
    static constexpr int k_AES_256_CBC_IV_LENGTH  = 16;
    static constexpr int k_RC2_CBC_KEY_LENGTH     = 16;
    static constexpr int k_RC2_CBC_IV_LENGTH      = 8;
    static constexpr int k_RC4_KEY_LENGTH         = 16;
    static constexpr int k_RC4_IV_LENGTH          = 0;
    static constexpr int k_AES_128_ECB_KEY_LENGTH = 16;
    static constexpr int k_AES_128_ECB_IV_LENGTH  = 0;

    // A scheme of `kind` with copies of `key` and `initialisationBytes`
    // (empty for none), allocating from `basicAllocator` (the default
    // allocator when null).
    EncryptionScheme(std::uint32_t                     kind,
                     const std::vector<unsigned char> &key,
                     const std::vector<unsigned char> &initialisationBytes,
                     kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `other` allocating from `basicAllocator` (the default
    // allocator when null).
    EncryptionScheme(const EncryptionScheme &other,
                     kyrma::Allocator       *basicAllocator = nullptr);

    EncryptionScheme &operator=(const EncryptionScheme &) = default;

    virtual ~EncryptionScheme();

    std::uint32_t kind() const { return d_kind; }
    const Bytes  &key() const { return d_key; }
    const Bytes  &initialisationBytes() const { return d_initialisationBytes; }

  private:
    std::uint32_t d_kind;
    Bytes         d_key;
    Bytes         d_initialisationBytes;
};

}  // namespace epht

#endif
