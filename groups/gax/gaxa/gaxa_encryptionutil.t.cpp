/*
 * Checks the encryption utility on two levels: script snippets run through `Fixture::eval`, whose
 * results are compared as text, and direct C++ calls of `cipherBlob`. Script variables outlive the
 * snippet that declares them, so the order of the `eval` calls within a test matters. The two
 * randomized tests compare `cipherBlob` with `decryptAll` over contiguous memory, and with itself
 * over differently laid out buffers that `CarvingFactory` supplies. The file tests look at the
 * file on disk between script calls to establish when ciphertext is really written, and which
 * registry finishes a stream.
 */
#include <gaxa_encryptionutil.h>

#include <gaxa_applicationadapter.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <gaxp_application.h>
#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>

#include <zu3u_v8testenvironment.h>

#include <epht_encryptionscheme.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <nire_evpdecrypter.h>

#include <gtest/gtest.h>

#include <memory>
#include <memory_resource>
#include <new>
#include <random>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_encryptionutil_test {
namespace {

// The environment with `E` the kernel's "EncryptionUtil" and helpers:
// `hex(blob)`, `fromHex(text)`, `text(s)` (a Blob of the text) and
// `err(f)` (the message f throws, or "no error").
struct Fixture {
    // One evaluation declares all the helpers as script globals, which is why every later `eval`
    // of the same fixture can use them.
    Fixture()
    {
        // `seq(n)` makes n repeatable bytes, (i * 7 + 3) & 255: 3, 10, 17, 24 and so on. `K` holds
        // the 32 characters 0x20 to 0x3f and `IV` 16 letters, exactly the lengths AES-256 in CBC
        // mode needs. `K` contains '!' once, as its second character, so `K.replace('!', '?')`
        // gives a key of the right length that differs in one byte.
        d_env.evaluate(
            "var E = kernel.EncryptionUtil;"
            "function hex(b) { return b.peekAllBytes().map(function (x) {"
            "  return ('0' + x.toString(16)).slice(-2); }).join(''); }"
            "function fromHex(h) { var a = [];"
            "  for (var i = 0; i < h.length; i += 2)"
            "    a.push(parseInt(h.substr(i, 2), 16));"
            "  var b = kernel.Blob(); b.setFromBytes(a); return b; }"
            "function text(s) { var b = kernel.Blob(); b.setFromText(s);"
            "  return b; }"
            "function seq(n) { var a = []; for (var i = 0; i < n; ++i)"
            "  a.push((i * 7 + 3) & 255);"
            "  var b = kernel.Blob(); b.setFromBytes(a); return b; }"
            "function err(f) { try { f(); return 'no error'; }"
            "  catch (e) { return String(e.message || e); } }"
            "var K = ''; for (var i = 0; i < 32; ++i)"
            "  K += String.fromCharCode(i + 0x20);"
            "var IV = 'abcdefghijklmnop';");
        // `mkdtemp` overwrites the X's in place, so the template has to be a modifiable array and
        // not a string literal. Each fixture gets a directory of its own, and tests running side
        // by side do not meet.
        char pattern[] = "/tmp/gaxa_encryptionutil.XXXXXX";
        d_dir          = ::mkdtemp(pattern);
    }

    ~Fixture()
    {
        // This body runs before the members are destroyed, so the directory goes while the script
        // environment is still alive. A stream that a test left open does not stop it, as POSIX
        // allows unlinking an open file.
        const std::string command = "rm -rf '" + d_dir + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
    }

    // Evaluates `source` and keeps the first line of the resulting text. Without a newline `find`
    // gives `npos` and the whole text is returned.
    std::string eval(const std::string &source)
    {
        const std::string text = d_env.evaluate(source);
        return text.substr(0, text.find('\n'));
    }

    // Builds the name without creating anything, so tests can also use it for files that must not
    // exist.
    std::string path(const std::string &name) const
    {
        return d_dir + "/" + name;
    }

    gaxm::ScriptEnvironmentTestUtil d_env;
    std::string                     d_dir;
};

// An application that only lends its disposables registry.
class RegistryApplication : public gaxp::Application {
  public:
    // The registry is borrowed: it has to outlive this object, and disposing it is left to the
    // test.
    explicit RegistryApplication(zukp::DisposablesRegistry *registry)
    : d_registry_p(registry)
    {
    }
    int run(std::string_view, const kemd::Datum &, std::string_view,
            std::string_view, std::string_view, const kemd::Datum &) override
    {
        return 0;
    }
    int terminate(std::int64_t, std::string_view) override { return 0; }
    int registerObserver(const Observer &) override { return 1; }
    void unregisterObserver(int) override {}
    int  status() const override { return e_CREATED; }
    std::int64_t exitCode() const override { return 0; }
    // The result is an output argument that may hold earlier text, so "no message" means clearing
    // it.
    void exitMessage(std::pmr::string *result) const override
    {
        result->clear();
    }
    gaxt::AppMetadata *metadata() override { return nullptr; }
    // The three text accessors return references, so they need a string that lives as long as the
    // application; they share `d_empty`.
    const std::pmr::string &bundleName() const override { return d_empty; }
    const std::pmr::string &bundleVersion() const override { return d_empty; }
    const std::pmr::string &entryPoint() const override { return d_empty; }
    // The one accessor with something to give: it lets a test end, by disposing its own registry,
    // the streams that were opened for this application.
    zukp::DisposablesRegistry *disposablesRegistry() override
    {
        return d_registry_p;
    }
    gaxp::ErrorReporter *errorReporter() override { return nullptr; }
    zukp::ScriptObject  *scriptObject() override { return nullptr; }
    // Empty because the test keeps the application on the stack, where no `shared_ptr` owns it.
    std::weak_ptr<Application> weakSelf() const override { return {}; }

  private:
    zukp::DisposablesRegistry *d_registry_p;
    std::pmr::string           d_empty;
};

// Reads in binary so that ciphertext bytes arrive unchanged. A file that cannot be opened gives an
// empty string, just as an empty file does, so tests that need to know whether a file exists call
// `stat` instead.
std::string readFile(const std::string &path)
{
    std::ifstream      in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(EncryptionUtilTest, ConstantsAndMethods)
{
    Fixture f;
    // `JSON.stringify` keeps the order in which the names were added, so this fixes the order of
    // the constants as well as their values.
    EXPECT_EQ("{\"AES_256_CBC\":1,\"AES_256_ECB\":0}",
              f.eval("JSON.stringify(E.CipherMode)"));
    EXPECT_EQ("{\"SHA256\":\"SHA256\"}", f.eval("JSON.stringify(E.HashType)"));
    // The methods sit on the prototype, hence the walk through `getPrototypeOf`. Sorting makes the
    // check independent of the order of registration, but the list is exact: adding, renaming or
    // removing a script method means changing it here.
    EXPECT_EQ("decryptFromBlob,decryptFromBlob2,encryptToBlob,encryptToBlob2,"
              "generateRandomBytes,getRandomBytes,getRandomBytesNonBlocking,"
              "hash,openDecryptingStream,openDecryptingStream2,"
              "openEncryptingStream,openEncryptingStream2",
              f.eval("Object.getOwnPropertyNames(Object.getPrototypeOf(E))"
                     ".filter(function (n) { return typeof E[n] == 'function'"
                     " && n != 'constructor'; }).sort().join()"));
}

TEST(EncryptionUtilTest, KnownVectors)
{
    // The key is the characters 0 to 31, each a single byte in UTF-8. It begins with a zero byte,
    // so the vector also fails if a text key were ever cut at a terminator.
    Fixture f;
    // FIPS-197 C.3: the first block; the second is the padding block.
    f.eval("var key = ''; for (var i = 0; i < 32; ++i)"
           "  key += String.fromCharCode(i);"
           "var fips = E.encryptToBlob(fromHex("
           "  '00112233445566778899aabbccddeeff'), 'AES_256_ECB', key);");
    // A full final block is still followed by padding: 16 bytes of input give 16 + 16 = 32 bytes.
    // The vector covers the first 16, which are the first 32 hex digits.
    EXPECT_EQ("32", f.eval("fips.numBytes()"));
    EXPECT_EQ("8ea2b7ca516745bfeafc49904b496089",
              f.eval("hex(fips).substr(0, 32)"));
    // The same through key Blobs.
    EXPECT_EQ("true",
              f.eval("var kb = kernel.Blob(); var a = [];"
                     "for (var i = 0; i < 32; ++i) a.push(i);"
                     "kb.setFromBytes(a);"
                     "hex(E.encryptToBlob2(fromHex("
                     "'00112233445566778899aabbccddeeff'), 'AES_256_ECB', kb))"
                     " == hex(fips)"));
    // The digest of no bytes at all: an empty Blob is valid input for `hash` and not an error.
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
              f.eval("hex(E.hash('SHA256', kernel.Blob()))"));
    // The published digest of "abc", asked for with a lower-case type name to show that the name
    // matches without regard to case.
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              f.eval("hex(E.hash('sha256', text('abc')))"));
}

// The bytes of `text` as a blob of `bufferSize`-byte buffers.
kuwb::Blob blobOf(const std::string &text, kuwb::BlobBufferFactory *factory)
{
    // The buffers come from `factory`, so its buffer size decides how the bytes are split: 100
    // bytes from a factory of 16-byte buffers need seven of them.
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, text.data(), int(text.size()));
    return blob;
}

// Decryption of blobs against the decrypter over one contiguous buffer:
// every cipher, lengths on both sides of blocks and buffers, input and
// result buffers of sizes that line up and that do not, intact and damaged
// ciphertext (a damaged last block mostly fails its padding check, which
// both must then report).
TEST(EncryptionUtilTest, BlobDecryptionMatchesOneContiguousDecryption)
{
    using Scheme         = epht::EncryptionScheme;
    using EncryptionUtil = gaxa::EncryptionUtil;
    // The fixed seed makes every run draw the same sequence, so a round named in a failure message
    // can be repeated. An extra draw anywhere in the loop changes all the rounds after it.
    std::mt19937 random(221);
    // Scripts can name just two modes, but `cipherBlob` takes any scheme. The list therefore adds
    // a cipher with 8-byte blocks (RC2) and a stream cipher without padding (RC4), which divide
    // the data differently from AES.
    const struct {
        std::uint32_t kind;
        std::size_t   keyLength;
        std::size_t   ivLength;
    } kinds[] = {
        {Scheme::k_AES_256_ECB, Scheme::k_AES_256_ECB_KEY_LENGTH, Scheme::k_AES_256_ECB_IV_LENGTH},
        {Scheme::k_AES_256_CBC, Scheme::k_AES_256_CBC_KEY_LENGTH, Scheme::k_AES_256_CBC_IV_LENGTH},
        {Scheme::k_RC2_CBC, Scheme::k_RC2_CBC_KEY_LENGTH, Scheme::k_RC2_CBC_IV_LENGTH},
        {Scheme::k_RC4, Scheme::k_RC4_KEY_LENGTH, Scheme::k_RC4_IV_LENGTH},
        {Scheme::k_AES_128_ECB, Scheme::k_AES_128_ECB_KEY_LENGTH, Scheme::k_AES_128_ECB_IV_LENGTH}};
    const int bufferSizes[] = {1, 7, 16, 24, 100, 256, 4096};
    for (const auto [kind, keyLength, ivLength] : kinds) {
        const Scheme scheme(kind, std::vector<unsigned char>(keyLength, 5),
                            std::vector<unsigned char>(ivLength, 3));
        for (int round = 0; round < 120; ++round) {
            // The modulus is the number of entries in `bufferSizes` and has to change with it.
            const int inputSize  = bufferSizes[random() % 7];
            const int outputSize = bufferSizes[random() % 7];
            kuwb::PooledBlobBufferFactory inputFactory(inputSize);
            kuwb::PooledBlobBufferFactory outputFactory(outputSize);
            // Lengths run from 0 to 599, so empty input occurs too.
            std::string plain(random() % 600, ' ');
            for (char &c : plain) {
                c = char(random());
            }
            kuwb::Blob sealed(&inputFactory);
            if (EncryptionUtil::k_OK !=
                EncryptionUtil::cipherBlob(&sealed, blobOf(plain, &inputFactory), scheme,
                                           true)) {
                // A cipher this library build lacks: decryption fails alike.
                ASSERT_FALSE(plain.empty()) << "kind " << kind;
                // There is no ciphertext to decrypt in this case, so the plaintext serves as
                // input; just the result code is of interest.
                kuwb::Blob result(&outputFactory);
                EXPECT_EQ(EncryptionUtil::k_CHUNK_FAILED,
                          EncryptionUtil::cipherBlob(&result, blobOf(plain, &inputFactory),
                                                     scheme, false))
                    << "kind " << kind;
                continue;
            }
            std::string cipher;
            kuwb::BlobUtil::copyToString(&cipher, sealed);
            const int damage = int(random() % 4);  // none, last byte, middle, cut
            if (damage == 1 && !cipher.empty()) {
                // The mask is between 1 and 255 and never 0, so the last byte is certain to
                // change.
                cipher.back() = char(cipher.back() ^ (1 + random() % 255));
            }
            else if (damage == 2 && !cipher.empty()) {
                // Flipping one bit inside the data often leaves the padding intact. Decryption
                // then succeeds with wrong bytes, and both decrypters must produce the same wrong
                // bytes.
                cipher[random() % cipher.size()] ^= 0x40;
            }
            else if (damage == 3 && cipher.size() > 16) {
                // Cuts 8 or 16 bytes. From 48 bytes, 32 remain as whole AES blocks without the
                // original padding, or 40, which end in half an AES block but in a whole RC2
                // block. The size check guarantees that some input is left.
                cipher.resize(cipher.size() - 8 * (1 + random() % 2));
            }
            std::pmr::vector<unsigned char> expected;
            // The reference result: the same bytes and scheme, but in one contiguous piece, so no
            // buffer boundary can influence it.
            const int expectedRc = nire::EvpDecrypter::decryptAll(
                reinterpret_cast<const unsigned char *>(cipher.data()), cipher.size(),
                &expected, scheme, 0);
            kuwb::Blob result(&outputFactory);
            const int  rc = EncryptionUtil::cipherBlob(
                &result, blobOf(cipher, &inputFactory), scheme, false);
            const std::string where = "kind " + std::to_string(kind) + ", round " +
                                      std::to_string(round) + ", " +
                                      std::to_string(cipher.size()) + " bytes in " +
                                      std::to_string(inputSize) + "/" +
                                      std::to_string(outputSize) + "-byte buffers";
            // Damage has to surface at the final step, not while chunks are fed. The output
            // produced before the failure is not compared here.
            if (expectedRc != 0) {
                EXPECT_EQ(EncryptionUtil::k_FINAL_FAILED, rc) << where;
                continue;
            }
            ASSERT_EQ(EncryptionUtil::k_OK, rc) << where;
            std::string text;
            kuwb::BlobUtil::copyToString(&text, result);
            // Checked for damaged input as well, as long as the reference accepts it. The
            // comparison with `plain` below holds for intact ciphertext alone.
            ASSERT_EQ(std::string(expected.begin(), expected.end()), text) << where;
            if (damage == 0) {
                ASSERT_EQ(plain, text) << where;
            }
        }
    }
}

// Buffers carved one after another out of one area, of sizes from 1 to
// `maxSize` drawn from `seed`: each follows the one before it in memory
// with a chance of `adjacentPercent` in 100, else after a gap.  Two
// factories of one seed make the same sizes in the same order, whatever
// their chances.
class CarvingFactory : public kuwb::BlobBufferFactory {
  public:
    // Two generators keep the sizes independent of the gaps. The number of gap draws depends on
    // `adjacentPercent`, so a shared generator would give two factories of one seed different
    // sizes, and their blobs could no longer be compared buffer by buffer.
    CarvingFactory(unsigned seed, int maxSize, int adjacentPercent)
    : d_area(1 << 17), d_sizes(seed), d_gaps(seed ^ 0x5a5a), d_maxSize(maxSize),
      d_adjacentPercent(adjacentPercent)
    {
    }

    void allocate(kuwb::BlobBuffer *buffer) override
    {
        // The remainder is 0 to `d_maxSize` - 1, so adding 1 gives sizes from 1 to `d_maxSize` and
        // no empty buffer.
        const int size = 1 + int(d_sizes() % unsigned(d_maxSize));
        // The draw lies between 0 and 99: a chance of 0 leaves a gap before every buffer, a chance
        // of 100 before none. A gap is 8 to 71 bytes, enough to keep neighbours from touching.
        if (int(d_gaps() % 100) >= d_adjacentPercent) {
            d_next += 8 + d_gaps() % 64;
        }
        // The area is never reused, so it bounds the length of the test data. One-byte buffers
        // that all lie apart take about 1 + 8 + 31.5 = 40.5 bytes each, so 3000 of them use some
        // 121,500 of the 131,072 bytes. Longer inputs or wider gaps need a larger area.
        if (d_next + std::size_t(size) > d_area.size()) {
            throw std::bad_alloc();
        }
        // The deleter does nothing because the area belongs to the factory. The buffers are mere
        // views into it, so the factory must outlive every blob made from it.
        buffer->reset(std::shared_ptr<char>(d_area.data() + d_next, [](char *) {}),
                      size);
        d_next += std::size_t(size);
    }

  private:
    // Never resized after construction: buffers already handed out point into it.
    std::vector<char> d_area;
    std::size_t       d_next = 0;
    std::mt19937      d_sizes;
    std::mt19937      d_gaps;
    int               d_maxSize;
    int               d_adjacentPercent;
};

// What a blob holds and how: its bytes, data length and buffers.
std::string shapeOf(const kuwb::Blob &blob)
{
    // Puts everything into one string so that a single comparison covers it and a failure prints
    // it. Three bytes "abc" in one buffer of 16 give "3 bytes in 1 buffers of 16: abc". Two blobs
    // with equal bytes still differ if one has more buffers or more spare room.
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, blob);
    return std::to_string(blob.length()) + " bytes in " +
           std::to_string(blob.numBuffers()) + " buffers of " +
           std::to_string(blob.totalSize()) + ": " + bytes;
}

// Ciphers through blobs whose buffers often follow each other in memory
// (so that one library call spans several of them, on the input side and
// on the result's) against the same blobs with every buffer apart (a call
// per buffer at most): random lengths, buffer sizes, results that start
// part-filled, intact and damaged ciphertext, both directions.  The codes,
// the bytes and the result's buffers are the same, and the bytes those of
// one contiguous decryption.
TEST(EncryptionUtilTest, CiphersOverBuffersBackToBackMatchBuffersApart)
{
    using Scheme         = epht::EncryptionScheme;
    using EncryptionUtil = gaxa::EncryptionUtil;
    std::mt19937 random(1811);
    const struct {
        std::uint32_t kind;
        std::size_t   keyLength;
        std::size_t   ivLength;
    } kinds[] = {
        {Scheme::k_AES_256_CBC, Scheme::k_AES_256_CBC_KEY_LENGTH, Scheme::k_AES_256_CBC_IV_LENGTH},
        {Scheme::k_AES_128_ECB, Scheme::k_AES_128_ECB_KEY_LENGTH, Scheme::k_AES_128_ECB_IV_LENGTH},
        {Scheme::k_RC2_CBC, Scheme::k_RC2_CBC_KEY_LENGTH, Scheme::k_RC2_CBC_IV_LENGTH},
        {Scheme::k_RC4, Scheme::k_RC4_KEY_LENGTH, Scheme::k_RC4_IV_LENGTH}};
    // The modulus 6 in the draws below is the number of these entries.
    const int maxSizes[] = {1, 16, 40, 100, 300, 2000};
    int spanning = 0;   // rounds whose result took in buffers back to back
    for (const auto [kind, keyLength, ivLength] : kinds) {
        const Scheme scheme(kind, std::vector<unsigned char>(keyLength, 6),
                            std::vector<unsigned char>(ivLength, 2));
        for (int round = 0; round < 150; ++round) {
            // Up to 2999 bytes; the area of `CarvingFactory` is large enough for about this much
            // in one-byte buffers.
            std::string plain(random() % 3000, ' ');
            for (char &c : plain) {
                c = char(random());
            }
            // One round in three encrypts, on average; the others decrypt what was just sealed.
            const bool        encrypt  = random() % 3 == 0;
            std::string       input    = plain;
            if (!encrypt) {
                // How the sealed blob is laid out does not matter, since its bytes are copied to
                // `input` and spread over new buffers below.
                kuwb::PooledBlobBufferFactory factory(256);
                kuwb::Blob                    sealed(&factory);
                if (EncryptionUtil::k_OK !=
                    EncryptionUtil::cipherBlob(&sealed, blobOf(plain, &factory), scheme,
                                               true)) {
                    continue;   // a cipher this library build lacks
                }
                kuwb::BlobUtil::copyToString(&input, sealed);
                const int damage = int(random() % 4);  // none, last byte, middle, cut
                if (damage == 1 && !input.empty()) {
                    input.back() = char(input.back() ^ (1 + random() % 255));
                }
                else if (damage == 2 && !input.empty()) {
                    input[random() % input.size()] ^= 0x40;
                }
                else if (damage == 3 && input.size() > 16) {
                    // Removes 1 to 15 bytes, so ciphertext of 16-byte blocks is left with a
                    // partial last block: 32 bytes become 17 to 31. With 8-byte blocks a cut of 8
                    // still leaves whole blocks.
                    input.resize(input.size() - 1 - random() % 15);
                }
            }
            const unsigned    seed       = unsigned(random());
            const int         inputMax   = maxSizes[random() % 6];
            const int         outputMax  = maxSizes[random() % 6];
            // From 0 to 100 inclusive, so both extremes can occur: all buffers apart and all back
            // to back.
            const int         adjacent   = int(random() % 101);
            // In about a third of the rounds the result starts with 0 to 39 bytes, so that output
            // may have to begin in the middle of a buffer.
            const std::string prefix(random() % 3 == 0 ? random() % 40 : 0, 'p');
            // Each pair shares a seed and a maximum, which gives both layouts the same buffer
            // sizes; just the gaps differ. The output pair uses `seed + 1` so that its sizes do
            // not simply repeat those of the input. The factories are declared before the blobs
            // because they must be destroyed after them.
            CarvingFactory    inputTogether(seed, inputMax, adjacent);
            CarvingFactory    inputApart(seed, inputMax, 0);
            CarvingFactory    outputTogether(seed + 1, outputMax, adjacent);
            CarvingFactory    outputApart(seed + 1, outputMax, 0);
            kuwb::Blob        together = blobOf(prefix, &outputTogether);
            kuwb::Blob        apart    = blobOf(prefix, &outputApart);
            const int rc = EncryptionUtil::cipherBlob(
                &together, blobOf(input, &inputTogether), scheme, encrypt);
            const int expectedRc = EncryptionUtil::cipherBlob(
                &apart, blobOf(input, &inputApart), scheme, encrypt);
            const std::string where =
                "kind " + std::to_string(kind) + ", round " + std::to_string(round) +
                (encrypt ? ", encrypting " : ", decrypting ") +
                std::to_string(input.size()) + " bytes in buffers up to " +
                std::to_string(inputMax) + "/" + std::to_string(outputMax) +
                ", adjacent " + std::to_string(adjacent) + "%";
            ASSERT_EQ(expectedRc, rc) << where;
            // Compared before looking at the code, so failed rounds count too: whatever was
            // produced before the failure must be the same in both layouts.
            ASSERT_EQ(shapeOf(apart), shapeOf(together)) << where;
            // Looks for one buffer that starts where its predecessor ends, and counts the round
            // once however many such pairs it has. This observes the result's side; the input's
            // layout is not counted.
            for (int i = 1; i < together.numBuffers(); ++i) {
                if (together.buffer(i).data() ==
                    together.buffer(i - 1).data() + together.buffer(i - 1).size()) {
                    ++spanning;
                    break;
                }
            }
            // Encrypting rounds have no contiguous reference and rest on the comparison of the two
            // layouts.
            if (encrypt || input.empty()) {
                continue;
            }
            std::pmr::vector<unsigned char> contiguous;
            const int contiguousRc = nire::EvpDecrypter::decryptAll(
                reinterpret_cast<const unsigned char *>(input.data()), input.size(),
                &contiguous, scheme, 0);
            if (contiguousRc != 0) {
                // Either failure code will do here, since the codes of the two layouts were
                // already found equal.
                EXPECT_NE(EncryptionUtil::k_OK, rc) << where;
                continue;
            }
            ASSERT_EQ(EncryptionUtil::k_OK, rc) << where;
            std::string text;
            kuwb::BlobUtil::copyToString(&text, together);
            // Output is appended, so the prefix must still stand unchanged in front of the
            // decrypted bytes.
            ASSERT_EQ(prefix + std::string(contiguous.begin(), contiguous.end()), text)
                << where;
        }
    }
    // Without this check the test could pass while hardly any buffers touched, for example after a
    // change to the factory or the sizes. At most 4 * 150 = 600 rounds can count, and fewer if a
    // cipher is not available.
    EXPECT_GT(spanning, 100) << "the rounds must exercise buffers back to back";
}

TEST(EncryptionUtilTest, RoundTripsAndSizes)
{
    // Padding makes the expected size the next multiple of 16 above n: 15 gives 16, 16 gives 32,
    // 17 gives 32 and 1000 gives 1008. An empty input is the exception and stays empty. The last
    // check in the loop makes sure that encrypting leaves its input alone.
    Fixture f;
    // Lengths around the block size and across the 256-byte buffers of the
    // test Blobs, in both modes and both argument forms.
    const char *script =
        "var out = [];"
        "[0, 1, 15, 16, 17, 255, 256, 257, 1000].forEach(function (n) {"
        "  ['AES_256_ECB', 'aes_256_cbc'].forEach(function (m) {"
        "    var p = seq(n);"
        "    var c = E.encryptToBlob(p, m, K, IV);"
        "    var kb = text(K), ivb = text(IV);"
        "    var c2 = E.encryptToBlob2(p, m, kb, ivb);"
        "    var d = E.decryptFromBlob(c, m, K, IV);"
        "    var d2 = E.decryptFromBlob2(c2, m, kb, ivb);"
        "    var want = n == 0 ? 0 : (Math.floor(n / 16) + 1) * 16;"
        "    if (c.numBytes() != want) out.push(m + n + ' size ' + c.numBytes());"
        "    if (hex(c) != hex(c2)) out.push(m + n + ' forms differ');"
        "    if (hex(d) != hex(p) || hex(d2) != hex(p))"
        "      out.push(m + n + ' round trip');"
        "    if (p.numBytes() != n) out.push(m + n + ' input changed');"
        "  });"
        "});"
        "out.join('; ') || 'ok'";
    // The script collects its complaints, and an empty join is falsy and turns into "ok". A
    // failure thus lists every mode and length that went wrong.
    EXPECT_EQ("ok", f.eval(script));
}

TEST(EncryptionUtilTest, KeyAndIvForms)
{
    Fixture f;
    struct {
        int         d_line;
        const char *d_expression;
    } cases[] = {
        // CBC without IV is CBC with 16 zero bytes.
        {__LINE__, "hex(E.encryptToBlob(seq(40), 'AES_256_CBC', K)) =="
                   "hex(E.encryptToBlob2(seq(40), 'AES_256_CBC', text(K),"
                   "  fromHex('00000000000000000000000000000000')))"},
        // ECB ignores the IV, whatever its length.
        {__LINE__, "hex(E.encryptToBlob(seq(40), 'AES_256_ECB', K, 'x')) =="
                   "hex(E.encryptToBlob(seq(40), 'AES_256_ECB', K))"},
        // Longer keys and IVs are used up to 32 and 16 bytes.
        {__LINE__, "hex(E.encryptToBlob(seq(40), 'AES_256_CBC', K + '12345678',"
                   "  IV + 'wxyz')) =="
                   "hex(E.encryptToBlob(seq(40), 'AES_256_CBC', K, IV))"},
        // A key Blob whose data spans buffers (shared by concat) and a
        // Blob with spare capacity give the same bytes as the string.
        {__LINE__, "var k1 = text(K.substr(0, 5)), k2 = text(K.substr(5));"
                   "var spanning = k1.concat(k2);"
                   "var spare = text(K + 'spare'); spare.slice(0, 32);"
                   "var sliced = spare.slice(0, 32);"
                   "hex(E.encryptToBlob2(seq(300), 'AES_256_CBC', spanning,"
                   "  text(IV))) =="
                   "hex(E.encryptToBlob(seq(300), 'AES_256_CBC', K, IV)) &&"
                   "hex(E.encryptToBlob2(seq(300), 'AES_256_CBC', sliced,"
                   "  text(IV))) =="
                   "hex(E.encryptToBlob(seq(300), 'AES_256_CBC', K, IV))"},
        // Another key does not decrypt (its padding is checked).
        {__LINE__, "err(function () { E.decryptFromBlob("
                   "  E.encryptToBlob(seq(100), 'AES_256_CBC', K, IV),"
                   "  'AES_256_CBC', K.replace('!', '?'), IV); }) =="
                   "'Error finalizing decryption'"},
    };
    // The cases share one fixture and its script globals. A wrong key can by chance leave valid
    // padding, roughly once in 256 tries, so the last case depends on its fixed key and data: they
    // give the same outcome on every run, but a change to them may not give the error.
    for (const auto &c : cases) {
        EXPECT_EQ("true", f.eval(c.d_expression)) << "line " << c.d_line;
    }
}

TEST(EncryptionUtilTest, Refusals)
{
    Fixture f;
    // The texts are matched exactly, and argument positions count from 0, so "arguments[1]" is the
    // mode. The 15-byte ciphertext is an incomplete block, which is reported by the final step and
    // not by the chunk before it.
    struct {
        int         d_line;
        const char *d_call;
        const char *d_message;
    } cases[] = {
        {__LINE__, "E.encryptToBlob(seq(4), 'AES_128_CBC', K)",
         "Unsupported cipher mode"},
        {__LINE__, "E.encryptToBlob(seq(4), '', K)", "Unsupported cipher mode"},
        {__LINE__, "E.encryptToBlob(seq(4), 'AES_256_CBC ', K)",
         "Unsupported cipher mode"},
        {__LINE__, "E.decryptFromBlob(fromHex('00112233445566778899aabbccddee'),"
                   " 'AES_256_ECB', K)",
         "Error finalizing decryption"},
        {__LINE__, "E.encryptToBlob(seq(4), 'AES_256_CBC', K.substr(1))",
         "Key must be at least 32 bytes"},
        {__LINE__, "E.encryptToBlob(seq(4), 'AES_256_ECB', '')",
         "Key must be at least 32 bytes"},
        {__LINE__, "E.decryptFromBlob2(seq(16), 'AES_256_ECB', kernel.Blob())",
         "Key must be at least 32 bytes"},
        {__LINE__, "E.encryptToBlob(seq(4), 'AES_256_CBC', K, 'short')",
         "Initialization vector must be at least 16 bytes"},
        // The mode check comes first.
        {__LINE__, "E.encryptToBlob(seq(4), 'DES', '')",
         "Unsupported cipher mode"},
        // Conversion errors: a mode integer, a null IV, a string data.
        {__LINE__, "E.encryptToBlob(seq(4), E.CipherMode.AES_256_CBC, K)",
         "Type Error: expected 'string', but received 'integer' from "
         "arguments[1]"},
        {__LINE__, "E.encryptToBlob(seq(4), 'AES_256_CBC', K, null)",
         "Type Error: expected 'string', but received 'nil' from "
         "arguments[3]"},
        {__LINE__, "E.encryptToBlob2(seq(4), 'AES_256_CBC', text(K), null)",
         "Type Error: expected 'gaxa::Blob', but received 'nil' from "
         "arguments[3]"},
        {__LINE__, "E.getRandomBytes(-1)", "Count must not be negative"},
        {__LINE__, "E.generateRandomBytes(-5)", "Count must not be negative"},
        {__LINE__, "E.hash('md5', seq(3))",
         "Invalid hash type 'md5', must be one of: 'sha256'"},
        // "hash" judges its data before its type.
        {__LINE__, "E.hash(5, 'text')",
         "Type Error: expected 'object', but received 'string' from "
         "arguments[1]"},
        {__LINE__, "E.hash(5, {})",
         "Type Error: expected 'gaxa::StreamBuffer', but received 'aggregate' "
         "from arguments[1]"},
    };
    for (const auto &c : cases) {
        // The call is wrapped in a function so that `err` can catch what it throws. A call that
        // unexpectedly succeeds yields "no error" and fails the comparison.
        EXPECT_EQ(c.d_message,
                  f.eval(std::string("err(function () { ") + c.d_call
                         + "; })"))
            << "line " << c.d_line;
    }
}

TEST(EncryptionUtilTest, RandomBytes)
{
    Fixture f;
    // A count of zero is valid and gives an empty Blob, not null.
    EXPECT_EQ("0", f.eval("E.getRandomBytes(0).numBytes()"));
    // 300 bytes do not fit one 256-byte buffer of the test Blobs, so the last call has to fill
    // more than one.
    EXPECT_EQ("16 16 16 300",
              f.eval("[E.getRandomBytes(16).numBytes(),"
                     " E.getRandomBytesNonBlocking(16).numBytes(),"
                     " E.generateRandomBytes(16).numBytes(),"
                     " E.generateRandomBytes(300).numBytes()].join(' ')"));
    // Two independent draws of 16 bytes agree with a chance of 1 in 2^128, so equal results mean
    // that the bytes are not random.
    EXPECT_EQ("true", f.eval("hex(E.getRandomBytes(16)) !="
                             " hex(E.getRandomBytes(16)) &&"
                             " hex(E.generateRandomBytes(16)) !="
                             " hex(E.generateRandomBytes(16))"));
}

TEST(EncryptionUtilTest, FilesThroughStreams)
{
    Fixture f;
    const std::string file = f.path("secret.bin");
    {
        // The inner scope closes the file, so the 100 bytes are on disk before the encrypting
        // stream opens it.
        std::ofstream old(file);
        old << std::string(100, 'x');  // truncated by the encrypting stream
    }
    f.eval("var P = '" + file + "';");
    EXPECT_EQ("10", f.eval("var s = E.openEncryptingStream(P, 'AES_256_CBC', K,"
                           " IV); s.writeString('0123456789')"));
    // Ten bytes do not fill a block, so the cipher still holds them. The size of 0 also shows that
    // the old content was removed on opening.
    EXPECT_EQ(0u, readFile(file).size());  // nothing before the final block
    // `sync` completes the ciphertext: 10 bytes of data and 6 of padding make the one block of 16
    // found below. The trailing 0 gives the snippet a known value.
    EXPECT_EQ("0", f.eval("s.sync(); 0"));
    EXPECT_EQ(16u, readFile(file).size());
    f.eval("s.dispose()");
    // The file is the bare ciphertext of the blob form.
    EXPECT_EQ("0123456789",
              f.eval("var d = E.openDecryptingStream(P, 'aes_256_cbc', K, IV);"
                     " d.readString()"));
    // Encrypts twice and takes one layer off, which must leave the single encryption. It shows
    // that arbitrary binary data passes through the Blob forms unchanged.
    EXPECT_EQ("true", f.eval("hex(E.encryptToBlob(text('0123456789'),"
                             " 'AES_256_CBC', K, IV)) == hex(E.decryptFromBlob("
                             "E.encryptToBlob(E.encryptToBlob(text('0123456789'),"
                             " 'AES_256_CBC', K, IV), 'AES_256_CBC', K, IV),"
                             " 'AES_256_CBC', K, IV))"));
    // The key Blob forms read the same file.
    EXPECT_EQ("0123456789",
              f.eval("E.openDecryptingStream2(P, 'AES_256_CBC', text(K),"
                     " text(IV)).readString()"));
    // The wrong key is noticed when the stream is opened, before anything is read, because the end
    // of the file is checked first.
    EXPECT_EQ("Corrupted file: '" + file + "'",
              f.eval("err(function () { E.openDecryptingStream(P,"
                     " 'AES_256_CBC', K.replace('!', '#'), IV); })"));

    // An empty file decrypts to nothing.
    { std::ofstream empty(f.path("empty.bin")); }
    // A file of no bytes has no padding block, yet it is accepted, as an empty Blob is. `peekByte`
    // reports the end of the data as -1.
    EXPECT_EQ("-1", f.eval("E.openDecryptingStream('" + f.path("empty.bin")
                           + "', 'AES_256_ECB', K).peekByte()"));

    // Open failures name the path; nothing is created for a bad mode.
    const std::string missing = f.path("missing.bin");
    // The parent directory does not exist, so even a stream that creates its file cannot open this
    // one.
    const std::string noDir   = f.path("nodir/x.bin");
    EXPECT_EQ("Failed to open file: '" + missing + "'",
              f.eval("err(function () { E.openDecryptingStream('" + missing
                     + "', 'AES_256_ECB', K); })"));
    EXPECT_EQ("Failed to open file: '" + noDir + "'",
              f.eval("err(function () { E.openEncryptingStream('" + noDir
                     + "', 'AES_256_ECB', K); })"));
    // Encrypting creates its file, so using the path of the missing file here and in the next call
    // lets the `stat` below reveal an open that came before the checks.
    EXPECT_EQ("Unsupported cipher mode",
              f.eval("err(function () { E.openEncryptingStream('" + missing
                     + "', 'RC4', K); })"));
    EXPECT_EQ("Key must be at least 32 bytes",
              f.eval("err(function () { E.openEncryptingStream('" + missing
                     + "', 'AES_256_ECB', 'k'); })"));
    struct stat info;
    EXPECT_NE(0, ::stat(missing.c_str(), &info));
    // "application": null is given, and not an application.
    EXPECT_EQ("Type Error: expected 'gaxa::ApplicationAdapter', but received "
              "'nil' from arguments[4]",
              f.eval("err(function () { E.openEncryptingStream('" + missing
                     + "', 'AES_256_ECB', K, undefined, null); })"));
    // The application argument, too, has to be judged before the file is created. `undefined`
    // holds the place of the IV and counts as absent, whereas null counts as given.
    EXPECT_NE(0, ::stat(missing.c_str(), &info));
}

TEST(EncryptionUtilTest, EncryptingStreamEndsWithItsOwner)
{
    Fixture f;
    const std::string file = f.path("owned.bin");
    // Disposing the module's registry (as a module ends) writes the final
    // block of a stream still open.
    f.eval("var s = E.openEncryptingStream2('" + file
           + "', 'AES_256_ECB', text(K)); s.writeString('abc'); 0");
    // The three bytes wait in the cipher for a full block. The script variable `s` still refers to
    // the stream, so what writes the block below is the disposal and not garbage collection.
    EXPECT_EQ(0u, readFile(file).size());
    f.d_env.kernel().dispose();
    EXPECT_EQ(16u, readFile(file).size());
}

TEST(EncryptionUtilTest, StreamsEndWithTheApplicationGiven)
{
    Fixture                         f;
    // Declared before the application and the adapter, so it is destroyed after both of them.
    zuki::SimpleDisposablesRegistry registry;
    RegistryApplication             application(&registry);
    kyrma::ManagedPtr<zukp::ScriptObject> adapter = zuki::FactoryUtil::create(
        &f.d_env.engine(),
        kyrma::ManagedPtrUtil::make<gaxa::ApplicationAdapter>(
            nullptr, &f.d_env.engine(), nullptr,
            static_cast<gaxp::Application *>(&application), nullptr));
    // Makes the wrapped application reachable from scripts, where it is passed as the last
    // argument of the open call.
    f.d_env.setGlobal("app", adapter.get());
    const std::string file = f.path("app.bin");
    f.eval("var s = E.openEncryptingStream('" + file
           + "', 'AES_256_ECB', K, undefined, app); s.writeString('abc'); 0");
    // The application's registry ends the stream (its final block written);
    // the module's would not be asked.
    EXPECT_EQ(0u, readFile(file).size());
    // Ends the stream while the module is still running, which tells the application's registry
    // from the module's: the block on disk can come from this call alone.
    registry.dispose();
    EXPECT_EQ(16u, readFile(file).size());
    // Disposal also detaches the script object, so a later write throws instead of reaching a
    // closed file.
    EXPECT_EQ("The object has already been garbage collected.",
              f.eval("err(function () { s.writeString('x'); })"));
    // Gives up the test's hold on the script object while the engine, the application and the
    // registry all still exist.
    adapter.reset();
}

TEST(EncryptionUtilTest, HashOfStreams)
{
    Fixture f;
    const std::string file = f.path("plain.bin");
    {
        std::ofstream out(file, std::ios::binary);
        out << "abc";
    }
    // Letters alone, because the key is pasted between single quotes in the script text; 32 of
    // them satisfy the minimum length.
    const std::string key(32, 'k');
    // A stream the decrypting stream reads: the plaintext "abc".
    f.eval("var s = E.openEncryptingStream('" + file + "x', 'AES_256_ECB', '"
           + key + "'); s.writeString('abc'); s.dispose();"
           "var d = E.openDecryptingStream('" + file + "x', 'AES_256_ECB', '"
           + key + "');");
    // Equal to the digest of a Blob holding "abc": the stream form hashes the decrypted data, not
    // the ciphertext in the file.
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              f.eval("hex(E.hash('Sha256', d))"));
    EXPECT_EQ("-1", f.eval("d.peekByte()"));  // left at its end
    // Hashing starts at the stream's current position and does not rewind. The first call consumed
    // everything, so the second gives the digest of empty input.
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
              f.eval("hex(E.hash('SHA256', d))"));
    // A disposed stream is reported as an error and is not mistaken for an empty one, whose digest
    // would look valid.
    EXPECT_EQ("Failed to create hash.  The stream buffer has been disposed",
              f.eval("d.dispose(); err(function () { E.hash('SHA256', d); })"));
}

}  // close unnamed namespace
}  // close namespace gaxa_encryptionutil_test
