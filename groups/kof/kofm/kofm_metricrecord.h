#ifndef INCLUDED_KOFM_METRICRECORD
#define INCLUDED_KOFM_METRICRECORD

// One metric's aggregate over an interval: count, total, minimum and
// maximum.  A metric without updates has count 0, total 0, minimum
// +infinity and maximum -infinity.
//
//   kofm::MetricRecord record = {id, 2, 7.0, 3.0, 4.0};

#include <kofm_metricdescription.h>

namespace kofm {

struct MetricRecord {
    MetricKey metricId;
    int       count;
    double    total;
    double    min;
    double    max;
};

}  // namespace kofm

#endif
