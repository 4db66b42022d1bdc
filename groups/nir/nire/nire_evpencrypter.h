#ifndef INCLUDED_NIRE_EVPENCRYPTER
#define INCLUDED_NIRE_EVPENCRYPTER

// An incremental encrypting cipher context for one content: it keeps its own
// copy of the scheme, makes the library context on the first non-empty
// `update` and ends the content for good at `finalize`.
//
// Thread safety: one thread at a time per object.
//
//   nire::EvpEncrypter encrypter(scheme);
//   out.resize(encrypter.maxUpdateSize(n) + encrypter.maxFinalSize());
//   int a = encrypter.update(out.data(), in, n);
//   int b = encrypter.finalize(out.data() + a);

#include <nire_evpcontext.h>

#include <epht_encryptionscheme.h>

#include <cstddef>

namespace kyrma {
class Allocator;
}

namespace nire {

class EvpEncrypter {
  public:
    // An encrypter with a copy of `scheme`; `keyLength` (0: the cipher's)
    // and `rc2KeyBits` (0: not set) override the cipher's defaults, and the
    // first `update` fails when the library refuses either.
    explicit EvpEncrypter(const epht::EncryptionScheme &scheme,
                          int                           keyLength  = 0,
                          int                           rc2KeyBits = 0,
                          kyrma::Allocator             *allocator  = nullptr);
    ~EvpEncrypter();

    EvpEncrypter(const EvpEncrypter &)            = delete;
    EvpEncrypter &operator=(const EvpEncrypter &) = delete;

    // Encrypts `length` bytes at `input` into `output`, which has room for
    // `maxUpdateSize(length)` bytes.  Returns the bytes produced, -1 on
    // failure; an empty input returns 0 without touching the library.
    int update(unsigned char *output, const unsigned char *input,
               std::size_t length);

    // Writes the padded last block (at most `maxFinalSize()` bytes) to
    // `output`, frees the context and marks the content finished.  Returns
    // its length, 0 when no context was ever made, -1 on failure.
    int finalize(unsigned char *output);

    // Room `update` of `length` bytes needs: `length` + block size - 1.
    std::size_t maxUpdateSize(std::size_t length) const;

    // Room `finalize` needs: the block size.
    std::size_t maxFinalSize() const;

    bool isFinished() const { return d_finished; }

  private:
    EvpContext d_cipher;
    bool       d_finished;
};

}  // namespace nire

#endif
