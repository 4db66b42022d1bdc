/*
 * Exercises grouping by a single column: which value becomes the group, which template is chosen,
 * which columns are reported as dependencies, and how the column is found by index or by name.
 * Both tests fill a small table, bind the bucketizer to it and only then split rows. The
 * bucketizer finds a named column when it is bound, so a change to the table's columns is followed
 * by another bind.
 */
#include <tuzg_columnbucketizer.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

namespace {

using kemd::Datum;

// Three rows in which B is A plus one (A holds 0, 1, 2 and B holds 1, 2, 3), so a group value
// shows which column was read.
struct ColumnTable {
    tukb::BasicTable table;

    ColumnTable()
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("A", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("B", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        table.appendRows(3);
        for (int r = 0; r < 3; ++r) {
            table.setValue(r, 0, Datum::createInteger(r));
            table.setValue(r, 1, Datum::createInteger(r + 1));
        }
    }
};

TEST(ColumnBucketizer, SpecialTemplatesOverrideTheDefault)
{
    ColumnTable                  t;
    tuzg::ColumnBucketizer bucketizer(1, Datum::createInteger(3));
    bucketizer.addSpecialTemplate(Datum::createInteger(1), 9);
    bucketizer.addSpecialTemplate(Datum::createDouble(1.0), 7);  // equivalent: replaces
    bucketizer.bind(t.table);
    kemd::ManagedDatum templateId, group;
    // Row 0 has B = 1, which matches the special template, and 7 has replaced 9. Rows 1 and 2
    // match no special value and fall back to the default template 3.
    const struct {
        int row;
        int group;
        int templateId;
    } cases[] = {{0, 1, 7}, {1, 2, 3}, {2, 3, 3}};
    for (const auto &c : cases) {
        const tuzg::Bucketizer::TableRow row = {&t.table, c.row};
        bucketizer.bucketize(&templateId, &group, row, nullptr);
        EXPECT_EQ(Datum::createInteger(c.group), group.datum()) << c.row;
        EXPECT_EQ(Datum::createInteger(c.templateId), templateId.datum()) << c.row;
    }
    std::vector<int> columns;
    bucketizer.collectColumns(&columns);
    EXPECT_EQ(std::vector<int>{1}, columns);
    EXPECT_TRUE(bucketizer.dependsOnColumns(tukt::IndexRange{0, 2}));
    EXPECT_TRUE(bucketizer.dependsOnColumns(tukt::IndexRange{1, 1}));
    // A range is a start and a count, so {0, 1} covers column 0 alone and misses column 1, while
    // {0, 2} above reaches it.
    EXPECT_FALSE(bucketizer.dependsOnColumns(tukt::IndexRange{0, 1}));
    EXPECT_FALSE(bucketizer.dependsOnColumns(tukt::IndexRange{2, 5}));
}

TEST(ColumnBucketizer, AMissingColumnGivesNullUntilItAppears)
{
    ColumnTable                  t;
    tuzg::ColumnBucketizer bucketizer("C", Datum::createInteger(2));
    bucketizer.bind(t.table);
    EXPECT_EQ(-1, bucketizer.column());
    std::vector<int> columns;
    bucketizer.collectColumns(&columns);
    EXPECT_TRUE(columns.empty());

    kemd::ManagedDatum templateId, group;
    // Starting from a non-null group proves that bucketize overwrites an old value with null when
    // the column is missing.
    group.assign(Datum::createInteger(5));
    const tuzg::Bucketizer::TableRow row = {&t.table, 1};
    bucketizer.bucketize(&templateId, &group, row, nullptr);
    EXPECT_EQ(Datum::e_NIL, group.datum().type());
    EXPECT_EQ(Datum::createInteger(2), templateId.datum());

    const tukp::ColumnInfo added("C", tukp::ColumnType::e_UNKNOWN);
    // Inserting at 0 moves A to index 1 and B to index 2. The bucketizer still holds -1 until the
    // next bind looks the name up again.
    t.table.insertCols(0, &added, 1);
    t.table.setValue(1, 0, Datum::createInteger(44));
    bucketizer.bind(t.table);
    EXPECT_EQ(0, bucketizer.column());
    bucketizer.bucketize(&templateId, &group, row, nullptr);
    EXPECT_EQ(Datum::createInteger(44), group.datum());

    // Index and name: the name wins at bind.
    tuzg::ColumnBucketizer both(2, "A", Datum::createInteger(0));
    // The columns are now C, A, B: index 2 would be B, but the name A gives 1.
    both.bind(t.table);
    EXPECT_EQ(1, both.column());
}

}  // namespace
