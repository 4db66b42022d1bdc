#include <nirssl_hashutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::string hex(const std::pmr::vector<char> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string       text;
    for (char c : bytes) {
        text += digits[(unsigned char)c >> 4];
        text += digits[(unsigned char)c & 15];
    }
    return text;
}

// The digest of `data` in one library call, the reference.
std::string oneShot(const std::string &data)
{
    unsigned char out[32];
    unsigned int  length = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), out, &length,
                            EVP_sha256(), nullptr));
    return hex(std::pmr::vector<char>(out, out + length));
}

std::string pattern(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = char((i * 131 + i / 7) & 0xff);
    }
    return data;
}

// A stream buffer over a string that records how much each `sgetn` asked
// for and got, to see the chunking from outside.
class CountingBuf : public std::stringbuf {
  public:
    explicit CountingBuf(const std::string &data)
    : std::stringbuf(data, std::ios_base::in) {}
    std::vector<std::streamsize> asked, got;

  protected:
    std::streamsize xsgetn(char *s, std::streamsize n) override
    {
        asked.push_back(n);
        got.push_back(std::stringbuf::xsgetn(s, n));
        return got.back();
    }
};

TEST(NirsslHashUtil, DigestsEqualTheOneShotDigestAcrossChunkBoundaries)
{
    const struct {
        std::size_t size;
        int         chunks;  // non-empty reads that fed an update
    } cases[] = {
        {0, 0}, {1, 1}, {4095, 1}, {4096, 1}, {4097, 2}, {8192, 2},
        {1u << 20, 256},
    };
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, kivl_LoggerManagerConfiguration());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string      data = pattern(c.size);
        CountingBuf            in(data);
        std::pmr::vector<char> digest(5, 'x');  // whatever it held
        ASSERT_EQ(0, nirssl::HashUtil::sha256(&digest, &in));
        EXPECT_EQ(32u, digest.size());
        EXPECT_EQ(oneShot(data), hex(digest));
        int nonEmpty = 0;
        for (std::size_t i = 0; i < in.got.size(); ++i) {
            EXPECT_EQ(4096, in.asked[i]);
            nonEmpty += in.got[i] > 0;
        }
        EXPECT_EQ(c.chunks, nonEmpty);
        // A short read ends the input: nothing is asked after it.
        EXPECT_EQ(c.size % 4096 ? c.chunks : c.chunks + 1,
                  int(in.got.size()));
    }
    EXPECT_EQ(0, observer.numPublications());
}

TEST(NirsslHashUtil, EmptyStreamGivesTheDigestOfTheEmptyMessage)
{
    std::stringbuf         in;
    std::pmr::vector<char> digest;
    ASSERT_EQ(0, nirssl::HashUtil::sha256(&digest, &in));
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
              hex(digest));
}

TEST(NirsslHashUtil, ReadsFromTheCurrentPositionOfABlob)
{
    // A blob of several 1000-byte buffers, positioned past its first bytes:
    // the digest covers the rest only, across buffer edges.
    kuwb::PooledBlobBufferFactory factory(1000);
    kuwb::Blob                    blob(&factory);
    const std::string             data = pattern(10000);
    kuwb::BlobUtil::appendBytes(&blob, data.data(), int(data.size()));
    ASSERT_GT(blob.numBuffers(), 5);
    kuwb::InBlobStreamBuf in(&blob);
    ASSERT_EQ(17, in.pubseekpos(17, std::ios_base::in));
    std::pmr::vector<char> digest;
    ASSERT_EQ(0, nirssl::HashUtil::sha256(&digest, &in));
    EXPECT_EQ(oneShot(data.substr(17)), hex(digest));
}

}  // namespace
