#include <vibm_comptr.h>

// The template is complete in the header.
