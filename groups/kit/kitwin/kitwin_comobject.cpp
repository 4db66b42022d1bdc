#include <kitwin_comobject.h>

// The template is complete in the header.
