#ifndef INCLUDED_MEJP_STATISTICSUTIL
#define INCLUDED_MEJP_STATISTICSUTIL

// A table's counters as entries of a statistics map: fourteen INTEGER64
// entries, in this order: "eventsCount", "columnDeletesCount",
// "columnMovesCount", "columnInsertsCount", "rowDeletesCount",
// "rowMovesCount", "rowInsertsCount", "cellUpdatesCount",
// "totalProcessingTimeSelf", "totalProcessingTimeObservers",
// "transactionCount", "visitCellValuesCount", "windowsInCount",
// "windowsOutCount".
//
// Thread safety: reentrant.
//
//   kemd::DatumMapOwningKeysBuilder map(19, 256, allocator);
//   mejp::StatisticsUtil::tableStatisticsToDatum(&map, *table->statistics());

namespace kemd {
class DatumMapOwningKeysBuilder;
}
namespace tukp {
struct TableStatistics;
}

namespace mejp {

struct StatisticsUtil {
    // Pushes the fourteen entries of `statistics` onto `map`.
    static void tableStatisticsToDatum(kemd::DatumMapOwningKeysBuilder *map,
                                       const tukp::TableStatistics &statistics);
};

}  // namespace mejp

#endif
