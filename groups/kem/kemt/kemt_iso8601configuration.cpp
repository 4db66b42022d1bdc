#include <kemt_iso8601configuration.h>

// Everything is inline; this file gives the component its library object.
