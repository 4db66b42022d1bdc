#include <kofber_memberinfo.h>
