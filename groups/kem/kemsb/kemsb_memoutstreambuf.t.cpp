#include <kemsb_memoutstreambuf.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string_view textOf(const kemsb::MemOutStreamBuf &buffer)
{
    return std::string_view(buffer.data(), buffer.length());
}

// Gives the protected overflow to the tests.
struct OpenBuf : kemsb::MemOutStreamBuf {
    using kemsb::MemOutStreamBuf::MemOutStreamBuf;
    using kemsb::MemOutStreamBuf::overflow;
};

TEST(MemOutStreamBufTest, TakesNothingUntilTheFirstWrite)
{
    kyrma::TestAllocator ta;
    kemsb::MemOutStreamBuf buffer(&ta);
    EXPECT_EQ(0, ta.numAllocations());
    EXPECT_EQ(nullptr, buffer.data());
    EXPECT_EQ(0u, buffer.length());
    EXPECT_EQ(0, buffer.sputn("", 0));
    EXPECT_EQ(0, ta.numAllocations());
}

TEST(MemOutStreamBufTest, GrowsFrom256ByDoubling)
{
    struct Case {
        int                      line;
        std::vector<std::size_t> writes;     // sizes written one after another
        std::vector<std::size_t> expected;   // allocation sizes, in order
    } cases[] = {
        {__LINE__, {1},              {256}},
        {__LINE__, {300},            {512}},
        {__LINE__, {256},            {256}},
        {__LINE__, {256, 1},         {256, 512}},
        {__LINE__, {200, 100, 300},  {256, 512, 1024}},
        {__LINE__, {1000},           {1024}},
        {__LINE__, {1025},           {2048}},
    };
    for (const Case &c : cases) {
        kyrma::TestAllocator ta;
        {
            kemsb::MemOutStreamBuf buffer(&ta);
            std::string expectedText;
            char fill = 'a';
            for (std::size_t n : c.writes) {
                std::string chunk(n, fill++);
                ASSERT_EQ(std::streamsize(n),
                          buffer.sputn(chunk.data(), std::streamsize(n)))
                    << "line " << c.line;
                expectedText += chunk;
            }
            EXPECT_EQ(c.expected, ta.allocationSizes()) << "line " << c.line;
            EXPECT_EQ(expectedText, textOf(buffer)) << "line " << c.line;
            EXPECT_EQ(c.expected.back(), buffer.capacity())
                << "line " << c.line;
            EXPECT_EQ(1, ta.numBlocksInUse()) << "line " << c.line;
        }
        EXPECT_EQ(0, ta.numBlocksInUse()) << "line " << c.line;
        EXPECT_EQ(0, ta.numMismatches()) << "line " << c.line;
    }
}

TEST(MemOutStreamBufTest, ReserveCapacityKeepsTextAndNeverShrinks)
{
    kyrma::TestAllocator ta;
    kemsb::MemOutStreamBuf buffer(&ta);
    buffer.sputn("hello", 5);
    buffer.reserveCapacity(600);
    EXPECT_EQ(1024u, buffer.capacity());
    EXPECT_EQ("hello", textOf(buffer));
    EXPECT_EQ(1, ta.numBlocksInUse());
    buffer.reserveCapacity(10);
    buffer.reserveCapacity(1024);
    EXPECT_EQ(1024u, buffer.capacity());
    EXPECT_EQ(2, ta.numAllocations());
}

TEST(MemOutStreamBufTest, CharacterWritesThroughOverflow)
{
    kyrma::TestAllocator ta;
    OpenBuf buffer(&ta);
    EXPECT_EQ(0, buffer.overflow(std::char_traits<char>::eof()));
    EXPECT_EQ(0u, buffer.length());
    EXPECT_EQ(0, ta.numAllocations());

    // A byte above 127 comes back as an unsigned value, not as EOF.
    EXPECT_EQ(0xff, buffer.overflow(std::char_traits<char>::to_int_type(
                                                               char(0xff))));
    EXPECT_EQ('x', buffer.sputc('x'));
    EXPECT_EQ(std::string_view("\xff" "x"), textOf(buffer));
    EXPECT_EQ(256u, buffer.capacity());
}

TEST(MemOutStreamBufTest, SeeksOnlyBackwardsWithinTheText)
{
    kemsb::MemOutStreamBuf buffer;
    const auto out = std::ios_base::out;
    buffer.sputn("0123456789", 10);

    EXPECT_EQ(-1, buffer.pubseekoff(1, std::ios_base::cur, out));
    EXPECT_EQ(-1, buffer.pubseekoff(11, std::ios_base::beg, out));
    EXPECT_EQ(-1, buffer.pubseekoff(-11, std::ios_base::end, out));
    EXPECT_EQ(-1, buffer.pubseekoff(-1, std::ios_base::beg, out));
    EXPECT_EQ(-1, buffer.pubseekoff(-4, std::ios_base::cur,
                                    std::ios_base::in));
    EXPECT_EQ(10u, buffer.length());

    EXPECT_EQ(10, buffer.pubseekoff(0, std::ios_base::cur, out));
    EXPECT_EQ(6, buffer.pubseekoff(-4, std::ios_base::cur, out));
    buffer.sputn("ab", 2);
    EXPECT_EQ("012345ab", textOf(buffer));

    // The text now ends at the put position: the old tail is gone.
    EXPECT_EQ(-1, buffer.pubseekoff(10, std::ios_base::beg, out));
    EXPECT_EQ(3, buffer.pubseekpos(3, out));
    EXPECT_EQ("012", textOf(buffer));
    EXPECT_EQ(0, buffer.pubseekoff(-3, std::ios_base::end,
                                   std::ios_base::in | out));
    EXPECT_EQ(0u, buffer.length());
}

TEST(MemOutStreamBufTest, BacksAStream)
{
    kyrma::TestAllocator ta;
    {
        kemsb::MemOutStreamBuf buffer(&ta);
        std::ostream stream(&buffer);
        stream << "x = " << 42 << ' ' << std::string(300, 'y');
        EXPECT_TRUE(stream.good());
        EXPECT_EQ(7 + 300u, buffer.length());
        EXPECT_EQ(307, stream.tellp());
        stream.seekp(4);
        stream << 7;
        EXPECT_EQ("x = 7", textOf(buffer));
        stream.seekp(100);
        EXPECT_TRUE(stream.fail());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(MemOutStreamBufTest, FailedGrowthKeepsTheOldText)
{
    kyrma::TestAllocator ta;
    kemsb::MemOutStreamBuf buffer(&ta);
    buffer.sputn("abc", 3);
    ta.setAllocationLimit(0);
    const std::string big(500, 'z');
    EXPECT_THROW(buffer.sputn(big.data(), std::streamsize(big.size())),
                 std::bad_alloc);
    ta.setAllocationLimit(-1);
    EXPECT_EQ("abc", textOf(buffer));
    EXPECT_EQ(256u, buffer.capacity());
}

}  // close unnamed namespace
