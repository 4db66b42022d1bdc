#include <lazp_subscriptionstats.h>
