#include <ryhzx_datumoperation.h>
