#include <tukxi_storagedatarow.h>
