#include <zuki_adaptedobject.h>

// Everything here is a template.
