#ifndef INCLUDED_NIRE_AESENCRYPTBUF
#define INCLUDED_NIRE_AESENCRYPTBUF

// A stream buffer that encrypts everything written to it into a file
// descriptor, as bare ciphertext (see `nire::AesDecryptBufBase`).  The
// first `sync` (a stream's flush) ends the content for good: it writes the
// pending bytes and the padded last block, and later characters are
// dropped.  The destructor closes the descriptor and does NOT flush: the
// owner flushes first, or the last chunk and the final block are lost.
//
// Thread safety: one thread at a time per object.
//
//   nire::AesEncryptBuf buf(fd, scheme);
//   std::ostream out(&buf);
//   out << content;
//   if (!out.flush()) { /* write failed */ }

#include <epht_encryptionscheme.h>
#include <nire_evpencrypter.h>

#include <memory_resource>
#include <streambuf>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace nire {

class AesEncryptBuf : public std::streambuf {
  public:
    // Writes to `fd`, which it owns from now on, with `scheme`.
    AesEncryptBuf(int                           fd,
                  const epht::EncryptionScheme &scheme,
                  kyrma::Allocator             *allocator = nullptr);
    ~AesEncryptBuf() override;

  protected:
    int_type overflow(int_type c) override;
    int      sync() override;

  private:
    int  flushPending();
    bool writeAll(const unsigned char *data, std::size_t length);

    int                             d_fd;
    std::pmr::vector<unsigned char> d_put;
    std::pmr::vector<unsigned char> d_output;
    EvpEncrypter                    d_encrypter;
    bool                            d_finished;
};

}  // namespace nire

#endif
