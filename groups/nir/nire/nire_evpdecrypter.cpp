/*
 * Decrypts either piecemeal, by forwarding to an EvpContext fixed to the decrypting direction, or
 * in one call through `decryptAll`. A caller that uses `keepPadding` before the first `update`
 * gets the padding back with the data and can measure it with `paddingLength`.
 */
#include <nire_evpdecrypter.h>

namespace nire {

EvpDecrypter::EvpDecrypter(const epht::EncryptionScheme &scheme,
                           int                           keyLength,
                           int                           rc2KeyBits,
                           kyrma::Allocator             *allocator)
: d_cipher(scheme, keyLength, rc2KeyBits, false, allocator)
{
}

EvpDecrypter::~EvpDecrypter() = default;

int EvpDecrypter::update(unsigned char       *output,
                         const unsigned char *input,
                         std::size_t          length)
{
    return d_cipher.update(output, input, length);
}

int EvpDecrypter::finalize(unsigned char *output)
{
    return d_cipher.finalize(output);
}

void EvpDecrypter::reset()
{
    d_cipher.reset();
}

void EvpDecrypter::keepPadding()
{
    d_cipher.disablePadding();
}

std::size_t EvpDecrypter::blockSize() const
{
    return d_cipher.blockSize();
}

int EvpDecrypter::paddingLength(const unsigned char *lastBlock,
                                std::size_t          blockSize)
{
    // The last byte gives the pad length, and that many trailing bytes must all equal it. With a
    // block size of 8, an ending of 05 03 03 03 gives 3, while 02 03 03 gives -1. `blockSize` must
    // be at least 1.
    const unsigned n = lastBlock[blockSize - 1];
    if (n == 0 || n > blockSize) {
        return -1;
    }
    for (std::size_t i = blockSize - n; i < blockSize; ++i) {
        if (lastBlock[i] != n) {
            return -1;
        }
    }
    return int(n);
}

int EvpDecrypter::decryptAll(const unsigned char             *input,
                             std::size_t                      length,
                             std::pmr::vector<unsigned char> *output,
                             const epht::EncryptionScheme    &scheme,
                             int                              keyLength)
{
    if (0 == length) {
        return 0;
    }
    EvpDecrypter      decrypter(scheme, keyLength > 0 ? keyLength : 0);
    const std::size_t block = decrypter.d_cipher.blockSize();
    // Resizing may move the storage, so `input` must not point into `output`.
    output->resize(length + block);
    const int produced = decrypter.update(output->data(), input, length);
    if (produced < 0) {
        return -1;
    }
    // Keeps the bytes produced and makes room for one more block. For 32 bytes in 16-byte blocks
    // with 4 of padding, `update` yields 16, the size becomes 32, `finalize` adds 12 and the
    // result is 28.
    output->resize(std::size_t(produced) + block);
    const int last = decrypter.finalize(output->data() + produced);
    if (last < 0) {
        return -1;
    }
    output->resize(std::size_t(produced) + std::size_t(last));
    return 0;
}

}  // namespace nire
