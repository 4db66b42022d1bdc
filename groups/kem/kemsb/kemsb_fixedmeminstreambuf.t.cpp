#include <kemsb_fixedmeminstreambuf.h>

#include <gtest/gtest.h>

#include <istream>
#include <string>

namespace {

TEST(FixedMemInStreamBufTest, ReadsAtMostWhatIsLeft)
{
    const char data[] = "hello";
    kemsb::FixedMemInStreamBuf buffer(data, 5);
    EXPECT_EQ(5, buffer.in_avail());
    char out[10] = {};
    EXPECT_EQ(5, buffer.sgetn(out, 10));
    EXPECT_EQ(std::string("hello"), out);
    EXPECT_EQ(-1, buffer.in_avail());
    EXPECT_EQ(std::char_traits<char>::eof(), buffer.sgetc());
    EXPECT_EQ(0, buffer.sgetn(out, 3));
}

TEST(FixedMemInStreamBufTest, SeeksWithinTheRangeEndIncluded)
{
    const char data[] = "abcde";
    kemsb::FixedMemInStreamBuf buffer(data, 5);
    const auto in = std::ios_base::in;
    struct Case {
        int                    line;
        int                    start;       // read position before the seek
        std::streamoff         offset;
        std::ios_base::seekdir direction;
        std::streamoff         expected;    // -1: refused
    } cases[] = {
        {__LINE__, 0,  5, std::ios_base::beg,  5},
        {__LINE__, 0,  6, std::ios_base::beg, -1},
        {__LINE__, 0, -1, std::ios_base::beg, -1},
        {__LINE__, 2,  2, std::ios_base::cur,  4},
        {__LINE__, 2, -2, std::ios_base::cur,  0},
        {__LINE__, 2, -3, std::ios_base::cur, -1},
        {__LINE__, 2,  4, std::ios_base::cur, -1},
        {__LINE__, 1, -5, std::ios_base::end,  0},
        {__LINE__, 1,  0, std::ios_base::end,  5},
        {__LINE__, 1,  1, std::ios_base::end, -1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.start, buffer.pubseekpos(c.start, in));
        EXPECT_EQ(c.expected, buffer.pubseekoff(c.offset, c.direction, in))
            << "line " << c.line;
        const std::streamoff now = c.expected < 0 ? c.start : c.expected;
        EXPECT_EQ(now, buffer.pubseekoff(0, std::ios_base::cur, in))
            << "line " << c.line;
        if (now < 5) {
            EXPECT_EQ(data[now], buffer.sgetc()) << "line " << c.line;
        }
    }
    EXPECT_EQ(-1, buffer.pubseekoff(0, std::ios_base::beg,
                                    std::ios_base::out));
}

TEST(FixedMemInStreamBufTest, SetbufRepointsTheGetArea)
{
    char first[] = "first";
    char second[] = "xy";
    kemsb::FixedMemInStreamBuf buffer(first, 5);
    buffer.sbumpc();
    EXPECT_EQ(&buffer, buffer.pubsetbuf(second, 2));
    EXPECT_EQ(2, buffer.in_avail());
    EXPECT_EQ('x', buffer.sbumpc());
    EXPECT_EQ(second, buffer.data());
    EXPECT_EQ(2u, buffer.length());
}

TEST(FixedMemInStreamBufTest, BacksAStreamAndRefusesForeignPutBack)
{
    const std::string text = "12 abc";
    kemsb::FixedMemInStreamBuf buffer(text.data(), text.size());
    std::istream stream(&buffer);
    int value = 0;
    std::string word;
    stream >> value >> word;
    EXPECT_EQ(12, value);
    EXPECT_EQ("abc", word);
    EXPECT_TRUE(stream.eof());

    EXPECT_EQ(0, buffer.pubseekpos(0, std::ios_base::in));
    EXPECT_EQ('1', buffer.sbumpc());
    EXPECT_EQ(std::char_traits<char>::eof(), buffer.sputbackc('9'));
    EXPECT_EQ('1', buffer.sputbackc('1'));
    EXPECT_EQ("12 abc", text);
}

TEST(FixedMemInStreamBufTest, EmptyRange)
{
    kemsb::FixedMemInStreamBuf buffer(nullptr, 0);
    EXPECT_EQ(-1, buffer.in_avail());
    EXPECT_EQ(0, buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in));
    EXPECT_EQ(-1, buffer.pubseekoff(1, std::ios_base::beg, std::ios_base::in));
}

}  // close unnamed namespace
