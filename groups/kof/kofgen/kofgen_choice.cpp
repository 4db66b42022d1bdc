#include <kofgen_choice.h>

// All templates: this file only proves that its header stands alone.
