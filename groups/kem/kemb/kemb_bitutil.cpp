#include <kemb_bitutil.h>

// Everything is inline; this file anchors the component in its library.
