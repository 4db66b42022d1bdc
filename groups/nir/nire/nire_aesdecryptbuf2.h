#ifndef INCLUDED_NIRE_AESDECRYPTBUF2
#define INCLUDED_NIRE_AESDECRYPTBUF2

// A stream buffer that reads encrypted content out of a caller's stream
// buffer (a mapped view, a memory buffer) and delivers the plaintext (see
// `nire::AesDecryptBufBase` for the format, the size probe and seeking).
// The source must outlive this buffer; it is not owned.
//
// Thread safety: one thread at a time per object.
//
//   nire::AesDecryptBuf2 buf(&mappedView, scheme);
//   std::istream in(&buf);

#include <nire_aesdecryptbufbase.h>

#include <istream>

namespace nire {

class AesDecryptBuf2 : public AesDecryptBufBase {
  public:
    // Reads `source` with `scheme`; probes the plaintext size and, on
    // success, reads from the source's start.
    AesDecryptBuf2(std::streambuf               *source,
                   const epht::EncryptionScheme &scheme,
                   kyrma::Allocator             *allocator = nullptr);
    ~AesDecryptBuf2() override;

  protected:
    int            readSource(unsigned char *buffer, int maximum) override;
    std::streamoff seekSource(std::streamoff         offset,
                              std::ios_base::seekdir direction) override;

  private:
    std::istream d_input;
};

}  // namespace nire

#endif
