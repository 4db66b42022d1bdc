#ifndef INCLUDED_NIRE_CIPHERUTIL
#define INCLUDED_NIRE_CIPHERUTIL

// The cipher table of the encrypted files and the encrypted socket: which
// library cipher an encryption-scheme kind stands for.
//
//   kind  cipher        key  IV  block
//   0     AES-256-ECB   32   -   16
//   1     AES-256-CBC   32   16  16
//   2     RC2-CBC       16   8   8
//   3     RC4           16   -   1
//   4     AES-128-ECB   16   -   16
//
// RC2 and RC4 live in the library's legacy provider, which
// `nirssl::SslUtil::initialize` loads at program start.
//
// Thread safety: stateless; any thread.
//
//   const EVP_CIPHER *cipher = nire::CipherUtil::cipherForKind(scheme.kind());

#include <cstdint>

typedef struct evp_cipher_st     EVP_CIPHER;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace epht {
class EncryptionScheme;
}

namespace nire {

struct CipherUtil {
    // The cipher of `kind`, or null for a kind outside the table.
    static const EVP_CIPHER *cipherForKind(std::uint32_t kind);

    // The block size of the cipher of `kind` (1 for RC4), 0 for a kind
    // outside the table.
    static int blockSizeForKind(std::uint32_t kind);

    // Makes `ctx` ready to encrypt (`encrypt`) or decrypt with `scheme`:
    // the cipher first, then `keyLength` and `rc2KeyBits` when non-zero,
    // then the key and the initialisation vector (an empty buffer goes to
    // the library as null).  A failed override fails the whole set-up only
    // when `strictOverrides`.  A non-empty key shorter than the context's
    // key length, or a non-empty initialisation vector shorter than the
    // cipher's, is refused before the library sees it: the library would
    // read past its end.  Returns 0 on success, -1 otherwise.
    static int initContext(EVP_CIPHER_CTX               *ctx,
                           const epht::EncryptionScheme &scheme,
                           int                           keyLength,
                           int                           rc2KeyBits,
                           bool                          encrypt,
                           bool                          strictOverrides);
};

}  // namespace nire

#endif
