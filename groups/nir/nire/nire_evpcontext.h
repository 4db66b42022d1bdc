#ifndef INCLUDED_NIRE_EVPCONTEXT
#define INCLUDED_NIRE_EVPCONTEXT

// The library cipher context of one content, made lazily: what the
// incremental encrypter and decrypter share.  It keeps its own copy of the
// scheme, makes and initialises the library context (one direction, fixed
// at construction) on the first `update`, runs bytes through it and ends
// the content at `finalize`; `reset` drops the context, so that the next
// `update` starts afresh with the scheme's key and initialisation vector.
//
// Thread safety: one thread at a time per object.
//
//   nire::EvpContext cipher(scheme, 0, 0, true);
//   int n = cipher.update(out, in, inLength);
//   int m = cipher.finalize(out + n);

#include <epht_encryptionscheme.h>

#include <cstddef>
#include <memory>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace kyrma {
class Allocator;
}

namespace nire {

class EvpContext {
  public:
    // A context for `scheme` (copied) that encrypts when `encrypt` is true,
    // else decrypts; `keyLength` (0: the cipher's) and `rc2KeyBits` (0: not
    // set) override the cipher's defaults.  An encrypting context fails its
    // first `update` when the library refuses either; a decrypting one
    // goes on with the cipher's defaults.
    EvpContext(const epht::EncryptionScheme &scheme,
               int                           keyLength,
               int                           rc2KeyBits,
               bool                          encrypt,
               kyrma::Allocator             *allocator = nullptr);
    ~EvpContext();

    EvpContext(const EvpContext &)            = delete;
    EvpContext &operator=(const EvpContext &) = delete;

    // Runs `length` bytes at `input` through the cipher into `output`
    // (room for `length` plus one block), making the context first when
    // there is none.  Returns the bytes produced, -1 on failure; an empty
    // input returns 0 without touching the library.
    int update(unsigned char *output, const unsigned char *input,
               std::size_t length);

    // Writes the last block (at most one block size) to `output`.  Returns
    // its length, 0 when there is no context, -1 on failure (for a
    // decrypter: bad padding).  The context stays until `reset`.
    int finalize(unsigned char *output);

    // Drops the context.
    void reset();

    // Makes the context that the next `update` creates leave the padding
    // alone: an encrypter adds none, a decrypter takes none off (its
    // output is then every whole block, the padding still in the last).
    void disablePadding() { d_padding = false; }

    // Whether an `update` has made the context (and no `reset` dropped it).
    bool isStarted() const { return d_context != nullptr; }

    // The block size of the scheme's cipher, 1 for a stream cipher.
    std::size_t blockSize() const;

  private:
    struct ContextDeleter {
        void operator()(EVP_CIPHER_CTX *ctx) const;
    };

    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> d_context;
    epht::EncryptionScheme                          d_scheme;
    int                                             d_keyLength;
    int                                             d_rc2KeyBits;
    bool                                            d_encrypt;
    bool                                            d_padding = true;
};

}  // namespace nire

#endif
