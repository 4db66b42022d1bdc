/*
 * Pins the printed form of a descriptor and the allocator each construction or assignment ends up
 * with. Two test allocators tell the memory of the source from that of its copies.
 */
#include <hlzt_bundledescriptor.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string printed(const hlzt::BundleDescriptor &d, int level, int spaces)
{
    std::ostringstream out;
    d.print(out, level, spaces);
    return out.str();
}

TEST(BundleDescriptorTest, PrintsNameVersionOriginInOrder)
{
    const hlzt::BundleDescriptor d("app", "2.3.0", "direct[disk]");
    EXPECT_EQ(R"([ name = "app" version = "2.3.0" origin = "direct[disk]" ])",
              printed(d, 0, -1));
    // With 4 spaces per level each attribute gets its own line and the text ends in a newline.
    EXPECT_EQ("[\n    name = \"app\"\n    version = \"2.3.0\"\n"
              "    origin = \"direct[disk]\"\n]\n",
              printed(d, 0, 4));
    std::ostringstream streamed;
    streamed << hlzt::BundleDescriptor();
    EXPECT_EQ(R"([ name = "" version = "" origin = "" ])", streamed.str());
}

TEST(BundleDescriptorTest, ValueSemanticsAndAllocators)
{
    kyrma::TestAllocator ta1, ta2;
    // 100 characters exceed the string's internal buffer and force an allocation; a text as short
    // as "1.0" could leave the block counts at zero.
    const std::string    longText(100, 'n');
    {
        hlzt::BundleDescriptor d(&ta1);
        EXPECT_TRUE(d.name().empty() && d.version().empty()
                    && d.origin().empty());
        d.setName(longText);
        d.setVersion("1.0");
        d.setOrigin("remote");
        EXPECT_GT(ta1.numBlocksInUse(), 0);

        hlzt::BundleDescriptor copy(d, &ta2);
        EXPECT_EQ(d, copy);
        EXPECT_EQ(&ta2, copy.get_allocator().resource());
        EXPECT_GT(ta2.numBlocksInUse(), 0);

        hlzt::BundleDescriptor assigned(&ta2);
        // The target keeps `ta2` although the source uses `ta1`.
        assigned = d;
        EXPECT_EQ(d, assigned);
        EXPECT_EQ(&ta2, assigned.get_allocator().resource());

        // Changing the copy must leave the source at "1.0", which shows that they share no text.
        copy.setVersion("1.1");
        EXPECT_FALSE(d == copy);
        EXPECT_EQ("1.0", d.version());
    }
    // Checked after the inner scope has destroyed the descriptors, so a block still in use would
    // be a leak.
    EXPECT_EQ(0, ta1.numBlocksInUse());
    EXPECT_EQ(0, ta2.numBlocksInUse());
}

}  // namespace
