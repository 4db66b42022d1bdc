#include <kiva_commandlineoptioninfo.h>

#include <konm_elemtype.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

typedef konm_ElemType T;

TEST(CommandLineOptionInfoTest, KindsAndTags)
{
    int         number = 0;
    bool        flag   = false;
    std::pmr::string file;
    const struct {
        kiva_CommandLineOptionInfo d_row;
        bool                       d_nonOption;
        bool                       d_flag;
        bool                       d_hasShort;
        char                       d_short;
        const char                *d_long;
    } cases[] = {
        {{"p|port", "port", "d", kiva_CommandLineTypeInfo(&number)},
         false, false, true, 'p', "port"},
        {{"verbose", "v", "d", kiva_CommandLineTypeInfo(&flag)},
         false, true, false, 0, "verbose"},
        {{"", "file", "d", kiva_CommandLineTypeInfo(&file)},
         true, false, false, 0, ""},
        {{"x|", "x", "d", kiva_CommandLineTypeInfo(&flag)},
         false, true, true, 'x', ""},
        {{"ab|cd", "x", "d", kiva_CommandLineTypeInfo(&flag)},
         false, true, false, 0, "ab|cd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.d_row.tag());
        EXPECT_EQ(c.d_nonOption, c.d_row.isNonOption());
        EXPECT_EQ(c.d_flag, c.d_row.isFlag());
        EXPECT_EQ(c.d_hasShort, c.d_row.hasShortTag());
        if (c.d_hasShort) {
            EXPECT_EQ(c.d_short, c.d_row.shortTag());
        }
        EXPECT_EQ(c.d_long, c.d_row.longTag());
    }
}

TEST(CommandLineOptionInfoTest, CopiesOnTheirAllocator)
{
    kyrma::TestAllocator ta;
    kyrma::TestAllocator tb;
    {
        int                              port = 55777;
        const kiva_CommandLineOptionInfo row(
            "p|port",
            "port=N, a name long enough to leave the small-string buffer",
            "the loopback port of the host, also rather a long text",
            kiva_CommandLineTypeInfo(&port),
            kiva_CommandLineOccurrenceInfo(kiva_CommandLineOccurrenceInfo::
                                               e_REQUIRED),
            &ta);
        EXPECT_EQ(&ta, row.allocator());
        EXPECT_EQ(&ta, row.name().get_allocator().resource());
        EXPECT_EQ(&ta, row.typeInfo().allocator());
        EXPECT_EQ(&ta, row.occurrenceInfo().allocator());
        EXPECT_TRUE(row.occurrenceInfo().isRequired());
        EXPECT_EQ(&port, row.typeInfo().linkedVariable());

        const std::int64_t before = ta.numAllocations();
        kiva_CommandLineOptionInfo copy(row, &tb);
        EXPECT_EQ(before, ta.numAllocations());
        EXPECT_EQ(&tb, copy.description().get_allocator().resource());
        EXPECT_EQ(row.tag(), copy.tag());
        EXPECT_EQ(row.name(), copy.name());
        EXPECT_EQ(row.description(), copy.description());
        EXPECT_TRUE(copy.occurrenceInfo().isRequired());

        copy.setName("port");
        EXPECT_EQ("port", copy.name());
        copy = row;
        EXPECT_EQ(row.name(), copy.name());
        EXPECT_EQ(&tb, copy.allocator());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, tb.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches() + tb.numMismatches());
}

}  // namespace
