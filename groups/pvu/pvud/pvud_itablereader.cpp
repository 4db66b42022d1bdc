#include <pvud_itablereader.h>
