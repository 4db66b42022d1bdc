#include <pvud_itablewriter.h>
