/*
 * Checks resolution against a five-column table with a repeated name, then copying, assignment and
 * equality. The cases rely on the column order set up by addColumns, where "b" stands at 1 and 3.
 */
#include <tukp_columnid.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tukp_columnid_t {
namespace {

using tukp::ColumnId;

// Columns "a", "b", "c", "b", "e".
void addColumns(tukb::BasicTable *table)
{
    std::vector<tukp::ColumnInfo> infos;
    for (const char *name : {"a", "b", "c", "b", "e"}) {
        infos.emplace_back(name, tukp::ColumnType::e_INT);
    }
    table->insertCols(0, infos.data(), int(infos.size()));
}

TEST(ColumnIdTest, Resolve)
{
    tukb::BasicTable table;
    addColumns(&table);
    struct Case {
        const char *name;
        ColumnId    id;
        int         expected;
    };
    const Case cases[] = {
        {"missing name", ColumnId("zz"), -1}, {"index past the end", ColumnId(5), -1},
        {"last index", ColumnId(4), 4},       {"negative index", ColumnId(-1), -1},
        {"repeated name", ColumnId("b"), 1},  {"no column", ColumnId(), -1},
    };
    for (const Case &c : cases) {
        // The cases are const and resolve changes its object, so each runs on a copy, which must
        // still be unresolved at -1.
        ColumnId id(c.id);
        EXPECT_EQ(-1, id.resolvedIndex()) << c.name;
        id.resolve(table);
        EXPECT_EQ(c.expected, id.resolvedIndex()) << c.name;
    }
}

TEST(ColumnIdTest, CopiesKeepTheResolvedIndexAndEqualityIgnoresIt)
{
    kyrma::TestAllocator allocator;
    tukb::BasicTable     table;
    addColumns(&table);
    ColumnId byName("a", &allocator);
    ColumnId byIndex(0);
    byName.resolve(table);
    byIndex.resolve(table);
    EXPECT_EQ(0, byName.resolvedIndex());
    EXPECT_EQ(0, byIndex.resolvedIndex());
    // Both references resolved to column 0, yet they differ because their kinds do.
    EXPECT_FALSE(byName == byIndex);
    const ColumnId copy(byName);
    EXPECT_EQ(0, copy.resolvedIndex());
    EXPECT_TRUE(copy == byName);
    EXPECT_TRUE(ColumnId("a") == byName);   // unresolved, still equal
    EXPECT_FALSE(ColumnId("A") == byName);
    EXPECT_TRUE(ColumnId(0) == byIndex);
    EXPECT_TRUE(ColumnId() == ColumnId());
    ColumnId assigned(&allocator);
    assigned = byIndex;
    EXPECT_EQ(ColumnId::e_INDEX, assigned.kind());
    EXPECT_EQ(0, assigned.resolvedIndex());
    // The assignment takes over the unresolved state too, so the resolved index goes from 0 back
    // to -1. The name is checked after the temporary has died, so it must be the target's own
    // copy.
    assigned = ColumnId(std::string(40, 'n'));
    EXPECT_EQ(std::string(40, 'n'), assigned.name());
    EXPECT_EQ(-1, assigned.resolvedIndex());
    // Both sources were built on the default allocator, and neither assignment moved the target
    // off its own.
    EXPECT_EQ(&allocator, assigned.allocator());
}

}  // namespace
}  // namespace tukp_columnid_t
