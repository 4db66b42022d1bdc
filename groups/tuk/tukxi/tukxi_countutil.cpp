#include <tukxi_countutil.h>
