#include <kyqtu_nodeid.h>
