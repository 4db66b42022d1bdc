/*
 * Checks the level arithmetic of a category and the way linked holders follow it. The cases cover
 * the threshold as a maximum, the refusal of levels outside 0..255, and a holder's path from
 * unlinked to linked and back.
 */
#include <kivl_category.h>

#include <kivl_categoryholder.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

TEST(CategoryTest, ThresholdIsTheHighestLevel)
{
    kyrma::TestAllocator ta;
    // The name is too long for the string's internal buffer, so the one block counted below is the
    // name's; the category itself is on the stack.
    kivl_Category        category("A.NAME.LONG.ENOUGH.TO.NEED.THE.HEAP",
                                  10, 64, 200, 3, &ta);
    EXPECT_EQ("A.NAME.LONG.ENOUGH.TO.NEED.THE.HEAP", category.categoryName());
    EXPECT_EQ(10, category.recordLevel());
    EXPECT_EQ(64, category.passLevel());
    EXPECT_EQ(200, category.triggerLevel());
    EXPECT_EQ(3, category.triggerAllLevel());
    EXPECT_EQ(200, category.threshold());
    EXPECT_EQ(1, ta.numBlocksInUse());

    EXPECT_EQ(0, category.setLevels(0, 0, 0, 255));
    EXPECT_EQ(255, category.threshold());
    EXPECT_EQ(0, category.setLevels(0, 0, 0, 0));
    EXPECT_EQ(0, category.threshold());
}

TEST(CategoryTest, InvalidLevelsChangeNothing)
{
    kivl_Category category("X", 1, 2, 3, 4);
    // Each row puts the bad level in a different position, so a check that missed one argument
    // would show. The values lie on both sides of 0..255.
    const int k_BAD[][4] = {{256, 0, 0, 0}, {0, -1, 0, 0},
                            {0, 0, 300, 0}, {0, 0, 0, 1000}};
    for (const auto &levels : k_BAD) {
        EXPECT_EQ(-1, category.setLevels(levels[0], levels[1], levels[2],
                                         levels[3]));
        EXPECT_EQ(1, category.recordLevel());
        EXPECT_EQ(2, category.passLevel());
        EXPECT_EQ(3, category.triggerLevel());
        EXPECT_EQ(4, category.triggerAllLevel());
        EXPECT_EQ(4, category.threshold());
    }
}

TEST(CategoryTest, LinkedHoldersFollowTheThreshold)
{
    kivl_Category       category("X", 0, 64, 0, 0);
    kivl_CategoryHolder first;
    kivl_CategoryHolder second;
    category.linkHolder(&first);
    category.linkHolder(&second);
    // New holders go to the head, so the list runs second, first, null.
    EXPECT_EQ(&second, category.firstHolder());
    EXPECT_EQ(&first, second.next());
    EXPECT_EQ(&category, first.category());
    EXPECT_EQ(64, first.threshold());

    // The head still holds 64, which differs from 128, so the new threshold is written to both
    // holders.
    category.setLevels(0, 128, 0, 0);
    EXPECT_EQ(128, first.threshold());
    EXPECT_EQ(128, second.threshold());

    // Linking an already linked holder changes nothing.
    kivl_Category other("Y", 0, 32, 0, 0);
    // The early return leaves the holder on its first list with threshold 64, and the other
    // category's list stays empty.
    other.linkHolder(&first);
    EXPECT_EQ(&category, first.category());
    EXPECT_EQ(nullptr, other.firstHolder());

    category.resetCategoryHolders();
    for (kivl_CategoryHolder *holder : {&first, &second}) {
        EXPECT_EQ(256, holder->threshold());
        EXPECT_EQ(nullptr, holder->category());
        EXPECT_EQ(nullptr, holder->next());
    }
    EXPECT_EQ(nullptr, category.firstHolder());
}

TEST(CategoryHolderTest, UnlinkedHolderIsAboveEveryLevel)
{
    // The constinit keyword makes the build fail if the holder ever needs run-time initialisation,
    // which static call-site holders must not.
    static constinit kivl_CategoryHolder s_holder;
    EXPECT_EQ(kivl_CategoryHolder::k_UNINITIALIZED_CATEGORY,
              s_holder.threshold());
    EXPECT_EQ(256, s_holder.threshold());
    EXPECT_EQ(nullptr, s_holder.category());
}

}  // close unnamed namespace
