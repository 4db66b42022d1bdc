#include <zuku_castcache.h>
