#include <tukxi_recoveryutil.h>
