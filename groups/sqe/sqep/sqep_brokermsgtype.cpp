#include <sqep_brokermsgtype.h>

// Forwarding names only: this file proves that the header stands alone.
