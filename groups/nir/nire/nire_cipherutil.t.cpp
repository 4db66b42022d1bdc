/*
 * Pins the kind table: a listed kind must yield the named cipher with the expected lengths, and
 * other kinds must yield none.
 */
#include <nire_cipherutil.h>

#include <nire_testcipher.t.h>

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace {

using namespace nire_test;

TEST(CipherUtilTest, EachKindIsItsCipherWithItsLengths)
{
    nirssl::SslUtil::initialize();
    for (const KindInfo &info : kinds()) {
        const EVP_CIPHER *cipher = nire::CipherUtil::cipherForKind(info.kind);
        ASSERT_NE(nullptr, cipher) << info.name;
        // The identifier check catches a different cipher that happens to have the same lengths.
        EXPECT_EQ(EVP_CIPHER_get_nid(cipher), OBJ_sn2nid(info.name))
            << info.name;
        EXPECT_EQ(info.keyLength, EVP_CIPHER_get_key_length(cipher));
        EXPECT_EQ(info.ivLength, EVP_CIPHER_get_iv_length(cipher));
        EXPECT_EQ(info.blockSize, nire::CipherUtil::blockSizeForKind(info.kind));
    }
}

TEST(CipherUtilTest, KindsOutsideTheTableHaveNoCipher)
{
    // 5 is the first value past the table and 0xffffffff the largest a kind can hold.
    for (std::uint32_t kind : {5u, 6u, 255u, 0xffffffffu}) {
        EXPECT_EQ(nullptr, nire::CipherUtil::cipherForKind(kind)) << kind;
        EXPECT_EQ(0, nire::CipherUtil::blockSizeForKind(kind)) << kind;
    }
}

}  // namespace
