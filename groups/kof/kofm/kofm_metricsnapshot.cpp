/*
 * Keeps empty groups out, so that a publisher can read a group's first record unchecked.
 */
#include <kofm_metricsnapshot.h>

namespace kofm {

void MetricSnapshot::addGroup(const MetricSnapshotGroup &group)
{
    if (group.numRecords < 1) {
        return;
    }
    d_groups.push_back(group);
    d_numRecords += group.numRecords;
}

}  // namespace kofm
