/*
 * Feeds a stream buffer to an OpenSSL digest context in chunks and writes out the 32-byte result.
 * The context is freed on every return path by its owner, and the digest vector is first touched
 * after all input is in.
 */
#include <nirssl_hashutil.h>

#include <kivl_logstream.h>
#include <kemma_localsequentialallocator.h>

#include <openssl/evp.h>

#include <memory>

namespace nirssl {

namespace {

KIVL_LOG_SET_CATEGORY("NIRSSL.HASHUTIL");

const std::streamsize k_CHUNK = 4096;

struct MdCtxFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

int HashUtil::sha256(std::pmr::vector<char> *digest, std::streambuf *input)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context || 1 != EVP_DigestInit_ex(context.get(), EVP_sha256(),
                                           nullptr)) {
        KIVL_LOG_ERROR << "Failed to initialize SHA256 context.";
        return -1;
    }

    // 4096 bytes and the sequential allocator's alignment slack: no heap.
    kemma::LocalSequentialAllocator<4104> scratch;
    // Declared after `scratch`, so it is destroyed before the memory it lives in.
    std::pmr::vector<char>                chunk(&scratch);
    chunk.resize(std::size_t(k_CHUNK));

    // `sgetn` returns fewer than asked only at the end of the stream.
    for (std::streamsize got; (got = input->sgetn(chunk.data(), k_CHUNK)) > 0;) {
        if (1 != EVP_DigestUpdate(context.get(), chunk.data(),
                                  std::size_t(got))) {
            KIVL_LOG_ERROR << "Failed to update with data chunk.";
            return -1;
        }
        // A short chunk was the last one; stopping here saves a further read that could only
        // return 0.
        if (got < k_CHUNK) {
            break;
        }
    }

    // The final call writes 32 bytes through the raw pointer, so the vector needs its full size
    // beforehand.
    digest->assign(32, 0);
    if (1 != EVP_DigestFinal_ex(context.get(),
                                reinterpret_cast<unsigned char *>(
                                    digest->data()),
                                nullptr)) {
        // The zeros put in above must not pass for a digest.
        digest->clear();
        KIVL_LOG_ERROR << "Failed to generate SHA256 hash.";
        return -1;
    }
    return 0;
}

}  // namespace nirssl
