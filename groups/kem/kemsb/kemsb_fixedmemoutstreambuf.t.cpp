#include <kemsb_fixedmemoutstreambuf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string_view>

namespace {

std::string_view textOf(const kemsb::FixedMemOutStreamBuf &buffer)
{
    return std::string_view(buffer.data(), buffer.length());
}

TEST(FixedMemOutStreamBufTest, WritesUpToTheEndAndNeverGrows)
{
    char array[8];
    std::memset(array, '#', sizeof array);
    kemsb::FixedMemOutStreamBuf buffer(array, 6);
    EXPECT_EQ(4, buffer.sputn("abcd", 4));
    EXPECT_EQ(2, buffer.sputn("efgh", 4));
    EXPECT_EQ(std::char_traits<char>::eof(), buffer.sputc('i'));
    EXPECT_EQ("abcdef", textOf(buffer));
    EXPECT_EQ(6u, buffer.capacity());
    EXPECT_EQ('#', array[6]);   // nothing written past the given length
}

TEST(FixedMemOutStreamBufTest, StreamFailsWhenFull)
{
    char array[4];
    kemsb::FixedMemOutStreamBuf buffer(array, sizeof array);
    std::ostream stream(&buffer);
    stream << 123;
    EXPECT_TRUE(stream.good());
    stream << 45;
    EXPECT_TRUE(stream.bad());
    EXPECT_EQ("1234", textOf(buffer));
}

TEST(FixedMemOutStreamBufTest, SeeksOnlyBackwardsWithinTheText)
{
    char array[16];
    kemsb::FixedMemOutStreamBuf buffer(array, sizeof array);
    const auto out = std::ios_base::out;
    buffer.sputn("0123456789", 10);
    EXPECT_EQ(-1, buffer.pubseekoff(1, std::ios_base::cur, out));
    EXPECT_EQ(-1, buffer.pubseekoff(12, std::ios_base::beg, out));
    EXPECT_EQ(-1, buffer.pubseekoff(0, std::ios_base::beg,
                                    std::ios_base::in));
    EXPECT_EQ(10, buffer.pubseekoff(0, std::ios_base::end, out));
    EXPECT_EQ(6, buffer.pubseekoff(-4, std::ios_base::cur, out));
    buffer.sputc('x');
    EXPECT_EQ("012345x", textOf(buffer));
    EXPECT_EQ(2, buffer.pubseekpos(2, out));
    EXPECT_EQ("01", textOf(buffer));
}

TEST(FixedMemOutStreamBufTest, SetbufRepointsThePutArea)
{
    char first[8];
    char second[3];
    kemsb::FixedMemOutStreamBuf buffer(first, sizeof first);
    buffer.sputn("abc", 3);
    EXPECT_EQ(&buffer, buffer.pubsetbuf(second, sizeof second));
    EXPECT_EQ(0u, buffer.length());
    EXPECT_EQ(3, buffer.sputn("wxyz", 4));
    EXPECT_EQ(second, buffer.data());
    EXPECT_EQ("wxy", textOf(buffer));
}

}  // close unnamed namespace
