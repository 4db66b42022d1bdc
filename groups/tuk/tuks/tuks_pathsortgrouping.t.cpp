/*
 * Exercises how path groups nest as they are created and released in different orders. Fixture
 * puts the given cells in column 1 of a table and resolves a grouping on it; its group() creates
 * or finds the group of a row, so the order of the group() calls decides which groups exist when a
 * parent is searched. Handles are compared by address, which also shows that a group keeps its
 * identity while it is moved.
 */
#include <tuks_pathsortgrouping.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuks_pathsortgrouping_t {
namespace {

using kemd::Datum;
using Handle = tuks::SortGrouping::GroupHandle;

// A table whose column "path" holds the given cells, and a grouping on it.
struct Fixture {
    // Declared first, so it outlives the table and the grouping that take memory from it.
    kyrma::TestAllocator   allocator;
    tukb::BasicTable       table{&allocator};
    tuks::PathSortGrouping grouping{&allocator};

    explicit Fixture(const std::vector<Datum> &cells)
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("x", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("path", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        table.appendRows(int(cells.size()));
        for (std::size_t row = 0; row < cells.size(); ++row) {
            table.setValue(int(row), 1, cells[row]);
        }
        grouping.setColumn("path");
        grouping.resolve(table);
    }

    Handle *group(int row, bool *created = nullptr)
    {
        return grouping.groupOf(created, tukp::RowRef{&table, row});
    }

    static std::string path(const Handle *group)
    {
        // A null handle, which parentOf() gives for a top-level group, becomes "(top)", so a
        // failed comparison prints readable text.
        return group ? static_cast<const tuks::PathSortGrouping_Group *>(group)
                           ->d_path.c_str()
                     : "(top)";
    }

    std::string parentPath(Handle *group)
    {
        return path(grouping.parentOf(group));
    }
};

Datum text(const char *value) { return Datum::createStringRef(value, nullptr); }

TEST(PathSortGroupingTest, PrefixesNest)
{
    Fixture f({text("a"), text("ab"), text("abc")});
    bool    created = false;
    Handle *a = f.group(0, &created);
    EXPECT_TRUE(created);
    Handle *ab  = f.group(1);
    Handle *abc = f.group(2);
    // The parent is the nearest enclosing group: "ab", although "a" is a prefix as well.
    EXPECT_EQ("ab", f.parentPath(abc));
    EXPECT_EQ("a", f.parentPath(ab));
    EXPECT_EQ(nullptr, f.grouping.parentOf(a));
    EXPECT_EQ(a, f.group(0, &created));  // one group per text
    EXPECT_FALSE(created);
    std::pmr::vector<int> columns(&f.allocator);
    f.grouping.collectColumns(&columns);
    EXPECT_EQ(1u, columns.size());
    EXPECT_EQ(1, columns[0]);
}

TEST(PathSortGroupingTest, CreatingAnEnclosingGroupReparents)
{
    Fixture f({text("abc"), text("a"), text("abd"), text("ab/x"), text("b")});
    bool    created = false;
    Handle *abc     = f.group(0, &created);
    EXPECT_TRUE(created);
    // Nothing encloses "abc" yet; its group moves when "a" is created next.
    EXPECT_EQ(nullptr, f.grouping.parentOf(abc));
    Handle *a = f.group(1, &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(a, f.grouping.parentOf(abc));
    EXPECT_EQ(a, f.grouping.parentOf(f.group(2)));
    Handle *slash = f.group(3);
    Handle *b     = f.group(4);
    // The parent search tries "ab/", "ab" and "a", and only the last has a group at this point.
    EXPECT_EQ(a, f.grouping.parentOf(slash));
    EXPECT_EQ(nullptr, f.grouping.parentOf(b));
    // "ab" created now takes abc, abd and ab/x, not b.
    f.table.setValue(4, 1, text("ab"));
    // Row 4 now reads "ab", but the group made for its former text "b" stays until it is released,
    // so the handle b can still be checked below.
    Handle *ab = f.group(4, &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(a, f.grouping.parentOf(ab));
    EXPECT_EQ(ab, f.grouping.parentOf(abc));
    EXPECT_EQ(ab, f.grouping.parentOf(slash));
    EXPECT_EQ(nullptr, f.grouping.parentOf(b));
}

TEST(PathSortGroupingTest, ReleaseLiftsChildren)
{
    Fixture f({text("a"), text("ab"), text("abc"), text("abd")});
    Handle *a = f.group(0), *ab = f.group(1), *abc = f.group(2),
           *abd = f.group(3);
    f.grouping.releaseGroup(ab);
    EXPECT_EQ(a, f.grouping.parentOf(abc));
    EXPECT_EQ(a, f.grouping.parentOf(abd));
    // "a", "abc" and "abd" remain. Releasing "a" next leaves two groups, both directly under the
    // root.
    EXPECT_EQ(3u, f.grouping.groups().size());
    f.grouping.releaseGroup(a);
    EXPECT_EQ(nullptr, f.grouping.parentOf(abc));
    EXPECT_EQ(2u, f.grouping.root().d_children.size());
    bool created = false;
    // The old handle ab is dead after its release; the row gets a new group, which takes "abc" and
    // "abd" back.
    EXPECT_NE(nullptr, f.group(1, &created));  // made again
    EXPECT_TRUE(created);
    EXPECT_EQ("ab", f.parentPath(abc));
    f.grouping.clear();
    EXPECT_TRUE(f.grouping.groups().empty());
    EXPECT_TRUE(f.grouping.root().d_children.empty());
}

TEST(PathSortGroupingTest, EmptyPathEnclosesEverything)
{
    Fixture f({text("a"), text("b"), text(""), text("c")});
    Handle *a = f.group(0), *b = f.group(1);
    bool    created = false;
    Handle *empty   = f.group(2, &created);
    EXPECT_TRUE(created);
    // The group of the empty text is an ordinary group, distinct from the root: it has no parent,
    // and it can be released, which lifts its children to the top.
    EXPECT_EQ(nullptr, f.grouping.parentOf(empty));
    EXPECT_EQ(empty, f.grouping.parentOf(a));
    EXPECT_EQ(empty, f.grouping.parentOf(b));
    // "c" is created after the empty group, so it finds its parent by shortening its text to
    // length 0 instead of being moved.
    EXPECT_EQ(empty, f.grouping.parentOf(f.group(3)));
    f.grouping.releaseGroup(empty);
    EXPECT_EQ(nullptr, f.grouping.parentOf(a));
}

TEST(PathSortGroupingTest, OtherCellsGroupByTheirText)
{
    Fixture f({Datum::createInteger(12), text("12"), text("123"),
               Datum::createNull()});
    bool    created = false;
    Handle *twelve  = f.group(0, &created);
    EXPECT_TRUE(created);
    // The string "12" finds the group that the integer made, and reports nothing created.
    EXPECT_EQ(twelve, f.group(1, &created));
    EXPECT_FALSE(created);
    EXPECT_EQ(twelve, f.grouping.parentOf(f.group(2)));
    EXPECT_NE(nullptr, f.group(3));
}

TEST(PathSortGroupingTest, UnresolvedColumnGivesNoGroup)
{
    Fixture f({text("a")});
    f.grouping.setColumn(5);
    f.grouping.resolve(f.table);
    // Starts as true to show that groupOf() resets the flag even when it returns null.
    bool created = true;
    EXPECT_EQ(nullptr, f.group(0, &created));
    EXPECT_FALSE(created);
    std::pmr::vector<int> columns(&f.allocator);
    f.grouping.collectColumns(&columns);
    EXPECT_TRUE(columns.empty());
}

TEST(PathSortGroupingTest, BytesCompareUnsigned)
{
    // "\xC3" sorts after "z": a signed comparison would put it first and
    // break the "siblings that follow" search.
    Fixture f({text("z"), text("\xC3\xA9"), text("\xC3"), text("")});
    Handle *z = f.group(0), *e = f.group(1);
    Handle *c3 = f.group(2);
    EXPECT_EQ(c3, f.grouping.parentOf(e));
    EXPECT_EQ(nullptr, f.grouping.parentOf(z));
    Handle *empty = f.group(3);
    EXPECT_EQ(empty, f.grouping.parentOf(z));
    // "\xC3\xA9" stays under "\xC3"; the empty group takes over just the two top-level groups.
    EXPECT_EQ(empty, f.grouping.parentOf(c3));
}

TEST(PathSortGroupingTest, ReleasedGroupsGoBackToTheAllocator)
{
    // The pool reuses released groups: cycles of creation and release do
    // not grow what the grouping holds.
    Fixture f({text("a long path that is not stored inline"), text("a")});
    const auto cycle = [&f] {
        f.group(0);
        f.group(1);
        // The long path begins with "a", so its group is a child here and is lifted before clear()
        // releases it.
        f.grouping.releaseGroup(f.group(1));
        f.grouping.clear();
    };
    cycle();
    // The baseline follows one full cycle, so that blocks the pool keeps for reuse count in both
    // figures.
    const int afterOne = f.allocator.numBlocksInUse();
    for (int i = 0; i < 10; ++i) {
        cycle();
    }
    EXPECT_EQ(afterOne, f.allocator.numBlocksInUse());
}

}  // namespace
}  // namespace tuks_pathsortgrouping_t
