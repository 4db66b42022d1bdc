/*
 * Copies an allocation instrumenter's counters into a map under construction, as integer entries
 * in ascending key order.
 */
#include <mejpi_objectpartialimp.h>

namespace mejpi {

void ObjectPartialImpUtil::appendAllocatorStatistics(
                            kemd::DatumMapOwningKeysBuilder     *map,
                            const mefp::AllocationInstrumenter *instrumenter)
{
    // Null means the object's allocator is no instrumenter, and the map stays as it was.
    if (!instrumenter) {
        return;
    }
    // One reading serves all five entries.
    const mefp::AllocationInstrumenter::Statistics s =
                                                   instrumenter->statistics();
    map->pushBack("maxBytes", kemd::Datum::createInteger(int(s.maxBytes)));
    map->pushBack("numAllocations",
                  kemd::Datum::createInteger(int(s.numAllocations)));
    map->pushBack("numBytes", kemd::Datum::createInteger(int(s.numBytes)));
    map->pushBack("totalAllocations",
                  kemd::Datum::createInteger(int(s.totalAllocations)));
    map->pushBack("totalBytes", kemd::Datum::createInteger(int(s.totalBytes)));
}

}  // namespace mejpi
