#ifndef INCLUDED_KOFM_METRICSNAPSHOT
#define INCLUDED_KOFM_METRICSNAPSHOT

// What a publisher receives: a time stamp (UTC, offset 0) and groups of
// records, each group the records of one category with the interval they
// cover, and the total number of records.  The records belong to the
// manager and live until the publisher returns.
//
//   for (const kofm::MetricSnapshotGroup &group : snapshot.groups()) { ... }

#include <kofm_metricrecord.h>

#include <kemt_datetimetz.h>
#include <kyrs_timeinterval.h>

#include <vector>

namespace kofm {

struct MetricSnapshotGroup {
    const MetricRecord *records;
    int                 numRecords;
    kyrs::TimeInterval  elapsedTime;
};

class MetricSnapshot {
  public:
    explicit MetricSnapshot(const kemt::DatetimeTz &timeStamp = kemt::DatetimeTz())
    : d_timeStamp(timeStamp), d_numRecords(0)
    {
    }

    const kemt::DatetimeTz                 &timeStamp() const { return d_timeStamp; }
    const std::vector<MetricSnapshotGroup> &groups() const { return d_groups; }
    int                                     numRecords() const { return d_numRecords; }

    // Adds `group` when it holds a record; the total grows by its count.
    void addGroup(const MetricSnapshotGroup &group);

  private:
    kemt::DatetimeTz                 d_timeStamp;
    std::vector<MetricSnapshotGroup> d_groups;
    int                              d_numRecords;
};

}  // namespace kofm

#endif
