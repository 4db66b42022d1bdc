#include <tukxi_windowmappingutil.h>

// The utility is a template: this file checks that its header stands alone.
