/*
 * Reads short texts through the public stream buffer calls to check piece sizes, the read count
 * and the refusal to seek or peek.
 */
#include <kemsb_tricklestreambuf.h>

#include <gtest/gtest.h>

#include <ios>
#include <string>

namespace {

TEST(TrickleStreamBufTest, HandsOutAtMostOneChunkPerReadAndCountsReads)
{
    kemsb::TrickleStreamBuf buffer("abcdefg", 3);
    char                    out[8] = {};
    // Each limit decides in turn: the chunk (3 of 8), the request (2), then the two bytes left.
    EXPECT_EQ(3, buffer.sgetn(out, 8));
    EXPECT_EQ("abc", std::string(out, 3));
    EXPECT_EQ(2, buffer.sgetn(out, 2));
    EXPECT_EQ("de", std::string(out, 2));
    EXPECT_EQ(2, buffer.sgetn(out, 8));
    EXPECT_EQ("fg", std::string(out, 2));
    EXPECT_EQ(0, buffer.sgetn(out, 8));
    // The empty read at the end counts too.
    EXPECT_EQ(4u, buffer.numReads());
}

TEST(TrickleStreamBufTest, CannotSeekAndHasNoGetArea)
{
    kemsb::TrickleStreamBuf buffer("abc", 1);
    EXPECT_EQ(std::streampos(-1),
              buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in));
    EXPECT_EQ(std::char_traits<char>::eof(), buffer.sgetc());
}

}  // namespace
