#include <klanet_routeoverride.h>
