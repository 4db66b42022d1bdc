#include <wybp_elementwalk.h>

// All templates: this file only proves that its header stands alone.
