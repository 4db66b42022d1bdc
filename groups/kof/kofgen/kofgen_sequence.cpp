#include <kofgen_sequence.h>

// All templates: this file only proves that its header stands alone.
