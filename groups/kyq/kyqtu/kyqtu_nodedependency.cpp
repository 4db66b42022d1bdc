#include <kyqtu_nodedependency.h>
