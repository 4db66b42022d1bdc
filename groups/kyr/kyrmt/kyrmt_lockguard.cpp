#include <kyrmt_lockguard.h>

// The guards are templates; this file anchors the component.
