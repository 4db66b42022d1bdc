#include <kofm_metricrecord.h>
