#include <sqea_service.h>

// Only a name; the handle is built in sqei.
