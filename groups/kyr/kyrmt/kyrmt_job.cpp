#include <kyrmt_job.h>

// The job is written in its header; this file anchors the component.
