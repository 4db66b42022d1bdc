#include <ryhzx_timetextfunctions.h>
