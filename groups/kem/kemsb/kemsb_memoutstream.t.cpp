#include <kemsb_memoutstream.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <string>

namespace {

TEST(MemOutStreamTest, CollectsFormattedTextFromItsAllocator)
{
    kyrma::TestAllocator ta;
    {
        kemsb::MemOutStream out(&ta);
        EXPECT_EQ("", out.str());
        EXPECT_EQ(0, ta.numAllocations());
        out << "x = " << 42 << ' ' << std::hex << 255 << ' ' << 1.5;
        EXPECT_TRUE(out.good());
        EXPECT_EQ("x = 42 ff 1.5", out.str());
        EXPECT_EQ(out.str().size(), out.length());
        EXPECT_EQ(1, ta.numBlocksInUse());
        EXPECT_EQ(256u, ta.lastAllocatedSize());
        EXPECT_EQ(&ta, out.allocator());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(MemOutStreamTest, GrowsBeyondTheFirstBufferKeepingTheText)
{
    kyrma::TestAllocator ta;
    kemsb::MemOutStream  out(&ta);
    std::string          expected;
    for (int i = 0; i < 100; ++i) {
        out << i << ',';
        expected += std::to_string(i) + ',';
    }
    EXPECT_GT(expected.size(), 256u);
    EXPECT_EQ(expected, out.str());
    EXPECT_EQ(1, ta.numBlocksInUse());
}

TEST(MemOutStreamTest, AllocationFailureSetsTheStreamBad)
{
    // An ostream catches its buffer's exception and sets badbit (the
    // exception mask is clear by default); no text, no leak.
    kyrma::TestAllocator ta;
    ta.setAllocationLimit(0);
    kemsb::MemOutStream out(&ta);
    out << "text";
    EXPECT_TRUE(out.bad());
    EXPECT_EQ("", out.str());
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
