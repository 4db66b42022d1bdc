#ifndef INCLUDED_NIRE_AESDECRYPTBUF
#define INCLUDED_NIRE_AESDECRYPTBUF

// A stream buffer that reads an encrypted file through its descriptor and
// delivers the plaintext (see `nire::AesDecryptBufBase` for the format, the
// size probe and seeking).  It reads the file in 4096-byte chunks.
//
// Thread safety: one thread at a time per object.
//
//   nire::AesDecryptBuf buf(fd, scheme, true);
//   if (buf.decryptedSize() < 0) { /* wrong key or damaged file */ }
//   std::istream in(&buf);

#include <nire_aesdecryptbufbase.h>

namespace nire {

class AesDecryptBuf : public AesDecryptBufBase {
  public:
    // Reads `fd` (-1: none) with `scheme`, closing it at destruction when
    // `ownsHandle`.  Probes the plaintext size; on success the file is read
    // from its start.
    AesDecryptBuf(int                           fd,
                  const epht::EncryptionScheme &scheme,
                  bool                          ownsHandle,
                  kyrma::Allocator             *allocator = nullptr);
    ~AesDecryptBuf() override;

  protected:
    int            readSource(unsigned char *buffer, int maximum) override;
    std::streamoff seekSource(std::streamoff         offset,
                              std::ios_base::seekdir direction) override;

  private:
    int  d_fd;
    bool d_ownsHandle;
};

}  // namespace nire

#endif
