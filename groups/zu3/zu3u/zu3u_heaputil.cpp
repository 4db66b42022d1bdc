/*
 * Reports how much heap the current V8 isolate uses, as a datum map handed back through the
 * caller's own result object. The counters are read in one call, so the five values belong to the
 * same moment.
 */
#include <zu3u_heaputil.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <v8-isolate.h>
#include <v8-statistics.h>

namespace zu3u {

kemd::ManagedDatum *HeapUtil::getV8HeapStatistics(kemd::ManagedDatum *result)
{
    // Clearing comes before the isolate check, so the early return below cannot leave the caller's
    // earlier value in place.
    result->clear();
    v8::Isolate *isolate = v8::Isolate::GetCurrent();
    if (!isolate) {
        return result;
    }
    v8::HeapStatistics statistics;
    isolate->GetHeapStatistics(&statistics);

    kemd::DatumMapBuilder builder(5, result->allocator());
    const struct {
        const char *key;
        size_t      value;
    } entries[] = {
        {"totalHeapSize", statistics.total_heap_size()},
        {"totalHeapSizeExecutable", statistics.total_heap_size_executable()},
        {"totalPhysicalSize", statistics.total_physical_size()},
        {"usedHeapSize", statistics.used_heap_size()},
        {"heapSizeLimit", statistics.heap_size_limit()},
    };
    for (const auto &entry : entries) {
        // A double holds byte counts exactly up to 2^53.
        builder.pushBack(entry.key,
                         kemd::Datum::createDouble(double(entry.value)));
    }
    result->adopt(builder.commit());
    return result;
}

}  // namespace zu3u
