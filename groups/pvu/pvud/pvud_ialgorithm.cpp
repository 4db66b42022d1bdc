#include <pvud_ialgorithm.h>
