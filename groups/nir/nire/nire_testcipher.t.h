/*
 * Gives the cipher tests their random schemes, an independent reference cipher, real files in a
 * temporary folder, and checks that are shared by several decrypting buffers. A check draws a
 * scheme, encrypts random bytes with `referenceFile`, hands the result to the caller's `open`, and
 * compares what the buffer reports and delivers with the plain bytes. The checks that need a
 * failing decryption get their key from `wrongScheme`, which asks the reference cipher first.
 */
#ifndef INCLUDED_NIRE_TESTCIPHER_T
#define INCLUDED_NIRE_TESTCIPHER_T

// Test helpers: run-time keys, the library used directly as the reference
// cipher, and a temporary folder of real files.

#include <epht_encryptionscheme.h>
#include <nirssl_sslutil.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace nire_test {

typedef std::vector<unsigned char> Bytes;

inline Bytes randomBytes(std::size_t length)
{
    Bytes bytes(length);
    // A length of 0, as for the IV of ECB and RC4, gives an empty vector without a call to the
    // library.
    if (length) {
        EXPECT_EQ(1, RAND_bytes(bytes.data(), int(length)));
    }
    return bytes;
}

struct KindInfo {
    std::uint32_t kind;
    const char   *name;  // the library's name of the cipher
    int           keyLength;
    int           ivLength;
    int           blockSize;
};

// The position in the table equals `kind`: the checks pick ciphers by position, such as 0 and 4
// for the two ECB ones, and `referenceCipher` indexes its own names by kind. A new entry goes at
// the end of both.
inline const std::vector<KindInfo> &kinds()
{
    static const std::vector<KindInfo> table = {
        {0, "AES-256-ECB", 32, 0, 16}, {1, "AES-256-CBC", 32, 16, 16},
        {2, "RC2-CBC", 16, 8, 8},      {3, "RC4", 16, 0, 1},
        {4, "AES-128-ECB", 16, 0, 16},
    };
    return table;
}

// A scheme of `info`'s kind with fresh random key and IV.
inline epht::EncryptionScheme randomScheme(const KindInfo &info)
{
    nirssl::SslUtil::initialize();
    return epht::EncryptionScheme(info.kind, randomBytes(info.keyLength),
                                  randomBytes(info.ivLength));
}

// The library, used directly by name (independent of the code under test).
inline bool referenceCipher(const epht::EncryptionScheme &scheme,
                            const Bytes &input, Bytes *output, bool encrypt)
{
    // Same order as `kinds()`, since the scheme's kind is the index.
    static const char *names[] = {"AES-256-ECB", "AES-256-CBC", "RC2-CBC",
                                  "RC4", "AES-128-ECB"};
    nirssl::SslUtil::initialize();
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, names[scheme.kind()],
                                          nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Each step runs only if those before it succeeded, so a failed fetch or allocation ends in
    // false and not in a call on null. An empty IV is passed as null.
    bool ok = cipher && ctx
           && 1 == EVP_CipherInit_ex2(
                       ctx, cipher, scheme.key().data(),
                       scheme.initialisationBytes().empty()
                           ? nullptr
                           : scheme.initialisationBytes().data(),
                       encrypt ? 1 : 0, nullptr);
    // Room for the padding: 100 bytes under AES come out as 112, of which the update gives 96 and
    // the final call 16.
    output->assign(input.size() + 32, 0);
    int a = 0, b = 0;
    // When decrypting, the final call is the one that checks the padding, so a wrong key usually
    // shows up here and not in the update.
    ok = ok
      && (input.empty()
          || 1 == EVP_CipherUpdate(ctx, output->data(), &a, input.data(),
                                   int(input.size())))
      && 1 == EVP_CipherFinal_ex(ctx, output->data() + a, &b);
    // A failed run leaves an empty output, so no half-decrypted bytes reach the caller.
    output->resize(ok ? std::size_t(a + b) : 0);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return ok;
}

// The encrypted-file form: an empty content is an empty file.
inline Bytes referenceFile(const epht::EncryptionScheme &scheme,
                           const Bytes                  &plain)
{
    Bytes out;
    // Encrypting nothing with a padded cipher would still give one block of padding, so the empty
    // content has to skip the cipher.
    if (!plain.empty()) {
        EXPECT_TRUE(referenceCipher(scheme, plain, &out, true));
    }
    return out;
}

// A folder of its own for each object, removed with its content by the destructor. A copy would
// remove the same folder a second time, so pass it by reference.
class TempDir {
  public:
    TempDir()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nire.XXXXXX").string();
        // `mkdtemp` writes the final name over the six X characters, which is why the pattern is a
        // modifiable string.
        d_path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        // The overload with an error code does not throw on a file system error, which matters in
        // a destructor.
        std::filesystem::remove_all(d_path, ignored);
    }
    std::string file(const std::string &name) const
    {
        return (std::filesystem::path(d_path) / name).string();
    }

  private:
    std::string d_path;
};

// Returns void because the ASSERT macros leave the function with a plain return. An existing file
// is cut to nothing first, so no old tail remains behind shorter content.
inline void writeFile(const std::string &path, const Bytes &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ssize_t(bytes.size()), ::write(fd, bytes.data(), bytes.size()));
    ::close(fd);
}

// A file that cannot be opened reads as empty, so a caller that has to tell the two apart must
// check for the file itself.
inline Bytes readFile(const std::string &path)
{
    Bytes      bytes;
    const int  fd = ::open(path.c_str(), O_RDONLY);
    unsigned char chunk[8192];
    ssize_t    got = 0;
    while (fd >= 0 && (got = ::read(fd, chunk, sizeof chunk)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return bytes;
}

// Everything a stream buffer delivers from where it stands.
inline Bytes drain(std::streambuf *buffer)
{
    Bytes bytes;
    char  chunk[1000];
    for (std::streamsize got; (got = buffer->sgetn(chunk, sizeof chunk)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}


// A scheme of `info`'s kind under which `cipher` does not decrypt (drawn
// until the library itself refuses the padding).
inline epht::EncryptionScheme wrongScheme(const KindInfo &info,
                                          const Bytes    &cipher)
{
    // A random wrong key still yields valid-looking padding about once in 256 tries, so one draw
    // would make the tests fail now and then. Use it only for padded ciphers: RC4 decrypts under
    // any key, and the loop would not end.
    for (;;) {
        auto  scheme = randomScheme(info);
        Bytes ignored;
        if (!referenceCipher(scheme, cipher, &ignored, false)) {
            return scheme;
        }
    }
}

// The checks both decrypting buffers share.  `Open` is called as
// `open(cipherBytes, scheme)` and returns a pointer-like owner of an
// `AesDecryptBufBase`-derived buffer (kept alive with its source).
template <class Open>
void checkReadsEveryKindAndSize(Open open)
{
    for (const KindInfo &info : kinds()) {
        // The sizes lie on and next to the edges of the 16-byte cipher block and of 4096 bytes,
        // where a lost or doubled byte would show; 0 stands for the empty file.
        for (std::size_t size : {0u, 1u, 7u, 15u, 16u, 17u, 31u, 32u, 4095u,
                                 4096u, 4097u, 8192u, 10000u}) {
            const auto  scheme = randomScheme(info);
            const Bytes plain  = randomBytes(size);
            auto        buffer = open(referenceFile(scheme, plain), scheme);
            // The RC2 size is not probed: it reads as 0 but the content is
            // all there.
            EXPECT_EQ(info.kind == 2 ? 0 : std::streamoff(size),
                      buffer->decryptedSize())
                << info.name << " size " << size;
            EXPECT_EQ(plain, drain(buffer.get()))
                << info.name << " size " << size;
            // Reading on after the end has to keep giving end of file.
            EXPECT_EQ(std::char_traits<char>::eof(), buffer->sgetc());
        }
    }
}

// Cipher text whose last block does not decrypt must report size -1 and deliver nothing, not even
// the blocks before it.
template <class Open>
void checkUndecryptableTails(Open open)
{
    for (const KindInfo &info : kinds()) {
        if (info.kind == 2 || info.kind == 3) {
            continue;  // no padding to check
        }
        const auto  scheme = randomScheme(info);
        const Bytes cipher = referenceFile(scheme, randomBytes(100));
        Bytes       damaged = cipher;
        damaged.back() ^= 0x5a;
        // 100 plain bytes make 112 cipher bytes; without the last 5 there are 107, which is no
        // multiple of 16.
        Bytes       truncated(cipher.begin(), cipher.end() - 5);
        const struct {
            const char            *what;
            Bytes                  bytes;
            epht::EncryptionScheme scheme;
        } cases[] = {
            {"wrong key", cipher, wrongScheme(info, cipher)},
            {"damaged tail", damaged, wrongScheme(info, damaged)},
            {"truncated", truncated, scheme},
        };
        for (const auto &c : cases) {
            Bytes check;
            // Only the truncated case keeps the original key. The other two got theirs from
            // `wrongScheme`, which has already seen the reference cipher refuse them.
            if (c.scheme.key() == scheme.key()) {
                ASSERT_FALSE(referenceCipher(scheme, c.bytes, &check, false));
            }
            auto buffer = open(c.bytes, c.scheme);
            EXPECT_EQ(-1, buffer->decryptedSize()) << info.name << c.what;
            EXPECT_EQ(std::char_traits<char>::eof(), buffer->sgetc())
                << info.name << " " << c.what;
        }
    }
}

template <class Open>
void checkShortKeysReadNothing(Open open)
{
    for (const KindInfo &info : kinds()) {
        const auto             good = randomScheme(info);
        // Key one byte short, everything else as it was for the encryption, so the key length
        // alone decides the outcome.
        epht::EncryptionScheme shortKey(
            info.kind, Bytes(good.key().begin(), good.key().end() - 1),
            Bytes(good.initialisationBytes().begin(),
                  good.initialisationBytes().end()));
        auto buffer = open(referenceFile(good, randomBytes(50)), shortKey);
        // The probe takes the key's own length (RC4 accepts 15 bytes and
        // always decrypts; RC2 is not probed); the reader wants the full one.
        EXPECT_EQ(info.kind == 2 ? 0 : info.kind == 3 ? 50 : -1,
                  buffer->decryptedSize())
            << info.name;
        EXPECT_EQ(std::char_traits<char>::eof(), buffer->sgetc()) << info.name;
    }
}

template <class Open>
void checkSeeking(Open open)
{
    using std::ios_base;
    typedef std::streamoff Off;
    // The two ECB ciphers, whose blocks decrypt independently of each other, so that a read can
    // begin at any block.
    for (const KindInfo &info : {kinds()[0], kinds()[4]}) {
        const auto  scheme = randomScheme(info);
        const Bytes plain  = randomBytes(10000);
        auto        buffer = open(referenceFile(scheme, plain), scheme);
        // A relative move by 0 reports the position without changing it.
        auto        tell   = [&] {
            return Off(buffer->pubseekoff(0, ios_base::cur, ios_base::in));
        };
        auto byteAt = [&](Off at) { return int(plain[std::size_t(at)]); };

        EXPECT_EQ(0, tell());
        // Seeks that land off a block boundary decrypt from the block start.
        for (Off target : {Off(17), Off(0), Off(4096 + 3), Off(9999), Off(16),
                           Off(8191), Off(8192)}) {
            EXPECT_EQ(target, Off(buffer->pubseekpos(target, ios_base::in)))
                << info.name;
            EXPECT_EQ(byteAt(target), buffer->sgetc()) << target;
            EXPECT_EQ(target, tell());
        }
        // Relative moves inside what was delivered, and beyond it.
        ASSERT_EQ(17, Off(buffer->pubseekpos(17, ios_base::in)));
        for (int i = 0; i < 5; ++i) {
            buffer->sbumpc();
        }
        // Five bytes taken from 17 on give 22; the moves below then lead to 22 - 3 = 19, 19 + 5000
        // = 5019 and 5019 - 2000 = 3019. `sgetc` looks at a byte without taking it, so it does not
        // shift these sums.
        EXPECT_EQ(22, tell());
        EXPECT_EQ(19, Off(buffer->pubseekoff(-3, ios_base::cur, ios_base::in)));
        EXPECT_EQ(byteAt(19), buffer->sgetc());
        EXPECT_EQ(5019,
                  Off(buffer->pubseekoff(5000, ios_base::cur, ios_base::in)));
        EXPECT_EQ(byteAt(5019), buffer->sgetc());
        EXPECT_EQ(3019,
                  Off(buffer->pubseekoff(-2000, ios_base::cur, ios_base::in)));
        EXPECT_EQ(byteAt(3019), buffer->sgetc());
        // A negative target counts as the start.
        EXPECT_EQ(0, Off(buffer->pubseekpos(-5, ios_base::in)));
        EXPECT_EQ(byteAt(0), buffer->sgetc());
        EXPECT_EQ(0, Off(buffer->pubseekoff(-100, ios_base::cur, ios_base::in)));
        EXPECT_EQ(byteAt(0), buffer->sgetc());
        // From the end: back into the content, the end itself, beyond it.
        EXPECT_EQ(9990, Off(buffer->pubseekoff(-10, ios_base::end, ios_base::in)));
        EXPECT_EQ(Bytes(plain.end() - 10, plain.end()), drain(buffer.get()));
        EXPECT_EQ(9999, Off(buffer->pubseekoff(-1, ios_base::end, ios_base::in)));
        EXPECT_EQ(byteAt(9999), buffer->sgetc());
        // The end itself is a valid position with nothing to read; one past it is refused with -1,
        // and reading then gives end of file.
        EXPECT_EQ(10000, Off(buffer->pubseekoff(0, ios_base::end, ios_base::in)));
        EXPECT_EQ(std::char_traits<char>::eof(), buffer->sgetc());
        // Having been at the end must not stop a later seek back into the content.
        EXPECT_EQ(5, Off(buffer->pubseekpos(5, ios_base::in)));
        EXPECT_EQ(-1, Off(buffer->pubseekoff(1, ios_base::end, ios_base::in)));
        EXPECT_EQ(std::char_traits<char>::eof(), buffer->sgetc());
        // And back to a full read from the start.
        EXPECT_EQ(0, Off(buffer->pubseekpos(0, ios_base::in)));
        EXPECT_EQ(plain, drain(buffer.get()));
    }
    // A whole 4096-byte content: one full padding block.
    const auto  scheme = randomScheme(kinds()[0]);
    const Bytes plain  = randomBytes(4096);
    const Bytes cipher = referenceFile(scheme, plain);
    // The padding adds a whole block when the content fills its last one: 4096 + 16 = 4112. The
    // reported size has to leave that block out.
    EXPECT_EQ(4112u, cipher.size());
    auto buffer = open(cipher, scheme);
    EXPECT_EQ(4096, buffer->decryptedSize());
    EXPECT_EQ(plain, drain(buffer.get()));
    EXPECT_EQ(4096, Off(buffer->pubseekoff(0, ios_base::end, ios_base::in)));
}

// The chained and stream ciphers must refuse every seek, even a move by 0 that would only ask for
// the position.
template <class Open>
void checkOnlyEcbSeeks(Open open)
{
    using std::ios_base;
    for (const KindInfo &info : {kinds()[1], kinds()[2], kinds()[3]}) {
        const auto  scheme = randomScheme(info);
        const Bytes plain  = randomBytes(100);
        auto        buffer = open(referenceFile(scheme, plain), scheme);
        for (auto dir : {ios_base::beg, ios_base::cur, ios_base::end}) {
            for (std::streamoff off : {0, 17, -1}) {
                EXPECT_EQ(-1, std::streamoff(buffer->pubseekoff(
                                  off, dir, ios_base::in)))
                    << info.name << " " << off;
            }
        }
        EXPECT_EQ(-1, std::streamoff(buffer->pubseekpos(0, ios_base::in)));
        // The refused seeks must not have moved anything: the whole content still arrives from the
        // first byte.
        EXPECT_EQ(plain, drain(buffer.get())) << info.name;
    }
}

}  // namespace nire_test

#endif
