#include <wybp_messageheader.h>

// All inline: this file only proves that its header stands alone.
