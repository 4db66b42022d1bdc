/*
 * Checks the prefix criterion through a sort driver that applies edits and hands back the
 * resulting order, the rows reported as affected and the raw property datums. Each test fills a
 * two-column fixture, puts the criterion over an inner one and gives both to the driver; some
 * tests also walk the node tree from `root()` to see which groups exist. Fixture, criterion and
 * driver are declared in that order, so they are destroyed in reverse, each before what it uses.
 * The last test swaps hand-worked orders for random edits and a simple model.
 */
#include <tuks_prefixsortcriterion.h>

#include <tuks_allequalsortcriterion.h>
#include <tuks_testsortdriver.h>
#include <tuks_v2chainsortcriterion.h>
#include <tuks_v2partitionsortcriterion.h>
#include <tuks_v2simplesortcriterion.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tuks_prefixsortcriterion_t {
namespace {

using kemd::Datum;
using Node = tuks::PrefixSortCriterion::Node;
using Rows = std::vector<int>;

// Column "path" holds the texts, column "key" integers.
struct Fixture {
    // Declared before the table, which takes its address, so it is built first and destroyed last.
    kyrma::TestAllocator allocator;
    tukb::BasicTable     table{&allocator};

    explicit Fixture(const std::vector<std::string> &texts,
                     const std::vector<int>         &keys = {})
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("path", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("key", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        table.appendRows(int(texts.size()));
        for (std::size_t row = 0; row < texts.size(); ++row) {
            // `keys` may be shorter than `texts`: rows past its end get key 0, so a test that
            // passes no keys has all of them equal.
            table.setValue(int(row), 0,
                           Datum::createStringRef(texts[row], nullptr));
            table.setValue(int(row), 1,
                           Datum::createInteger(row < keys.size() ? keys[row]
                                                                  : 0));
        }
    }

    // A prefix criterion on "path" over `inner` (all-equal when null).
    kyrma::ManagedPtr<tuks::PrefixSortCriterion>
    criterion(kyrma::ManagedPtr<tuks::v2::SortCriterion> inner = nullptr)
    {
        // With an all-equal inner criterion only the tie-break integers order rows within a group
        // and sibling groups, so the expected orders follow row indices.
        if (!inner) {
            inner = tuks::AllEqualSortCriterion::instance();
        }
        auto result = kyrma::ManagedPtrUtil::make<tuks::PrefixSortCriterion>(
            &allocator, &allocator, std::move(inner));
        result->setColumn("path");
        return result;
    }

    kyrma::ManagedPtr<tuks::v2::SortCriterion> byKey(int direction = 1)
    {
        auto inner = kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(
            &allocator, &allocator);
        inner->setColumn("key");
        inner->d_direction = direction;
        return inner;
    }
};

// Looks one level down only, by the label relative to `node`: with a row "ab" present, the node of
// "abc" is found as "c" under "ab", not from the root. Null when there is no such child.
const Node *child(const Node &node, const char *label)
{
    const auto found = node.d_children.find(std::string_view(label));
    return found == node.d_children.end() ? nullptr : found->second;
}

TEST(PrefixSortCriterionTest, GroupsFollowTheirParentsAndHeads)
{
    {
        Fixture f({"a", "ab", "abc", "x"});
        auto    criterion = f.criterion();
        tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
        // The node and the cell; the all-equal criterion adds no property of its own.
        EXPECT_EQ(2, driver.numProperties());
        EXPECT_EQ(Rows({0, 1, 2, 3}), driver.order());
    }
    {
        // x has the smallest tie-break: its group comes first, and the
        // group of a keeps ab and abc behind it.
        Fixture f({"x", "abc", "a", "ab"});
        auto    criterion = f.criterion();
        tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
        EXPECT_EQ(Rows({0, 2, 3, 1}), driver.order());
        // Enclosure outranks the tie-break, as row 1 alone would win with the smaller integer.
        EXPECT_EQ(-1, driver.compare(2, 1));  // a encloses abc
        EXPECT_EQ(1, driver.compare(1, 2));
    }
}

TEST(PrefixSortCriterionTest, InnerCriterionOrdersRowsAndSiblings)
{
    // Keys: the group b has the best row (key 1), so it leads; within a,
    // rows by key; the group of "a" precedes "ab" whatever their keys.
    Fixture f({"a", "b", "a", "ab", "b", "ab"}, {5, 1, 3, 0, 9, 2});
    auto    criterion = f.criterion(f.byKey());
    tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
    // A group's head comes from its own rows, not from those it encloses. Row 3 ("ab") has the
    // smallest key, 0, yet does not lift a: a's head is row 2 with key 3, which loses to b's row 1
    // with key 1.
    EXPECT_EQ(Rows({1, 4, 2, 0, 3, 5}), driver.order());
    // Descending keys: a's best row is 5, b's is 9: b leads again.
    Fixture g({"a", "b", "a", "ab", "b", "ab"}, {5, 1, 3, 0, 9, 2});
    auto    descending = g.criterion(g.byKey(-1));
    tuks::TestSortDriverV2 other(descending.get(), g.table, {}, &g.allocator);
    EXPECT_EQ(Rows({4, 1, 0, 2, 5, 3}), other.order());
}

TEST(PrefixSortCriterionTest, IntermediateNodeIsCreatedAndDissolved)
{
    Fixture f({"abc", "ab", "ab"});
    auto    criterion = f.criterion();
    tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
    const Node &root = criterion->root();
    // One child, not two: ab has taken abc's place under the root, and abc hangs below it
    // relabelled "c". `d_fullLength` still counts the whole text, 2 + 1 = 3.
    ASSERT_EQ(1u, root.d_children.size());
    const Node *ab = child(root, "ab");
    ASSERT_NE(nullptr, ab);
    ASSERT_NE(nullptr, child(*ab, "c"));
    EXPECT_EQ(3, child(*ab, "c")->d_fullLength);
    EXPECT_EQ(Rows({1, 2, 0}), driver.order());
    driver.removeRow(1);
    EXPECT_NE(nullptr, child(root, "ab"));  // one ab row is left
    // The last row of ab leaves here and its node with it, so `ab` must not be used from here on;
    // the checks below look nodes up afresh.
    driver.removeRow(2);
    EXPECT_EQ(nullptr, child(root, "ab"));
    ASSERT_NE(nullptr, child(root, "abc"));
    // Dissolving has to mend both directions: the root's child list, where "ab" and "c" join to
    // "abc", and the child's parent pointer.
    EXPECT_EQ(&root, child(root, "abc")->d_parent_p);
    EXPECT_EQ(Rows({0}), driver.order());
}

TEST(PrefixSortCriterionTest, SiblingsWithoutACommonGroup)
{
    Fixture f({"abd", "abc", "abd"}, {3, 1, 2});
    auto    criterion = f.criterion(f.byKey());
    tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
    // Both texts start with "ab", but no row has exactly that text, so no node is made for it and
    // the two stay direct children of the root.
    EXPECT_EQ(2u, criterion->root().d_children.size());
    EXPECT_EQ(Rows({1, 2, 0}), driver.order());  // abc's head has key 1
}

TEST(PrefixSortCriterionTest, ChangedTextLeavesAndJoins)
{
    Fixture f({"abc", "abd", "abdx", "z"});
    auto    criterion = f.criterion();
    tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
    EXPECT_EQ(Rows({0, 1, 2, 3}), driver.affectedRows());  // all new
    // Reporting uses up the dirty marks, so a second call with no edit in between returns nothing.
    // The checks below rely on this: each sees only the edits since the previous call.
    EXPECT_TRUE(driver.affectedRows().empty());
    driver.setValue(0, 0, Datum::createStringRef("abd", nullptr));
    EXPECT_EQ(nullptr, child(criterion->root(), "abc"));  // dissolved
    // The joined group abd and its subtree abdx are reported.
    EXPECT_EQ(Rows({0, 1, 2}), driver.affectedRows());
    EXPECT_EQ(Rows({0, 1, 2, 3}), driver.order());
    // A row that only changes its other values moves within its node.
    driver.setValue(3, 1, Datum::createInteger(4));
    EXPECT_EQ(Rows({3}), driver.affectedRows());
    // Leaving for a new node below z reports the group left (abd with
    // abdx) and the one joined (zq), not z itself.
    driver.setValue(1, 0, Datum::createStringRef("zq", nullptr));
    EXPECT_EQ(Rows({0, 1, 2}), driver.affectedRows());
    // The texts are now abd, zq, abdx, z. Group abd (row 0) encloses abdx (row 2), and z (row 3)
    // encloses zq (row 1), so row 1 goes last despite its index.
    EXPECT_EQ(Rows({0, 2, 3, 1}), driver.order());
}

TEST(PrefixSortCriterionTest, EmptyTextsComeFirst)
{
    Fixture f({"b", "", "a", ""});
    auto    criterion = f.criterion();
    tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
    // Then the top-level groups by their heads: b's row 0 before a's 2.
    EXPECT_EQ(Rows({1, 3, 0, 2}), driver.order());
    // Empty texts are held by the root itself, not by a child with an empty label.
    EXPECT_EQ(2u, criterion->root().d_rows.size());
}

TEST(PrefixSortCriterionTest, OtherCellsUseTheirText)
{
    Fixture f({"123", "x"});
    // The integer's text "12" is a prefix of the string "123", so both kinds of cell share one
    // tree: row 0 hangs below row 1's node as "3" and follows it.
    f.table.setValue(1, 0, Datum::createInteger(12));
    auto criterion = f.criterion();
    tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
    const Node *twelve = child(criterion->root(), "12");
    ASSERT_NE(nullptr, twelve);
    EXPECT_NE(nullptr, child(*twelve, "3"));
    EXPECT_EQ(Rows({1, 0}), driver.order());
}

TEST(PrefixSortCriterionTest, UnresolvedColumnIsTheInnerCriterion)
{
    Fixture f({"b", "a", "c"}, {2, 3, 1});
    auto    criterion = f.criterion(f.byKey());
    // Overrides the "path" set by the fixture. The null node property checked below shows that no
    // row joined a group; the order alone could not, since three unrelated one-letter texts sort
    // by their keys either way.
    criterion->setColumn("missing");
    tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
    EXPECT_EQ(Datum::e_USERDEFINED, driver.properties(0).values[0].type());
    EXPECT_EQ(nullptr, driver.properties(0).values[0].theUdt().data());
    EXPECT_EQ(Rows({2, 0, 1}), driver.order());
    EXPECT_TRUE(driver.affectedRows().empty());
}

TEST(PrefixSortCriterionTest, InnerPropertiesFollowTheFirstTwo)
{
    Fixture f({"a", "a", "b"}, {1, 2, 1});
    auto    partition =
        kyrma::ManagedPtrUtil::make<tuks::v2::PartitionSortCriterion>(
            &f.allocator, &f.allocator);
    partition->setColumn("key");
    std::vector<kemd::ManagedDatum> leading(1);
    leading[0].assign(Datum::createInteger(2));
    // Key 2 is the only leading partition, so row 1 gets the inner property 0 and the other rows
    // 1. It sits at index 2, after the node and the cell, and makes row 1 the head of group a.
    partition->setPartitions(leading, {});
    auto criterion = f.criterion(std::move(partition));
    tuks::TestSortDriverV2 driver(criterion.get(), f.table, {}, &f.allocator);
    EXPECT_EQ(3, driver.numProperties());
    EXPECT_EQ(0, driver.properties(1).values[2].theInteger());
    EXPECT_EQ(1, driver.properties(0).values[2].theInteger());
    EXPECT_EQ(Rows({1, 0, 2}), driver.order());
}

// Random edits against the order worked out from the texts alone.
TEST(PrefixSortCriterionTest, MatchesTheOrderOfTheTexts)
{
    // The fixed seed makes each run repeat the same edits, so the round and step printed on a
    // failure are enough to find it again.
    std::mt19937 random(157);
    const char  *alphabet = "ab";
    for (int round = 0; round < 30; ++round) {
        const int                numRows = 1 + int(random() % 24);
        std::vector<std::string> texts;
        std::vector<int>         keys;
        const auto makeText = [&] {
            std::string text;
            // Lengths 0 to 4 over two letters give 1 + 2 + 4 + 8 + 16 = 31 possible texts, few
            // enough for up to 24 rows to share, nest and empty groups often.
            const int   length = int(random() % 5);
            for (int i = 0; i < length; ++i) {
                text += alphabet[random() % 2];
            }
            return text;
        };
        for (int i = 0; i < numRows; ++i) {
            texts.push_back(makeText());
            // Only four keys, so ties that fall through to the row index are common.
            keys.push_back(int(random() % 4));
        }
        Fixture f(texts, keys);
        auto    criterion = f.criterion(f.byKey());
        tuks::TestSortDriverV2 driver(criterion.get(), f.table, {},
                                      &f.allocator);
        std::vector<bool> live(std::size_t(numRows), true);
        for (int step = 0; step < 20; ++step) {
            const int row = int(random() % unsigned(numRows));
            switch (random() % 4) {
              case 0:
                // A removed row never comes back. Later draws may still change its text or key in
                // the vectors, but the driver is not told, and `live` keeps the row out of the
                // expected order.
                if (live[std::size_t(row)]) {
                    driver.removeRow(row);
                    live[std::size_t(row)] = false;
                }
                break;
              case 1:
                keys[std::size_t(row)] = int(random() % 4);
                if (live[std::size_t(row)]) {
                    driver.setValue(row, 1,
                                    Datum::createInteger(keys[std::size_t(row)]));
                }
                break;
              default:
                texts[std::size_t(row)] = makeText();
                if (live[std::size_t(row)]) {
                    driver.setValue(row, 0,
                                    Datum::createStringRef(
                                        texts[std::size_t(row)], nullptr));
                }
                break;
            }
            // Collecting only at steps 0, 3, 6 and so on lets dirty marks pile up over several
            // edits, so node changes also meet marks that are still pending.
            if (step % 3 == 0) {
                driver.affectedRows();
            }
            // The comparison repeats the inner criterion, key first and then row index. Asking for
            // the order after every edit makes the criterion work on lists that are already partly
            // sorted.
            const Rows expected = tuks::TestSortDriver::prefixOrder(
                texts, live, [&](int a, int b) {
                    return keys[std::size_t(a)] != keys[std::size_t(b)]
                               ? keys[std::size_t(a)] < keys[std::size_t(b)]
                               : a < b;
                });
            ASSERT_EQ(expected, driver.order())
                << "round " << round << " step " << step;
        }
    }
}

}  // namespace
}  // namespace tuks_prefixsortcriterion_t
