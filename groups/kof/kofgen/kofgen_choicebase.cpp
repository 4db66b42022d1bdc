#include <kofgen_choicebase.h>

// All templates: this file only proves that its header stands alone.
