#include <lazp_connectoptions.h>
