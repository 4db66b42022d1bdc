#include <lazt_quintarconfiguration.h>
