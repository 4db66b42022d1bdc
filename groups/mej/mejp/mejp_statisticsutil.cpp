/*
 * Copies a table's counters into a map under construction. A local table pairs each key with its
 * counter, and one loop pushes the pairs in table order, after whatever the caller has already
 * pushed. Committing the map is left to the caller.
 */
#include <mejp_statisticsutil.h>

#include <tukp_tablestatistics.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>

namespace mejp {

void StatisticsUtil::tableStatisticsToDatum(
                                  kemd::DatumMapOwningKeysBuilder *map,
                                  const tukp::TableStatistics     &statistics)
{
    // The order of the rows is the order of the entries in the map. Brace initialization also
    // rejects a counter whose type would narrow to `std::int64_t`.
    const struct {
        const char   *key;
        std::int64_t  value;
    } entries[] = {
        {"eventsCount", statistics.eventsCount},
        {"columnDeletesCount", statistics.columnDeletesCount},
        {"columnMovesCount", statistics.columnMovesCount},
        {"columnInsertsCount", statistics.columnInsertsCount},
        {"rowDeletesCount", statistics.rowDeletesCount},
        {"rowMovesCount", statistics.rowMovesCount},
        {"rowInsertsCount", statistics.rowInsertsCount},
        {"cellUpdatesCount", statistics.cellUpdatesCount},
        {"totalProcessingTimeSelf", statistics.totalProcessingTimeSelf},
        {"totalProcessingTimeObservers",
         statistics.totalProcessingTimeObservers},
        {"transactionCount", statistics.transactionCount},
        {"visitCellValuesCount", statistics.visitCellValuesCount},
        {"windowsInCount", statistics.windowsInCount},
        {"windowsOutCount", statistics.windowsOutCount},
    };
    for (const auto &entry : entries) {
        // The value is made on the map's own allocator, so that it can be freed together with the
        // map.
        map->pushBack(entry.key, kemd::Datum::createInteger64(
                                     entry.value, map->allocator()));
    }
}

}  // namespace mejp
