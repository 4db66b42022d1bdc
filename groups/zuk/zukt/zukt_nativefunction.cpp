#include <zukt_nativefunction.h>

// Header-only: the function type.
