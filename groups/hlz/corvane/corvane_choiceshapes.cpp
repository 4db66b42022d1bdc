#include <corvane_choiceshapes.h>

// The shapes are all templates: this file only proves that their header
// stands alone.
