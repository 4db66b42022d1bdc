#include <mejp_tableeventutil.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string json(const tukt::TableEvent &event)
{
    kemd::ManagedDatum datum;
    datum.adopt(mejp::TableEventUtil::tableEventToDatum(event,
                                                        datum.allocator()));
    std::string text;
    EXPECT_EQ(0, kemd::DatumJsonUtil::encodeToString(&text, datum.datum()));
    return text;
}

const std::string k_EMPTY_START = "{\"columnDeletes\":[],\"columnMoves\":[],"
                                  "\"columnInserts\":[],\"rowDeletes\":[],"
                                  "\"rowMoves\":[],";

TEST(TableEventUtilTest, RowInsertFillsOneKeyOfSeven)
{
    const tukt::IndexRange insert{3, 2};
    tukt::TableEvent       event;
    event.rowInserts = tukt::Span<tukt::IndexRange>(&insert, 1);
    EXPECT_EQ(k_EMPTY_START
                  + "\"rowInserts\":[{\"start\":3,\"length\":2}],"
                    "\"cellUpdates\":[]}",
              json(event));
}

TEST(TableEventUtilTest, CellUpdateIsRowsAndColumnsRanges)
{
    const tukt::CellRange cells{0, 2, 4, 1};
    tukt::TableEvent      event;
    event.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
    EXPECT_EQ(k_EMPTY_START
                  + "\"rowInserts\":[],\"cellUpdates\":[{\"rows\":{\"start\":0,"
                    "\"length\":2},\"columns\":{\"start\":4,\"length\":1}}]}",
              json(event));
}

TEST(TableEventUtilTest, TripleMovesConvertAndRangeMovesDoNot)
{
    const tukt::IndexMove  moves[] = {{7, 1, 2}, {0, 5, 1}};
    const tukt::IndexRange order[] = {{2, 3}, {0, 2}};
    tukt::TableEvent       event;
    event.columnMoves   = tukt::Span<tukt::IndexMove>(moves, 2);
    event.rowMoveRanges = tukt::Span<tukt::IndexRange>(order, 2);
    event.version       = 0;
    EXPECT_EQ("{\"columnDeletes\":[],\"columnMoves\":[{\"destination\":7,"
              "\"source\":{\"start\":1,\"length\":2}},{\"destination\":0,"
              "\"source\":{\"start\":5,\"length\":1}}],\"columnInserts\":[],"
              "\"rowDeletes\":[],\"rowMoves\":[],\"rowInserts\":[],"
              "\"cellUpdates\":[]}",
              json(event));
}

TEST(TableEventUtilTest, KeysKeepTheirOrderWithEveryPartFilled)
{
    const tukt::IndexRange range{1, 1};
    const tukt::IndexMove  move{0, 2, 1};
    const tukt::CellRange  cells{1, 1, 1, 1};
    tukt::TableEvent       event;
    event.columnDeletes = event.columnInserts = event.rowDeletes =
        event.rowInserts = tukt::Span<tukt::IndexRange>(&range, 1);
    event.columnMoves = event.rowMoves = tukt::Span<tukt::IndexMove>(&move, 1);
    event.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
    kemd::ManagedDatum datum;
    datum.adopt(mejp::TableEventUtil::tableEventToDatum(event,
                                                        datum.allocator()));
    ASSERT_EQ(kemd::Datum::e_MAP, datum.datum().type());
    const char *keys[] = {"columnDeletes", "columnMoves", "columnInserts",
                          "rowDeletes",    "rowMoves",    "rowInserts",
                          "cellUpdates"};
    int i = 0;
    for (const auto &entry : datum.datum().theMap()) {
        ASSERT_LT(i, 7);
        EXPECT_EQ(keys[i], entry.key());
        EXPECT_EQ(1, entry.value().theArray().length()) << keys[i];
        ++i;
    }
    EXPECT_EQ(7, i);
}

}  // close unnamed namespace
