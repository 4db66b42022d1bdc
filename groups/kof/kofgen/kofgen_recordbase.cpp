#include <kofgen_recordbase.h>

// All templates: this file only proves that its header stands alone.
