#include <corvane_record.h>

// `Record` is all templates: this file only proves that its header stands
// alone.
