#include <vusapp_circularbuffer.h>
