#include <pvud_ialgorithmhost.h>
