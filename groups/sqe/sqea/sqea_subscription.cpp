#include <sqea_subscription.h>

// Only a name; the record is built in sqei.
