#ifndef INCLUDED_NIRE_AESDECRYPTBUFBASE
#define INCLUDED_NIRE_AESDECRYPTBUFBASE

// The reading and seeking machinery shared by the two decrypting stream
// buffers (`nire::AesDecryptBuf` over a file descriptor and
// `nire::AesDecryptBuf2` over a caller's stream buffer); they differ only in
// how the ciphertext is read, positioned and measured.
//
// An encrypted file is bare ciphertext: no header, no stored length or
// initialisation vector, library-default (PKCS #7) padding for the block
// ciphers, and an empty content as an empty file.  The plaintext size is
// found up front by decrypting the last one or two blocks (the "size
// probe"); a file whose tail does not decrypt (wrong key, damage,
// truncation) has size -1 and reads as empty.
//
// Positions are 64-bit plaintext offsets.  Only the ECB kinds (0 and 4) can
// seek, block by block; every seek or tell on another kind answers -1.
//
// Thread safety: one thread at a time per object.

#include <epht_encryptionscheme.h>
#include <nire_evpdecrypter.h>

#include <ios>
#include <memory_resource>
#include <streambuf>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace nire {

class AesDecryptBufBase : public std::streambuf {
  public:
    ~AesDecryptBufBase() override;

    // The plaintext size, or -1 when the end of the content could not be
    // decrypted (callers treat a negative size as a failure to open).
    std::streamoff decryptedSize() const { return d_size; }

  protected:
    AesDecryptBufBase(const epht::EncryptionScheme &scheme,
                      kyrma::Allocator             *allocator);

    // Reads up to `maximum` bytes of ciphertext into `buffer`; a count below
    // `maximum` means the end.  Returns the count, -1 on failure.
    virtual int readSource(unsigned char *buffer, int maximum) = 0;

    // Moves the ciphertext position; returns the new absolute position, -1
    // on failure (the position is then unspecified but valid).
    virtual std::streamoff seekSource(std::streamoff          offset,
                                      std::ios_base::seekdir direction) = 0;

    // Finds the plaintext size from the tail; `shortReadIsOneBlock` is the
    // descriptor reader's rule (a tail read short of its length counts as
    // one block), `retryOneBlock` the stream reader's (a failed seek to the
    // CBC tail is retried one block before the end).  Returns true when the
    // size is known; the position is then the end of the tail.
    bool probe(bool shortReadIsOneBlock, bool retryOneBlock);

    int_type       underflow() override;
    pos_type       seekoff(off_type               offset,
                           std::ios_base::seekdir direction,
                           std::ios_base::openmode which) override;
    pos_type       seekpos(pos_type                position,
                           std::ios_base::openmode which) override;

  private:
    void           emptyGetArea();
    void           growOutput(std::size_t size);
    std::streamoff seekAbsolute(std::streamoff target);
    std::streamoff seekFromEnd(std::streamoff offset);
    std::streamoff restartAt(std::streamoff blockStart, std::streamoff skip);

    epht::EncryptionScheme          d_scheme;
    EvpDecrypter                    d_decrypter;
    int                             d_extraRoom;
    std::pmr::vector<unsigned char> d_chunk;
    std::pmr::vector<unsigned char> d_output;
    bool                            d_endOfData;
    std::streamoff                  d_position;
    int                             d_padding;
    std::streamoff                  d_size;
    int                             d_blockSize;
};

}  // namespace nire

#endif
