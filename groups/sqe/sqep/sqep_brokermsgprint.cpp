#include <sqep_brokermsgprint.h>

// Forwarding names only: this file proves that the header stands alone.
