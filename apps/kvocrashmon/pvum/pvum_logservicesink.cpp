#include <kvocrashmon/pvum/pvum_logservicesink.h>
