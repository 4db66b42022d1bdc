/*
 * Checks where the texts are stored by counting allocator blocks, then equality, the empty default
 * and the printed form.
 */
#include <gawt_applicationinfo.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(ApplicationInfoTest, HoldsTheThreeTextsInItsAllocator)
{
    kyrma::TestAllocator ta;
    {
        // Forty characters are too long for the string's internal buffer in the common standard
        // libraries, so each text needs a block of its own and the counts below come to 3.
        const std::string long1(40, 'n'), long2(40, 'v'), long3(40, 'e');
        gawt::ApplicationInfo info(long1, long2, long3, &ta);
        EXPECT_EQ(long1, std::string(info.bundleName()));
        EXPECT_EQ(long2, std::string(info.bundleVersion()));
        EXPECT_EQ(long3, std::string(info.entryPoint()));
        EXPECT_EQ(3, ta.numBlocksInUse()) << "each text in the given allocator";

        // Declared before `copy`, so it is destroyed after the texts that it holds.
        kyrma::TestAllocator  other;
        gawt::ApplicationInfo copy(info, &other);
        EXPECT_EQ(info, copy);
        EXPECT_EQ(3, other.numBlocksInUse());
        copy.setEntryPoint("main");
        EXPECT_FALSE(info == copy);
    }
    // Checked outside the inner scope, once `info` has given its blocks back.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ApplicationInfoTest, DefaultIsEmptyAndPrintsOnOneLine)
{
    gawt::ApplicationInfo empty;
    EXPECT_TRUE(empty.bundleName().empty());
    EXPECT_TRUE(empty.bundleVersion().empty());
    EXPECT_TRUE(empty.entryPoint().empty());

    std::ostringstream stream;
    stream << gawt::ApplicationInfo("trade", "2.1", "main");
    EXPECT_EQ("[ trade 2.1 main ]", stream.str());
}

}  // close unnamed namespace
