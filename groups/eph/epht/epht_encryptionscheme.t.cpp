#include <epht_encryptionscheme.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Scheme = epht::EncryptionScheme;

TEST(EncryptionSchemeTest, KindTableHoldsTheCipherLengths)
{
    const struct {
        std::uint32_t kind;
        int           keyLength;
        int           ivLength;
    } table[] = {
        {Scheme::k_AES_256_ECB, Scheme::k_AES_256_ECB_KEY_LENGTH,
         Scheme::k_AES_256_ECB_IV_LENGTH},
        {Scheme::k_AES_256_CBC, Scheme::k_AES_256_CBC_KEY_LENGTH,
         Scheme::k_AES_256_CBC_IV_LENGTH},
        {Scheme::k_RC2_CBC, Scheme::k_RC2_CBC_KEY_LENGTH,
         Scheme::k_RC2_CBC_IV_LENGTH},
        {Scheme::k_RC4, Scheme::k_RC4_KEY_LENGTH, Scheme::k_RC4_IV_LENGTH},
        {Scheme::k_AES_128_ECB, Scheme::k_AES_128_ECB_KEY_LENGTH,
         Scheme::k_AES_128_ECB_IV_LENGTH},
    };
    const int expected[][3] = {
        {0, 32, 0}, {1, 32, 16}, {2, 16, 8}, {3, 16, 0}, {4, 16, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(std::uint32_t(expected[i][0]), table[i].kind) << i;
        EXPECT_EQ(expected[i][1], table[i].keyLength) << i;
        EXPECT_EQ(expected[i][2], table[i].ivLength) << i;
    }
}

TEST(EncryptionSchemeTest, KeepsCopiesInItsAllocator)
{
    kyrma::TestAllocator             first;
    kyrma::TestAllocator             second;
    const std::vector<unsigned char> key(32, 0xAB);
    const std::vector<unsigned char> iv(16, 0x01);
    {
        Scheme scheme(Scheme::k_AES_256_CBC, key, iv, &first);
        EXPECT_EQ(Scheme::k_AES_256_CBC, scheme.kind());
        EXPECT_TRUE(std::equal(key.begin(), key.end(), scheme.key().begin(),
                               scheme.key().end()));
        EXPECT_TRUE(std::equal(iv.begin(), iv.end(),
                               scheme.initialisationBytes().begin(),
                               scheme.initialisationBytes().end()));
        EXPECT_EQ(2, first.numBlocksInUse());

        Scheme copy(scheme, &second);
        EXPECT_EQ(scheme.kind(), copy.kind());
        EXPECT_EQ(scheme.key(), copy.key());
        EXPECT_EQ(scheme.initialisationBytes(), copy.initialisationBytes());
        EXPECT_EQ(2, second.numBlocksInUse());
        EXPECT_EQ(2, first.numBlocksInUse());
    }
    EXPECT_EQ(0, first.numBlocksInUse());
    EXPECT_EQ(0, second.numBlocksInUse());
}

TEST(EncryptionSchemeTest, NoInitialisationBytesStaysEmpty)
{
    kyrma::TestAllocator allocator;
    Scheme scheme(Scheme::k_AES_256_ECB, std::vector<unsigned char>(32), {},
                  &allocator);
    EXPECT_TRUE(scheme.initialisationBytes().empty());
    EXPECT_EQ(32u, scheme.key().size());
    EXPECT_EQ(1, allocator.numBlocksInUse());
}

}  // namespace
