#include <zuku_adaptedvaluelist.h>

// Everything here is a template.
