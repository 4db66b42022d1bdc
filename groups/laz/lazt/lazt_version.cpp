#include <lazt_version.h>
