/*
 * Turns statistics values into datum trees. A history becomes a map with an array of levels, each
 * level a map with an array of snapshots, and each snapshot a small map of doubles whose keys
 * depend on the value type. The public functions build the tree bottom-up with the allocator of
 * the result and hand it over with one adopt call at the end.
 */
#include <moxst_statsnapshotutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>

#include <cstdint>
#include <limits>

namespace moxst {
namespace {

// The finished datum is handed to the result, so its storage has to come from the allocator that
// the result works with.
kyrma::Allocator *allocatorOf(const kemd::ManagedDatum *result)
{
    return kyrma::DefaultAllocator::orDefault(result->allocator());
}

// The extremes of 64 bits stand for "unbounded": show them as infinities.
kemd::Datum toDouble(std::int64_t value)
{
    // Compared before the cast, which would otherwise turn the maximum into 2^63, an ordinary
    // finite number.
    if (value == std::numeric_limits<std::int64_t>::max()) {
        return kemd::Datum::createDouble(
                                   std::numeric_limits<double>::infinity());
    }
    if (value == std::numeric_limits<std::int64_t>::min()) {
        return kemd::Datum::createDouble(
                                  -std::numeric_limits<double>::infinity());
    }
    // Beyond 2^53 a double cannot hold each integer, so 9007199254740993 arrives as
    // 9007199254740992.
    return kemd::Datum::createDouble(static_cast<double>(value));
}

kemd::Datum snapshotMap(int                                type,
                        const StatSnapshotUtil::Snapshot &snapshot,
                        kyrma::Allocator                  *allocator)
{
    // Room for the largest case, the five keys of a continuous value. A discrete value fills four,
    // and another type just "min" and "max".
    kemd::DatumMapBuilder map(5, allocator);
    map.pushBack("min", toDouble(snapshot.min));
    map.pushBack("max", toDouble(snapshot.max));
    if (type == StatValue::e_CONTINUOUS) {
        map.pushBack("value", toDouble(snapshot.value));
        map.pushBack("increments", toDouble(snapshot.increments));
        map.pushBack("decrements", toDouble(snapshot.decrements));
    }
    else if (type == StatValue::e_DISCRETE) {
        // A discrete value keeps its event count in the increments field and its sum in
        // decrements, so the same snapshot reads differently under the wrong type.
        map.pushBack("events", toDouble(snapshot.increments));
        map.pushBack("sum", toDouble(snapshot.decrements));
    }
    return map.commit();
}

kemd::Datum levelMap(const StatValue &history,
                     int              level,
                     kyrma::Allocator *allocator)
{
    const int               size = history.levelSize(level);
    kemd::DatumArrayBuilder snapshots(size, allocator);
    // The position in the array equals the index back in the history. A level without entries
    // gives an empty array.
    for (int back = 0; back < size; ++back) {
        const kemd::Datum element = snapshotMap(
            history.type(), history.entry({level, back}), allocator);
        snapshots.append(&element, 1);
    }
    kemd::DatumMapBuilder map(1, allocator);
    map.pushBack("snapshots", snapshots.commit());
    return map.commit();
}

}  // close unnamed namespace

// The type is a separate argument because the conversion needs it to choose the keys and does not
// take it from the snapshot.
void StatSnapshotUtil::snapshotToDatum(kemd::ManagedDatum *result,
                                       int                 type,
                                       const Snapshot     &snapshot)
{
    result->adopt(snapshotMap(type, snapshot, allocatorOf(result)));
}

void StatSnapshotUtil::levelToDatum(kemd::ManagedDatum *result,
                                    const StatValue    &history,
                                    int                 level)
{
    result->adopt(levelMap(history, level, allocatorOf(result)));
}

void StatSnapshotUtil::historyToDatum(kemd::ManagedDatum *result,
                                      const StatValue    &history)
{
    kyrma::Allocator       *allocator = allocatorOf(result);
    kemd::DatumArrayBuilder levels(history.numLevels(), allocator);
    for (int level = 0; level < history.numLevels(); ++level) {
        const kemd::Datum element = levelMap(history, level, allocator);
        levels.append(&element, 1);
    }
    kemd::DatumMapBuilder map(4, allocator);
    map.pushBack("type", kemd::Datum::createInteger(history.type()));
    map.pushBack("levels", levels.commit());
    // The overall extremes stay exact 64-bit integers, unlike those in the snapshots: the largest
    // value appears here as 9223372036854775807 and not as infinity.
    map.pushBack("min",
                 kemd::Datum::createInteger64(history.absoluteMin(),
                                              allocator));
    map.pushBack("max",
                 kemd::Datum::createInteger64(history.absoluteMax(),
                                              allocator));
    result->adopt(map.commit());
}

// Gives readers of a history the numbers that its "type" entry can be compared with.
void StatSnapshotUtil::typesToDatum(kemd::ManagedDatum *result)
{
    kemd::DatumMapBuilder map(2, allocatorOf(result));
    map.pushBack("CONTINUOUS",
                 kemd::Datum::createInteger(StatValue::e_CONTINUOUS));
    map.pushBack("DISCRETE",
                 kemd::Datum::createInteger(StatValue::e_DISCRETE));
    result->adopt(map.commit());
}

}  // namespace moxst
