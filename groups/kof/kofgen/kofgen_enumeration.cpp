#include <kofgen_enumeration.h>

// All templates: this file only proves that its header stands alone.
