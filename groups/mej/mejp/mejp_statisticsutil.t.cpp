#include <mejp_statisticsutil.h>

#include <tukp_tablestatistics.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(StatisticsUtilTest, FourteenInteger64EntriesInOrder)
{
    tukp::TableStatistics statistics;
    statistics.eventsCount                  = 1;
    statistics.columnDeletesCount           = 2;
    statistics.columnMovesCount             = 3;
    statistics.columnInsertsCount           = 4;
    statistics.rowDeletesCount              = 5;
    statistics.rowMovesCount                = 6;
    statistics.rowInsertsCount              = 7;
    statistics.cellUpdatesCount             = 8;
    statistics.totalProcessingTimeSelf      = 9;
    statistics.totalProcessingTimeObservers = std::int64_t(1) << 40;
    statistics.transactionCount             = 11;
    statistics.visitCellValuesCount         = 12;
    statistics.windowsInCount               = 13;
    statistics.windowsOutCount              = 14;
    statistics.getValueCount                = 99;  // kept but not reported

    kemd::ManagedDatum              result;
    kemd::DatumMapOwningKeysBuilder map(0, 0, result.allocator());
    mejp::StatisticsUtil::tableStatisticsToDatum(&map, statistics);
    result.adopt(map.commit());

    const std::vector<std::string> keys = {
        "eventsCount",          "columnDeletesCount",
        "columnMovesCount",     "columnInsertsCount",
        "rowDeletesCount",      "rowMovesCount",
        "rowInsertsCount",      "cellUpdatesCount",
        "totalProcessingTimeSelf", "totalProcessingTimeObservers",
        "transactionCount",     "visitCellValuesCount",
        "windowsInCount",       "windowsOutCount"};
    std::size_t i = 0;
    for (const auto &entry : result.datum().theMap()) {
        ASSERT_LT(i, keys.size());
        EXPECT_EQ(keys[i], entry.key());
        ASSERT_EQ(kemd::Datum::e_INTEGER64, entry.value().type()) << keys[i];
        const std::int64_t expected =
            i == 9 ? std::int64_t(1) << 40 : std::int64_t(i + 1);
        EXPECT_EQ(expected, entry.value().theInteger64()) << keys[i];
        ++i;
    }
    EXPECT_EQ(keys.size(), i);
}

}  // close unnamed namespace
