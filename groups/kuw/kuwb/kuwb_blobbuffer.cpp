#include <kuwb_blobbuffer.h>
