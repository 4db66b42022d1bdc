/*
 * Checks a table that finds rows by key, with the key column's values kept in an index rather than
 * beside the other cells. The short tests each fix one rule on a small table: how keys compare,
 * which of several equal keys is found, what observers and counters are told, and how the key
 * column follows column edits. The closing tests run long random edit sequences on fixed seeds and
 * compare the table with ordinary containers given the same edits. Where an allocator is passed,
 * the table stands in an inner scope, so that its blocks can be counted once it is gone.
 */
#include <tukb_indexedtable.h>

#include <tukb_rowstore.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_instrumentorutil.h>
#include <tukp_tablestatistics.h>
#include <tukp_testinstrumentor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tukb_indexedtable_t {
namespace {

using tukb::IndexedTable;
using tukp::ColumnId;
using tukp::ColumnInfo;
using tukp::ColumnType;
using tukpi::TestTableObserver;
using tukt::IndexMove;
using tukt::IndexRange;
using Lines = std::vector<std::string>;

kemd::Datum integer(int value)
{
    return kemd::Datum::createInteger(value);
}

// "id" and "price".
void addColumns(IndexedTable *table)
{
    // The order matters to the tests below, which address the key as column 0 and the price as
    // column 1. The key is of type ANY because they key rows by integers, doubles, strings and
    // null.
    const ColumnInfo columns[] = {ColumnInfo("id", ColumnType::e_ANY),
                                  ColumnInfo("price", ColumnType::e_DOUBLE)};
    table->insertCols(0, columns, 2);
}

TEST(IndexedTableTest, GetAddRowNumberAppendsANewKeyAndFindsAnEqualOne)
{
    IndexedTable table(ColumnId("id"));
    addColumns(&table);
    // Keys 0, 10, 20 and 30 take rows 0 to 3, so the next new key must get row 4.
    for (int i = 0; i < 4; ++i) {
        table.getAddRowNumber(integer(i * 10));
    }
    TestTableObserver observer;
    table.appendObserver(&observer);
    // Taken as a baseline after the setup, so the checks measure only what the later calls add.
    const std::int64_t inserts = table.statistics()->rowInsertsCount;
    bool added = false;
    // Key 7 sorts between 0 and 10 but still goes to the end: a row number follows the order of
    // arrival, not the order of the keys.
    EXPECT_EQ(4, table.getAddRowNumber(integer(7), &added));
    EXPECT_TRUE(added);
    EXPECT_EQ(Lines({"{ version 0 rowInserts [(4, 1)] }"}), observer.log());
    EXPECT_EQ(inserts + 1, table.statistics()->rowInsertsCount);
    // The double 7.0 and the integer 7 are one key, so the call finds row 4, sets `added` to false
    // and emits no event.
    EXPECT_EQ(4, table.getAddRowNumber(kemd::Datum::createDouble(7.0), &added));
    EXPECT_FALSE(added);
    EXPECT_EQ(1u, observer.log().size());
    EXPECT_EQ(5, table.numRows());
    // Without `added` the row comes but is not counted.
    EXPECT_EQ(5, table.getAddRowNumber(integer(8)));
    EXPECT_EQ(inserts + 1, table.statistics()->rowInsertsCount);
    // Only the counter depends on `added`; observers hear of the uncounted row too.
    EXPECT_EQ(2u, observer.log().size());
}

TEST(IndexedTableTest, TheKeyLivesInTheIndex)
{
    IndexedTable table(ColumnId("id"));
    addColumns(&table);
    kemd::ManagedDatum key;
    // The string is made with the allocator of the datum that adopts it, since that is the one it
    // will be freed with.
    key.adopt(kemd::Datum::copyString("a key longer than inline",
                                      key.allocator()));
    const int row = table.getAddRowNumber(key.datum());
    table.setValue(row, 1, kemd::Datum::createDouble(2.5));
    kemd::ManagedDatum read;
    // The key is read both by copy and by pointer, because neither path may look for it among the
    // row's ordinary cells.
    table.getValue(&read, row, 0);
    EXPECT_EQ(key.datum(), read.datum());
    EXPECT_EQ(key.datum(), *table.valuePtr(&read, row, 0));
    EXPECT_EQ(2.5, table.valuePtr(&read, row, 1)->theDouble());
    // Writing the key column re-keys the row.
    table.setValue(row, 0, integer(3));
    // The old key must leave the index as the new one enters; otherwise the row would be found
    // under both.
    EXPECT_EQ(-1, table.getRowNumber(key.datum()));
    EXPECT_EQ(row, table.getRowNumber(integer(3)));
    // The same key again changes nothing (and is announced as a write).
    TestTableObserver observer;
    // Attached only now, so the log holds the repeated write and not the re-key above.
    table.appendObserver(&observer);
    table.setValue(row, 0, integer(3));
    EXPECT_EQ(row, table.getRowNumber(integer(3)));
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(0, 1, 0, 1)] }"}),
              observer.log());
}

TEST(IndexedTableTest, RowsFromRowEditsStandUnderTheNullKey)
{
    IndexedTable table(ColumnId("id"));
    addColumns(&table);
    table.getAddRowNumber(integer(1));
    // The two new rows push key 1 from row 0 to row 2. Both stand under the null key, and the
    // lookup gives the first of them.
    table.insertRows(IndexRange{0, 2});
    EXPECT_EQ(0, table.getRowNumber(kemd::Datum::createNull()));
    EXPECT_EQ(2, table.getRowNumber(integer(1)));
    // Rows keep their numbers through moves and removals.
    table.getAddRowNumber(integer(2));
    // The triple is destination, position, count: rows 2 and 3 go to the front, turning null,
    // null, 1, 2 into 1, 2, null, null.
    table.moveRows(IndexMove{0, 2, 2});
    EXPECT_EQ(0, table.getRowNumber(integer(1)));
    EXPECT_EQ(1, table.getRowNumber(integer(2)));
    EXPECT_EQ(2, table.getRowNumber(kemd::Datum::createNull()));
    // A reorder lists the old ranges in their new order. Old rows 2 and 3 come first, which gives
    // null, null, 1, 2 again.
    const IndexRange order[] = {{2, 2}, {0, 2}};
    table.moveRows(tukt::Span<IndexRange>(order, 2));
    EXPECT_EQ(2, table.getRowNumber(integer(1)));
    // One null row goes and the other stays, so the index must drop the entry of that very row and
    // not the whole null key. The rows left are null, 1, 2.
    table.removeRows(IndexRange{0, 1});
    EXPECT_EQ(0, table.getRowNumber(kemd::Datum::createNull()));
    EXPECT_EQ(1, table.getRowNumber(integer(1)));
    EXPECT_EQ(2, table.getRowNumber(integer(2)));
    EXPECT_EQ(-1, table.getRowNumber(integer(3)));
}

TEST(IndexedTableTest, EqualKeysAreFoundInTheOrderTheyWereEntered)
{
    IndexedTable table(ColumnId("id"));
    addColumns(&table);
    table.getAddRowNumber(integer(1));
    table.getAddRowNumber(integer(2));
    table.getAddRowNumber(integer(3));
    // The keys by row are now 1, 2, 1. Row 0 has held key 1 longer, so it is the one found.
    table.setValue(2, 0, integer(1));   // row 2 now shares key 1
    EXPECT_EQ(0, table.getRowNumber(integer(1)));
    // With row 0 gone from key 1, the lookup falls to row 2, the next to have entered it.
    table.setValue(0, 0, integer(9));
    EXPECT_EQ(2, table.getRowNumber(integer(1)));
    // Row 1 has the lower number but came to key 1 later, so row 2 is still found: the time of
    // entry decides, not the position.
    table.setValue(1, 0, integer(1));   // entered after row 2
    EXPECT_EQ(2, table.getRowNumber(integer(1)));
    // Adding a key that several rows share finds the same row as the plain lookup and makes no new
    // one.
    EXPECT_EQ(2, table.getAddRowNumber(integer(1)));
    EXPECT_EQ(3, table.numRows());
}

TEST(IndexedTableTest, NanKeysAreOrderedAfterEveryNumber)
{
    IndexedTable table(ColumnId("id"));
    addColumns(&table);
    // A bare `<` is false between NaN and any number in both directions, which an ordered index
    // would take for equality. Key 5 could then be found on NaN's row 0, so NaN needs a place of
    // its own in the order.
    const kemd::Datum nan = kemd::Datum::createDouble(std::nan(""));
    EXPECT_EQ(0, table.getAddRowNumber(nan));
    EXPECT_EQ(1, table.getAddRowNumber(integer(5)));
    EXPECT_EQ(1, table.getAddRowNumber(kemd::Datum::createDouble(5.0)));
    EXPECT_EQ(2, table.getAddRowNumber(integer(6)));
    // NaN differs from itself under `==`, yet as a key it must match itself, or each such call
    // would add another row.
    EXPECT_EQ(0, table.getAddRowNumber(nan));
    EXPECT_EQ(3, table.numRows());
    EXPECT_EQ(0, table.getRowNumber(nan));
    EXPECT_EQ(2, table.getRowNumber(kemd::Datum::createDouble(6.0)));
}

TEST(IndexedTableTest, TheKeyColumnIsResolvedAfterColumnEdits)
{
    struct Case {
        const char *name;
        ColumnId    key;
        int         expected;  // after the edits below
    };
    // Columns after the edits: "a", "", "id" ("id" moved last by a forward
    // triple, whose destination lies past the key).
    const Case cases[] = {{"by name", ColumnId("id"), 2},
                          {"by index", ColumnId(1), 1},
                          {"missing name", ColumnId("zz"), -1},
                          {"no key", ColumnId(), -1}};
    for (const Case &c : cases) {
        IndexedTable table(c.key);
        // Without columns nothing resolves, not even the key given by index.
        EXPECT_EQ(-1, table.keyColumn().resolvedIndex()) << c.name;
        const ColumnInfo a("a", ColumnType::e_INT);
        table.insertCols(0, &a, 1);
        const ColumnInfo id("id", ColumnType::e_INT);
        table.insertCols(1, &id, 1);
        table.insertCols(IndexRange{2, 1});
        // Destination 3 counts the columns as they stand before the move. Taking "id" out of "a",
        // "id", "" and putting it before old position 3 leaves it at 2.
        table.moveCols(IndexMove{3, 1, 1});
        EXPECT_EQ(c.expected, table.keyColumn().resolvedIndex()) << c.name;
    }
    // A key named later is found, and its reads come from the index.
    IndexedTable table(ColumnId("id"));
    table.insertCols(IndexRange{0, 1});
    // A row can be added while no column resolves as the key; the index holds the 4 until one
    // does.
    table.getAddRowNumber(integer(4));
    EXPECT_EQ(-1, table.keyColumn().resolvedIndex());
    const ColumnInfo id("id", ColumnType::e_INT);
    table.insertCols(1, &id, 1);
    EXPECT_EQ(1, table.keyColumn().resolvedIndex());
    kemd::ManagedDatum read;
    // Nothing was written to the new column, so the 4 can only have come from the index.
    EXPECT_EQ(4, table.valuePtr(&read, 0, 1)->theInteger());
    // The key column slides from 1 to 0 and must be resolved again, or the read below would miss
    // it.
    table.removeCols(IndexRange{0, 1});
    EXPECT_EQ(0, table.keyColumn().resolvedIndex());
    EXPECT_EQ(4, table.valuePtr(&read, 0, 0)->theInteger());
}

TEST(IndexedTableTest, AnInsertOfNoDescribedColumnsIsAnnounced)
{
    IndexedTable      table(ColumnId("id"));
    TestTableObserver observer;
    table.appendObserver(&observer);
    table.insertCols(0, nullptr, 0);
    table.insertCols(0, nullptr, -1);
    // Two calls leave a single event, of zero columns, while the statistics count both calls.
    EXPECT_EQ(Lines({"{ version 0 columnInserts [(0, 0)] }"}), observer.log());
    EXPECT_EQ(2, table.statistics()->columnInsertsCount);
}

TEST(IndexedTableTest, GetAddRowNumberIsScopedOnlyWithoutAContext)
{
    for (const bool context : {false, true}) {
        // The switch is static, shared by every table, so it is set before the table is used and
        // put back to false before the check.
        tukp::InstrumentorUtil::setContextInstrumentation(context);
        IndexedTable           table(ColumnId("id"));
        tukp::TestInstrumentor recorder;
        table.setInstrumentor(&recorder);
        table.getAddRowNumber(integer(1));
        tukp::InstrumentorUtil::setContextInstrumentation(false);
        // With the context on, the recorder stays empty; with it off, the call is wrapped in one
        // begin and end pair.
        EXPECT_EQ(context ? Lines() : Lines({"begin +getAddRowNumber", "end"}),
                  recorder.log())
            << context;
    }
}

TEST(IndexedTableTest, WritersAndLoadsGoToTheKeyWithoutEvents)
{
    IndexedTable table(ColumnId("id"));
    addColumns(&table);
    TestTableObserver observer;
    table.appendObserver(&observer);
    // The inner call runs first, as an argument: it makes row 0 and announces it, then the price
    // goes in silently.
    table.setValueWithoutEvent(table.getAddRowNumber(integer(1)), 1,
                               kemd::Datum::createDouble(1.5));
    kyrma::ManagedPtr<tukp::WindowWriter> writer;
    table.insertRows(&writer, IndexRange{1, 2});
    // The writer's rows count from the start of the inserted range: its row 0 is table row 1, and
    // its row 1 is table row 2.
    writer->setValue(0, 0, integer(20));
    writer->setValue(1, 0, integer(30));
    // The writer is released before the table is looked at, so that the load is over when the keys
    // are checked.
    writer.reset();
    // Three cells were written, yet only the two row inserts are logged.
    EXPECT_EQ(Lines({"{ version 0 rowInserts [(0, 1)] }",
                     "{ version 0 rowInserts [(1, 2)] }"}),
              observer.log());
    EXPECT_EQ(2, table.getRowNumber(integer(30)));
    // Both loaded rows got a key, so no entry may remain under the null key that inserted rows
    // start with.
    EXPECT_EQ(-1, table.getRowNumber(kemd::Datum::createNull()));
    kemd::ManagedDatum read;
    EXPECT_EQ(1.5, table.valuePtr(&read, 0, 1)->theDouble());
}

TEST(IndexedTableTest, CopiesCarryTheKeys)
{
    kyrma::TestAllocator allocator;
    {
        IndexedTable table(ColumnId("id"), &allocator);
        addColumns(&table);
        table.getAddRowNumber(integer(11));
        table.getAddRowNumber(integer(12));
        tukb::RowStore copy(&allocator);
        // The store sizes itself to the table and then has the table visit all its cells, so the
        // visit must supply the keys from the index as well.
        copy.assignFromTable(table);
        // This stops the test on a wrong size, before row 1 is read.
        ASSERT_EQ(2, copy.numRows());
        EXPECT_EQ(12, copy.cell(1, 0).theInteger());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(IndexedTableTest, GetAddRowNumberMatchesAMultimapOfTheKeys)
{
    kyrma::TestAllocator allocator;
    {
        std::mt19937            rng(108);
        IndexedTable            table(ColumnId("id"), &allocator);
        std::map<long long, int> keys;
        addColumns(&table);
        for (int i = 0; i < 2000; ++i) {
            // 2000 draws among 500 values, as strings or integers, give at most 1000 distinct
            // keys, so many calls must find an existing row.
            const long long value = rng() % 500;
            // This datum dies at the end of each pass, while its row is looked for in later ones,
            // so the table has to keep a copy of a string key.
            kemd::ManagedDatum key(&allocator);
            if (i % 3 == 0) {
                key.adopt(kemd::Datum::copyString(
                    "key number " + std::to_string(value), &allocator));
            }
            else {
                key.adopt(kemd::Datum::createInteger(int(value)));
            }
            // String keys are shifted by 1000 in the map: "key number 7" becomes 1007 and cannot
            // be mistaken for the integer 7.
            const long long id   = i % 3 == 0 ? value + 1000 : value;
            // Left unset on purpose of the check: the call must write it whether or not it adds a
            // row.
            bool            added;
            const int       row  = table.getAddRowNumber(key.datum(), &added);
            const auto      seen = keys.find(id);
            EXPECT_EQ(seen == keys.end(), added);
            if (seen == keys.end()) {
                keys.emplace(id, row);
            }
            else {
                EXPECT_EQ(seen->second, row);
            }
        }
        // No row is removed here, so there is exactly one row for each distinct key.
        EXPECT_EQ(int(keys.size()), table.numRows());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

// Rows made before and after column edits (blocks of several widths, a
// removal keeping a block's width) hold their keys and cells through row
// edits, writes and re-keys as a plain list of rows does, and every block
// goes back to the allocator.
TEST(IndexedTableTest, RowsOfEveryWidthMatchAPlainListOfRows)
{
    kyrma::TestAllocator allocator;
    for (int round = 0; round < 40; ++round) {
        std::mt19937 rng(4500 + round);
        // Row r: its key, then the other columns' integers (-1: null).
        std::vector<std::vector<int>> rows;
        int                           columns = 2;
        // Keys are never used twice, so each stands on one row and the lookup must give back that
        // very row.
        int                           nextKey = 0;
        {
            IndexedTable table(ColumnId("id"), &allocator);
            addColumns(&table);
            for (int step = 0; step < 120; ++step) {
                const int what = int(rng() % 10);
                // An empty table always gets a row, so the branches below can take a remainder by
                // `rows.size()`, which must not be zero.
                if (what < 4 || rows.empty()) {
                    const int key = nextKey++;
                    ASSERT_EQ(int(rows.size()), table.getAddRowNumber(integer(key)));
                    rows.push_back(std::vector<int>(std::size_t(columns), -1));
                    rows.back()[0] = key;
                }
                else if (what == 4) {
                    const int row = int(rng() % rows.size());
                    table.removeRows(IndexRange{row, 1});
                    rows.erase(rows.begin() + row);
                }
                else if (what == 5 && columns < 6) {
                    // Positions run from 1 to `columns`, so nothing is inserted before the key and
                    // it stays column 0.
                    const int position = 1 + int(rng() % columns);
                    table.insertCols(IndexRange{position, 1});
                    for (std::vector<int> &row : rows) {
                        row.insert(row.begin() + position, -1);
                    }
                    ++columns;
                }
                else if (what == 6 && columns > 1) {
                    // With 4 columns this gives 1 to 3: the key column is never removed, and
                    // `columns > 1` keeps the divisor above zero.
                    const int position = 1 + int(rng() % (columns - 1));
                    table.removeCols(IndexRange{position, 1});
                    for (std::vector<int> &row : rows) {
                        row.erase(row.begin() + position);
                    }
                    --columns;
                }
                else if (what == 7) {
                    const int row = int(rng() % rows.size());
                    const int key = nextKey++;
                    table.setValue(row, 0, integer(key));
                    rows[row][0] = key;
                }
                else if (columns > 1) {
                    // Strings give the cells blocks of their own to free.
                    const int row = int(rng() % rows.size());
                    const int column = 1 + int(rng() % (columns - 1));
                    const int value  = int(rng() % 1000);
                    kemd::ManagedDatum cell(&allocator);
                    cell.adopt(kemd::Datum::copyString(std::to_string(value),
                                                       &allocator));
                    table.setValue(row, column, cell.datum());
                    rows[row][column] = value;
                }
                // The sizes are compared first, since the loops below index the table by the
                // list's sizes.
                ASSERT_EQ(int(rows.size()), table.numRows()) << "round " << round;
                ASSERT_EQ(columns, table.numColumns()) << "round " << round;
                kemd::ManagedDatum read;
                for (int r = 0; r < int(rows.size()); ++r) {
                    ASSERT_EQ(rows[r][0], table.valuePtr(&read, r, 0)->theInteger())
                        << "round " << round << ", step " << step;
                    ASSERT_EQ(r, table.getRowNumber(integer(rows[r][0])));
                    for (int c = 1; c < columns; ++c) {
                        const kemd::Datum *cell = table.valuePtr(&read, r, c);
                        const std::string  want =
                            rows[r][c] < 0 ? "null" : std::to_string(rows[r][c]);
                        ASSERT_EQ(want, cell->type() == kemd::Datum::e_NIL ? std::string("null")
                                                       : std::string(cell->theString()))
                            << "round " << round << ", step " << step;
                    }
                }
            }
        }
        // Checked in each round, after the table's scope has closed, so a lost block is reported
        // with the seed that shows it.
        ASSERT_EQ(0, allocator.numBlocksInUse()) << "round " << round;
        ASSERT_EQ(0, allocator.numMismatches()) << "round " << round;
    }
}

// Row edits renumber the rows the index names: after random appends, row
// inserts (null keys), removals, both kinds of moves and re-keys among few
// keys (so that equal keys stand on several rows), every key is found on
// the row a plain list gives (the row entered first under it), and each
// row's own cell, a tag that travels with it, says where each row went.
TEST(IndexedTableTest, RowEditsKeepTheIndexOnTheRowsAPlainListGives)
{
    struct Row {
        int key;   // -1: the null key
        // Among rows of equal key the lowest `seq` is the one the index must find. It belongs to
        // the row and moves with it.
        long seq;  // when entered under its key
        int tag;
    };
    for (int round = 0; round < 30; ++round) {
        std::mt19937     rng(7100 + round);
        IndexedTable     table(ColumnId("id"));
        std::vector<Row> rows;
        long             seq = 0;
        int              tag = 0;
        addColumns(&table);
        // A row made by the table itself gets its tag written afterwards.
        const auto tagRow = [&](int row) {
            // Tags are never reused, so each names one row, and these small integers come back
            // exactly from a double.
            rows[row].tag = tag;
            table.setValue(row, 1, kemd::Datum::createDouble(tag++));
        };
        for (int step = 0; step < 150; ++step) {
            const int what = int(rng() % 8);
            const int size = int(rows.size());
            if (what < 2 || size == 0) {
                const int key      = int(rng() % 12);
                int       expected = -1;
                // The list's own answer, by a plain scan: the earliest entered row under the key,
                // or -1 when there is none.
                for (int r = 0; r < size; ++r) {
                    if (rows[r].key == key
                        && (expected < 0 || rows[r].seq < rows[expected].seq)) {
                        expected = r;
                    }
                }
                bool      added;
                const int row = table.getAddRowNumber(integer(key), &added);
                ASSERT_EQ(expected < 0, added) << "round " << round;
                if (added) {
                    ASSERT_EQ(size, row);
                    rows.push_back(Row{key, seq++, 0});
                    tagRow(row);
                }
                else {
                    ASSERT_EQ(expected, row) << "round " << round << ", step " << step;
                }
            }
            else if (what == 2) {
                const int position = int(rng() % (size + 1));
                const int count    = 1 + int(rng() % 3);
                table.insertRows(IndexRange{position, count});
                for (int i = 0; i < count; ++i) {
                    // The new null rows are numbered from the top down, so the upper one counts as
                    // entered first.
                    rows.insert(rows.begin() + position + i, Row{-1, seq++, 0});
                    tagRow(position + i);
                }
            }
            else if (what == 3) {
                const int position = int(rng() % size);
                // The count stops at the end of the table: with 5 rows and position 4 it can only
                // be 1.
                const int count    = 1 + int(rng() % std::min(3, size - position));
                table.removeRows(IndexRange{position, count});
                rows.erase(rows.begin() + position, rows.begin() + position + count);
            }
            else if (what == 4 || what == 5) {
                if (what == 4) {
                    const int position = int(rng() % size);
                    IndexMove move;
                    move.position    = position;
                    move.count       = 1 + int(rng() % (size - position));
                    // Any value from 0 to `size` may come, also one inside the moved block. The
                    // list does not predict the outcome but reads it back from the tags.
                    move.destination = int(rng() % (size + 1));
                    table.moveRows(move);
                }
                else {
                    // Reversed in blocks of up to three rows.
                    std::vector<IndexRange> order;
                    // Seven rows cut into 3, 3 and 1 give the ranges (4, 3), (1, 3), (0, 1): every
                    // row appears exactly once.
                    for (int end = size; end > 0;) {
                        const int count = std::min(end, 1 + int(rng() % 3));
                        order.push_back(IndexRange{end - count, count});
                        end -= count;
                    }
                    table.moveRows(tukt::Span<IndexRange>(order.data(), order.size()));
                }
                // Where each row went, from its tag.
                std::map<int, Row> byTag;
                // The rows are copied out first, because the loop below overwrites the list in
                // place.
                for (const Row &row : rows) {
                    byTag.emplace(row.tag, row);
                }
                kemd::ManagedDatum read;
                for (int r = 0; r < size; ++r) {
                    const int moved = int(table.valuePtr(&read, r, 1)->theDouble());
                    // Checked before the `[]` below, which would quietly make an empty row for an
                    // unknown tag.
                    ASSERT_EQ(1u, byTag.count(moved)) << "round " << round;
                    rows[r] = byTag[moved];
                }
            }
            else {
                const int row = int(rng() % size);
                const int key = int(rng() % 12);
                table.setValue(row, 0, integer(key));
                // Writing the key a row already has keeps its place among equals; only a real
                // change puts it behind them.
                if (rows[row].key != key) {
                    rows[row].key = key;
                    rows[row].seq = seq++;
                }
            }
            ASSERT_EQ(int(rows.size()), table.numRows()) << "round " << round;
            kemd::ManagedDatum read;
            for (int r = 0; r < int(rows.size()); ++r) {
                const kemd::Datum *key = table.valuePtr(&read, r, 0);
                ASSERT_EQ(rows[r].key, key->type() == kemd::Datum::e_NIL ? -1 : key->theInteger())
                    << "round " << round << ", step " << step;
            }
            // Every possible key is probed, null included, so keys that no row holds must give -1.
            for (int key = -1; key < 12; ++key) {
                int expected = -1;
                for (int r = 0; r < int(rows.size()); ++r) {
                    if (rows[r].key == key
                        && (expected < 0 || rows[r].seq < rows[expected].seq)) {
                        expected = r;
                    }
                }
                const kemd::Datum probe =
                    key < 0 ? kemd::Datum::createNull() : integer(key);
                ASSERT_EQ(expected, table.getRowNumber(probe))
                    << "round " << round << ", step " << step << ", key " << key;
            }
        }
    }
}

}  // namespace
}  // namespace tukb_indexedtable_t
