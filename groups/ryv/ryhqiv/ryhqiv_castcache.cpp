#include <ryhqiv_castcache.h>
