#include <nyqt_functiontable.h>

#include <nyqt_functiontype.h>
#include <nyqt_simpledictionary.h>
#include <nyqt_typeentry.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace nyqt_functiontable_t {
namespace {

TEST(FunctionTableTest, FindsTheLatestEntryOfACookieOrName)
{
    kyrma::TestAllocator ta;
    {
        nyqt::FunctionTable table(&ta);
        EXPECT_EQ(nullptr, table.findByCookie(1));
        table.add(1, "insertRows", nyqt::FunctionType::e_PROFILER);
        table.add(2, "a name long enough to leave the small buffer", 0);
        table.add(1, "replaced", nyqt::FunctionType::e_MARKER);
        ASSERT_NE(nullptr, table.findByCookie(1));
        EXPECT_EQ("replaced", table.findByCookie(1)->name());
        EXPECT_EQ(nyqt::FunctionType::e_MARKER, table.findByCookie(1)->type());
        ASSERT_NE(nullptr, table.findByName("insertRows"));
        EXPECT_EQ(1, table.findByName("insertRows")->cookie());
        EXPECT_EQ(nullptr, table.findByName("insertrows"));
        EXPECT_EQ(3u, table.entries().size()) << "the older entry stays";

        // A copy has entries and indexes of its own.
        nyqt::FunctionTable copy(table, &ta);
        table.add(1, "later", 0);
        EXPECT_EQ("replaced", copy.findByCookie(1)->name());
        EXPECT_EQ(2, copy.findByName(
                       "a name long enough to leave the small buffer")->cookie());
        EXPECT_EQ(&copy.entries()[2], copy.findByCookie(1));
        copy = table;
        EXPECT_EQ("later", copy.findByCookie(1)->name());

        nyqt::TypeEntry type("DataLayer", &ta);
        EXPECT_EQ("DataLayer", type.name());
        EXPECT_TRUE(type.functions().entries().empty());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(SimpleDictionaryTest, NamesByCookie)
{
    kyrma::TestAllocator ta;
    {
        nyqt::SimpleDictionary names(&ta);
        EXPECT_THROW(names.name(0), std::out_of_range);
        names.setName(0, "rows");
        names.setName(0, "a replacing name that needs its own block");
        names.setName(-3, "negative");
        EXPECT_EQ("a replacing name that needs its own block", names.name(0));
        EXPECT_EQ("negative", names.name(-3));
        EXPECT_TRUE(names.contains(-3));
        EXPECT_EQ(2, names.size());
        names.clear();
        EXPECT_FALSE(names.contains(0));
        EXPECT_THROW(names.name(0), std::out_of_range);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
}  // namespace nyqt_functiontable_t
