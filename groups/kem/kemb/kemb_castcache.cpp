#include <kemb_castcache.h>
