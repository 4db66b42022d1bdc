#include <sqei_service.h>

// Every member is inline.
