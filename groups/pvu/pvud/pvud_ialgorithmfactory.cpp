#include <pvud_ialgorithmfactory.h>
