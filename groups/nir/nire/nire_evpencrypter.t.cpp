/*
 * Compares `EvpEncrypter` with the helper `referenceFile` for each entry of `kinds()`, and checks
 * the room it asks for against the bytes it writes. The remaining tests cover a content without
 * bytes, schemes and overrides that make the first `update` fail, and the effect of RC2's
 * effective key bits.
 */
#include <nire_evpencrypter.h>

#include <nire_testcipher.t.h>

#include <gtest/gtest.h>

namespace {

using namespace nire_test;

TEST(EvpEncrypterTest, EncryptsAsTheLibraryDoesForEachKind)
{
    for (const KindInfo &info : kinds()) {
        for (std::size_t size : {1u, 16u, 17u, 1000u}) {
            const auto         scheme = randomScheme(info);
            const Bytes        plain  = randomBytes(size);
            nire::EvpEncrypter encrypter(scheme);
            EXPECT_EQ(size + info.blockSize - 1, encrypter.maxUpdateSize(size));
            EXPECT_EQ(std::size_t(info.blockSize), encrypter.maxFinalSize());
            Bytes       out(encrypter.maxUpdateSize(size) * 2 + 64);
            std::size_t total = 0;
            // Two uneven pieces, each with the room the encrypter asks for.
            const std::size_t first = size / 3;
            // A size of 1 makes the first piece empty, which must leave the following call
            // unaffected; 17 splits into 5 and 12.
            for (auto [at, n] : {std::pair{std::size_t(0), first},
                                 std::pair{first, size - first}}) {
                const int m = encrypter.update(out.data() + total,
                                               plain.data() + at, n);
                ASSERT_GE(m, 0) << info.name;
                ASSERT_LE(std::size_t(m), encrypter.maxUpdateSize(n));
                total += std::size_t(m);
            }
            EXPECT_FALSE(encrypter.isFinished());
            const int last = encrypter.finalize(out.data() + total);
            ASSERT_GE(last, 0) << info.name;
            // The bound can be met exactly: 16 bytes under a 16-byte block are followed by a whole
            // block of padding.
            ASSERT_LE(last, info.blockSize);
            EXPECT_TRUE(encrypter.isFinished());
            out.resize(total + std::size_t(last));
            EXPECT_EQ(referenceFile(scheme, plain), out)
                << info.name << " size " << size;
        }
    }
}

TEST(EvpEncrypterTest, EmptyContentMakesNoContextAndNoBytes)
{
    // A block cipher with padding would by itself turn an empty content into one block; as no
    // context is made here, `finalize` gives 0 bytes instead.
    for (const KindInfo &info : kinds()) {
        nire::EvpEncrypter encrypter(randomScheme(info));
        unsigned char      out[32];
        EXPECT_EQ(0, encrypter.update(out, out, 0)) << info.name;
        EXPECT_EQ(0, encrypter.finalize(out)) << info.name;
    }
}

TEST(EvpEncrypterTest, RefusedOverridesAndShortKeysFail)
{
    for (const KindInfo &info : kinds()) {
        const auto    good = randomScheme(info);
        unsigned char in[16] = {}, out[64];
        {
            epht::EncryptionScheme shortKey(
                info.kind, randomBytes(info.keyLength - 1),
                Bytes(good.initialisationBytes().begin(),
                      good.initialisationBytes().end()));
            nire::EvpEncrypter encrypter(shortKey);
            // The input must not be empty, because an empty one returns 0 before the key matters.
            EXPECT_EQ(-1, encrypter.update(out, in, 16)) << info.name;
        }
        {
            // AES refuses another key length and the encrypter fails; the
            // variable-key ciphers accept it and then want a longer key.
            nire::EvpEncrypter encrypter(good, info.keyLength + 8);
            EXPECT_EQ(-1, encrypter.update(out, in, 16)) << info.name;
        }
        if (info.ivLength > 0) {
            epht::EncryptionScheme shortIv(
                info.kind, Bytes(good.key().begin(), good.key().end()),
                randomBytes(info.ivLength - 1));
            nire::EvpEncrypter encrypter(shortIv);
            EXPECT_EQ(-1, encrypter.update(out, in, 16)) << info.name;
        }
    }
}

TEST(EvpEncrypterTest, RcTwoEffectiveKeyBitsChangeTheCiphertext)
{
    const auto    scheme = randomScheme(kinds()[2]);
    unsigned char in[8]  = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes         a(64), b(64);
    // Both encrypters share scheme and input, so only the 40-bit override can make the blocks
    // differ.
    nire::EvpEncrypter plain(scheme), forty(scheme, 0, 40);
    const int          na = plain.update(a.data(), in, 8);
    const int          nb = forty.update(b.data(), in, 8);
    // An encrypting context gives out a full block at once, so 8 bytes under RC2's 8-byte block
    // return 8 without `finalize`.
    ASSERT_EQ(8, na);
    ASSERT_EQ(8, nb);
    EXPECT_NE(Bytes(a.begin(), a.begin() + 8), Bytes(b.begin(), b.begin() + 8));
}

}  // namespace
