#include <kofber_bertypeutil.h>
