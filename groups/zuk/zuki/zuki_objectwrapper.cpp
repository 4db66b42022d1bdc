#include <zuki_objectwrapper.h>

// Everything here is a template.
