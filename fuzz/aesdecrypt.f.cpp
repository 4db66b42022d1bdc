// The decrypting stream buffer over a caller's stream buffer
// (nire::AesDecryptBuf2) on fuzzed ciphertext of every kind, read to the end
// and then moved about by fuzzed seeks.  Beyond surviving: nothing delivered
// exceeds the ciphertext, and for an ECB content of whole blocks with a
// known size the full read is exactly that size and every seek inside it
// lands on the byte the full read had there.
//
// Input: a kind byte (5: a kind outside the table), the key and
// initialisation-vector bytes of that kind, a count of seeks and three bytes
// per seek (direction, 16-bit offset), then the ciphertext.

#include <fuzz_input.h>

#include <epht_encryptionscheme.h>
#include <nire_aesdecryptbuf2.h>
#include <nirssl_sslutil.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_aesdecrypt {

namespace {

std::string drain(std::streambuf *buffer)
{
    std::string bytes;
    char        chunk[512];
    for (std::streamsize got; (got = buffer->sgetn(chunk, sizeof chunk)) > 0;) {
        bytes.append(chunk, std::size_t(got));
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool initialised = (nirssl::SslUtil::initialize(), true);
    (void)initialised;
    static const int keyLengths[] = {32, 32, 16, 16, 16, 16};
    static const int ivLengths[]  = {0, 16, 8, 0, 0, 0};

    FuzzInput       in(data, size);
    const int       kind = in.takeInRange(0, 5);
    const std::string key = in.takeBytes(std::size_t(keyLengths[kind]));
    const std::string iv  = in.takeBytes(std::size_t(ivLengths[kind]));
    const int       seeks = in.takeInRange(0, 8);
    struct Seek {
        int  direction;
        long offset;
    };
    std::vector<Seek> program;
    for (int i = 0; i < seeks; ++i) {
        const int direction = in.takeInRange(0, 3);
        program.push_back({direction, long(in.takeIntegral<std::int16_t>())});
    }
    const std::string cipher = in.takeRest();

    const epht::EncryptionScheme scheme(
        std::uint32_t(kind), std::vector<unsigned char>(key.begin(), key.end()),
        std::vector<unsigned char>(iv.begin(), iv.end()));
    std::stringbuf       source(cipher, std::ios_base::in);
    nire::AesDecryptBuf2 buffer(&source, scheme);
    const std::streamoff expected = buffer.decryptedSize();
    const std::string    plain    = drain(&buffer);
    FUZZ_CHECK(plain.size() <= cipher.size());

    const bool exact = (0 == kind || 4 == kind) && expected >= 0
                    && 0 == cipher.size() % 16;
    if (exact) {
        FUZZ_CHECK(std::streamoff(plain.size()) == expected);
    }
    for (const Seek &seek : program) {
        std::streamoff at;
        if (3 == seek.direction) {
            at = buffer.pubseekpos(seek.offset, std::ios_base::in);
        }
        else {
            const std::ios_base::seekdir dir =
                0 == seek.direction   ? std::ios_base::beg
                : 1 == seek.direction ? std::ios_base::cur
                                      : std::ios_base::end;
            at = buffer.pubseekoff(seek.offset, dir, std::ios_base::in);
        }
        FUZZ_CHECK(at >= -1);
        if (exact && at >= 0 && at < std::streamoff(plain.size())) {
            FUZZ_CHECK(std::char_traits<char>::to_int_type(
                           plain[std::size_t(at)])
                       == buffer.sgetc());
        }
        const std::string rest = drain(&buffer);
        FUZZ_CHECK(rest.size() <= cipher.size());
        if (exact && at >= 0 && at <= std::streamoff(plain.size())) {
            FUZZ_CHECK(rest == plain.substr(std::size_t(at)));
        }
    }
    return 0;
}

}  // namespace fuzz_aesdecrypt
