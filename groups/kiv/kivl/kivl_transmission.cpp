#include <kivl_transmission.h>
