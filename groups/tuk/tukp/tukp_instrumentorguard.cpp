#include <tukp_instrumentorguard.h>
