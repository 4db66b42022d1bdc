#include <nirssl_sslutil.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(NirsslSslUtil, SetsTheLibraryUpOnceFromAnyNumberOfCallers)
{
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([] { nirssl::SslUtil::initialize(); });
    }
    for (std::thread &t : callers) {
        t.join();
    }
    nirssl::SslUtil::initialize();  // again: harmless

    // The error texts of the TLS layer are loaded.
    const char *reason = ERR_reason_error_string(
        ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER));
    ASSERT_NE(nullptr, reason);
    EXPECT_STREQ("wrong version number", reason);

    // PKCS #5 v1.5 with MD5 and DES-CBC is known as an outer algorithm.
    int               cipherNid = 0, digestNid = 0;
    EVP_PBE_KEYGEN   *keygen = nullptr;
    ASSERT_EQ(1, EVP_PBE_find(EVP_PBE_TYPE_OUTER, NID_pbeWithMD5AndDES_CBC, &cipherNid,
                              &digestNid, &keygen));
    EXPECT_EQ(NID_des_cbc, cipherNid);
    EXPECT_EQ(NID_md5, digestNid);
    EXPECT_NE(nullptr, keygen);

    // The generator is ready: random bytes come and differ.
    unsigned char a[16] = {}, b[16] = {};
    ASSERT_EQ(1, RAND_bytes(a, sizeof a));
    ASSERT_EQ(1, RAND_bytes(b, sizeof b));
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));

    // A client context can be made.
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    EXPECT_NE(nullptr, context);
    SSL_CTX_free(context);
}

}  // close unnamed namespace
