#include <sqea_service.h>

// Every member is inline (the broker session, below this package, makes
// services).
