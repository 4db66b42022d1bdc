#include <tukxi_lowcolumnbits.h>
