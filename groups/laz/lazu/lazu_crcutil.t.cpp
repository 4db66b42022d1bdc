#include <lazu_crcutil.h>

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

namespace {

TEST(CrcUtilTest, ChecksumsWhatTheStreamDelivers)
{
    const struct {
        std::string  data;
        unsigned int expected;
    } cases[] = {
        {"", 0u},
        {"123456789", 0xCBF43926u},
        {std::string(10000, 'a'), 0x467ED497u},     // three reads
        {std::string(8193, '\0'), 0x25B84C49u},    // one byte past two
    };
    for (const auto &c : cases) {
        std::istringstream stream(c.data);
        unsigned int       crc = 1;
        ASSERT_EQ(0, lazu::CrcUtil::computeCrc32(&crc, stream))
            << c.data.size();
        EXPECT_EQ(c.expected, crc) << c.data.size();
    }
}

TEST(CrcUtilTest, StreamNotGoodOnEntryFails)
{
    std::istringstream stream("123");
    stream.setstate(std::ios::eofbit);
    unsigned int crc = 7;
    EXPECT_EQ(-1, lazu::CrcUtil::computeCrc32(&crc, stream));
    EXPECT_EQ(7u, crc);
}

TEST(CrcUtilTest, StreamGoingBadFails)
{
    // A buffer whose refill throws: the stream sets its bad bit.
    struct FailingBuffer : std::streambuf {
        int_type underflow() override { throw 1; }
    } buffer;
    std::istream stream(&buffer);
    unsigned int crc = 7;
    EXPECT_EQ(-1, lazu::CrcUtil::computeCrc32(&crc, stream));
    EXPECT_EQ(7u, crc);
}

}  // namespace
