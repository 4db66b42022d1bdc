#include <hlzi_immediateload.h>
