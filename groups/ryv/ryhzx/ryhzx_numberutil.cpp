#include <ryhzx_numberutil.h>

// Everything is inline.
