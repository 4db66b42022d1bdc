#ifndef INCLUDED_NIRE_EVPDECRYPTER
#define INCLUDED_NIRE_EVPDECRYPTER

// An incremental decrypting cipher context for one content: it keeps its own
// copy of the scheme and makes the library context on the first non-empty
// `update`, so that an unused decrypter costs no library call.
//
// Thread safety: one thread at a time per object.
//
//   nire::EvpDecrypter decrypter(scheme);
//   int n = decrypter.update(out, in, inLength);   // out: inLength + block
//   int m = decrypter.finalize(out + n);           // -1: wrong padding

#include <nire_evpcontext.h>

#include <epht_encryptionscheme.h>

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace nire {

class EvpDecrypter {
  public:
    // A decrypter with a copy of `scheme`; `keyLength` (0: the cipher's)
    // and `rc2KeyBits` (0: not set) override the cipher's defaults when
    // the library accepts them.
    explicit EvpDecrypter(const epht::EncryptionScheme &scheme,
                          int                           keyLength  = 0,
                          int                           rc2KeyBits = 0,
                          kyrma::Allocator             *allocator  = nullptr);
    ~EvpDecrypter();

    EvpDecrypter(const EvpDecrypter &)            = delete;
    EvpDecrypter &operator=(const EvpDecrypter &) = delete;

    // Decrypts `length` bytes at `input` into `output`, which has room for
    // `length` plus one block.  Returns the bytes produced, -1 on failure;
    // an empty input returns 0 without touching the library.
    int update(unsigned char *output, const unsigned char *input,
               std::size_t length);

    // Writes the last block (at most one block size) to `output`.  Returns
    // its length, 0 when no context was ever made, -1 on bad padding.  The
    // context stays until `reset`.
    int finalize(unsigned char *output);

    // Drops the context, so that the next `update` starts afresh with the
    // scheme's key and initialisation vector.
    void reset();

    // Leaves the padding in the plaintext: every later context decrypts
    // whole blocks only, each `update` producing exactly the whole blocks
    // of what it was given so far (so `length` plus what was left over of
    // a block, rounded down to blocks: nothing is held back), and
    // `finalize` produces nothing.  `paddingLength` then reads the padding
    // off the last block.  Call before the first `update`.
    void keepPadding();

    // The block size of the scheme's cipher, 1 for a stream cipher.
    std::size_t blockSize() const;

    // The length of the padding that ends `lastBlock` of `blockSize` bytes
    // (its last byte, n, when 1 <= n <= `blockSize` and the last n bytes all
    // hold n), else -1: what `finalize` would have checked.
    static int paddingLength(const unsigned char *lastBlock,
                             std::size_t          blockSize);

    // Decrypts the whole of `length` bytes at `input` with `scheme` (key
    // length `keyLength` when positive) into `*output`, resized to exactly
    // the plaintext.  An empty input leaves `*output` untouched.  Returns 0
    // or -1.
    static int decryptAll(const unsigned char          *input,
                          std::size_t                   length,
                          std::pmr::vector<unsigned char> *output,
                          const epht::EncryptionScheme &scheme,
                          int                           keyLength);

  private:
    EvpContext d_cipher;
};

}  // namespace nire

#endif
