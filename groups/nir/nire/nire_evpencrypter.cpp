/*
 * Encrypts one content piece by piece by passing the calls on to an `EvpContext`, and adds the
 * finished mark and the output bounds.
 */
#include <nire_evpencrypter.h>

namespace nire {

EvpEncrypter::EvpEncrypter(const epht::EncryptionScheme &scheme,
                           int                           keyLength,
                           int                           rc2KeyBits,
                           kyrma::Allocator             *allocator)
: d_cipher(scheme, keyLength, rc2KeyBits, true, allocator)
, d_finished(false)
{
}

EvpEncrypter::~EvpEncrypter() = default;

int EvpEncrypter::update(unsigned char       *output,
                         const unsigned char *input,
                         std::size_t          length)
{
    return d_cipher.update(output, input, length);
}

int EvpEncrypter::finalize(unsigned char *output)
{
    if (!d_cipher.isStarted()) {
        return 0;
    }
    // The last block must be taken before `reset` drops the context that holds it.
    const int produced = d_cipher.finalize(output);
    d_cipher.reset();
    d_finished = true;
    return produced;
}

std::size_t EvpEncrypter::maxUpdateSize(std::size_t length) const
{
    // With 16-byte blocks, 15 bytes left over from earlier calls plus 17 new ones give 32, which
    // is 17 + 16 - 1.
    return length + maxFinalSize() - 1;
}

std::size_t EvpEncrypter::maxFinalSize() const
{
    return d_cipher.blockSize();
}

}  // namespace nire
