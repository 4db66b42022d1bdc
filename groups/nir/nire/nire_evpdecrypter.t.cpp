/*
 * Runs `EvpDecrypter` against ciphertext that the test helpers make for each entry of `kinds()`.
 * `decryptInPieces` drives the usual order of calls, `update` for successive slices and then one
 * `finalize`, and trims the result to the plaintext. The other tests leave that path: no input, a
 * wrong key, `reset` in mid-content, keys and vectors one byte short, and the one-call
 * `decryptAll`.
 */
#include <nire_evpdecrypter.h>

#include <nire_testcipher.t.h>

#include <gtest/gtest.h>

#include <memory_resource>

namespace {

using namespace nire_test;

// Decrypts `cipher` in pieces of `piece` bytes.
int decryptInPieces(nire::EvpDecrypter *decrypter, const Bytes &cipher,
                    std::size_t piece, Bytes *plain)
{
    // The 32 spare bytes leave room for the extra block that `update` and `finalize` may write
    // beyond the bytes already produced.
    plain->assign(cipher.size() + 32, 0);
    std::size_t total = 0;
    // `piece` must be positive, or `at` would never advance; 16 bytes in pieces of 7 go in as 7, 7
    // and 2.
    for (std::size_t at = 0; at < cipher.size(); at += piece) {
        const std::size_t n = std::min(piece, cipher.size() - at);
        const int produced = decrypter->update(plain->data() + total,
                                               cipher.data() + at, n);
        if (produced < 0) {
            return -1;
        }
        // The output moves on by what was produced, not by `n`: a piece that completes no block
        // yields 0 bytes.
        total += std::size_t(produced);
    }
    const int last = decrypter->finalize(plain->data() + total);
    if (last < 0) {
        return -1;
    }
    plain->resize(total + std::size_t(last));
    return 0;
}

TEST(EvpDecrypterTest, DecryptsWhatTheLibraryEncryptsForEachKind)
{
    for (const KindInfo &info : kinds()) {
        for (std::size_t size : {1u, 15u, 16u, 17u, 1000u}) {
            const auto  scheme = randomScheme(info);
            const Bytes plain  = randomBytes(size);
            const Bytes cipher = referenceFile(scheme, plain);
            // Pieces of 1 and 7 bytes cut across cipher blocks, so bytes must carry over between
            // calls; the last choice passes the whole content in one call.
            for (std::size_t piece : {std::size_t(1), std::size_t(7),
                                      cipher.size()}) {
                // Each pass needs a new decrypter, as the context outlives `finalize` and would
                // carry its state into the next content.
                nire::EvpDecrypter decrypter(scheme);
                Bytes              out;
                ASSERT_EQ(0, decryptInPieces(&decrypter, cipher, piece, &out))
                    << info.name << " size " << size << " piece " << piece;
                EXPECT_EQ(plain, out) << info.name << " size " << size;
            }
        }
    }
}

TEST(EvpDecrypterTest, EmptyInputAndUnusedContextTouchNothing)
{
    for (const KindInfo &info : kinds()) {
        nire::EvpDecrypter decrypter(randomScheme(info));
        unsigned char      out[64];
        EXPECT_EQ(0, decrypter.update(out, out, 0)) << info.name;
        EXPECT_EQ(0, decrypter.finalize(out)) << info.name;
    }
    // An unknown kind fails only when there is something to decrypt.
    nire::EvpDecrypter unknown(
        epht::EncryptionScheme(9, randomBytes(16), {}));
    // Zeroed because the last call reads 16 bytes of it as ciphertext.
    unsigned char out[64] = {};
    EXPECT_EQ(0, unknown.update(out, out, 0));
    EXPECT_EQ(-1, unknown.update(out, out, 16));
}

TEST(EvpDecrypterTest, WrongKeyFailsAtThePaddingAndResetStartsOver)
{
    const KindInfo &info   = kinds()[0];
    const auto      scheme = randomScheme(info);
    const Bytes     plain  = randomBytes(40);
    const Bytes     cipher = referenceFile(scheme, plain);

    nire::EvpDecrypter wrong(wrongScheme(info, cipher));  // a random wrong key
                                                          // may end in valid padding
    Bytes              out;
    EXPECT_EQ(-1, decryptInPieces(&wrong, cipher, cipher.size(), &out));

    // Half a content, then reset: the next content starts from scratch
    // (for CBC this means the scheme's IV again).
    const KindInfo    &cbc       = kinds()[1];
    const auto         cbcScheme = randomScheme(cbc);
    const Bytes        cbcCipher = referenceFile(cbcScheme, plain);
    nire::EvpDecrypter decrypter(cbcScheme);
    unsigned char      scratch[128];
    // While padding is on, the library holds back a complete last block until more input or
    // `finalize` comes, so 0 is a valid count here.
    ASSERT_GE(decrypter.update(scratch, cbcCipher.data(), 16), 0);
    // Without this, the first block of the repeated content would be combined with the ciphertext
    // block fed in above instead of the initialisation vector.
    decrypter.reset();
    ASSERT_EQ(0, decryptInPieces(&decrypter, cbcCipher, 16, &out));
    EXPECT_EQ(plain, out);
}

TEST(EvpDecrypterTest, ShortKeyOrInitialisationVectorIsRefused)
{
    for (const KindInfo &info : kinds()) {
        const auto  good   = randomScheme(info);
        const Bytes cipher = referenceFile(good, randomBytes(32));
        unsigned char out[128];
        {
            // Only the key is a byte short; the initialisation bytes are copied from the good
            // scheme so that they cannot cause the refusal.
            epht::EncryptionScheme shortKey(
                info.kind, randomBytes(info.keyLength - 1),
                Bytes(good.initialisationBytes().begin(),
                      good.initialisationBytes().end()));
            nire::EvpDecrypter decrypter(shortKey);
            EXPECT_EQ(-1, decrypter.update(out, cipher.data(), 16))
                << info.name;
        }
        {
            // A key override the library accepts raises the length the key
            // must have (RC4 and RC2 take variable keys).
            nire::EvpDecrypter decrypter(good, info.keyLength + 8);
            const int rc = decrypter.update(out, cipher.data(), 16);
            if (info.kind == 2 || info.kind == 3) {
                EXPECT_EQ(-1, rc) << info.name;
            }
            else {
                EXPECT_GE(rc, 0) << info.name << ": refused override ignored";
            }
        }
        // Kinds without an initialisation vector are left out, as `ivLength - 1` would be
        // negative.
        if (info.ivLength > 0) {
            epht::EncryptionScheme shortIv(
                info.kind, Bytes(good.key().begin(), good.key().end()),
                randomBytes(info.ivLength - 1));
            nire::EvpDecrypter decrypter(shortIv);
            EXPECT_EQ(-1, decrypter.update(out, cipher.data(), 16))
                << info.name;
        }
    }
}

TEST(EvpDecrypterTest, DecryptAllSizesTheVectorToThePlaintext)
{
    for (const KindInfo &info : kinds()) {
        const auto                      scheme = randomScheme(info);
        // 33 bytes do not fill whole blocks: with 16-byte blocks the ciphertext takes 48, so the
        // vector must end up shorter than its input.
        const Bytes                     plain  = randomBytes(33);
        const Bytes                     cipher = referenceFile(scheme, plain);
        std::pmr::vector<unsigned char> out;
        ASSERT_EQ(0, nire::EvpDecrypter::decryptAll(
                         cipher.data(), cipher.size(), &out, scheme,
                         info.keyLength))
            << info.name;
        EXPECT_EQ(plain, Bytes(out.begin(), out.end())) << info.name;

        out.assign(3, 7);
        EXPECT_EQ(0, nire::EvpDecrypter::decryptAll(cipher.data(), 0, &out,
                                                    scheme, 0));
        EXPECT_EQ(3u, out.size()) << "empty input leaves the vector alone";
    }
    const auto  scheme = randomScheme(kinds()[0]);
    const Bytes cipher = referenceFile(scheme, randomBytes(20));
    std::pmr::vector<unsigned char> out;
    EXPECT_EQ(-1, nire::EvpDecrypter::decryptAll(
                      cipher.data(), cipher.size(), &out,
                      wrongScheme(kinds()[0], cipher), 32));
}

}  // namespace
