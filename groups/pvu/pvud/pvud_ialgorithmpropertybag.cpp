#include <pvud_ialgorithmpropertybag.h>
