/*
 * Checks that column edits keep the order of names and the lookup by name in agreement. `fill`
 * builds a set from a list of names, the tests edit it, and `names` and `expectIndexExact` read
 * back the order and the index. Test allocators count blocks to show that descriptions and names
 * are given back.
 */
#include <tukpi_columnset.h>

#include <tukp_columninfo.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tukpi_columnset_t {
namespace {

using tukp::ColumnInfo;
using tukp::ColumnType;
using tukpi::ColumnSet;
using tukt::IndexMove;
using tukt::IndexRange;
using Names = std::vector<std::string>;

Names names(const ColumnSet &set)
{
    Names result;
    for (int i = 0; i < set.numColumns(); ++i) {
        result.emplace_back(set.columnInfo(i).name);
    }
    return result;
}

// Every column is found under its name at the smallest index of that name.
void expectIndexExact(const ColumnSet &set)
{
    for (int i = 0; i < set.numColumns(); ++i) {
        const std::string name(set.columnInfo(i).name);
        int                first = 0;
        // Ends at `i` at the latest, since column `i` itself bears the name; an earlier stop means
        // the name is repeated.
        while (std::string_view(set.columnInfo(first).name) != name) {
            ++first;
        }
        EXPECT_EQ(first, set.columnIndex(name)) << "column " << i;
    }
}

void fill(ColumnSet *set, const Names &columnNames)
{
    std::vector<ColumnInfo> infos;
    for (const std::string &name : columnNames) {
        infos.emplace_back(name, ColumnType::e_INT);
    }
    // Appends after the columns already there, so it can be called on a set in use.
    set->insertColumns(set->numColumns(), infos.data(), int(infos.size()));
}

TEST(ColumnSetTest, EditsKeepTheNameIndexExact)
{
    // Declared outside the inner block so that it outlives the set and can be asked for leftovers
    // after the set's destructor.
    kyrma::TestAllocator allocator;
    {
        ColumnSet set(&allocator);
        fill(&set, {"a", "b", "c", "d", "e"});
        set.insertColumns(IndexRange{1, 2});
        EXPECT_EQ(Names({"a", "", "", "b", "c", "d", "e"}), names(set));
        EXPECT_EQ(ColumnType::e_UNKNOWN, set.columnInfo(1).type);
        EXPECT_EQ(3, set.columnIndex("b"));
        EXPECT_EQ(1, set.columnIndex(""));
        // Takes out "a" and the first of the two unnamed columns; the second stays and moves to
        // index 0.
        set.removeColumns(IndexRange{0, 2});
        EXPECT_EQ(Names({"", "b", "c", "d", "e"}), names(set));
        expectIndexExact(set);
        set.moveColumns(IndexMove{0, 3, 2});  // backward: d e to the front
        EXPECT_EQ(Names({"d", "e", "", "b", "c"}), names(set));
        expectIndexExact(set);
        // The destination 5 is counted with the block still in place, so it means past the last
        // column.
        set.moveColumns(IndexMove{5, 0, 2});  // forward: d e to the end
        EXPECT_EQ(Names({"", "b", "c", "d", "e"}), names(set));
        expectIndexExact(set);
        const IndexRange order[] = {{3, 2}, {0, 1}, {1, 2}};
        set.moveColumns(tukt::Span<IndexRange>(order, 3));
        EXPECT_EQ(Names({"d", "e", "", "b", "c"}), names(set));
        expectIndexExact(set);
        set.appendColumns(1);
        // Unnamed columns now stand at 2 and 5, and the smaller index is the answer.
        EXPECT_EQ(2, set.columnIndex(""));
        EXPECT_EQ(-1, set.columnIndex("a"));
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(ColumnSetTest, AMoveWithTheDestinationInsideTheBlockChangesNothing)
{
    ColumnSet set;
    fill(&set, {"a", "b", "c", "d"});
    // For the block at 1 and 2, the destinations are its own start, the place just after it, and
    // its middle.
    const IndexMove moves[] = {{1, 1, 2}, {3, 1, 2}, {2, 1, 2}};
    for (const IndexMove &move : moves) {
        set.moveColumns(move);
        EXPECT_EQ(Names({"a", "b", "c", "d"}), names(set)) << move;
    }
}

TEST(ColumnSetTest, SetColumnReKeysItsEntry)
{
    ColumnSet set;
    fill(&set, {"a", "b", "c"});
    set.setColumn(1, ColumnInfo("z", ColumnType::e_STRING));
    EXPECT_EQ(1, set.columnIndex("z"));
    EXPECT_EQ(-1, set.columnIndex("b"));
    EXPECT_EQ(ColumnType::e_STRING, set.columnInfo(1).type);
}

TEST(ColumnSetTest, ARepeatedNameResolvesToItsSmallestIndex)
{
    ColumnSet set;
    fill(&set, {"a", "x", "b", "c", "x"});
    EXPECT_EQ(1, set.columnIndex("x"));
    // Without the "x" at 1 the other one slides from 4 to 3, and its entry must follow.
    set.removeColumns(IndexRange{1, 1});
    EXPECT_EQ(3, set.columnIndex("x"));
    set.moveColumns(IndexMove{0, 3, 1});
    EXPECT_EQ(0, set.columnIndex("x"));
}

TEST(ColumnSetTest, NamesLiveInTheSetsAllocator)
{
    kyrma::TestAllocator allocator;
    ColumnSet            set(&allocator);
    // Long enough that common string implementations put it in a block of its own rather than
    // inside the string object.
    const std::string    longName(40, 'n');
    fill(&set, {longName});
    const std::int64_t before = allocator.numBlocksInUse();
    set.clear();
    // Compared with the earlier count rather than 0, because the cleared vector keeps its
    // capacity.
    EXPECT_GT(before, allocator.numBlocksInUse());
    EXPECT_EQ(0, set.numColumns());
    EXPECT_EQ(-1, set.columnIndex(longName));
}

}  // namespace
}  // namespace tukpi_columnset_t
