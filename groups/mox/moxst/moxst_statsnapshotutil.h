#ifndef INCLUDED_MOXST_STATSNAPSHOTUTIL
#define INCLUDED_MOXST_STATSNAPSHOTUTIL

// Statistics snapshots and histories as datum maps, for scripts and
// reports.
//
// A snapshot map holds "min" and "max", then "value", "increments",
// "decrements" for a CONTINUOUS statistic (type 0), or "events", "sum" for
// a DISCRETE one (type 1); nothing more for other types.  Every value is a
// DOUBLE; the largest 64-bit value reads as +infinity and the smallest as
// -infinity (the "no sample yet" extremes).  A history map is {"type",
// "levels", "min", "max"}, each level {"snapshots": [...]} listed from the
// level's current slot backwards, wrapping.
//
// Each result's previous value is destroyed and the new map allocated with
// the result's allocator.
//
// Thread safety: reentrant; the statistic must not be snapshotted while it
// is converted.
//
//   kemd::ManagedDatum out(allocator);
//   moxst::StatSnapshotUtil::historyToDatum(&out, statValue);

#include <moxst_statvalue.h>

namespace kemd { class ManagedDatum; }

namespace moxst {

struct StatSnapshotUtil {
    typedef StatValue::Entry Snapshot;

    // The map of `snapshot` of a statistic of `type`.
    static void snapshotToDatum(kemd::ManagedDatum *result,
                                int                 type,
                                const Snapshot     &snapshot);

    // {"snapshots": [...]} of level `level` of `history` (a valid level).
    static void levelToDatum(kemd::ManagedDatum *result,
                             const StatValue    &history,
                             int                 level);

    // {"type", "levels", "min", "max"} of `history`.
    static void historyToDatum(kemd::ManagedDatum *result,
                               const StatValue    &history);

    // {"CONTINUOUS": 0, "DISCRETE": 1}.
    static void typesToDatum(kemd::ManagedDatum *result);
};

}  // namespace moxst

#endif
