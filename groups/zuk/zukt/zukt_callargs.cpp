#include <zukt_callargs.h>

// Header-only: a view of the argument datums.
